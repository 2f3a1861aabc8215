// The Krellmark port: the record that describes the game to the framework,
// and the game's own hooks. The descriptor's hooks widen the 3D view to the
// applied aspect, drive the turret's aim latch and patch the game's server
// host; the guest hooks, called by the translated program at fixed guest
// functions, let the mouse or a second stick aim the player's turret apart
// from steering. Guest addresses and object offsets belong to the single
// game release the translated program was made from.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/port_descriptor.h"
#include "framework/projection.h"

namespace zarn {
class Memory;
class System;
}  // namespace zarn
namespace zarn::sh4 {
struct Context;
}

namespace port {

extern const kelvara::PortDescriptor DESCRIPTOR;

// The game's projection float: 320.0 (or 240.0) at 4:3.
constexpr uint32_t PROJECTION = 0x8CCA20B8;
// The game's server host: text and NUL padding in a 16-byte slot.
constexpr uint32_t SERVER_HOST_SLOT = 0x8C10B118;
constexpr size_t SERVER_HOST_SLOT_SIZE = 16;
// What the release keeps in the slot comes from its boot program, which this
// project does not have. Until it is known this stands in for it: it is too
// long for the slot, so no slot can ever match it and the patch never
// writes over bytes it does not know.
inline constexpr std::string_view RETAIL_SERVER_HOST = "(unknown to this build)";

// What the hooks keep between calls; reset by on_start.
struct State {
    bool turret_on = true;     // the twin_stick_turret setting
    uint32_t latched = 0;      // the player object whose turret takes aim input; 0 for none
    uint32_t countdown = 0;    // frames before the latch lapses; 0: no latch
    bool call_active = false;  // inside the turret function, its flags byte changed
    uint8_t saved_byte = 0;    // the flags byte as it was
    uint32_t saved_at = 0;     // and where it came from
    int32_t aim_delta = 0;     // turret angle from aim input, not yet applied
    bool aim_sent = false;     // set_aim_wanted has passed a value on
    bool aim_last = true;      // the value it passed
    kelvara::ProjectionMemo projection;
};
State& state();

void register_port();

// Descriptor hooks (game thread).
void set_aspect(zarn::System& system, float aspect);
void on_frame(zarn::System& system, const kelvara::Settings& settings);
// What on_frame does, over the machine's memory.
void turret_frame(zarn::Memory& memory, const kelvara::Settings& settings);
void on_start(zarn::System& system, const kelvara::Settings& settings);

// Guest hooks, called from the game's translated code and run in the host's
// floating-point modes: R4 holds the player object's address.
bool turret_aim_hook(zarn::sh4::Context& context, zarn::Memory& memory);   // at 0x0C02A37A
bool turret_pre_hook(zarn::sh4::Context& context, zarn::Memory& memory);   // at 0x0C026EF4
void turret_post_hook(zarn::sh4::Context& context, zarn::Memory& memory);  // after 0x0C026EF4
void turret_exit_hook(zarn::sh4::Context& context, zarn::Memory& memory);  // after 0x0C02AF56

// turret_takes_aim: the window is told the opposite, whether the mouse may
// steer, and only when that changes.
void set_aim_wanted(bool turret_takes_aim);

// The projection float widened to the aspect, while it holds a value the
// game or this hook stored.
void patch_projection(zarn::Memory& memory, float aspect);

// Writes the server_host setting into the slot, when the slot holds exactly
// retail_host and NUL padding; false when it leaves the slot alone.
bool patch_server_host(zarn::System& system, const kelvara::Settings& settings);
bool patch_server_host(zarn::Memory& memory, const kelvara::Settings& settings, std::string_view retail_host);

}  // namespace port
