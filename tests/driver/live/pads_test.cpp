// The pad read on the live window of this process, with gamepads attached
// through SDL's virtual joystick driver (they exist only in the process that
// attaches them): controllers plugged into ports B-D as gamepads come and go,
// each port's state from its gamepad, rumble on the gamepad of the pack's
// port, the --press script owning port A, and the state encoding itself.
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver/stop_run.h"
#include "engine/maple/pad_state.h"
#include "engine/maple/vibration_pack.h"
#include "engine/render/vk/virtual_pad.h"
#include "live_fixture.h"
#include "support/patience.h"

namespace {

using namespace zarn::test::live;
using zarn::test::VirtualPad;
namespace maple = zarn::maple;

class PadsTest : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        ports.emplace(system(), *live, [this] { return ++clock; });
    }
    void TearDown() override {
        pads.clear();
        ports.reset();
        LiveTest::TearDown();
    }

    // Reads the pads until the window has `count` gamepads open (SDL may take
    // a few polls to announce one) and once more; what the reads printed.
    std::string read_until(size_t count) {
        testing::internal::CaptureStdout();
        zarn::test::repeat_until(
            [&] {
                poll_pads(ports->reader);
                SDL_Delay(2);
            },
            [&] { return live->window.gamepads.size() == count; });
        poll_pads(ports->reader);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(live->window.gamepads.size(), count);
        return out;
    }
    // Reads the pads until done() holds; false when it never did.
    template <typename Done>
    bool read_until_done(Done done) {
        poll_pads(ports->reader);
        return zarn::test::repeat_until(
            [&] {
                SDL_Delay(2);
                poll_pads(ports->reader);
            },
            done);
    }
    VirtualPad& attach() {
        pads.push_back(std::make_unique<VirtualPad>("pad test"));
        return *pads.back();
    }
    maple::Controller* controller(unsigned port) { return ports->reader.ports[port]; }

    int64_t clock = 0;
    std::optional<MaplePorts> ports;
    std::vector<std::unique_ptr<VirtualPad>> pads;
};

TEST_F(PadsTest, PortsBToDFollowTheNumberOfGamepads) {
    ASSERT_NO_FATAL_FAILURE(open());
    const maple::Bus& bus = ports->bus;
    // No gamepad, then one: port A only, fed by the keyboard (and the pad).
    EXPECT_EQ(read_until(0), "");
    EXPECT_EQ(live->pacing.pads_read_ns, clock);
    attach();
    EXPECT_EQ(read_until(1), "");
    EXPECT_EQ(controller(1), nullptr);

    attach();
    attach();
    EXPECT_EQ(read_until(3),
              "maple: controller connected on port B\n"
              "maple: controller connected on port C\n");
    for (unsigned port : {1u, 2u}) {
        ASSERT_NE(controller(port), nullptr);
        EXPECT_EQ(bus.main_units[port].get(), controller(port));
        EXPECT_NE(dynamic_cast<maple::VibrationPack*>(bus.sub_units[port][1].get()), nullptr) << port;
    }
    EXPECT_EQ(bus.main_units[3], nullptr);

    // More gamepads than ports: D is the last.
    attach();
    attach();
    EXPECT_EQ(read_until(5), "maple: controller connected on port D\n");

    // Down to one: every port above A goes, in order.
    pads.resize(1);
    EXPECT_EQ(read_until(1),
              "maple: controller removed on port B\n"
              "maple: controller removed on port C\n"
              "maple: controller removed on port D\n");
    for (unsigned port : {1u, 2u, 3u}) {
        EXPECT_EQ(controller(port), nullptr);
        EXPECT_EQ(bus.main_units[port], nullptr);
        EXPECT_EQ(bus.sub_units[port][1], nullptr);
    }
    EXPECT_NE(bus.main_units[0], nullptr) << "port A always has its controller";
}

TEST_F(PadsTest, EachPortTakesItsGamepadAndRumbleReachesIt) {
    ASSERT_NO_FATAL_FAILURE(open());
    VirtualPad& first = attach();
    VirtualPad& second = attach();
    VirtualPad& third = attach();
    read_until(3);
    ASSERT_NE(controller(2), nullptr);
    first.button(SDL_GAMEPAD_BUTTON_EAST, true);
    second.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    second.axis(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    third.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    ASSERT_TRUE(read_until_done([&] { return controller(2)->state.left_trigger == 255; }));
    EXPECT_EQ(ports->port_a->state.buttons, 0xFFFF & ~maple::PAD_B);
    EXPECT_EQ(controller(1)->state.buttons, 0xFFFF & ~maple::PAD_A);
    EXPECT_EQ(controller(1)->state.stick_x, 0);
    EXPECT_EQ(controller(1)->state.stick_y, 0x80);
    EXPECT_EQ(controller(2)->state.buttons, 0xFFFF);

    // The pack on port B drives the second gamepad's motors through the
    // run's rumble function, at the window's rumble strength.
    ports->rumble = [this](unsigned port, float strength, unsigned ms) {
        rumble_pad(*live, port, strength, ms);
    };
    auto* pack = dynamic_cast<maple::VibrationPack*>(ports->bus.sub_units[1][1].get());
    ASSERT_NE(pack, nullptr);
    live->window.rumble_strength = 0.5f;
    pack->rumble(1.0f, 200);
    ASSERT_FALSE(second.rumbles.empty());
    EXPECT_EQ(second.rumbles.back(), (VirtualPad::Rumble{32767, 32767}));
    EXPECT_TRUE(first.rumbles.empty());
    EXPECT_TRUE(third.rumbles.empty());
    // A NaN strength stops the motors.
    pack->rumble(std::nanf(""), 200);
    EXPECT_EQ(second.rumbles.back(), (VirtualPad::Rumble{0, 0}));
}

TEST_F(PadsTest, APressScriptOwnsPortAWhileItHoldsAButton) {
    ASSERT_NO_FATAL_FAILURE(open());
    VirtualPad& pad = attach();
    read_until(1);
    pad.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    ASSERT_TRUE(read_until_done([&] { return ports->port_a->state.left_trigger == 255; }));

    // Start held by the script at frame 100: its buttons are the script's,
    // its trigger and stick keep their last live values.
    ports->presses = {{100, maple::PAD_START}};
    // A trigger's rest is the low end of the joystick axis.
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    system().spg.frame_count = 100;
    frame_hook(system(), ports->presses, *ports->port_a, ports->bus);
    for (int i = 0; i < 20; ++i) poll_pads(ports->reader);
    EXPECT_EQ(ports->port_a->state.buttons, 0xFFFF & ~maple::PAD_START);
    EXPECT_EQ(ports->port_a->state.left_trigger, 255);

    // Once the script holds nothing, the live input again.
    system().spg.frame_count = 108;
    frame_hook(system(), ports->presses, *ports->port_a, ports->bus);
    poll_pads(ports->reader);
    EXPECT_EQ(ports->port_a->state.buttons, 0xFFFF & ~maple::PAD_A);
    EXPECT_EQ(ports->port_a->state.left_trigger, 0);
}

TEST_F(PadsTest, AClosedWindowEndsTheRunAtThePadRead) {
    ASSERT_NO_FATAL_FAILURE(open());
    live->window.running = false;
    try {
        poll_pads(ports->reader);
        ADD_FAILURE() << "no StopRun";
    } catch (const StopRun& stop) {
        EXPECT_STREQ(stop.reason, "the window was closed");
    }
    EXPECT_TRUE(live->poll_pending);
    EXPECT_FALSE(live->last_poll_running);
}

// The state encoding, from held controls and analog values as the window
// holds them after a poll.
TEST_F(PadsTest, TheStateIsTheButtonsActiveLowTheStickAndTheTriggers) {
    zarn::render::vk::Window& window = live->window;
    const auto index = [](const char* name) {
        int i = -1;
        EXPECT_TRUE(zarn::render::vk::control_from_name(name, i)) << name;
        return static_cast<unsigned>(i);
    };
    const auto set = [&](const char* name, float value) {
        window.values[2][index(name)] = value;
        window.held[2][index(name)] = value > 0;
    };
    maple::PadState state;
    state.stick2_x = 0x11;
    state.stick2_y = 0x22;
    pad_state(*live, state, 2);
    EXPECT_EQ(state.buttons, 0xFFFF);
    EXPECT_EQ(state.left_trigger, 0);
    EXPECT_EQ(state.right_trigger, 0);
    EXPECT_EQ(state.stick_x, 0x80);
    EXPECT_EQ(state.stick_y, 0x80);

    const struct {
        const char* control;
        uint16_t bit;
    } buttons[] = {{"a", maple::PAD_A},
                   {"b", maple::PAD_B},
                   {"x", maple::PAD_X},
                   {"y", maple::PAD_Y},
                   {"start", maple::PAD_START},
                   {"dpad_up", maple::PAD_UP},
                   {"dpad_down", maple::PAD_DOWN},
                   {"dpad_left", maple::PAD_LEFT},
                   {"dpad_right", maple::PAD_RIGHT}};
    uint16_t all = 0;
    for (const auto& b : buttons) {
        set(b.control, 1.0f);
        pad_state(*live, state, 2);
        EXPECT_EQ(state.buttons, 0xFFFF & ~b.bit) << b.control;
        set(b.control, 0.0f);
        all |= b.bit;
    }
    for (const auto& b : buttons) set(b.control, 1.0f);
    // Both halves of the stick at once cancel out.
    set("stick_left", 1.0f);
    set("stick_right", 1.0f);
    set("stick_up", 1.0f);
    set("ltrigger", 0.5f);
    set("rtrigger", 1.0f);
    pad_state(*live, state, 2);
    EXPECT_EQ(state.buttons, 0xFFFF & ~all);
    EXPECT_EQ(state.stick_x, 128);
    EXPECT_EQ(state.stick_y, 0);
    EXPECT_EQ(state.left_trigger, 128);
    EXPECT_EQ(state.right_trigger, 255);
    set("stick_up", 0.0f);
    set("stick_down", 0.5f);
    pad_state(*live, state, 2);
    EXPECT_EQ(state.stick_y, 191);
    EXPECT_EQ(state.stick2_x, 0x11) << "the second stick is never written";
    EXPECT_EQ(state.stick2_y, 0x22);
    // Other ports, and every port while an overlay has the input, read released.
    pad_state(*live, state, 1);
    EXPECT_EQ(state.buttons, 0xFFFF);
    window.input_suspended = true;
    pad_state(*live, state, 2);
    EXPECT_EQ(state.buttons, 0xFFFF);
    EXPECT_EQ(state.stick_x, 0x80);
}

}  // namespace
