// The Krellmark port over a fake 16 MiB guest memory (read directly, or
// through the memory's own operations, which it counts) and fake window
// hooks: its registration and window icon (checked by pngcheck), the
// projection patch, the turret's aim arithmetic and latch, the turret
// switched off, and the server host with planted slots.
#include "framework/port/krellmark.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/host/frontend_hooks.h"
#include "engine/memory.h"
#include "engine/png/png.h"
#include "engine/sh4/context.h"
#include "engine/sh4/runtime.h"
#include "engine/system.h"
#include "framework/settings.h"
#include "support/alloc_counter.h"
#include "support/shell.h"

namespace {

using zarn::host::AimInput;

// A power of two, so masking an address with RAM_SIZE - 1 gives its offset. 0x8C400000, 0x0C400000
// and 0xAC400000 all reach offset 0x400000.
constexpr uint32_t RAM_SIZE = 16u << 20;

// Guest RAM mirrored through every address; with direct set the fast path
// reads and writes it in place, otherwise every access comes through the
// operations and is counted.
class FakeMemory : public zarn::Memory {
public:
    // The base class keeps a raw pointer into the vector, so the vector must not be resized
    // afterwards. Without direct, the pointer is left as the base class sets it and accesses
    // arrive at the overrides below.
    explicit FakeMemory(bool direct) : ram(RAM_SIZE) {
        if (direct) {
            fast_ram = ram.data();
            fast_write = 1;
        }
    }
    uint8_t read8(uint32_t a) override {
        ++reads;
        return ram[a & (RAM_SIZE - 1)];
    }
    uint32_t read32(uint32_t a) override {
        ++reads;
        return get32(a);
    }
    void write8(uint32_t a, uint8_t v) override {
        ++writes;
        ram[a & (RAM_SIZE - 1)] = v;
    }
    void write32(uint32_t a, uint32_t v) override {
        ++writes;
        put32(a, v);
    }
    // The widths and store-queue operations from here down fail the test when called, so a port
    // that begins to use one is noticed at once.
    uint16_t read16(uint32_t) override { return unexpected(); }
    uint64_t read64(uint32_t) override { return unexpected(); }
    void write16(uint32_t, uint16_t) override { unexpected(); }
    void write64(uint32_t, uint64_t) override { unexpected(); }
    void sq_write(uint32_t, uint32_t) override { unexpected(); }
    void sq_flush(uint32_t) override { unexpected(); }

    // Assembles the word little-endian, byte by byte, and masks each address separately, so a word
    // across the end of RAM wraps to its start. Tests plant and inspect values through this and
    // put32 because neither touches the counters.
    uint32_t get32(uint32_t a) const {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{ram[(a + i) & (RAM_SIZE - 1)]} << (8 * i);
        return v;
    }
    void put32(uint32_t a, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i) ram[(a + i) & (RAM_SIZE - 1)] = static_cast<uint8_t>(v >> (8 * i));
    }
    float get_float(uint32_t a) const { return std::bit_cast<float>(get32(a)); }
    void put_float(uint32_t a, float v) { put32(a, std::bit_cast<uint32_t>(v)); }

    std::vector<uint8_t> ram;
    int reads = 0;
    int writes = 0;

private:
    // Records a failure that does not stop the test and gives zero back, so the caller can carry
    // on and report what else goes wrong.
    uint8_t unexpected() {
        ADD_FAILURE() << "an access the port never makes";
        return 0;
    }
};

// The player object and its fields.
constexpr uint32_t PLAYER = 0x8C400000;
// A byte. The turret call is expected to set its 0x80 bit while it runs and to put the old byte
// back afterwards; the tests also plant 0x80 here to make the aim function refuse the object.
constexpr uint32_t FLAGS = PLAYER + 0x627;
// A 32-bit angle to which the pre-hook adds the turn gathered so far, wrapping on overflow.
constexpr uint32_t ANGLE = PLAYER + 0x5A4;
// The game's own turn, a 32-bit word that must read zero while the port holds the turret.
constexpr uint32_t TURN = PLAYER + 0x5F0;
constexpr uint32_t AIM_STICK = PLAYER + 0x5BC;
constexpr uint32_t BUSY = PLAYER + 0x2104;

// Shared by the tests that drive the hooks. It plays the window's part: inputs is a queue the test
// fills, and aim_reads and mouse_steers record what the port asked for and announced.
class Port : public ::testing::Test {
protected:
    // The hooks and the port's state are global and outlive a test, so both are cleared here.
    // Otherwise a latch left by one test would be live in the next.
    void SetUp() override {
        zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
        hooks = {};
        hooks.set_aim_wanted = [this](bool steer) { mouse_steers.push_back(steer); };
        hooks.aim_input = [this] {
            ++aim_reads;
            // Once the queue is empty the window reports an all-default input, so a test may call
            // the aim function more often than it has inputs.
            if (inputs.empty()) return AimInput{};
            const AimInput in = inputs.front();
            inputs.pop_front();
            return in;
        };
        port::state() = {};
    }
    // The installed hooks capture this fixture, which is destroyed after the test, so they must
    // not stay behind.
    void TearDown() override { zarn::host::frontend_hooks() = {}; }

    // The guest function's first argument arrives in r4, which is where the hook finds the object.
    // The register keeps the value afterwards, so a later hook called without setting it sees the
    // same object.
    bool aim(FakeMemory& m, uint32_t object = PLAYER) {
        context.r[4] = object;
        return port::turret_aim_hook(context, m);
    }
    bool pre(FakeMemory& m, uint32_t object = PLAYER) {
        context.r[4] = object;
        return port::turret_pre_hook(context, m);
    }
    void post(FakeMemory& m) { port::turret_post_hook(context, m); }
    void frame(FakeMemory& m) { port::turret_frame(m, settings); }
    // A machine for on_start, whose memory these tests do not look at.
    static zarn::System& system_stand_in() {
        // Built on first use and then shared by the tests that call this, so nothing may be
        // concluded from what its memory holds.
        static zarn::System system;
        return system;
    }

    zarn::sh4::Context context{};
    kelvara::Settings settings;
    std::deque<AimInput> inputs;
    int aim_reads = 0;
    std::vector<bool> mouse_steers;
};

TEST(PortRegistration, TheDescriptorVersionAndIconAreRegisteredBeforeMain) {
    // Compares addresses: the registry must hold this very descriptor, put there without any call
    // from the test.
    ASSERT_EQ(kelvara::registered_port(), &port::DESCRIPTOR);
    const kelvara::PortDescriptor& d = port::DESCRIPTOR;
    EXPECT_STREQ(d.id, "krellmark");
    EXPECT_STREQ(d.title, "Krellmark");
    EXPECT_EQ(d.max_players, 1u);
    EXPECT_FALSE(d.mods);
    EXPECT_TRUE(d.independent_aim);
    EXPECT_EQ(d.set_aspect, &port::set_aspect);
    EXPECT_TRUE(d.wide_render);
    EXPECT_EQ(d.max_aspect, 3.5555556f);
    EXPECT_EQ(d.hud.enabled, 1);
    EXPECT_EQ(d.hud.min_layer_strips, 2u);
    EXPECT_EQ(d.hud.near_depth, 1000.0f);
    EXPECT_EQ(d.hud.max_span, 600.0f);
    EXPECT_EQ(d.hud.flat_polygons, 0);
    EXPECT_EQ(d.hud.max_area, 0.6f);
    EXPECT_EQ(d.on_frame, &port::on_frame);
    EXPECT_EQ(d.on_start, &port::on_start);
    EXPECT_EQ(kelvara::port_version(), "0.1.0");
    EXPECT_EQ(kelvara::title_line(), "kelvara 0.1.0  \xC2\xB7  Krellmark 0.1.0");

    const uint8_t* icon = nullptr;
    size_t size = 0;
    ASSERT_TRUE(kelvara::window_icon(&icon, &size));
    zarn::png::Image image;
    std::string error;
    ASSERT_TRUE(zarn::png::decode(icon, size, image, &error)) << error;
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 256u);
    // Alpha is the top byte of each pixel word. Index 0 is a corner, and 128 * 256 + 128 is the
    // pixel at the middle of the 256 by 256 image.
    EXPECT_EQ(image.rgba[0] >> 24, 0u) << "transparent corners";
    EXPECT_EQ(image.rgba[128 * 256 + 128] >> 24, 255u) << "an opaque middle";
    zarn::test::TempDir dir("krellmark-icon");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before pngcheck opens it.
    std::ofstream(dir / "icon.png", std::ios::binary).write(reinterpret_cast<const char*>(icon), size);
    int status = 0;
    // Needs pngcheck installed on the machine that runs the tests. It gives a second opinion on
    // the file, independent of the project's own decoder.
    const std::string check =
        zarn::test::run("pngcheck " + zarn::test::quote((dir / "icon.png").string()), &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("(256x256, 32-bit RGB+alpha, non-interlaced"), std::string::npos) << check;
}

// num / den worked out now, in this thread's rounding mode.
float divided(float num, float den) {
    // Reading the divisor through a volatile keeps the compiler from folding the division at build
    // time, where the thread's rounding mode would have no say.
    volatile float d = den;
    return num / d;
}

TEST_F(Port, TheProjectionFollowsTheAspectWhileItHoldsAKnownValue) {
    FakeMemory m(true);
    m.fast_write = 0;  // reads in place, writes counted
    // About 240.00002, which is not the 240 the game may store. The second call below must
    // therefore know the value from the port's state, not from the list of the game's values.
    const float wide = divided(426.66669f, 1.7777778f);
    m.put_float(port::PROJECTION, 320.0f);
    port::patch_projection(m, 16.0f / 9.0f);
    EXPECT_EQ(m.get_float(port::PROJECTION), wide);
    EXPECT_EQ(m.writes, 1);
    port::patch_projection(m, 16.0f / 9.0f);
    EXPECT_EQ(m.writes, 1) << "its own value, the aspect unchanged: nothing to write";
    port::patch_projection(m, 2.0f);
    EXPECT_EQ(m.get_float(port::PROJECTION), divided(426.66669f, 2.0f))
        << "its own value follows a new aspect";
    EXPECT_EQ(m.writes, 2);

    // A row starts from a value in memory and names the one expected after a single call. Aspects
    // are clamped to the range 4:3 to 32:9, so 5 gives 426.66669 / 3.5555556, about 120, and 1
    // gives 320.
    struct Case {
        const char* name;
        float before;
        float aspect;
        float after;
    };
    const std::vector<Case> cases = {
        {"240 is the game's too", 240.0f, 16.0f / 9.0f, wide},
        {"an aspect of 5 is taken as 32:9", 320.0f, 5.0f, divided(426.66669f, 3.5555556f)},
        {"one of 1 as 4:3", 240.0f, 1.0f, 320.0f},
        {"not a number as 4:3", 240.0f, std::numeric_limits<float>::quiet_NaN(), 320.0f},
        {"4:3 gives 320 exactly", 320.0f, 4.0f / 3.0f, 320.0f},
        {"any other value is left alone", 300.0f, 16.0f / 9.0f, 300.0f},
    };
    for (const Case& c : cases) {
        // Clears the remembered value before each row, so a starting value can be recognised as
        // one of the game's but not as the port's own from the row before.
        port::state() = {};
        m.put_float(port::PROJECTION, c.before);
        port::patch_projection(m, c.aspect);
        EXPECT_EQ(m.get_float(port::PROJECTION), c.after) << c.name;
    }

    // Once the game stores a value of its own, the hook's last one is
    // forgotten: it is not recognised again.
    port::state() = {};
    // The first call writes about 213.33 and remembers it. The stored 100 is unknown, so the
    // second call leaves it and forgets 213.33. When 213.33 then reappears it counts as the
    // game's, and the call with aspect 3 must not turn it into about 142.22.
    m.put_float(port::PROJECTION, 320.0f);
    port::patch_projection(m, 2.0f);
    m.put_float(port::PROJECTION, 100.0f);
    port::patch_projection(m, 2.0f);
    m.put_float(port::PROJECTION, divided(426.66669f, 2.0f));
    port::patch_projection(m, 3.0f);
    EXPECT_EQ(m.get_float(port::PROJECTION), divided(426.66669f, 2.0f));
    EXPECT_FALSE(port::state().projection.written);

    // The machine's own memory through the descriptor's hook.
    zarn::System system;
    system.memory.write32(port::PROJECTION, std::bit_cast<uint32_t>(320.0f));
    port::state() = {};
    port::set_aspect(system, 16.0f / 9.0f);
    EXPECT_EQ(std::bit_cast<float>(system.memory.read32(port::PROJECTION)), divided(426.66669f, 1.7777778f));
}

// The projection is host arithmetic: worked out on a game thread whose guest
// rounds toward zero, in the vblank hook as the framework's frame hook runs
// it, it is the quotient rounded to nearest (240.00002, not 240).
TEST_F(Port, TheProjectionIsRoundedToNearestWhileTheGuestRoundsTowardZero) {
    const float nearest = divided(426.66669f, 1.7777778f);
    // The mode is changed for a single division and restored before any assertion, so gtest's own
    // code runs in the usual mode.
    std::fesetround(FE_TOWARDZERO);
    const float toward_zero = divided(426.66669f, 1.7777778f);
    std::fesetround(FE_TONEAREST);
    // The two modes must give different floats here, or the comparison at the end would pass
    // whichever one the hook used.
    ASSERT_EQ(nearest, 240.00002f);
    ASSERT_EQ(toward_zero, 240.0f);

    float seen = 0;
    // The rounding mode belongs to a thread, so the guest's mode is set up on a thread of its own
    // and cannot leak into this one. A fatal assertion inside leaves just the lambda; seen then
    // stays 0 and the final check fails as well.
    std::thread game([&seen] {
        zarn::System system;
        system.memory.write32(port::PROJECTION, std::bit_cast<uint32_t>(320.0f));
        port::state() = {};
        bool hooked = false;
        system.spg.vblank_hook = [&] {
            port::set_aspect(system, 16.0f / 9.0f);
            hooked = true;
        };
        // As run_guest holds it: the guest's modes from its FPSCR after reset.
        const zarn::sh4::GuestFpScope guest(system.context);
        // Steps scanlines until the vblank hook has run. The limit of 1000 ends the loop if it
        // never does, and the next assertion reports that.
        for (int line = 0; line < 1000 && !hooked; ++line) system.spg.on_line();
        ASSERT_TRUE(hooked);
        ASSERT_EQ(std::fegetround(), FE_TOWARDZERO) << "the guest's mode is back after the hook";
        seen = std::bit_cast<float>(system.memory.read32(port::PROJECTION));
    });
    // Joined before seen is read, which also guarantees that the thread is done with the locals it
    // captured.
    game.join();
    EXPECT_EQ(seen, nearest);
}

// Mouse motion is scaled by a factor that fits 10 + 0.8 times the sensitivity, held to 1 to 100:
// 10.8 at 1, 50 at 50, 90 at 100. So 3 units at 50 give 150, and motion to the right is negative.
// The stick gives 520 at full tilt but 182 at half, not 260, so its response is not linear. The
// two are added: 150 + 520 = 670.
TEST_F(Port, AimInputTurnsTheTurret) {
    struct Case {
        const char* name;
        AimInput input;
        int32_t turn;
    };
    const float huge = 1e30f;
    const std::vector<Case> cases = {
        {"mouse, sensitivity 50, 3 to the right", {3, 0, 0, 0, 50, true}, -150},
        {"sensitivity 0 is taken as 1: a factor of 10.8", {10, 0, 0, 0, 0, true}, -108},
        {"sensitivity 500 as 100", {1, 0, 0, 0, 500, true}, -90},
        {"mouse motion while mouse aim is off", {3, 0, 0, 0, 50, false}, 0},
        {"the stick full right", {0, 0, 1.0f, 0, 50, false}, -520},
        {"the stick half left", {0, 0, -0.5f, 0, 50, false}, 182},
        {"the stick half right", {0, 0, 0.5f, 0, 50, false}, -182},
        {"the stick beyond its end", {0, 0, 3.0f, 0, 50, false}, -520},
        {"mouse and stick together", {3, 0, 1.0f, 0, 50, true}, -670},
        {"a huge motion stops at the 32-bit range", {-huge, 0, 0, 0, 100, true}, INT32_MAX},
        {"not a number adds nothing", {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 50, true}, 0},
    };
    for (const Case& c : cases) {
        FakeMemory m(true);
        m.put32(ANGLE, 1000);
        port::state() = {};
        // The first input would turn the turret visibly if it were used, 7 units of mouse and a
        // full stick, so a latch that failed to drop it would spoil every expected turn.
        inputs = {AimInput{7, 0, 1, 0, 50, true}, c.input};
        EXPECT_FALSE(aim(m)) << c.name;  // latches; the first input is dropped
        EXPECT_FALSE(aim(m)) << c.name;
        EXPECT_EQ(port::state().aim_delta, c.turn) << c.name;
        EXPECT_FALSE(pre(m)) << c.name;
        // The sum is done unsigned because the saturated row overflows: 1000 + INT32_MAX wraps to
        // a negative angle, which signed arithmetic would leave undefined.
        EXPECT_EQ(static_cast<int32_t>(m.get32(ANGLE)),
                  static_cast<int32_t>(1000u + static_cast<uint32_t>(c.turn)))
            << c.name;
        EXPECT_EQ(port::state().aim_delta, 0) << c.name;
        EXPECT_EQ(m.get_float(AIM_STICK), 0.0f) << c.name;
    }
    // Two reads a row: the latching call reads its input even though it drops it, and the pre-hook
    // reads none.
    EXPECT_EQ(aim_reads, 2 * static_cast<int>(cases.size()));

    // Deltas add up between calls of the turret function, and stay in range.
    FakeMemory m(true);
    port::state() = {};
    inputs = {AimInput{}, AimInput{-huge, 0, 0, 0, 100, true}, AimInput{-huge, 0, 0, 0, 100, true},
              AimInput{3, 0, 0, 0, 50, true}};
    // The first call latches, the next two each push the sum to the limit, and the last takes 150
    // off. Since the sum is clamped at each step, the motion lost beyond the limit does not have
    // to be undone first, and the result is INT32_MAX - 150.
    for (int i = 0; i < 4; ++i) aim(m);
    EXPECT_EQ(port::state().aim_delta, INT32_MAX - 150);
}

TEST_F(Port, TheLatchTakesAimInputUntilTwoFramesPassWithoutTheAimFunction) {
    FakeMemory m(true);
    settings.set("twin_stick_turret", "true");
    port::on_start(system_stand_in(), settings);
    EXPECT_EQ(mouse_steers, std::vector<bool>{true}) << "at start the mouse steers";
    EXPECT_EQ(port::state().countdown, 0u);

    m.put32(ANGLE, 0);
    inputs = {AimInput{1, 0, 0, 0, 50, true}, AimInput{1, 0, 0, 0, 50, true}, AimInput{1, 0, 0, 0, 50, true}};
    // Each accepted aim call sets the countdown to 2 and each frame takes one off. One frame
    // without an aim call is therefore tolerated, and the second ends the latch.
    aim(m);
    EXPECT_EQ(port::state().latched, PLAYER);
    EXPECT_EQ(port::state().countdown, 2u);
    EXPECT_EQ(port::state().aim_delta, 0) << "the first frame's input is dropped";
    EXPECT_EQ(mouse_steers, (std::vector<bool>{true, false})) << "told once, on the change";
    frame(m);
    aim(m);
    EXPECT_EQ(port::state().aim_delta, -50);
    frame(m);
    EXPECT_EQ(port::state().countdown, 1u);
    EXPECT_EQ(mouse_steers, (std::vector<bool>{true, false}));
    // The second frame in a row without an aim call. It clears the latch together with the -50
    // still waiting, so that turn cannot be applied to whatever is latched next.
    frame(m);
    EXPECT_EQ(port::state().countdown, 0u) << "two frames without the aim function";
    EXPECT_EQ(port::state().latched, 0u);
    EXPECT_EQ(port::state().aim_delta, 0) << "the untaken turn is dropped";
    EXPECT_EQ(mouse_steers, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(pre(m)) << "no latch, no turret call";
    EXPECT_FALSE(port::state().call_active);

    // The aim function refuses an object that cannot aim now.
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t value;
        int size;
        uint32_t object;
    };
    const std::vector<Case> refusals = {
        {"the turret held", FLAGS, 0x80, 1, PLAYER},
        {"a busy timer above 0", BUSY, 1, 4, PLAYER},
        {"a special state", PLAYER + 0x2130, 5, 4, PLAYER},
        {"play held", 0x0C2A050C, 1, 4, PLAYER},
        {"an object below RAM", 0, 0, 0, 0x8BFFFFF0},
        {"an object whose fields pass RAM's end", 0, 0, 0, 0x8CFFDD01},
    };
    for (const Case& c : refusals) {
        FakeMemory r(true);
        if (c.size == 1) r.ram[c.address & (RAM_SIZE - 1)] = static_cast<uint8_t>(c.value);
        if (c.size == 4) r.put32(c.address, c.value);
        port::state() = {};
        // Compares the whole RAM, so a refused call must leave no trace anywhere. EXPECT_TRUE is
        // used on the comparison to keep a failure from printing 16 MiB.
        const std::vector<uint8_t> before = r.ram;
        aim(r, c.object);
        EXPECT_EQ(port::state().countdown, 0u) << c.name;
        EXPECT_TRUE(r.ram == before) << c.name;
    }
    FakeMemory r(true);
    port::state() = {};
    // Offset 0xFFDD00 leaves exactly 0x2300 bytes before the end of RAM. The last refusal above
    // starts one byte later and no longer fits.
    aim(r, 0xACFFDD00);
    EXPECT_EQ(port::state().countdown, 2u) << "the last object address, through another area's mirror";
    EXPECT_EQ(r.get32(0xACFFDD00 + 0x5BC), 0u);
}

TEST_F(Port, TheTurretCallHoldsTheGamesOwnTurningAndPutsItBack) {
    FakeMemory m(true);
    m.ram[FLAGS & (RAM_SIZE - 1)] = 0x15;
    m.put32(TURN, 77);
    inputs = {AimInput{}, AimInput{0, 0, 1.0f, 0, 50, false}};
    aim(m);
    aim(m);
    EXPECT_FALSE(pre(m, PLAYER + 0x100)) << "another object";
    EXPECT_EQ(m.get32(TURN), 77u);
    // 0x8C400000 becomes 0x0C400000. Objects have to be matched by their place in RAM, not by the
    // full address. The flag byte then goes from 0x15 to 0x95, which sets the 0x80 bit and keeps
    // the others.
    EXPECT_FALSE(pre(m, PLAYER & 0x1FFFFFFF)) << "the same object through another area";
    EXPECT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x95);
    EXPECT_EQ(m.get32(TURN), 0u);
    EXPECT_EQ(static_cast<int32_t>(m.get32(ANGLE)), -520);
    m.put32(TURN, 5);
    // A second pre-hook while a call is active does nothing. Were it to run again, it would save
    // 0x95 as the byte to restore and the 0x80 bit would stay set after the call.
    pre(m);
    EXPECT_EQ(m.get32(TURN), 5u) << "one turret call at a time";

    // The exit function inside the call clears the turn again.
    context.r[4] = PLAYER + 4;
    port::turret_exit_hook(context, m);
    EXPECT_EQ(m.get32(TURN), 5u) << "another object";
    context.r[4] = PLAYER;
    port::turret_exit_hook(context, m);
    EXPECT_EQ(m.get32(TURN), 0u);

    // The aim function may latch another object inside the call: the byte
    // still goes back where it came from.
    const uint32_t other = PLAYER + 0x10000;
    // Latching is independent of the active call. The call must remember its own object, because
    // by the time the post-hook runs the latch points elsewhere.
    aim(m, other);
    EXPECT_EQ(port::state().latched, other);
    post(m);
    EXPECT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x15);
    EXPECT_EQ(m.ram[(other + 0x627) & (RAM_SIZE - 1)], 0) << "nothing written at the other object";
    EXPECT_FALSE(port::state().call_active);
    post(m);
    EXPECT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x15) << "once only";
    context.r[4] = other;
    // This object is the latched one, so the value survives for one reason alone: the exit hook
    // acts just while a turret call is active.
    m.put32(other + 0x5F0, 9);
    port::turret_exit_hook(context, m);
    EXPECT_EQ(m.get32(other + 0x5F0), 9u) << "no call active";
}

TEST_F(Port, AVblankInsideTheTurretCallThatEndsTheLatchPutsTheByteBack) {
    FakeMemory m(true);
    m.ram[FLAGS & (RAM_SIZE - 1)] = 0x15;
    aim(m);
    // The latch has one frame left when the turret call begins, so the frame inside the call is
    // the one that ends it.
    frame(m);
    pre(m);
    ASSERT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x95);
    // A lapsed latch is 0, so code that worked out the flag's address from it after clearing it
    // would land on offset 0x627. The planted 0xEE would show such a write, from the frame or from
    // the later post-hook.
    m.ram[0x627] = 0xEE;
    frame(m);
    EXPECT_EQ(port::state().latched, 0u);
    EXPECT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x15);
    EXPECT_FALSE(port::state().call_active);
    post(m);
    EXPECT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x15);
    EXPECT_EQ(m.ram[0x627], 0xEE) << "nothing written at the lapsed latch's offset";
}

TEST_F(Port, ALapsedLatchEndsATurretCallThatNeverReturned) {
    FakeMemory m(true);
    aim(m);
    pre(m);
    ASSERT_TRUE(port::state().call_active);
    ASSERT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x80);
    // A non-local return leaves the function: its post-hook never runs.
    frame(m);
    frame(m);
    EXPECT_FALSE(port::state().call_active);
    EXPECT_EQ(m.ram[FLAGS & (RAM_SIZE - 1)], 0x00) << "the game's own turning is let go";
    aim(m);
    m.put32(TURN, 3);
    pre(m);
    EXPECT_TRUE(port::state().call_active) << "the next latch takes the turret again";
    EXPECT_EQ(m.get32(TURN), 0u);
}

TEST_F(Port, SwitchedOffTheTurretHooksWriteNothingAndTheMouseSteers) {
    // Direct writes bypass the counter, so that pass relies on comparing RAM. The other pass also
    // catches a write that stores the value already there.
    for (const bool direct : {true, false}) {
        FakeMemory m(direct);
        settings.set("twin_stick_turret", "off");
        port::on_start(system_stand_in(), settings);
        // Taken after the start, so it measures the five hooks alone.
        const std::vector<uint8_t> before = m.ram;
        inputs = {AimInput{3, 0, 1, 0, 50, true}, AimInput{3, 0, 1, 0, 50, true}};
        for (int i = 0; i < 3; ++i) {
            aim(m);
            pre(m);
            post(m);
            port::turret_exit_hook(context, m);
            frame(m);
        }
        EXPECT_TRUE(m.ram == before);
        EXPECT_EQ(m.writes, 0);
        // With the turret off the queued input must stay unread.
        EXPECT_EQ(aim_reads, 0);
    }
    EXPECT_EQ(mouse_steers, (std::vector<bool>{true, true})) << "told at each start, never otherwise";

    // Turned off while latched: the window hears that the mouse steers again.
    FakeMemory m(true);
    settings.set("twin_stick_turret", "on");
    port::on_start(system_stand_in(), settings);
    mouse_steers.clear();
    aim(m);
    settings.set("twin_stick_turret", "off");
    // One frame is enough here. The setting ends the latch at once, although the countdown alone
    // would have kept it for another frame.
    frame(m);
    EXPECT_EQ(mouse_steers, (std::vector<bool>{false, true}));
}

TEST_F(Port, TheSlowPathReachesTheSameBytes) {
    FakeMemory fast(true), slow(false);
    // Both memories get the same starting byte, the same inputs and a cleared state, so a
    // difference in the final RAM can come just from the route the accesses took.
    for (FakeMemory* m : {&fast, &slow}) {
        port::state() = {};
        m->ram[FLAGS & (RAM_SIZE - 1)] = 0x01;
        inputs = {AimInput{}, AimInput{0, 0, 0.5f, 0, 50, false}};
        aim(*m);
        aim(*m);
        pre(*m);
        post(*m);
    }
    EXPECT_TRUE(fast.ram == slow.ram);
    // These two checks confirm that the routes really differed: the first memory was used in
    // place, the second through its operations.
    EXPECT_EQ(fast.reads + fast.writes, 0);
    EXPECT_GT(slow.writes, 0);
}

TEST_F(Port, AFramesHooksAllocateNothing) {
    FakeMemory m(true);
    m.put_float(port::PROJECTION, 320.0f);
    settings.set("twin_stick_turret", "on");
    inputs = {AimInput{1, 0, 0.5f, 0, 50, true}};
    // The fixture's own recorder would otherwise allocate when the port announces a change, and
    // that would be counted against the hooks.
    mouse_steers.reserve(16);
    // Read after the memory, the settings and the input queue are set up, so their allocations are
    // left out. The count is for this thread.
    const uint64_t before = zarn::test::thread_heap_allocations();
    for (int i = 0; i < 3; ++i) {
        port::patch_projection(m, 16.0f / 9.0f);
        aim(m);
        pre(m);
        port::turret_exit_hook(context, m);
        post(m);
        frame(m);
    }
    EXPECT_EQ(zarn::test::thread_heap_allocations(), before);
    // Guards against an empty success: the aim path did run in each of the three frames.
    EXPECT_EQ(aim_reads, 3);
}

TEST_F(Port, TheServerHostIsWrittenOnlyOverTheRetailText) {
    // A row gives the setting, the slot before and after, and the exact text expected on each
    // stream. Slots are strings of 16 bytes because their NULs are part of what is compared.
    struct Case {
        const char* name;
        const char* setting;  // null: absent
        std::string slot;     // 16 bytes
        bool patched;
        std::string slot_after;
        std::string out, err;
    };
    // The length is given explicitly; without it the string would stop at the first NUL and hold 8
    // bytes.
    const std::string retail("10.0.0.1\0\0\0\0\0\0\0\0", 16);
    const std::string keep = "[krm/net] server_host=default; keeping retail server IP 10.0.0.1\n";
    // White space is trimmed before the length is judged: the row with 15 characters is 17 long as
    // set and still fits. Fifteen is the limit because the slot's 16th byte holds the NUL. The
    // slot must match in all 16 bytes, so the retail text followed by stray bytes after its NUL is
    // refused as well.
    const std::vector<Case> cases = {
        {"absent", nullptr, retail, false, retail, keep, ""},
        {"default", "default", retail, false, retail, keep, ""},
        {"default with white space around it", "\vdefault\f", retail, false, retail, keep, ""},
        {"a host name", "play.example.net", retail, false, retail, "",
         "[krm/net] server_host 'play.example.net' (16 chars) exceeds 15-char inline slot at 0x8C10B118; "
         "refusing patch to avoid overwriting adjacent rodata\n"},
        {"15 characters", "\fsrv-1.example.n\v", retail, true, std::string("srv-1.example.n\0", 16),
         "[krm/net] patched server_host at 0x8C10B118 -> 'srv-1.example.n'\n", ""},
        {"a short one", "a.b", retail, true, std::string("a.b\0\0\0\0\0\0\0\0\0\0\0\0\0", 16),
         "[krm/net] patched server_host at 0x8C10B118 -> 'a.b'\n", ""},
        {"an underscore", "my_host", retail, false, retail, "",
         "[krm/net] server_host 'my_host' contains invalid character 0x5F; refusing patch\n"},
        {"a port number", "host:8080", retail, false, retail, "",
         "[krm/net] server_host 'host:8080' contains invalid character 0x3A; refusing patch\n"},
        {"another text in the slot", "a.b", std::string("10.0.0.2\0\0\0\0\0\0\0\0", 16), false,
         std::string("10.0.0.2\0\0\0\0\0\0\0\0", 16), "",
         "[krm/net] expected '10.0.0.1' at 0x8C10B118, found unexpected bytes; skipping server_host patch\n"},
        {"bytes past the NUL", "a.b", std::string("10.0.0.1\0\0\0\0\0\0Zz", 16), false,
         std::string("10.0.0.1\0\0\0\0\0\0Zz", 16), "",
         "[krm/net] expected '10.0.0.1' at 0x8C10B118, found unexpected bytes; skipping server_host patch\n"},
    };
    for (const Case& c : cases) {
        FakeMemory m(true);
        std::memcpy(&m.ram[port::SERVER_HOST_SLOT & (RAM_SIZE - 1)], c.slot.data(), 16);
        // New for each row, so a row with no setting really has none and does not inherit the
        // previous one.
        kelvara::Settings s;
        if (c.setting) s.set("server_host", c.setting);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(port::patch_server_host(m, s, "10.0.0.1"), c.patched) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.name;
        // Compares all 16 bytes, so a shorter name must also clear what remained of the old text
        // behind it.
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(&m.ram[port::SERVER_HOST_SLOT & (RAM_SIZE - 1)]), 16),
            c.slot_after)
            << c.name;
    }
}

TEST_F(Port, TheStartLeavesTheSlotAloneWhileTheRetailTextIsUnknown) {
    zarn::System system;
    // The array is filled up with NULs, so the slot looks just like the one the previous test
    // accepts. The refusal must come from the text the start passes for comparison, which at 23
    // characters cannot match a 16-byte slot.
    const char planted[16] = "10.0.0.1";
    for (uint32_t i = 0; i < 16; ++i)
        system.memory.write8(port::SERVER_HOST_SLOT + i, static_cast<uint8_t>(planted[i]));
    settings.set("server_host", "a.b");
    testing::internal::CaptureStderr();
    port::on_start(system, settings);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[krm/net] expected '(unknown to this build)' at 0x8C10B118, found unexpected bytes; skipping "
              "server_host patch\n");
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(system.memory.read8(port::SERVER_HOST_SLOT + i), planted[i]);
}

}  // namespace
