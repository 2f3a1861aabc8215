/*
 * Sends raw command numbers to three emulated peripherals, a controller, a vibration pack and a
 * memory card, and compares the reply codes and bytes with expected ones. Commands go through ask,
 * which hands the payload words to the device's handle and returns the code and reply together;
 * expected replies are listed as bytes or built with le32 and text. Devices keep state between
 * commands, such as poll counts, the last condition and the auto-stop time, so the order of the
 * checks within a test matters. The last test calls the host input conversions directly, with no
 * device.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/maple/controller.h"
#include "engine/maple/memory_card.h"
#include "engine/maple/vibration_pack.h"

namespace {

using namespace zarn::maple;
using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the host's own byte order: 0x01000000 becomes 0, 0, 0, 1, the way the
// condition replies below begin.
Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Pads with spaces, not zeros, and would cut a text longer than the width.
Bytes text(const std::string& s, size_t width) {
    Bytes b(s.begin(), s.end());
    b.resize(width, ' ');
    return b;
}

struct Answer {
    uint8_t code;
    Bytes reply;
};

// The payload size is passed in 32-bit words, not bytes. Each call starts with an empty reply, so
// nothing from an earlier command can show up in a comparison.
Answer ask(Device& d, uint8_t command, std::vector<uint32_t> payload = {}) {
    Answer a;
    a.code = d.handle(command, payload.data(), static_cast<uint32_t>(payload.size()), a.reply);
    return a;
}

TEST(MapleDevices, DeviceInformationReplies) {
    struct Row {
        std::shared_ptr<Device> device;
        uint32_t function;
        uint32_t definitions[3];
        std::string name;
        uint16_t s, m;
        std::string version;
    };
    // Version texts must be exactly 80 characters, with their trailing blanks written out, since
    // unlike the names they are not padded by the loop.
    std::vector<Row> rows = {
        {std::make_shared<Controller>(),
         0x01000000,
         {0xFE060F00, 0, 0},
         "Console Controller",
         430,
         500,
         "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF"},
        {std::make_shared<VibrationPack>(),
         0x00010000,
         {0x00000101, 0, 0},
         "Vibration Pack",
         200,
         1600,
         "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     "},
        {std::make_shared<MemoryCard>(),
         0x0E000000,
         {0x403F7E7E, 0x00100500, 0x00410F00},
         "Memory Card",
         124,
         130,
         "Version 1.005,1999/04/15,315-6208-03,Memory Card System BIOS Produced by        "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Builds the reply in wire order: 4 bytes of function code, 12 of definitions, 2 fixed
        // bytes, 30 of name, 60 of licence and two 16-bit values, 112 in all. The extended reply
        // is the same bytes followed by the 80 of the version text, hence 192.
        Bytes expected = le32(r.function);
        for (uint32_t w : r.definitions) {
            Bytes b = le32(w);
            expected.insert(expected.end(), b.begin(), b.end());
        }
        expected.push_back(0xFF);
        expected.push_back(0x00);
        Bytes name = text(r.name, 30);
        Bytes licence = text("Produced By or Under License From The Console Maker", 60);
        expected.insert(expected.end(), name.begin(), name.end());
        expected.insert(expected.end(), licence.begin(), licence.end());
        expected.insert(expected.end(), {uint8_t(r.s), uint8_t(r.s >> 8), uint8_t(r.m), uint8_t(r.m >> 8)});
        EXPECT_EQ(r.device->function_code(), r.function);

        Answer info = ask(*r.device, 1);
        EXPECT_EQ(info.code, 5);
        EXPECT_EQ(info.reply, expected);
        ASSERT_EQ(r.version.size(), 80u);
        expected.insert(expected.end(), r.version.begin(), r.version.end());
        Answer extended = ask(*r.device, 2);
        EXPECT_EQ(extended.code, 6);
        EXPECT_EQ(extended.reply.size(), 192u);
        EXPECT_EQ(extended.reply, expected);
    }
}

TEST(MapleDevices, ControllerConditionReportsThePadState) {
    Controller pad;
    // A released button reads as a set bit, so an untouched pad reports 0xFF, 0xFF. The function
    // code comes first in the reply.
    EXPECT_EQ(ask(pad, 9, {0x01000000}).reply, (Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0, 0, 0x80, 0x80, 0x80, 0x80}));
    pad.state.buttons = 0xFFFB;
    Answer a = ask(pad, 9, {0x01000000});
    EXPECT_EQ(a.code, 8);
    EXPECT_EQ(a.reply[4], 0xFB);
    EXPECT_EQ(a.reply[5], 0xFF);

    // Every listed button pressed; the bits the state does not carry still read released.
    pad.state = PadState{static_cast<uint16_t>(~(PAD_A | PAD_B | PAD_X | PAD_Y | PAD_START | PAD_UP |
                                                 PAD_DOWN | PAD_LEFT | PAD_RIGHT)),
                         200,
                         100,
                         0,
                         255,
                         0x80,
                         0x80};
    // The nine pressed buttons clear bits 1 to 7, 9 and 10, leaving 0xF901, sent as 0x01 then
    // 0xF9. The extra payload word changes nothing.
    EXPECT_EQ(ask(pad, 9, {0x01000000, 0xDEAD}).reply,
              (Bytes{0, 0, 0, 1, 0x01, 0xF9, 200, 100, 0, 255, 0x80, 0x80}));
    EXPECT_EQ(pad.polls, 3u);

    // Another device's function code, or no payload at all, is refused with 0xFE and not counted
    // as a poll.
    EXPECT_EQ(ask(pad, 9, {0x00010000}).code, 0xFE);
    EXPECT_EQ(ask(pad, 9).code, 0xFE);
    EXPECT_EQ(pad.polls, 3u);
    for (uint8_t command : {3, 4}) EXPECT_EQ(ask(pad, command).code, 7);
    for (uint8_t command : {0, 5, 10, 14, 255}) {
        Answer other = ask(pad, command, {0x01000000});
        EXPECT_EQ(other.code, 0xFD);
        EXPECT_TRUE(other.reply.empty());
    }
}

TEST(MapleDevices, VibrationConditions) {
    struct Call {
        float strength;
        uint32_t duration;
    };
    // Declared before the pack, whose callback holds a reference to it, so that it is destroyed
    // after the pack.
    std::vector<Call> calls;
    VibrationPack pack([&](float s, uint32_t d) { calls.push_back({s, d}); });
    struct Row {
        uint32_t condition;
        uint32_t auto_stop_ms;
        float strength;
        uint32_t duration;
    };
    // In 0x020A4B00 the byte 0x4B holds A = 3 in bits 8 to 10, bit 11 set and B = 4 in bits 12 to
    // 14; F = 0x0A and M = 2 lie above. Strength is (3 + 4) / 7 = 1, and 800 ms agrees with 1000 *
    // B * M / F. With no step, F = 30 gives 1000 / 30 = 33 ms. Where F is 0 the motor runs for the
    // auto-stop time, unless the strength is zero.
    const Row rows[] = {
        {0x00000000, 5000, 0.0f, 0},            // F = 0, but no strength
        {0x00000700, 5000, 1.0f, 5000},         // A = 7, F = 0
        {0x020A4B00, 5000, 1.0f, 800},          // A 3, B 4, F 10, M 2, bit 11
        {0x020A4B00, 500, 1.0f, 500},           // capped by the auto-stop time
        {0x020ACB00, 5000, 1.0f, 800},          // bit 15: a negative step
        {0x001E0100, 5000, 1.0f / 7.0f, 33},    // A 1, F 30, no step
        {0x001E0101, 5000, 1.0f / 7.0f, 5000},  // bit 0 without a step
        {0x001E0100, 20, 1.0f / 7.0f, 20},      //
        {0x00007700, 5000, 1.0f, 5000},         // A + B = 14 clamps
    };
    for (const Row& r : rows) {
        calls.clear();
        pack.auto_stop_ms = r.auto_stop_ms;
        Answer a = ask(pack, 14, {0x00010000, r.condition});
        EXPECT_EQ(a.code, 7);
        EXPECT_TRUE(a.reply.empty());
        // Fatal on failure, because the next lines read calls[0].
        ASSERT_EQ(calls.size(), 1u) << std::hex << r.condition;
        EXPECT_FLOAT_EQ(calls[0].strength, r.strength) << std::hex << r.condition;
        EXPECT_EQ(calls[0].duration, r.duration) << std::hex << r.condition;
        EXPECT_EQ(pack.condition, r.condition);
        // Reading the condition back gives the word as it was set, not the clamped strength or
        // capped duration.
        EXPECT_EQ(ask(pack, 9).reply, (Bytes{0, 0, 1, 0, uint8_t(r.condition), uint8_t(r.condition >> 8),
                                             uint8_t(r.condition >> 16), uint8_t(r.condition >> 24)}));
    }
    // Every full set command counts, even the first row's, which asks for no strength.
    EXPECT_EQ(pack.vibrations, std::size(rows));

    // Short set commands do nothing; stop calls the motor with nothing.
    calls.clear();
    // The function code is there but the condition word is missing; the answer is still 7.
    EXPECT_EQ(ask(pack, 14, {0x00010000}).code, 7);
    EXPECT_TRUE(calls.empty());
    for (uint8_t command : {3, 4}) EXPECT_EQ(ask(pack, command).code, 7);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].strength, 0.0f);
    EXPECT_EQ(calls[1].duration, 0u);
    // Neither the short command nor the stops overwrite the stored condition.
    EXPECT_EQ(pack.condition, rows[std::size(rows) - 1].condition);
    EXPECT_EQ(ask(pack, 0).code, 0xFD);
    EXPECT_EQ(ask(pack, 13).code, 0xFD);

    // Without a motor the pack still counts and answers.
    VibrationPack silent;
    EXPECT_EQ(ask(silent, 14, {0x00010000, 0x00000700}).code, 7);
    EXPECT_EQ(ask(silent, 3).code, 7);
    EXPECT_EQ(silent.vibrations, 1u);
}

TEST(MapleDevices, VibrationAutoStopAndMediaInformation) {
    VibrationPack pack;
    EXPECT_EQ(ask(pack, 11).reply, (Bytes{0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 4, 0}));  // (5000 - 250) / 1000
    // The time sits in the third word, so with two words the command is acknowledged and the
    // default of 5000 ms stays.
    EXPECT_EQ(ask(pack, 12, {0x00010000, 0}).code, 7);
    EXPECT_EQ(pack.auto_stop_ms, 5000u);
    // Bits 16 to 23 count steps of 250 ms above a first 250: 3 * 250 + 250 = 1000. All ones
    // therefore give the longest time, 64000 ms.
    EXPECT_EQ(ask(pack, 12, {0x00010000, 0, 0x00030000}).code, 7);
    EXPECT_EQ(pack.auto_stop_ms, 1000u);
    Answer a = ask(pack, 11);
    EXPECT_EQ(a.code, 8);
    // The eleventh byte follows the new time: (1000 - 250) / 1000 rounds down to 0.
    EXPECT_EQ(a.reply, (Bytes{0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(ask(pack, 12, {0x00010000, 0, 0xFFFFFFFF}).code, 7);
    EXPECT_EQ(pack.auto_stop_ms, 255u * 250 + 250);
    EXPECT_EQ(ask(pack, 10).reply, (Bytes{0, 0, 1, 0, 0x10, 0xE0, 0x07, 0x3B}));
}

TEST(MapleDevices, HostInputConversions) {
    struct Axis {
        float n, p;
        int byte;
    };
    // Equal inputs cancel out to the centre, 128, and inputs beyond 1 are held at the ends. The
    // centre has 128 steps below it and 127 above: a quarter one way drops 32 to 96, and half the
    // other way adds 63 to reach 191.
    for (Axis a : {Axis{0.5f, 0.5f, 128}, Axis{0, 0, 128}, Axis{0, 1, 255}, Axis{1, 0, 0}, Axis{0, 2, 255},
                   Axis{3, 0, 0}, Axis{0, 0.5f, 191}, Axis{0.25f, 0, 96}}) {
        EXPECT_EQ(axis_to_byte(a.n, a.p), a.byte) << a.n << ' ' << a.p;
    }
    struct Trigger {
        float x;
        int byte;
    };
    // Rounded to the nearest, not cut: 0.5 * 255 = 127.5 gives 128 and 0.1 * 255 = 25.5 gives 26.
    // Values outside 0 to 1 are clamped.
    for (Trigger t : {Trigger{0.5f, 128}, Trigger{-1, 0}, Trigger{0, 0}, Trigger{1, 255}, Trigger{7, 255},
                      Trigger{0.1f, 26}}) {
        EXPECT_EQ(trigger_to_byte(t.x), t.byte) << t.x;
    }
}

}  // namespace
