// The window's input driven by real X events under Xvfb: keys and mouse
// input sent with xdotool (XTEST, the server's own input path), gamepads as
// SDL's virtual joysticks, which SDL opens and reads as it does real ones.
//
// Mouse buttons: an XTEST click goes to the window under the pointer, so the
// pointer is first moved into the window (`xdotool mousemove --window`) and
// the click is then sent as plain XTEST input. `xdotool click --window` sends
// a synthetic event instead, which SDL does not take as a mouse button.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_joystick.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/vk/window.h"
#include "support/alloc_counter.h"
#include "support/patience.h"
#include "support/switches.h"
#include "virtual_pad.h"
#include "window_fixture.h"

namespace zarn::render::vk {
namespace {

constexpr unsigned A = 0, B = 1, X = 2, START = 4, DPAD_UP = 5, LTRIGGER = 9, RTRIGGER = 10;
constexpr unsigned STICK_UP = 11, STICK_DOWN = 12, STICK_LEFT = 13, STICK_RIGHT = 14;
constexpr unsigned UI_Z = 4, UI_X = 5, UI_RETURN = 8, UI_Q = 9, UI_F1 = 14, UI_ESCAPE = 15;

using zarn::test::VirtualPad;

class WindowInputTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        int status = 0;
        test::run("command -v xdotool >/dev/null", &status);
        ASSERT_EQ(status, 0) << "xdotool is missing: run scripts/setup.sh";
        ASSERT_NO_FATAL_FAILURE(open());
        xid = std::to_string(SDL_GetNumberProperty(SDL_GetWindowProperties(window->window),
                                                   SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        ASSERT_NE(xid, "0");
        ASSERT_TRUE(poll_until([&] {
            return (SDL_GetWindowFlags(window->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        })) << "the window never had the input focus";
        // Key and button presses go where the pointer is.
        xdotool("mousemove --window " + xid + " 40 40");
    }
    void TearDown() override {
        pads.clear();
        WindowTest::TearDown();
    }

    void xdotool(const std::string& arguments) { test::run("xdotool " + arguments); }

    // The user-interface keys are read from the keyboard's state at each
    // poll: a key is held down until a poll saw it pressed and a later one
    // still held, and let go until a poll saw it up.
    void press(const std::string& key, unsigned ui_key) {
        xdotool("keydown " + key);
        EXPECT_TRUE(poll_until([&] { return window->ui_key_pressed(ui_key); })) << key;
        EXPECT_TRUE(poll_until([&] { return window->ui_key_held(ui_key); })) << key;
        xdotool("keyup " + key);
        EXPECT_TRUE(poll_until([&] { return !window->ui_key_held(ui_key); })) << key;
    }

    // Polls until done() holds after a poll; false when it never did.
    template <typename Done>
    bool poll_until(Done done) {
        window->poll();
        return test::repeat_until(
            [&] {
                // Time for the X server's events to come in.
                SDL_Delay(2);
                window->poll();
            },
            done);
    }

    // One poll that comes `ms` after the previous one, as far as the window can
    // tell; answers how much later than that it may have come, in seconds.
    double poll_after(double ms) {
        const auto step = static_cast<uint64_t>(ms * 1e6);
        // SDL's clock starts with SDL: a step longer than its reading would wrap.
        if (const uint64_t now = SDL_GetTicksNS(); now <= step) SDL_DelayNS(step + 1'000'000 - now);
        const uint64_t start = SDL_GetTicksNS();
        window->last_poll_ns = start - step;
        window->poll();
        return static_cast<double>(SDL_GetTicksNS() - start) / 1e9;
    }

    VirtualPad& attach(const char* name) {
        const size_t before = window->device_names.size();
        pads.push_back(std::make_unique<VirtualPad>(name));
        EXPECT_TRUE(poll_until([&] { return window->device_names.size() == before + 1; }))
            << "the gamepad was not opened";
        return *pads.back();
    }

    void push(const SDL_Event& event) {
        SDL_Event copy = event;
        ASSERT_TRUE(SDL_PushEvent(&copy)) << SDL_GetError();
    }
    // Return's down event for the window, as SDL would send it.
    SDL_Event return_down(bool repeat) const {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.scancode = SDL_SCANCODE_RETURN;
        e.key.key = SDLK_RETURN;
        e.key.down = true;
        e.key.repeat = repeat;
        e.key.windowID = SDL_GetWindowID(window->window);
        return e;
    }
    static SDL_Event mouse_button(Uint32 type, int button) {
        SDL_Event e{};
        e.type = type;
        e.button.button = static_cast<Uint8>(button);
        e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        return e;
    }

    std::string xid;
    std::vector<std::unique_ptr<VirtualPad>> pads;
};

TEST_F(WindowInputTest, EachUserInterfaceKeyHasOnePressEdge) {
    window->escape_quits = false;
    const char* const keys[Window::ui_key_count] = {"Up",  "Down", "Left",   "Right", "z", "x",
                                                    "a",   "s",    "Return", "q",     "w", "F12",
                                                    "F11", "F10",  "F1",     "Escape"};
    for (unsigned i = 0; i < Window::ui_key_count; ++i) {
        SCOPED_TRACE(keys[i]);
        xdotool(std::string("keydown ") + keys[i]);
        ASSERT_TRUE(poll_until([&] { return window->ui_key_held(i); }));
        EXPECT_TRUE(window->ui_key_pressed(i));
        for (unsigned other = 0; other < Window::ui_key_count; ++other) {
            if (other != i) {
                EXPECT_FALSE(window->ui_key_held(other)) << other;
            }
        }
        window->poll();
        EXPECT_TRUE(window->ui_key_held(i));
        EXPECT_FALSE(window->ui_key_pressed(i)) << "a press is one edge";
        xdotool(std::string("keyup ") + keys[i]);
        ASSERT_TRUE(poll_until([&] { return !window->ui_key_held(i); }));
        EXPECT_FALSE(window->ui_key_pressed(i));
    }
    EXPECT_TRUE(window->running);
    EXPECT_FALSE(window->ui_key_held(Window::ui_key_count));
    EXPECT_FALSE(window->ui_key_pressed(1000));
}

TEST_F(WindowInputTest, DefaultKeysDrivePortZeroAlone) {
    xdotool("keydown z Up Return");
    ASSERT_TRUE(poll_until([&] { return window->button(0, START); }));
    for (unsigned control : {A, DPAD_UP, START, STICK_UP}) {
        EXPECT_TRUE(window->button(0, control)) << control;
        EXPECT_EQ(window->axis(0, control), 1.0f) << control;
    }
    for (unsigned control : {B, X, STICK_DOWN, LTRIGGER}) EXPECT_FALSE(window->button(0, control)) << control;
    for (unsigned port = 1; port < 4; ++port) EXPECT_FALSE(window->button(port, A)) << port;
    // Out of range: released, never read past the tables.
    EXPECT_FALSE(window->button(4, A));
    EXPECT_FALSE(window->button(0, CONTROL_COUNT));
    EXPECT_EQ(window->axis(0, 1000), 0.0f);
    EXPECT_EQ(window->axis(7, STICK_UP), 0.0f);

    // While an overlay has the input the ports read released; the
    // user-interface keys still report.
    window->input_suspended = true;
    window->poll();
    EXPECT_FALSE(window->button(0, A));
    EXPECT_EQ(window->axis(0, STICK_UP), 0.0f);
    EXPECT_TRUE(window->ui_key_held(UI_Z));
    window->input_suspended = false;
    window->poll();
    EXPECT_TRUE(window->button(0, A));

    // A second binding counts as well as the first.
    Bindings second = default_bindings();
    second.keyboard2[B] = Binding{BindingKind::key, "Up", 1};
    window->apply_bindings(second);
    window->poll();
    EXPECT_TRUE(window->button(0, B));

    xdotool("keyup z Up Return");
    ASSERT_TRUE(poll_until([&] { return !window->button(0, START); }));
    EXPECT_FALSE(window->button(0, A));
    EXPECT_FALSE(window->button(0, B));
}

TEST_F(WindowInputTest, AHeldKeyRampsATriggerOver150Milliseconds) {
    xdotool("keydown q");
    double extra = 0;
    const auto give_up = std::chrono::steady_clock::now() + test::PATIENCE;
    while (!window->ui_key_held(UI_Q)) {
        extra = poll_after(15);
        if (!window->ui_key_held(UI_Q)) {
            ASSERT_EQ(window->axis(0, LTRIGGER), 0.0f);
        }
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "Q never arrived";
    }
    // Each poll adds its time step over 150 ms: 0.1 for polls 15 ms apart.
    // The window reads the clock a little after the test does, so the step
    // may be longer by what the poll took.
    double low = 0.1, high = 0.1 + extra / 0.15;
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("poll " + std::to_string(n));
        const float value = window->axis(0, LTRIGGER);
        EXPECT_GE(value, low - 1e-5);
        EXPECT_LE(value, high + 1e-5);
        EXPECT_TRUE(window->button(0, LTRIGGER));
        if (n < 10) {
            extra = poll_after(15);
            low = std::min(1.0, low + 0.1);
            high = std::min(1.0, high + 0.1 + extra / 0.15);
        }
    }
    EXPECT_NEAR(window->axis(0, LTRIGGER), 1.0f, 1e-5);
    poll_after(15);
    EXPECT_EQ(window->axis(0, LTRIGGER), 1.0f);

    // Released at once.
    xdotool("keyup q");
    ASSERT_TRUE(poll_until([&] { return !window->ui_key_held(UI_Q); }));
    EXPECT_EQ(window->axis(0, LTRIGGER), 0.0f);
    EXPECT_FALSE(window->button(0, LTRIGGER));

    // Without the ramp a key presses the trigger fully at once.
    Bindings no_ramp = default_bindings();
    no_ramp.trigger_ramp = false;
    window->apply_bindings(no_ramp);
    xdotool("keydown q");
    ASSERT_TRUE(poll_until([&] { return window->ui_key_held(UI_Q); }));
    EXPECT_EQ(window->axis(0, LTRIGGER), 1.0f);
    xdotool("keyup q");
    ASSERT_TRUE(poll_until([&] { return !window->ui_key_held(UI_Q); }));
}

TEST_F(WindowInputTest, EscapeEndsTheRunOnlyWhileItQuits) {
    window->escape_quits = false;
    press("Escape", UI_ESCAPE);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(window->poll());
    window->escape_quits = true;
    xdotool("key Escape");
    EXPECT_TRUE(poll_until([&] { return !window->running; }));
    EXPECT_FALSE(window->poll());
}

// With the input trace, each key and mouse button a poll sees go down, stay
// down a second poll, and come up again gives one line with that poll.
TEST_F(WindowInputTest, TheInputTraceSaysWhatEachPollSawGoDownStayAndComeUp) {
    test::ScopedSwitch trace("ZARN_INPUT_TRACE", "1");
    window->escape_quits = false;
    const bool* keys = SDL_GetKeyboardState(nullptr);
    std::string want;
    // The line the last poll gave, and the one the next poll gives.
    const auto line = [&](const char* what) {
        want += "input: poll " + std::to_string(window->polls) + ": " + what + "\n";
    };
    const auto next_poll = [&](const char* what) {
        window->poll();
        line(what);
    };
    testing::internal::CaptureStdout();
    xdotool("keydown k");
    ASSERT_TRUE(poll_until([&] { return keys[SDL_SCANCODE_K]; }));
    line("K down");
    next_poll("K held");
    xdotool("keydown Escape");
    ASSERT_TRUE(poll_until([&] { return keys[SDL_SCANCODE_ESCAPE]; }));
    line("Escape down");
    next_poll("Escape held");
    xdotool("mousedown 3");
    ASSERT_TRUE(poll_until([&] { return window->mouse_buttons != 0; }));
    line("mouse right down");
    next_poll("mouse right held");
    // Held on, nothing more is said.
    for (int i = 0; i < 3; ++i) window->poll();
    xdotool("keyup k");
    ASSERT_TRUE(poll_until([&] { return !keys[SDL_SCANCODE_K]; }));
    line("K up");
    xdotool("keyup Escape");
    ASSERT_TRUE(poll_until([&] { return !keys[SDL_SCANCODE_ESCAPE]; }));
    line("Escape up");
    xdotool("mouseup 3");
    ASSERT_TRUE(poll_until([&] { return window->mouse_buttons == 0; }));
    line("mouse right up");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

TEST_F(WindowInputTest, ACaptureTakesTheNextKeyOrMouseButton) {
    // Held before the capture: the ports read released while it runs, the
    // user-interface keys still report.
    xdotool("keydown z");
    ASSERT_TRUE(poll_until([&] { return window->button(0, A); }));
    window->begin_capture();
    window->poll();
    EXPECT_FALSE(window->button(0, A));
    EXPECT_TRUE(window->ui_key_held(UI_Z));
    xdotool("keyup z");

    Binding got{BindingKind::button, "untouched", 1};
    bool cancelled = false;
    EXPECT_FALSE(window->poll_capture(got, cancelled));
    EXPECT_EQ(got.name, "untouched");

    // Escape cancels, and does not end the run while capturing.
    xdotool("key Escape");
    ASSERT_TRUE(poll_until([&] { return window->poll_capture(got, cancelled); }));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(got, Binding{});
    EXPECT_TRUE(window->running);
    EXPECT_FALSE(window->capturing);
    EXPECT_FALSE(window->poll_capture(got, cancelled)) << "a result is taken once";

    // The wheel (X buttons 4 and 5) and a button SDL numbers above 5 do not
    // end it: polled until they all came.
    window->begin_capture();
    int wheel = 0, button_7 = 0;
    window->event_listener = [&](const SDL_Event* e) {
        wheel += e->type == SDL_EVENT_MOUSE_WHEEL;
        button_7 += e->type == SDL_EVENT_MOUSE_BUTTON_DOWN && e->button.button == 7;
        return false;
    };
    xdotool("click 4");
    xdotool("click 5");
    push(mouse_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 7));
    EXPECT_TRUE(poll_until([&] { return wheel == 2 && button_7 == 1; })) << wheel << " " << button_7;
    window->event_listener = nullptr;
    EXPECT_TRUE(window->capturing);
    EXPECT_EQ(window->mouse_buttons, 0u) << "presses reach nothing during a capture";
    // A held key's repeats (Return, which opened the capture) are not a choice.
    push(return_down(true));
    for (int i = 0; i < 5; ++i) window->poll();
    EXPECT_TRUE(window->capturing);
    xdotool("key space");
    ASSERT_TRUE(poll_until([&] { return window->poll_capture(got, cancelled); }));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(got, (Binding{BindingKind::key, "Space", 1}));

    window->begin_capture();
    xdotool("mousedown 1");
    ASSERT_TRUE(poll_until([&] { return window->poll_capture(got, cancelled); }));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(got, (Binding{BindingKind::mouse, "left", 1}));
    EXPECT_EQ(window->mouse_buttons, 0u) << "the press that ended the capture";
    xdotool("mouseup 1");

    // A capture stopped before any input leaves nothing to take.
    window->begin_capture();
    window->cancel_capture();
    press("x", UI_X);
    EXPECT_FALSE(window->poll_capture(got, cancelled));
}

TEST_F(WindowInputTest, MouseButtonsDriveTheirBindings) {
    Bindings preset = default_bindings();
    const auto tables = keyboard_mouse_preset();
    preset.keyboard = tables[0];
    preset.keyboard2 = tables[1];
    preset.trigger_ramp = false;
    window->apply_bindings(preset);
    // Left: rtrigger and a (second binding); right: ltrigger and b.
    xdotool("mousedown 1");
    ASSERT_TRUE(poll_until([&] { return window->button(0, RTRIGGER); }));
    EXPECT_EQ(window->mouse_buttons, 1u << 1);
    EXPECT_TRUE(window->button(0, A));
    EXPECT_FALSE(window->button(0, LTRIGGER));
    xdotool("mousedown 3");
    ASSERT_TRUE(poll_until([&] { return window->button(0, LTRIGGER); }));
    EXPECT_TRUE(window->button(0, B));
    xdotool("mouseup 1");
    ASSERT_TRUE(poll_until([&] { return !window->button(0, RTRIGGER); }));
    EXPECT_EQ(window->mouse_buttons, 1u << 3);

    // SDL numbers buttons up to 255: those a 32-bit mask cannot hold are left out.
    push(mouse_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 200));
    push(mouse_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 32));
    push(mouse_button(SDL_EVENT_MOUSE_BUTTON_DOWN, 31));
    window->poll();
    EXPECT_EQ(window->mouse_buttons, 1u << 3 | 1u << 31);
    push(mouse_button(SDL_EVENT_MOUSE_BUTTON_UP, 200));
    push(mouse_button(SDL_EVENT_MOUSE_BUTTON_UP, 31));
    window->poll();
    EXPECT_EQ(window->mouse_buttons, 1u << 3);

    // Losing the focus lets go of every button.
    SDL_Event lost{};
    lost.type = SDL_EVENT_WINDOW_FOCUS_LOST;
    lost.window.windowID = SDL_GetWindowID(window->window);
    push(lost);
    window->poll();
    EXPECT_EQ(window->mouse_buttons, 0u);
    EXPECT_FALSE(window->button(0, LTRIGGER));
    xdotool("mouseup 3");
}

TEST_F(WindowInputTest, MouseAimTakesRelativeMotionAndSteersTheStick) {
    Bindings aim = default_bindings();
    aim.mouse_aim = true;
    aim.mouse_sensitivity = 50;
    window->apply_bindings(aim);
    ASSERT_TRUE(poll_until([&] { return window->relative_mode && window->mouse_aim_active; }));
    EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(window->window));
    window->take_aim_input();

    // Real relative motion, gathered until it is read.
    xdotool("mousemove_relative -- 12 -5");
    float dx = 0, dy = 0;
    ASSERT_TRUE(poll_until([&] {
        const host::AimInput input = window->take_aim_input();
        EXPECT_TRUE(input.mouse);
        EXPECT_EQ(input.sensitivity, 50);
        dx += input.mouse_dx;
        dy += input.mouse_dy;
        return dx == 12 && dy == -5;
    })) << dx
        << ", " << dy;

    // The stick: motion x gain (0.029 at sensitivity 50) on top of the last
    // value decayed by e^(-18 dt). A first poll has no time step: no decay.
    for (int i = 0; i < 5; ++i) window->poll();
    window->mouse_stick_x = window->mouse_stick_y = 0;
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.xrel = 20;
    motion.motion.yrel = -10;
    push(motion);
    window->last_poll_ns = 0;
    window->poll();
    EXPECT_NEAR(window->axis(0, STICK_RIGHT), 0.58f, 1e-5);
    EXPECT_NEAR(window->axis(0, STICK_UP), 0.29f, 1e-5);
    EXPECT_EQ(window->axis(0, STICK_LEFT), 0.0f);
    EXPECT_EQ(window->axis(0, STICK_DOWN), 0.0f);
    // A poll a second later counts as 250 ms.
    poll_after(1000);
    EXPECT_NEAR(window->axis(0, STICK_RIGHT), 0.58f * std::exp(-4.5f), 1e-6);
    EXPECT_NEAR(window->axis(0, STICK_UP), 0.29f * std::exp(-4.5f), 1e-6);
    // Full sensitivity: gain 0.05, and the stick stops at 1.
    aim.mouse_sensitivity = 400;
    window->apply_bindings(aim);
    EXPECT_EQ(window->take_aim_input().sensitivity, 100);
    motion.motion.xrel = -30;
    motion.motion.yrel = 0;
    push(motion);
    window->last_poll_ns = 0;
    window->poll();
    EXPECT_EQ(window->axis(0, STICK_LEFT), 1.0f);
    EXPECT_EQ(window->take_aim_input().mouse_dx, -30.0f);

    // While the game port aims with the motion itself, the stick rests.
    window->mouse_steers_stick = false;
    push(motion);
    window->poll();
    EXPECT_EQ(window->axis(0, STICK_LEFT), 0.0f);
    EXPECT_EQ(window->take_aim_input().mouse_dx, -30.0f);
    window->mouse_steers_stick = true;

    // An overlay takes the motion: zeros, with the sensitivity.
    window->input_suspended = true;
    push(motion);
    window->poll();
    host::AimInput input = window->take_aim_input();
    EXPECT_EQ(input.mouse_dx, 0.0f);
    EXPECT_FALSE(input.mouse);
    EXPECT_EQ(input.sensitivity, 100);
    EXPECT_FALSE(window->relative_mode);
    window->input_suspended = false;
    ASSERT_TRUE(poll_until([&] { return window->relative_mode; }));

    // Alt+M switches mouse aim off and on again.
    xdotool("key alt+m");
    ASSERT_TRUE(poll_until([&] { return !window->mouse_aim_engaged; }));
    window->poll();
    EXPECT_FALSE(window->mouse_aim_active);
    EXPECT_FALSE(window->relative_mode);
    EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(window->window));
    xdotool("key alt+m");
    ASSERT_TRUE(poll_until([&] { return window->mouse_aim_engaged && window->relative_mode; }));

    // Alt+M does nothing while the setting is off; turning the setting on
    // engages mouse aim again.
    xdotool("key alt+m");
    ASSERT_TRUE(poll_until([&] { return !window->mouse_aim_engaged; }));
    aim.mouse_aim = false;
    window->apply_bindings(aim);
    int presses = 0;
    window->event_listener = [&](const SDL_Event* e) {
        presses += e->type == SDL_EVENT_KEY_DOWN && e->key.key == SDLK_M;
        return false;
    };
    xdotool("key alt+m");
    ASSERT_TRUE(poll_until([&] { return presses == 1; }));
    EXPECT_FALSE(window->mouse_aim_engaged);
    EXPECT_FALSE(window->relative_mode);
    aim.mouse_aim = true;
    window->apply_bindings(aim);
    EXPECT_TRUE(window->mouse_aim_engaged);
    ASSERT_TRUE(poll_until([&] { return window->relative_mode; }));
}

TEST_F(WindowInputTest, TextEventsStayReadableAfterLaterPolls) {
    // SDL frees the text of the events it handed out whenever it polls again,
    // and a handler of an event may make it poll (here the listener itself).
    // The events' texts are read after that, when the window's poll is done:
    // the sanitizer build reports freed memory unless the window copied them.
    std::vector<const char*> texts;
    bool pumped = false;
    window->event_listener = [&](const SDL_Event* e) {
        if (e->type != SDL_EVENT_TEXT_INPUT) return false;
        texts.push_back(e->text.text);
        if (!pumped) SDL_PumpEvents();
        pumped = true;
        return false;
    };
    ASSERT_TRUE(SDL_StartTextInput(window->window)) << SDL_GetError();
    xdotool("type --delay 5 'Krellmark 2'");
    std::string typed;
    EXPECT_TRUE(poll_until([&] {
        for (const char* text : texts) typed += text;
        texts.clear();
        pumped = false;
        return typed == "Krellmark 2";
    })) << typed;
    SDL_StopTextInput(window->window);
}

TEST_F(WindowInputTest, AListenerThatTakesAnEventKeepsItFromTheWindow) {
    window->escape_quits = true;
    int offered = 0;
    window->event_listener = [&](const SDL_Event* e) {
        ++offered;
        return e->type == SDL_EVENT_KEY_DOWN;
    };
    press("Escape", UI_ESCAPE);
    for (int i = 0; i < 5; ++i) window->poll();
    EXPECT_TRUE(window->running);
    EXPECT_GT(offered, 0);
    // Quitting is never offered.
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    push(quit);
    const int before = offered;
    EXPECT_FALSE(window->poll());
    EXPECT_EQ(offered, before);
}

TEST_F(WindowInputTest, GamepadsTakeThePortsInSdlsOrder) {
    EXPECT_EQ(window->device_names, std::vector<std::string>{"KEYBOARD"});
    VirtualPad& first = attach("Pad One");
    VirtualPad& second = attach("Pad Two");
    EXPECT_EQ(window->device_names, (std::vector<std::string>{"KEYBOARD", "Pad One", "Pad Two"}));
    ASSERT_EQ(window->gamepads.size(), 2u);

    second.button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    ASSERT_TRUE(poll_until([&] { return window->button(1, A); }));
    EXPECT_FALSE(window->button(0, A));
    first.button(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
    ASSERT_TRUE(poll_until([&] { return window->button(0, DPAD_UP); }));
    EXPECT_FALSE(window->button(1, DPAD_UP));
    // The keyboard serves port A beside the first gamepad.
    xdotool("keydown x");
    ASSERT_TRUE(poll_until([&] { return window->button(0, B); }));
    EXPECT_FALSE(window->button(1, B));
    xdotool("keyup x");

    // Unplugging the first moves the second to port A.
    pads.erase(pads.begin());
    ASSERT_TRUE(poll_until([&] { return window->device_names.size() == 2; }));
    EXPECT_EQ(window->device_names, (std::vector<std::string>{"KEYBOARD", "Pad Two"}));
    EXPECT_TRUE(window->button(0, A));
    EXPECT_FALSE(window->button(1, A));
    EXPECT_FALSE(window->button(0, DPAD_UP));

    // A gamepad without a name is listed by its kind.
    attach("");
    EXPECT_EQ(window->device_names.back(), "GAMEPAD");
}

TEST_F(WindowInputTest, StickAxesPassTheDeadZone) {
    VirtualPad& pad = attach("Sticks");
    // The aim stick refuses a dead zone of 99 and more; the ports only cut it off.
    const struct {
        int deadzone;
        float deflection;
        float aim;
        float port;
    } cases[] = {{20, 0.2f, 0.0f, 0.0f},   {20, 0.6f, 0.5f, 0.5f}, {20, 1.0f, 1.0f, 1.0f},
                 {20, -1.0f, -1.0f, 1.0f}, {0, 0.2f, 0.2f, 0.2f},  {0, -0.45f, -0.45f, 0.45f},
                 {90, 0.95f, 0.5f, 0.5f},  {99, 1.0f, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE("dead zone " + std::to_string(c.deadzone) + ", deflection " +
                     std::to_string(c.deflection));
        Bindings b = default_bindings();
        b.deadzone = c.deadzone;
        window->apply_bindings(b);
        const int raw = static_cast<int>(std::lround(c.deflection * 32767));
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, raw);
        pad.axis(SDL_GAMEPAD_AXIS_RIGHTX, raw);
        pad.axis(SDL_GAMEPAD_AXIS_RIGHTY, -raw);
        ASSERT_TRUE(poll_until(
            [&] { return SDL_GetGamepadAxis(window->gamepads[0], SDL_GAMEPAD_AXIS_RIGHTY) == -raw; }));
        const unsigned toward = c.deflection < 0 ? STICK_LEFT : STICK_RIGHT;
        const unsigned away = c.deflection < 0 ? STICK_RIGHT : STICK_LEFT;
        EXPECT_NEAR(window->axis(0, toward), c.port, 1e-3);
        EXPECT_EQ(window->button(0, toward), c.port > 0);
        EXPECT_EQ(window->axis(0, away), 0.0f);
        const host::AimInput aim = window->take_aim_input();
        EXPECT_NEAR(aim.aim_x, c.aim, 1e-3);
        EXPECT_NEAR(aim.aim_y, -c.aim, 1e-3);
        EXPECT_FALSE(aim.mouse);
    }
    // A trigger axis is never slowed by the ramp.
    window->apply_bindings(default_bindings());
    pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    ASSERT_TRUE(poll_until([&] { return window->button(0, LTRIGGER); }));
    EXPECT_EQ(window->axis(0, LTRIGGER), 1.0f);
    EXPECT_EQ(window->ramp[0][LTRIGGER], 0.0f);

    // During a capture the ports and the aim stick read zero.
    window->begin_capture();
    window->poll();
    EXPECT_EQ(window->axis(0, LTRIGGER), 0.0f);
    EXPECT_EQ(window->axis(0, STICK_LEFT), 0.0f);
    EXPECT_EQ(window->take_aim_input().aim_x, 0.0f);
}

TEST_F(WindowInputTest, GamepadButtonsCountAsUserInterfaceKeys) {
    attach("Other");
    VirtualPad& pad = attach("Menu Pad");  // the second: any gamepad counts
    const struct {
        SDL_GamepadButton button;
        std::vector<unsigned> keys;
    } cases[] = {{SDL_GAMEPAD_BUTTON_DPAD_UP, {0}},       {SDL_GAMEPAD_BUTTON_DPAD_DOWN, {1}},
                 {SDL_GAMEPAD_BUTTON_DPAD_LEFT, {2}},     {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, {3}},
                 {SDL_GAMEPAD_BUTTON_SOUTH, {UI_Z}},      {SDL_GAMEPAD_BUTTON_EAST, {UI_X, UI_ESCAPE}},
                 {SDL_GAMEPAD_BUTTON_START, {UI_RETURN}}, {SDL_GAMEPAD_BUTTON_BACK, {UI_F1}},
                 {SDL_GAMEPAD_BUTTON_NORTH, {}}};
    for (bool back_is_f1 : {true, false}) {
        window->back_is_f1 = back_is_f1;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(SDL_GetGamepadStringForButton(c.button)) +
                         (back_is_f1 ? "" : " without F1"));
            pad.button(c.button, true);
            ASSERT_TRUE(poll_until([&] { return SDL_GetGamepadButton(window->gamepads[1], c.button); }));
            for (unsigned key = 0; key < Window::ui_key_count; ++key) {
                const bool want = std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end() &&
                                  (key != UI_F1 || back_is_f1);
                EXPECT_EQ(window->ui_key_held(key), want) << key;
                EXPECT_EQ(window->ui_key_pressed(key), want) << key;
            }
            pad.button(c.button, false);
            ASSERT_TRUE(poll_until([&] { return !SDL_GetGamepadButton(window->gamepads[1], c.button); }));
        }
    }
}

TEST_F(WindowInputTest, ACaptureTakesAClearGamepadMotionOrButton) {
    VirtualPad& pad = attach("Capture Pad");
    Binding got;
    bool cancelled = true;
    window->begin_capture();
    // A small wiggle does not end it, on any axis.
    for (int value : {15000, 20000, -20000}) {
        pad.axis(SDL_GAMEPAD_AXIS_LEFTX, value);
        ASSERT_TRUE(poll_until(
            [&] { return SDL_GetGamepadAxis(window->gamepads[0], SDL_GAMEPAD_AXIS_LEFTX) == value; }));
    }
    window->poll();
    EXPECT_FALSE(window->poll_capture(got, cancelled));
    pad.axis(SDL_GAMEPAD_AXIS_LEFTY, -20001);
    ASSERT_TRUE(poll_until([&] { return window->poll_capture(got, cancelled); }));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(got, (Binding{BindingKind::axis, "lefty", -1}));

    window->begin_capture();
    pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    ASSERT_TRUE(poll_until([&] { return window->poll_capture(got, cancelled); }));
    EXPECT_EQ(got, (Binding{BindingKind::axis, "righttrigger", 1}));

    window->begin_capture();
    pad.button(SDL_GAMEPAD_BUTTON_EAST, true);
    ASSERT_TRUE(poll_until([&] { return window->poll_capture(got, cancelled); }));
    EXPECT_EQ(got, (Binding{BindingKind::button, "b", 1}));
}

// On the threaded path the window thread updates the keyboard and gamepad
// state before it hands over the events that changed it, so the press that
// began a capture can have its down event come after the capture began. That
// event is no choice: the capture goes on until a press after its up event.
TEST_F(WindowInputTest, ThePressThatBeganACaptureIsNotCapturedWhenItsEventComesLate) {
    VirtualPad& pad = attach("Late Pad");
    SDL_Event button{};
    button.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    button.gbutton.which = SDL_GetGamepadID(window->gamepads[0]);
    button.gbutton.button = SDL_GAMEPAD_BUTTON_START;
    button.gbutton.down = true;
    const struct {
        const char* what;
        std::function<void(bool)> hold;
        std::function<bool()> held;
        SDL_Event late;
        Binding want;
    } cases[] = {
        {"Return",
         [&](bool down) { xdotool(down ? "keydown Return" : "keyup Return"); },
         [&] { return window->ui_key_held(UI_RETURN); },
         return_down(false),
         {BindingKind::key, "Return", 1}},
        {"start",
         [&](bool down) { pad.button(SDL_GAMEPAD_BUTTON_START, down); },
         [&] { return SDL_GetGamepadButton(window->gamepads[0], SDL_GAMEPAD_BUTTON_START); },
         button,
         {BindingKind::button, "start", 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.hold(true);
        ASSERT_TRUE(poll_until([&] { return c.held(); }));
        window->begin_capture();
        push(c.late);
        for (int i = 0; i < 5; ++i) window->poll();
        Binding got;
        bool cancelled = false;
        ASSERT_FALSE(window->poll_capture(got, cancelled)) << got.name;
        EXPECT_TRUE(window->capturing);
        // Let go and pressed again, it is the choice.
        c.hold(false);
        ASSERT_TRUE(poll_until([&] { return !c.held(); }));
        EXPECT_TRUE(window->capturing);
        c.hold(true);
        ASSERT_TRUE(poll_until([&] { return window->poll_capture(got, cancelled); }));
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(got, c.want);
        c.hold(false);
        ASSERT_TRUE(poll_until([&] { return !c.held(); }));
    }
}

TEST_F(WindowInputTest, RumbleDrivesBothMotorsForTheTimeAsked) {
    VirtualPad& pad = attach("Rumble Pad");
    window->rumble_strength = 0.5f;
    window->rumble(0, 0.5f, 60);
    ASSERT_EQ(pad.rumbles.size(), 1u);
    EXPECT_EQ(pad.rumbles.back(), (VirtualPad::Rumble{16383, 16383}));
    // SDL stops the motors once the time has passed.
    ASSERT_TRUE(poll_until([&] { return pad.rumbles.size() == 2; }));
    EXPECT_EQ(pad.rumbles.back(), (VirtualPad::Rumble{0, 0}));

    const struct {
        float strength;
        Uint16 level;
    } cases[] = {{4.0f, 65535}, {0.0f, 0}, {1.0f, 32767}, {-3.0f, 0}, {0.25f, 8191}, {NAN, 0}};
    for (const auto& c : cases) {
        pad.rumbles.clear();
        window->rumble(0, c.strength, 1000);
        ASSERT_EQ(pad.rumbles.size(), 1u) << c.strength;
        EXPECT_EQ(pad.rumbles.back(), (VirtualPad::Rumble{c.level, c.level})) << c.strength;
    }
    // Ports without a gamepad do nothing.
    pad.rumbles.clear();
    window->rumble(1, 1.0f, 100);
    window->rumble(9, 1.0f, 100);
    EXPECT_TRUE(pad.rumbles.empty());
}

TEST_F(WindowInputTest, InputWorkPerPollAllocatesNothingOnceWarm) {
    VirtualPad& pad = attach("Warm Pad");
    Bindings b = default_bindings();
    b.mouse_aim = true;
    window->apply_bindings(b);
    xdotool("keydown q Up");
    pad.axis(SDL_GAMEPAD_AXIS_LEFTX, 30000);
    pad.axis(SDL_GAMEPAD_AXIS_RIGHTY, -30000);
    ASSERT_TRUE(poll_until([&] { return window->button(0, LTRIGGER) && window->mouse_aim_active; }));
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.xrel = 1;
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "events from the queue" : "events from SDL");
        window->threaded = threaded;
        auto round = [&] {
            push(motion);
            if (threaded) window->pump(0);
            window->poll();
            (void)window->take_aim_input();
        };
        for (int i = 0; i < 20; ++i) round();
        const uint64_t before = test::thread_heap_allocations();
        for (int i = 0; i < 200; ++i) round();
        EXPECT_EQ(test::thread_heap_allocations() - before, 0u);
    }
    window->threaded = false;
    EXPECT_TRUE(window->button(0, STICK_RIGHT));
    xdotool("keyup q Up");
}

TEST_F(WindowInputTest, AltEnterHeldDownTogglesFullScreenOnceFromTheGameThread) {
    // Full screen needs a window manager; the held keys repeat after about
    // 660 ms (the X server's default).
    WindowManager manager;
    close();
    ASSERT_NO_FATAL_FAILURE(open());
    xid = std::to_string(
        SDL_GetNumberProperty(SDL_GetWindowProperties(window->window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    xdotool("windowactivate --sync " + xid);
    xdotool("mousemove --window " + xid + " 40 40");
    window->threaded = true;
    std::atomic<bool> done{false};
    std::atomic<int> repeats{0};
    std::atomic<bool> was_held{false};
    // The game thread polls until Return was held and let go again.
    std::thread game([&] {
        window->event_listener = [&](const SDL_Event* e) {
            if (e->type == SDL_EVENT_KEY_DOWN && e->key.key == SDLK_RETURN && e->key.repeat) ++repeats;
            return false;
        };
        test::repeat_until(
            [&] {
                window->poll();
                if (window->ui_key_held(UI_RETURN)) was_held = true;
                SDL_Delay(2);
            },
            [&] { return was_held && !window->ui_key_held(UI_RETURN); });
        done = true;
    });
    // Held until the game thread saw it held and its repeats came.
    xdotool("keydown alt+Return");
    test::repeat_until([&] { window->pump(5); }, [&] { return done || (was_held && repeats > 0); });
    xdotool("keyup alt+Return");
    while (!done) window->pump(5);
    game.join();
    window->event_listener = nullptr;
    EXPECT_TRUE(was_held);
    EXPECT_GT(repeats, 0) << "the key did not repeat";
    EXPECT_TRUE(window->fullscreen);
    EXPECT_TRUE(
        pump_until([&] { return (SDL_GetWindowFlags(window->window) & SDL_WINDOW_FULLSCREEN) != 0; }));
    window->threaded = false;
}

// Until SDL's queue holds an event of the type (left there for the window's
// poll, or moved into the window's queue by its pump when threaded).
bool event_arrived(Window& window, Uint32 type) {
    return test::repeat_until([] {},
                              [&] {
                                  if (window.threaded) {
                                      window.pump(2);
                                      std::lock_guard<std::mutex> lock(window.event_queue->mutex);
                                      for (const SDL_Event& e : window.event_queue->events)
                                          if (e.type == type) return true;
                                      return false;
                                  }
                                  SDL_PumpEvents();
                                  SDL_Event e;
                                  if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, type, type) > 0) return true;
                                  SDL_Delay(2);
                                  return false;
                              });
}

TEST_F(WindowInputTest, ATapBetweenTwoPollsCountsForOnePoll) {
    VirtualPad& pad = attach("Tap Pad");
    Bindings preset = default_bindings();
    const auto tables = keyboard_mouse_preset();
    preset.keyboard2 = tables[1];  // the left mouse button presses a
    preset.trigger_ramp = false;
    window->apply_bindings(preset);
    window->escape_quits = false;
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "events from the queue" : "events from SDL");
        window->threaded = threaded;
        window->poll();
        // Down and up both before the poll: held and pressed in it, let go
        // in the next one.
        const struct {
            const char* what;
            std::function<void()> tap;
            Uint32 up;
            unsigned control;
            int ui_key;  // -1: none
        } taps[] = {
            {"z", [&] { xdotool("key z"); }, SDL_EVENT_KEY_UP, A, int(UI_Z)},
            {"F12", [&] { xdotool("key F12"); }, SDL_EVENT_KEY_UP, CONTROL_COUNT, 11},
            {"left button", [&] { xdotool("click 1"); }, SDL_EVENT_MOUSE_BUTTON_UP, A, -1},
            {"pad start",
             [&] {
                 pad.button(SDL_GAMEPAD_BUTTON_START, true);
                 SDL_PumpEvents();
                 pad.button(SDL_GAMEPAD_BUTTON_START, false);
             },
             SDL_EVENT_GAMEPAD_BUTTON_UP, START, int(UI_RETURN)},
        };
        for (const auto& t : taps) {
            SCOPED_TRACE(t.what);
            for (int twice = 0; twice < 2; ++twice) {
                // The second tap comes at the very next poll: a press again.
                t.tap();
                ASSERT_TRUE(event_arrived(*window, t.up));
                window->poll();
                if (t.control < CONTROL_COUNT) {
                    EXPECT_TRUE(window->button(0, t.control));
                    EXPECT_EQ(window->axis(0, t.control), 1.0f);
                }
                if (t.ui_key >= 0) {
                    EXPECT_TRUE(window->ui_key_held(unsigned(t.ui_key)));
                    EXPECT_TRUE(window->ui_key_pressed(unsigned(t.ui_key)));
                }
            }
            window->poll();
            if (t.control < CONTROL_COUNT) {
                EXPECT_FALSE(window->button(0, t.control));
            }
            if (t.ui_key >= 0) {
                EXPECT_FALSE(window->ui_key_held(unsigned(t.ui_key)));
                EXPECT_FALSE(window->ui_key_pressed(unsigned(t.ui_key)));
            }
        }
    }
    window->threaded = false;
    // A key held over many polls is still one press.
    press("x", UI_X);
}

TEST_F(WindowInputTest, AltEnterAndAltMPressNoControl) {
    Bindings b = default_bindings();
    b.keyboard2[B] = Binding{BindingKind::key, "M", 1};
    window->apply_bindings(b);
    const bool was_fullscreen = window->fullscreen;
    const auto alt_seen = [&](bool held) {
        return poll_until([&] { return ((SDL_GetModState() & SDL_KMOD_ALT) != 0) == held; });
    };

    // Alt+Enter toggles full screen and presses no Start: not while held,
    // nor once Alt is let go before Return.
    xdotool("keydown alt+Return");
    ASSERT_TRUE(poll_until([&] { return window->ui_key_held(UI_RETURN); }));
    EXPECT_NE(window->fullscreen, was_fullscreen);
    EXPECT_FALSE(window->button(0, START));
    xdotool("keyup alt");
    ASSERT_TRUE(alt_seen(false));
    window->poll();
    EXPECT_FALSE(window->button(0, START));
    xdotool("keyup Return");
    ASSERT_TRUE(poll_until([&] { return !window->ui_key_held(UI_RETURN); }));
    // A quick Alt+Enter between two polls neither.
    xdotool("key alt+Return");
    ASSERT_TRUE(event_arrived(*window, SDL_EVENT_KEY_UP));
    window->poll();
    EXPECT_FALSE(window->button(0, START));
    EXPECT_EQ(window->fullscreen, was_fullscreen);

    // Return held before Alt: Start while Alt is up only.
    xdotool("keydown Return");
    ASSERT_TRUE(poll_until([&] { return window->button(0, START); }));
    xdotool("keydown alt");
    ASSERT_TRUE(alt_seen(true));
    window->poll();
    EXPECT_FALSE(window->button(0, START));
    xdotool("keyup alt");
    ASSERT_TRUE(poll_until([&] { return window->button(0, START); }));
    xdotool("keyup Return");
    ASSERT_TRUE(poll_until([&] { return !window->button(0, START); }));
    EXPECT_EQ(window->fullscreen, was_fullscreen);

    // Alt+M likewise, with M bound to b; M alone presses b.
    xdotool("keydown alt+m");
    ASSERT_TRUE(poll_until([&] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_M]; }));
    window->poll();
    EXPECT_FALSE(window->button(0, B));
    xdotool("keyup m alt");
    ASSERT_TRUE(alt_seen(false));
    xdotool("keydown m");
    ASSERT_TRUE(poll_until([&] { return window->button(0, B); }));
    xdotool("keyup m");
    ASSERT_TRUE(poll_until([&] { return !window->button(0, B); }));

    // Alt+M let go, then M alone, all handled in one poll whose keyboard
    // state already shows the second M held (as on the threaded path, where
    // the state can be newer than the events taken): the second M presses b.
    SDL_Event combination{};
    combination.key.type = SDL_EVENT_KEY_DOWN;
    combination.key.windowID = SDL_GetWindowID(window->window);
    combination.key.scancode = SDL_SCANCODE_M;
    combination.key.key = SDLK_M;
    combination.key.mod = SDL_KMOD_LALT;
    combination.key.down = true;
    ASSERT_TRUE(SDL_PushEvent(&combination));
    combination.key.type = SDL_EVENT_KEY_UP;
    combination.key.down = false;
    ASSERT_TRUE(SDL_PushEvent(&combination));
    xdotool("keydown m");
    ASSERT_TRUE(test::repeat_until([] { SDL_PumpEvents(); },
                                   [] { return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_M]; }));
    window->poll();
    EXPECT_TRUE(window->button(0, B));
    xdotool("keyup m");
    ASSERT_TRUE(poll_until([&] { return !window->button(0, B); }));
}

}  // namespace
}  // namespace zarn::render::vk
