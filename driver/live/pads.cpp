// The pad read at the end of every guest frame: the window's keyboard, mouse
// and gamepads through the bindings into the console's controllers. Port A
// always has its controller; ports B-D get a controller with a vibration
// pack while the host has that many gamepads open.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "driver/live/live.h"
#include "driver/live/pace.h"
#include "driver/stop_run.h"
#include "engine/maple/controller.h"
#include "engine/maple/maple_bus.h"
#include "engine/maple/pad_state.h"
#include "engine/render/vk/bindings.h"

namespace {

namespace vk = zarn::render::vk;
namespace maple = zarn::maple;

// The binding controls, by their index in every binding table.
enum Control : unsigned {
    CONTROL_A,
    CONTROL_B,
    CONTROL_X,
    CONTROL_Y,
    CONTROL_START,
    CONTROL_DPAD_UP,
    CONTROL_DPAD_DOWN,
    CONTROL_DPAD_LEFT,
    CONTROL_DPAD_RIGHT,
    CONTROL_LTRIGGER,
    CONTROL_RTRIGGER,
    CONTROL_STICK_UP,
    CONTROL_STICK_DOWN,
    CONTROL_STICK_LEFT,
    CONTROL_STICK_RIGHT,
};
static_assert(CONTROL_STICK_RIGHT + 1 == vk::CONTROL_COUNT);

// The pad's button bit that each binding control sets.
struct ButtonBit {
    unsigned control;
    uint16_t bit;
};
constexpr ButtonBit BUTTON_BITS[] = {
    {CONTROL_B, maple::PAD_B},
    {CONTROL_A, maple::PAD_A},
    {CONTROL_START, maple::PAD_START},
    {CONTROL_DPAD_UP, maple::PAD_UP},
    {CONTROL_DPAD_DOWN, maple::PAD_DOWN},
    {CONTROL_DPAD_LEFT, maple::PAD_LEFT},
    {CONTROL_DPAD_RIGHT, maple::PAD_RIGHT},
    {CONTROL_Y, maple::PAD_Y},
    {CONTROL_X, maple::PAD_X},
};

// The vibration pack of a hot-plugged port lives in sub-unit 1, as port A's.
constexpr unsigned PACK_UNIT = 1;
constexpr unsigned PORTS = 4;

void plug(PadReader& reader, unsigned port, bool connect) {
    if (connect) {
        auto controller = std::make_unique<maple::Controller>();
        reader.ports[port] = controller.get();
        reader.maple->attach(port, std::move(controller));
        reader.maple->attach_sub(port, PACK_UNIT, make_vibration_pack(*reader.rumble, port));
    } else {
        reader.ports[port] = nullptr;
        reader.maple->attach(port, nullptr);
        reader.maple->attach_sub(port, PACK_UNIT, nullptr);
    }
    std::printf("maple: controller %s on port %c\n", connect ? "connected" : "removed",
                static_cast<char>('A' + port));
}

}  // namespace

void pad_state(const Live& live, zarn::maple::PadState& state, unsigned port) {
    const vk::Window& window = live.window;
    uint16_t held = 0;
    for (const ButtonBit& b : BUTTON_BITS) {
        if (window.button(port, b.control)) held |= b.bit;
    }
    state.buttons = static_cast<uint16_t>(~held);
    const auto axis = [&](unsigned control) { return window.axis(port, control); };
    state.stick_x =
        static_cast<uint8_t>(maple::axis_to_byte(axis(CONTROL_STICK_LEFT), axis(CONTROL_STICK_RIGHT)));
    state.stick_y =
        static_cast<uint8_t>(maple::axis_to_byte(axis(CONTROL_STICK_UP), axis(CONTROL_STICK_DOWN)));
    state.left_trigger = static_cast<uint8_t>(maple::trigger_to_byte(axis(CONTROL_LTRIGGER)));
    state.right_trigger = static_cast<uint8_t>(maple::trigger_to_byte(axis(CONTROL_RTRIGGER)));
}

void poll_pads(PadReader& reader) {
    Live& live = *reader.live;
    // The next present takes this poll's answer rather than polling again.
    live.poll_pending = true;
    live.last_poll_running = live.window.poll();
    if (!live.last_poll_running) throw StopRun{"the window was closed"};

    // While the script holds a button, it owns port A.
    if (reader.presses->empty() || reader.controller->state.buttons == 0xFFFF)
        pad_state(live, reader.controller->state, 0);

    const size_t gamepads = live.window.gamepads.size();
    const size_t in_use = gamepads == 0 ? 1 : std::min<size_t>(gamepads, PORTS);
    for (unsigned port = 1; port < PORTS; ++port) {
        const bool wanted = in_use > port;
        if (wanted != (reader.ports[port] != nullptr)) plug(reader, port, wanted);
    }
    for (unsigned port = 1; port < PORTS; ++port) {
        if (reader.ports[port]) pad_state(live, reader.ports[port]->state, port);
    }
    live.pacing.pads_read_ns = reader.now();
}
