#include "framework/port/krellmark.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/host/frontend_hooks.h"
#include "engine/memory.h"
#include "engine/sh4/context.h"
#include "engine/sh4/runtime.h"
#include "engine/system.h"
#include "framework/guest_memory.h"
#include "framework/port/icon.h"
#include "framework/projection.h"
#include "framework/settings.h"

namespace port {

namespace {

using kelvara::guest::read32;
using kelvara::guest::read8;
using kelvara::guest::write32;
using kelvara::guest::write8;

constexpr uint32_t PHYSICAL = 0x1FFFFFFF;

// The player object, as the release lays it out.
constexpr uint32_t TURRET_FLAGS = 0x627;  // byte; bit 7 holds the game's own turret turning
constexpr uint8_t TURRET_HELD = 0x80;
constexpr uint32_t BUSY_TIMER = 0x2104;     // signed; above 0 while the player cannot aim
constexpr uint32_t SPECIAL_STATE = 0x2130;  // not 0 while the player cannot aim
constexpr uint32_t AIM_STICK = 0x5BC;       // float: the game's own aim input
constexpr uint32_t TURRET_ANGLE = 0x5A4;    // signed
constexpr uint32_t TURRET_TURN = 0x5F0;
// The game's global word that is not 0 while play is held.
constexpr uint32_t PLAY_HELD = 0x0C2A050C;
// The last object address whose fields all lie in RAM.
constexpr uint32_t OBJECT_SPAN = 0xFFDD00;
// The latch lapses this many frames after the aim function last ran.
constexpr uint32_t LATCH_FRAMES = 2;

// The game stores either value for a 4:3 picture.
constexpr kelvara::ProjectionFloat PROJECTION_FLOAT{PROJECTION, {320.0f, 240.0f}};
constexpr float MAX_ASPECT = 3.5555556f;  // 32:9

constexpr size_t MAX_HOST_LENGTH = SERVER_HOST_SLOT_SIZE - 1;

bool in_ram(uint32_t object) {
    const uint32_t p = object & PHYSICAL;
    return p >= zarn::mem::MAIN_RAM_AREA && p - zarn::mem::MAIN_RAM_AREA <= OBJECT_SPAN;
}

bool same_object(uint32_t a, uint32_t b) {
    return (a & PHYSICAL) == (b & PHYSICAL);
}

// The turn one frame's aim input asks for, in the game's angle units.
float aim_turn(const zarn::host::AimInput& in) {
    float h = 0;
    if (in.mouse && in.mouse_dx != 0) {
        const float s = static_cast<float>(std::clamp(in.sensitivity, 1, 100));
        h = -in.mouse_dx * (s / 100.0f * 80.0f + 10.0f);
    }
    if (in.aim_x != 0) {
        const float m = std::clamp(in.aim_x, -1.0f, 1.0f);
        h -= (std::fabs(m) * 0.6f + 0.4f) * m * 520.0f;
    }
    return h;
}

// delta + the nearest integer to turn (halves away from zero), kept to the
// 32-bit range; a turn that is not a number adds nothing.
int32_t add_turn(int32_t delta, float turn) {
    if (std::isnan(turn)) return delta;
    const double t = std::clamp(static_cast<double>(turn), double{INT32_MIN}, double{INT32_MAX});
    const int64_t sum = int64_t{delta} + std::llround(t);
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string trim_white(const std::string& s) {
    constexpr const char* WHITE = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(WHITE);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(WHITE) - first + 1);
}

struct Registration {
    Registration() {
        register_port();
        kelvara::set_port_version("0.1.0");
        kelvara::set_window_icon(WINDOW_ICON, WINDOW_ICON_SIZE);
    }
};
const Registration registration;

}  // namespace

const kelvara::PortDescriptor DESCRIPTOR{
    "krellmark", "Krellmark", 1, false, true, set_aspect, true, MAX_ASPECT, {1, 2, 1000.0f, 600.0f, 0, 0.6f},
    on_frame,    on_start};

State& state() {
    static State s;
    return s;
}

void register_port() {
    kelvara::set_port(DESCRIPTOR);
}

void set_aspect(zarn::System& system, float aspect) {
    patch_projection(system.memory, aspect);
}

void patch_projection(zarn::Memory& memory, float aspect) {
    kelvara::patch_projection(memory, PROJECTION_FLOAT, state().projection, aspect);
}

void set_aim_wanted(bool turret_takes_aim) {
    State& s = state();
    const bool mouse_steers = !turret_takes_aim;
    if (s.aim_sent && s.aim_last == mouse_steers) return;
    const auto& hook = zarn::host::frontend_hooks().set_aim_wanted;
    if (!hook) return;
    hook(mouse_steers);
    s.aim_sent = true;
    s.aim_last = mouse_steers;
}

bool turret_aim_hook(zarn::sh4::Context& context, zarn::Memory& memory) {
    const zarn::sh4::HostFpScope host;
    State& s = state();
    const uint32_t o = context.r[4];
    if (!s.turret_on || !in_ram(o)) return false;
    if (read8(memory, o + TURRET_FLAGS) & TURRET_HELD) return false;
    if (static_cast<int32_t>(read32(memory, o + BUSY_TIMER)) > 0) return false;
    if (read32(memory, o + SPECIAL_STATE) != 0 || read32(memory, PLAY_HELD) != 0) return false;

    const uint32_t before = s.countdown;
    s.latched = o;
    s.countdown = LATCH_FRAMES;
    set_aim_wanted(true);
    if (const auto& aim_input = zarn::host::frontend_hooks().aim_input) {
        // The motion gathered before the latch is not aim: read and dropped.
        const zarn::host::AimInput in = aim_input();
        if (before != 0) s.aim_delta = add_turn(s.aim_delta, aim_turn(in));
    }
    write32(memory, o + AIM_STICK, std::bit_cast<uint32_t>(0.0f));
    return false;
}

bool turret_pre_hook(zarn::sh4::Context& context, zarn::Memory& memory) {
    const zarn::sh4::HostFpScope host;
    State& s = state();
    const uint32_t o = context.r[4];
    if (!s.turret_on || s.countdown == 0 || s.call_active || !same_object(o, s.latched) || !in_ram(o)) {
        return false;
    }
    const uint8_t flags = read8(memory, o + TURRET_FLAGS);
    if (flags & TURRET_HELD) return false;
    s.saved_byte = flags;
    s.saved_at = o + TURRET_FLAGS;
    s.call_active = true;
    write8(memory, o + TURRET_FLAGS, flags | TURRET_HELD);
    if (s.aim_delta != 0) {
        const uint32_t angle = read32(memory, o + TURRET_ANGLE);
        write32(memory, o + TURRET_ANGLE, angle + static_cast<uint32_t>(s.aim_delta));
        s.aim_delta = 0;
    }
    write32(memory, o + TURRET_TURN, 0);
    return false;
}

void turret_post_hook(zarn::sh4::Context&, zarn::Memory& memory) {
    const zarn::sh4::HostFpScope host;
    State& s = state();
    if (!s.call_active) return;
    // Where the byte came from: the aim function may have latched another
    // object inside the call.
    write8(memory, s.saved_at, s.saved_byte);
    s.call_active = false;
}

void turret_exit_hook(zarn::sh4::Context& context, zarn::Memory& memory) {
    const zarn::sh4::HostFpScope host;
    State& s = state();
    const uint32_t o = context.r[4];
    if (s.call_active && same_object(o, s.latched)) write32(memory, o + TURRET_TURN, 0);
}

void on_frame(zarn::System& system, const kelvara::Settings& settings) {
    turret_frame(system.memory, settings);
}

void turret_frame(zarn::Memory& memory, const kelvara::Settings& settings) {
    State& s = state();
    s.turret_on = settings.get_bool(kelvara::keys::twin_stick_turret.name, true);
    if (s.countdown != 0) {
        if (--s.countdown != 0) {
            set_aim_wanted(s.turret_on);
            return;
        }
        s.latched = 0;
        s.aim_delta = 0;
        // A turret call still marked active either left by a non-local
        // return, which skips its post-hook, or is interrupted by this
        // vblank: end it here and put its byte back, or the game's own
        // turning stays held and the object never latches again.
        if (s.call_active) {
            write8(memory, s.saved_at, s.saved_byte);
            s.call_active = false;
        }
    }
    set_aim_wanted(false);
}

void on_start(zarn::System& system, const kelvara::Settings& settings) {
    patch_server_host(system, settings);
    State& s = state();
    s.aim_sent = false;
    s.aim_last = true;
    s.latched = 0;
    s.countdown = 0;
    s.call_active = false;
    s.saved_byte = 0;
    s.saved_at = 0;
    s.aim_delta = 0;
    s.turret_on = settings.get_bool(kelvara::keys::twin_stick_turret.name, true);
    set_aim_wanted(false);
}

bool patch_server_host(zarn::System& system, const kelvara::Settings& settings) {
    return patch_server_host(system.memory, settings, RETAIL_SERVER_HOST);
}

bool patch_server_host(zarn::Memory& memory, const kelvara::Settings& settings,
                       std::string_view retail_host) {
    const std::string host =
        trim_white(settings.get(kelvara::keys::server_host.name, kelvara::keys::server_host.fallback));
    const int retail_length = static_cast<int>(retail_host.size());
    if (host.empty() || host == "default") {
        std::printf("[krm/net] server_host=default; keeping retail server IP %.*s\n", retail_length,
                    retail_host.data());
        return false;
    }
    if (host.size() > MAX_HOST_LENGTH) {
        std::fprintf(
            stderr,
            "[krm/net] server_host '%s' (%zu chars) exceeds %zu-char inline slot at 0x%08X; refusing "
            "patch to avoid overwriting adjacent rodata\n",
            host.c_str(), host.size(), MAX_HOST_LENGTH, SERVER_HOST_SLOT);
        return false;
    }
    if (const auto bad = std::find_if_not(host.begin(), host.end(), host_character); bad != host.end()) {
        std::fprintf(stderr, "[krm/net] server_host '%s' contains invalid character 0x%02X; refusing patch\n",
                     host.c_str(), static_cast<unsigned>(static_cast<unsigned char>(*bad)));
        return false;
    }
    // The whole slot must be the text the patch replaces, NUL-padded: any
    // other byte may belong to something else.
    bool expected = retail_host.size() < SERVER_HOST_SLOT_SIZE;
    for (uint32_t i = 0; expected && i < SERVER_HOST_SLOT_SIZE; ++i) {
        const uint8_t want = i < retail_host.size() ? static_cast<uint8_t>(retail_host[i]) : 0;
        expected = read8(memory, SERVER_HOST_SLOT + i) == want;
    }
    if (!expected) {
        std::fprintf(
            stderr,
            "[krm/net] expected '%.*s' at 0x%08X, found unexpected bytes; skipping server_host patch\n",
            retail_length, retail_host.data(), SERVER_HOST_SLOT);
        return false;
    }
    for (uint32_t i = 0; i < SERVER_HOST_SLOT_SIZE; ++i) {
        write8(memory, SERVER_HOST_SLOT + i, i < host.size() ? static_cast<uint8_t>(host[i]) : 0);
    }
    std::printf("[krm/net] patched server_host at 0x%08X -> '%s'\n", SERVER_HOST_SLOT, host.c_str());
    return true;
}

}  // namespace port
