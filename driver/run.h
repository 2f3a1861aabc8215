// The run: the game body with its catch handlers, the game thread's entry,
// the per-frame hook, and the driver's whole course from start-up to the exit
// code.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/game_config.h"
#include "driver/options.h"
#include "driver/startup.h"

namespace zarn {
class System;
}
namespace zarn::maple {
class Bus;
class Controller;
}  // namespace zarn::maple

// What main hands the game body: references to main's own values.
struct RunContext {
    const std::string& profile;
    uint32_t profile_interval;  // microseconds
    bool interpret;
    zarn::System& system;
    const GameConfig& config;
    const char*& reason;  // the stop reason; the game body may replace it
    int& result;          // 0, or 1 after a fault
};

// The CPU cycles of the thread that ran the guest, stored when the guest run
// ends; 0 until then. The report reads it.
extern uint64_t guest_thread_cycles;
// Stores the calling thread's cycle count in guest_thread_cycles.
void record_thread_cycles();

// Runs the guest from the configuration's entry until it returns or a stop
// ends it. Lets no StopRun and no standard exception escape.
void run_game(RunContext& run);
// The game thread: run_game, then done as its last act.
void game_thread_main(RunContext& run, std::atomic<bool>& done);

// The buttons held at frame: every press from its frame for 8 frames.
uint16_t pressed_buttons(const std::vector<PressEvent>& presses, uint64_t frame);
// Once per guest frame, inside the vblank-out line: the extensions' on_frame,
// the scripted presses on port A, the Maple bus's vblank trigger.
void frame_hook(zarn::System& system, const std::vector<PressEvent>& presses,
                zarn::maple::Controller& controller, zarn::maple::Bus& maple);

// The run's exit code: its result, and 1 for a --stop-on-ta run that saw no
// display-list data.
int run_exit_code(const RunState& state, const RunOptions& options);

// Start-up, the run, every extension's on_stop and the end-of-run output;
// returns main's exit code.
int run_driver(const RunOptions& options, const char* program);
