/*
 * Drives the Maple bus the way a guest does: a test builds a descriptor list in guest RAM,
 * programs the DMA registers and advances a simulated clock. Machine joins the scheduler, both
 * interrupt controllers, memory and the bus; its frame() and pattern() append list entries, and
 * start() hands the list to the bus. Attached devices answer while the transfer starts, but their
 * replies stay pending until the scheduler event falls due, when they reach RAM and the interrupt
 * is raised. The tests also pin down transfer time, register masks, the vblank trigger and who
 * owns the devices.
 */
#include "engine/maple/maple_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/holly/intc.h"
#include "engine/maple/controller.h"
#include "engine/maple/memory_card.h"
#include "engine/maple/vibration_pack.h"
#include "engine/mem/console_memory.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/intc.h"

namespace {

using namespace zarn::maple;
using zarn::sched::NOT_ARMED;

constexpr uint32_t LIST = 0x0C010000;  // the descriptor list in guest RAM
// The bus rounds a reply address down to 32 bytes, so replies that must land exactly where asked
// use multiples of 0x20 from here.
constexpr uint32_t REPLIES = 0x0C020000;
constexpr uint32_t IRQ_MAPLE = 12;
constexpr uint32_t LAST = 1u << 31;
// The sender byte holds the port in its top two bits: 0x00 here, then 0x40, 0x80 and 0xC0 for
// ports 1 to 3.
constexpr uint8_t SENDER_A = 0x00;

// The length counts payload words after the header. The caller must make it agree with the payload
// passed to frame(), which does not compare the two.
uint32_t header(uint8_t command, uint8_t recipient, uint8_t sender, uint8_t length) {
    return FrameHeader{command, recipient, sender, length}.encode();
}

// A machine with the bus mapped where the guest sees it.
struct Machine {
    // Members are built in this order and destroyed in reverse. The bus takes references to the
    // three objects above it, so it must stay last.
    zarn::sched::Scheduler scheduler;
    zarn::sh4::Intc sh4_intc;
    zarn::holly::Intc intc{sh4_intc};
    zarn::mem::ConsoleMemory memory;
    Bus bus{scheduler, intc, memory};

    Machine() { memory.map_area(MAPLE_BASE, MAPLE_END, &bus); }

    // Guest register accesses through the P2 mirror, as game code makes them.
    void reg(uint32_t addr, uint32_t value) { memory.write32(0xA0000000 | addr, value); }
    uint32_t reg(uint32_t addr) { return memory.read32(0xA0000000 | addr); }
    uint32_t ram(uint32_t addr) { return memory.read32(0x80000000 | addr); }

    // Appends a descriptor with one frame to the list being built.
    uint32_t cursor = LIST;
    // Writes the length and port word, the reply address, the frame header and then the payload.
    // The first word's length leaves out the header: one payload word on port 0 as the last entry
    // gives 0x80000001, and the entry takes 16 bytes.
    void frame(unsigned port, uint32_t reply, uint32_t frame_header, std::vector<uint32_t> payload,
               bool last = false) {
        put(static_cast<uint32_t>(payload.size()) | port << 16 | (last ? LAST : 0));
        put(reply);
        put(frame_header);
        for (uint32_t w : payload) put(w);
    }
    // A pattern entry is a single word with no reply address or frame, so the next entry begins
    // four bytes later.
    void pattern(bool last = false) { put(0x00000700 | (last ? LAST : 0)); }
    void put(uint32_t w) {
        memory.write32(cursor | 0x80000000, w);
        cursor += 4;
    }

    // Marks the reply area with a value no expected reply contains, so a word the bus left alone
    // can be told from one it wrote as zero.
    void fill_replies(uint32_t words) {
        for (uint32_t i = 0; i < words; ++i) memory.write32(0x80000000 | (REPLIES + 4 * i), 0xCCCCCCCC);
    }

    // Enable has to be written before start, because a start is refused while the enable register
    // is 0.
    void start() {
        reg(MAPLE_DMA_ADDRESS, LIST | 0x80000000);  // the mask drops the segment bits
        reg(MAPLE_DMA_ENABLE, 1);
        reg(MAPLE_DMA_START, 1);
    }
    // Absolute cycle at which the transfer ends, or NOT_ARMED when none is scheduled. run_for()
    // takes a distance instead, so passing due() to it is exact only while the clock is at 0.
    uint64_t due() const { return scheduler.due[bus.event]; }
    void run_for(uint64_t cycles) { scheduler.run_until(scheduler.now + cycles); }
};

std::string text_at(Machine& m, uint32_t addr, size_t size) {
    std::string s;
    for (size_t i = 0; i < size; ++i) s.push_back(static_cast<char>(m.memory.read8(0x80000000 | (addr + i))));
    return s;
}

// Matches the fixed-width, space-filled text fields of a device reply. A string longer than the
// width would be cut.
std::string padded(std::string s, size_t width) {
    s.resize(width, ' ');
    return s;
}

TEST(MapleBus, ControllerConditionTimingAndInterrupt) {
    Machine m;
    auto pad = std::make_unique<Controller>();
    // The bus takes ownership of the pad, so this plain pointer is kept to look at the device
    // afterwards. It is valid only while the device stays attached.
    Controller* controller = pad.get();
    controller->state.buttons = 0xFFFB;
    controller->state.right_trigger = 0x40;
    controller->state.left_trigger = 0x41;
    controller->state.stick_x = 0x10;
    controller->state.stick_y = 0xF0;
    m.bus.attach(0, std::move(pad));
    // The reply address carries segment bits here, yet the reply is looked for at plain REPLIES:
    // the bus drops them.
    m.frame(0, REPLIES | 0xA0000000, header(9, RECIPIENT_MAIN_UNIT, SENDER_A, 1), {FUNCTION_CONTROLLER},
            true);
    m.fill_replies(5);
    m.scheduler.now = 1000;
    m.start();

    EXPECT_EQ(m.reg(MAPLE_DMA_START), 1u);
    // The request is 32 + 56 = 88 bits at 100 cycles each, 8,800 cycles. The reply is four words,
    // 32 × 4 + 24 = 152 bits, which take 152 × 200,000,000 / 32 / 23,125 = 41,081 cycles rounded
    // down. Together they make 49,881.
    EXPECT_EQ(m.due(), 1000u + 49881);
    EXPECT_EQ(controller->polls, 1u);  // the device answers when the transfer starts
    // Stops one cycle short of the end, where neither the reply nor the interrupt may be visible
    // yet.
    m.run_for(49880);
    EXPECT_EQ(m.ram(REPLIES), 0xCCCCCCCCu);
    EXPECT_FALSE(m.intc.is_raised(IRQ_MAPLE));
    EXPECT_EQ(m.reg(MAPLE_DMA_START), 1u);
    m.run_for(1);
    EXPECT_TRUE(m.intc.is_raised(IRQ_MAPLE));
    EXPECT_EQ(m.intc.normal, 1u << 12);
    EXPECT_EQ(m.reg(MAPLE_DMA_START), 0u);
    EXPECT_EQ(m.ram(REPLIES), header(8, SENDER_A, RECIPIENT_MAIN_UNIT, 3));
    EXPECT_EQ(m.ram(REPLIES + 4), FUNCTION_CONTROLLER);
    // From the low byte up: the buttons 0xFFFB, the right trigger 0x40 and the left trigger 0x41.
    // The next word starts with stick_x and stick_y.
    EXPECT_EQ(m.ram(REPLIES + 8), 0x4140FFFBu);
    EXPECT_EQ(m.ram(REPLIES + 12), 0x8080F010u);
    // The reply is a header and three words, so the fifth word must keep its fill.
    EXPECT_EQ(m.ram(REPLIES + 16), 0xCCCCCCCCu);
    EXPECT_EQ(m.bus.transfers, 1u);
    EXPECT_EQ(m.bus.frames, 1u);
    EXPECT_EQ(m.bus.by_recipient[RECIPIENT_MAIN_UNIT], 1u);
    EXPECT_EQ(m.bus.by_command[9], 1u);
}

TEST(MapleBus, FrameListAcrossPortsAndSubUnits) {
    Machine m;
    std::vector<std::pair<float, uint32_t>> motor;
    m.bus.attach(0, std::make_unique<Controller>());
    // Sub-unit i answers to recipient bit 1 << i: the card to 0x01 and the pack to 0x02, while
    // 0x04 finds nothing below.
    m.bus.attach_sub(0, 0, std::make_unique<MemoryCard>());
    m.bus.attach_sub(0, 1, std::make_unique<VibrationPack>([&](float s, uint32_t d) {
                         motor.push_back({s, d});
                     }));
    m.bus.attach(2, std::make_unique<Controller>());

    const uint32_t info_a = REPLIES, info_pack = REPLIES + 0x100, info_card = REPLIES + 0x200,
                   empty_b = REPLIES + 0x300, vibrate = REPLIES + 0x320, empty_sub = REPLIES + 0x340,
                   info_c = REPLIES + 0x360;
    m.frame(0, info_a, header(1, RECIPIENT_MAIN_UNIT, SENDER_A, 0), {});
    m.pattern();
    m.frame(0, info_pack, header(2, 0x02, SENDER_A, 1), {FUNCTION_VIBRATION});
    m.frame(0, info_card, header(1, 0x01, SENDER_A, 0), {});
    m.frame(1, empty_b, header(1, RECIPIENT_MAIN_UNIT, 0x40, 0), {});
    // Strength 1, 800 ms: A 3, B 4, F 10, M 2 with a positive step.
    m.frame(0, vibrate, header(14, 0x02, SENDER_A, 2), {FUNCTION_VIBRATION, 0x020A4B00});
    m.frame(0, empty_sub, header(1, 0x04, SENDER_A, 0), {});
    m.frame(2, info_c, header(1, 0x26, 0x80, 0), {}, true);  // bit 5 wins over the sub-unit bits
    m.pattern();                                             // after the last entry: never read
    m.start();
    // No cycles have run yet: the motor callback fires inside start(), and only the reply to the
    // vibrate frame waits for the due time.
    ASSERT_EQ(motor.size(), 1u);
    EXPECT_EQ(motor[0].first, 1.0f);
    EXPECT_EQ(motor[0].second, 800u);
    m.run_for(m.due() - m.scheduler.now);
    ASSERT_TRUE(m.intc.is_raised(IRQ_MAPLE));

    // Port A's main unit: sub-units 0 and 1 are reported in the reply's sender byte.
    EXPECT_EQ(m.ram(info_a), header(5, SENDER_A, RECIPIENT_MAIN_UNIT | 0x03, 28));
    EXPECT_EQ(m.ram(info_a + 4), FUNCTION_CONTROLLER);
    EXPECT_EQ(m.ram(info_a + 8), 0xFE060F00u);
    // Payload bytes 16 to 19 are 0xFF, 0x00, 'C' and 'o', which puts the name at offset 18. It is
    // 30 bytes wide, so the 60-byte licence text starts at 48 and the last word at 108, giving 112
    // bytes or 28 words.
    EXPECT_EQ(m.ram(info_a + 20), 0x000000FFu | uint32_t{'C'} << 16 | uint32_t{'o'} << 24);
    EXPECT_EQ(text_at(m, info_a + 4 + 18, 30), padded("Console Controller", 30));
    EXPECT_EQ(text_at(m, info_a + 4 + 48, 60),
              padded("Produced By or Under License From The Console Maker", 60));
    EXPECT_EQ(m.ram(info_a + 4 + 108), 500u << 16 | 430u);

    EXPECT_EQ(m.ram(info_pack), header(6, SENDER_A, 0x02, 48));
    EXPECT_EQ(text_at(m, info_pack + 4 + 18, 30), padded("Vibration Pack", 30));
    // The 80 bytes here follow the 112 that the shorter reply also has: 192 bytes, the 48 words in
    // the header.
    EXPECT_EQ(text_at(m, info_pack + 4 + 112, 80),
              "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     ");
    EXPECT_EQ(m.ram(info_card), header(5, SENDER_A, 0x01, 28));
    EXPECT_EQ(text_at(m, info_card + 4 + 18, 30), padded("Memory Card", 30));
    EXPECT_EQ(m.ram(info_card + 4), FUNCTION_MEMORY_CARD);

    EXPECT_EQ(m.ram(empty_b), NO_DEVICE_REPLY);
    EXPECT_EQ(m.ram(empty_b + 4), 0u);
    EXPECT_EQ(m.ram(vibrate), header(7, SENDER_A, 0x02, 0));
    EXPECT_EQ(m.ram(empty_sub), NO_DEVICE_REPLY);
    EXPECT_EQ(m.ram(info_c), header(5, 0x80, 0x26, 28));
    EXPECT_EQ(m.ram(info_c + 4), FUNCTION_CONTROLLER);

    // Patterns do not count as frames, but frames sent to an empty port or sub-unit do, both here
    // and in the per-command counts.
    EXPECT_EQ(m.bus.frames, 7u);
    EXPECT_EQ(m.bus.empty_frames, 2u);
    EXPECT_EQ(m.bus.by_command[1], 5u);
    EXPECT_EQ(m.bus.by_recipient[0x02], 2u);
}

TEST(MapleBus, TransferTimeCountsEveryEntry) {
    // S and R in bits: pattern 8; frame 32 N + 56; reply 32 × words + 24, nothing for an empty unit.
    struct Row {
        std::string what;
        std::function<void(Machine&)> build;
        uint64_t sent, received;
    };
    std::vector<Row> rows = {
        {"empty port",
         [](Machine& m) { m.frame(3, REPLIES, header(9, 0x20, 0xC0, 1), {FUNCTION_CONTROLLER}, true); }, 88,
         0},
        {"pattern then info",
         [](Machine& m) {
             m.pattern();
             m.frame(0, REPLIES, header(1, 0x20, 0, 0), {}, true);
         },
         8 + 56, 32 * 29 + 24},
        {"patterns only",
         [](Machine& m) {
             for (int i = 0; i < 3; ++i) m.pattern(i == 2);
         },
         24, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new machine for each row starts its clock at 0, so due() equals the transfer's length.
        Machine m;
        m.bus.attach(0, std::make_unique<Controller>());
        r.build(m);
        m.start();
        // The product is taken before the divisions, so rounding happens late. For the info row,
        // 64 bits sent cost 6,400 cycles and 952 received cost 257,297, together 263,697.
        EXPECT_EQ(m.due(), 100 * r.sent + r.received * 200'000'000 / 32 / 23'125);
        m.run_for(m.due());
        EXPECT_TRUE(m.intc.is_raised(IRQ_MAPLE));
    }
}

TEST(MapleBus, ListWithoutALastEntryEndsAfter1024) {
    Machine m;
    for (int i = 0; i < 1100; ++i) m.pattern();
    // This entry has index 1100, past the 1,024 that are read, so its frame must not be counted or
    // answered.
    m.frame(0, REPLIES, header(1, 0x20, 0, 0), {}, true);
    m.start();
    EXPECT_EQ(m.due(), 100u * 8 * 1024);
    m.run_for(m.due());
    EXPECT_TRUE(m.intc.is_raised(IRQ_MAPLE));
    EXPECT_EQ(m.bus.frames, 0u);
}

TEST(MapleBus, ByteOrderZeroSwapsEveryFrameWord) {
    Machine m;
    m.bus.attach(0, std::make_unique<Controller>());
    m.reg(MAPLE_BYTE_ORDER, 0xFFFFFFFE);
    EXPECT_EQ(m.reg(MAPLE_BYTE_ORDER), 0u);
    // Only the frame's own words are swapped. The descriptor word and reply address that frame()
    // writes before them stay in normal order.
    m.frame(0, REPLIES, __builtin_bswap32(header(9, 0x20, 0, 1)), {__builtin_bswap32(FUNCTION_CONTROLLER)});
    // The requested 0x5C is rounded down to 0x40, where the reply is checked.
    m.frame(1, REPLIES + 0x5C, __builtin_bswap32(header(9, 0x20, 0x40, 1)), {0},
            true);  // lands 32-byte aligned
    m.start();
    m.run_for(m.due());
    EXPECT_EQ(m.ram(REPLIES), __builtin_bswap32(header(8, 0, 0x20, 3)));
    EXPECT_EQ(m.ram(REPLIES + 4), __builtin_bswap32(FUNCTION_CONTROLLER));
    EXPECT_EQ(m.ram(REPLIES + 8), __builtin_bswap32(0x0000FFFF));
    EXPECT_EQ(m.ram(REPLIES + 0x40), NO_DEVICE_REPLY);
    EXPECT_EQ(m.bus.by_command[9], 2u);
}

TEST(MapleBus, Registers) {
    Machine m;
    struct Reset {
        uint32_t addr, value;
    };
    for (Reset r : {Reset{MAPLE_DMA_ADDRESS, 0}, Reset{MAPLE_TRIGGER_SELECT, 0}, Reset{MAPLE_DMA_ENABLE, 0},
                    Reset{MAPLE_DMA_START, 0}, Reset{MAPLE_SYSTEM_CONTROL, 0x3A980000},
                    Reset{MAPLE_PROTECTION, 0x7F00}, Reset{MAPLE_BYTE_ORDER, 1}}) {
        EXPECT_EQ(m.reg(r.addr), r.value) << std::hex << r.addr;
    }
    m.reg(MAPLE_DMA_ADDRESS, 0xFFFFFFFF);
    // Bits 5 to 28 survive, which removes the segment bits and aligns the list to 32 bytes.
    EXPECT_EQ(m.reg(MAPLE_DMA_ADDRESS), 0x1FFFFFE0u);
    m.reg(MAPLE_TRIGGER_SELECT, 3);
    EXPECT_EQ(m.reg(MAPLE_TRIGGER_SELECT), 1u);
    m.reg(MAPLE_SYSTEM_CONTROL, 0x12345678);
    EXPECT_EQ(m.reg(MAPLE_SYSTEM_CONTROL), 0x12345678u);
    m.reg(MAPLE_PROTECTION, 0x61550000 | 0x80FF);
    // A write counts only with 0x6155 in its upper half. Of 0x80FF, bits 15 and 7 are dropped,
    // leaving 0x007F; the next write has 0x6154 above and changes nothing.
    EXPECT_EQ(m.reg(MAPLE_PROTECTION), 0x007Fu);
    m.reg(MAPLE_PROTECTION, 0x61540000 | 0x1234);
    EXPECT_EQ(m.reg(MAPLE_PROTECTION), 0x007Fu);
    m.reg(MAPLE_VBLANK_REARM, 1);
    EXPECT_EQ(m.reg(MAPLE_VBLANK_REARM), 0u);
    EXPECT_EQ(m.reg(0x005F6C84), 0u);
    // Byte 1 of the value stored above would be 0x56, but accesses that are not a whole register
    // read as 0.
    EXPECT_EQ(m.bus.read(MAPLE_SYSTEM_CONTROL + 1, 1), 0u);
    m.bus.write(MAPLE_DMA_ADDRESS + 2, 0x0C000000, 2);  // not a register
    EXPECT_EQ(m.reg(MAPLE_DMA_ADDRESS), 0x1FFFFFE0u);

    // Start is refused while disabled, and while a transfer is in flight.
    m.frame(0, REPLIES, header(1, 0x20, 0, 0), {}, true);
    m.reg(MAPLE_DMA_ADDRESS, LIST);
    m.reg(MAPLE_DMA_START, 1);
    EXPECT_EQ(m.reg(MAPLE_DMA_START), 0u);
    EXPECT_EQ(m.due(), NOT_ARMED);
    m.reg(MAPLE_DMA_ENABLE, 1);
    m.reg(MAPLE_DMA_START, 2);
    EXPECT_EQ(m.due(), NOT_ARMED);
    m.reg(MAPLE_DMA_START, 1);
    uint64_t due = m.due();
    // Moves the clock so that an accepted restart would give a later due time. The unchanged one
    // shows that the second start was refused.
    m.scheduler.now = 100;
    m.reg(MAPLE_DMA_START, 1);
    EXPECT_EQ(m.due(), due);
    EXPECT_EQ(m.bus.transfers, 1u);

    // Reset cancels the flight, drops its replies and restores register defaults.
    m.bus.reset();
    EXPECT_EQ(m.due(), NOT_ARMED);
    EXPECT_TRUE(m.bus.pending.empty());
    EXPECT_EQ(m.reg(MAPLE_SYSTEM_CONTROL), 0x3A980000u);
    EXPECT_EQ(m.reg(MAPLE_DMA_ADDRESS), 0u);
    EXPECT_EQ(m.bus.transfers, 1u);  // statistics stay
}

TEST(MapleBus, DisablingEndsTheFlightWithoutReplies) {
    Machine m;
    m.bus.attach(0, std::make_unique<Controller>());
    m.frame(0, REPLIES, header(9, 0x20, 0, 1), {FUNCTION_CONTROLLER}, true);
    m.fill_replies(1);
    m.start();
    // Clearing enable in flight also clears the start bit and throws away the reply the device has
    // already given.
    m.reg(MAPLE_DMA_ENABLE, 0);
    EXPECT_EQ(m.reg(MAPLE_DMA_START), 0u);
    m.run_for(m.due());
    EXPECT_EQ(m.ram(REPLIES), 0xCCCCCCCCu);
    EXPECT_FALSE(m.intc.is_raised(IRQ_MAPLE));
    EXPECT_TRUE(m.bus.pending.empty());

    // A reply address of 0 is skipped, and the end is still signalled.
    Machine z;
    z.bus.attach(0, std::make_unique<Controller>());
    z.frame(0, 0, header(9, 0x20, 0, 1), {FUNCTION_CONTROLLER}, true);
    uint32_t first_word = z.ram(0);
    z.start();
    z.run_for(z.due());
    EXPECT_EQ(z.ram(0), first_word);
    EXPECT_TRUE(z.intc.is_raised(IRQ_MAPLE));
}

TEST(MapleBus, VblankTrigger) {
    Machine m;
    m.bus.attach(0, std::make_unique<Controller>());
    m.frame(0, REPLIES, header(9, 0x20, 0, 1), {FUNCTION_CONTROLLER}, true);
    m.reg(MAPLE_DMA_ADDRESS, LIST);

    m.reg(MAPLE_TRIGGER_SELECT, 1);
    m.bus.on_vblank();  // disabled
    EXPECT_EQ(m.bus.transfers, 0u);
    m.reg(MAPLE_DMA_ENABLE, 1);
    m.reg(MAPLE_SYSTEM_CONTROL, 0x3A980000 | SYSTEM_CONTROL_ONE_SHOT);
    m.bus.on_vblank();
    EXPECT_EQ(m.bus.transfers, 1u);
    EXPECT_EQ(m.reg(MAPLE_DMA_START), 1u);
    m.run_for(m.due());
    // With the one-shot bit set, one vblank starts a transfer and later ones are ignored until the
    // re-arm register is written.
    for (int frame = 0; frame < 3; ++frame) m.bus.on_vblank();
    EXPECT_EQ(m.bus.transfers, 1u);
    m.reg(MAPLE_VBLANK_REARM, 1);
    m.bus.on_vblank();
    EXPECT_EQ(m.bus.transfers, 2u);

    // Without the one-shot bit every frame starts one, replacing a transfer in flight.
    m.reg(MAPLE_SYSTEM_CONTROL, 0x3A980000);
    m.reg(MAPLE_VBLANK_REARM, 1);
    // Transfer 2 is still in flight. The later clock shows that the due time is counted afresh,
    // and one pending reply shows that the old one was dropped, not joined.
    m.scheduler.now += 10;
    m.bus.on_vblank();
    EXPECT_EQ(m.bus.transfers, 3u);
    EXPECT_EQ(m.due(), m.scheduler.now + 49881);
    EXPECT_EQ(m.bus.pending.size(), 1u);
    m.bus.on_vblank();
    EXPECT_EQ(m.bus.transfers, 4u);

    // With the register trigger selected, vblank starts nothing and re-arms the one-shot.
    m.reg(MAPLE_SYSTEM_CONTROL, 0x3A980000 | SYSTEM_CONTROL_ONE_SHOT);
    m.run_for(m.due());
    // This starts transfer 5: the vblanks since the last re-arm ran with the one-shot bit clear
    // and did not use it up.
    m.bus.on_vblank();
    EXPECT_TRUE(m.bus.vblank_fired);
    m.reg(MAPLE_TRIGGER_SELECT, 0);
    m.bus.on_vblank();
    EXPECT_FALSE(m.bus.vblank_fired);
    EXPECT_EQ(m.bus.transfers, 5u);
}

// Records its own destruction.
struct Probe : Device {
    explicit Probe(int& destroyed) : destroyed(destroyed) {}
    ~Probe() override { ++destroyed; }
    uint32_t function_code() const override { return 0; }
    uint8_t handle(uint8_t, const uint32_t*, uint32_t, std::vector<uint8_t>& reply) override {
        reply.assign({1, 2, 3, 4, 5, 6, 7});  // a trailing part word is dropped
        return 0x42;
    }
    // Refers to the test's counter, which must outlive the device; hence the Machine lives in an
    // inner block below.
    int& destroyed;
};

TEST(MapleBus, OwnsItsDevices) {
    int destroyed = 0;
    {
        Machine m;
        m.bus.attach(4, std::make_unique<Probe>(destroyed));  // port 4 is port A
        EXPECT_NE(m.bus.main_units[0], nullptr);
        // Sub-units run from 0 to 4. Index 5 is refused, and the device handed over is destroyed
        // at once, not stored.
        m.bus.attach_sub(1, 5, std::make_unique<Probe>(destroyed));
        EXPECT_EQ(destroyed, 1);
        for (const auto& port : m.bus.sub_units) {
            for (const auto& unit : port) EXPECT_EQ(unit, nullptr);
        }
        m.bus.attach_sub(1, 4, std::make_unique<Probe>(destroyed));
        // Attaching to an occupied place destroys the device that was there.
        m.bus.attach_sub(1, 4, std::make_unique<Probe>(destroyed));
        EXPECT_EQ(destroyed, 2);

        m.frame(0, REPLIES, header(0x33, 0x20, 0, 0), {});
        // Recipient 0x10 is sub-unit 4. It answers although port 1 has no main unit.
        m.frame(1, REPLIES + 0x20, header(0x33, 0x10, 0x40, 0), {}, true);
        m.fill_replies(8);
        m.start();
        m.run_for(m.due());
        EXPECT_EQ(m.ram(REPLIES), header(0x42, 0, 0x20, 1));
        EXPECT_EQ(m.ram(REPLIES + 4), 0x04030201u);
        EXPECT_EQ(m.ram(REPLIES + 8), 0xCCCCCCCCu);
        EXPECT_EQ(m.ram(REPLIES + 0x20), header(0x42, 0x40, 0x10, 1));

        // Attaching null empties the port. The one device left, on port 1, goes with the Machine
        // at the end of the block.
        m.bus.attach(0, nullptr);
        EXPECT_EQ(destroyed, 3);
    }
    EXPECT_EQ(destroyed, 4);
}

}  // namespace
