#include "driver/run.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "driver/end_of_run.h"
#include "driver/live/live.h"
#include "driver/profiler.h"
#include "driver/stop_run.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/host/platform/crash_handler.h"
#include "engine/host/platform/stop_request.h"
#include "engine/maple/controller.h"
#include "engine/maple/maple_bus.h"
#include "engine/sh4/function.h"
#include "engine/sh4/interpreter.h"
#include "engine/sh4/runtime.h"
#include "engine/switches.h"
#include "engine/system.h"

uint64_t guest_thread_cycles = 0;

namespace {

// Under --interpret only the BIOS emulation's system-call entries run natively.
constexpr uint32_t SYSCALL_ENTRIES_LO = 0x8C001000;
constexpr uint32_t SYSCALL_ENTRIES_HI = 0x8C00100C;
constexpr uint64_t PRESS_FRAMES = 8;
constexpr int PUMP_WAIT_MS = 5;

void report_fault(RunContext& run, const char* message) {
    run.reason = "fault";
    std::fprintf(stderr, "fault: %s (hooks at fault: %p, system: %p)\n", message,
                 static_cast<void*>(zarn::sh4::current_hooks()), static_cast<void*>(&run.system));
    run.result = 1;
}

void interpret_from_entry(zarn::System& system, uint32_t entry) {
    const zarn::sh4::InterpLimits limits{false, SYSCALL_ENTRIES_LO, SYSCALL_ENTRIES_HI, false, 0};
    system.interpret = true;
    system.context.pc = entry;
    for (;;) {
        try {
            zarn::sh4::run_interpreter(system.context, system.memory, 0, limits, nullptr);
            return;
        } catch (const zarn::sh4::NonLocalReturn& nl) {
            if (nl.target == 0) return;
            system.context.pc = nl.target;
        }
    }
}

// The guest on a game thread of its own while this thread hands the window's
// events over, until the game thread is done.
void run_threaded(RunContext& context, zarn::render::vk::Window& window) {
    std::atomic<bool> done{false};
    window.threaded = true;
    std::thread game([&context, &done] {
        // A stack overflow on this thread is still reported.
        zarn::host::platform::install_crash_stack();
        game_thread_main(context, done);
    });
    while (!done.load(std::memory_order_seq_cst)) window.pump(PUMP_WAIT_MS);
    game.join();
    window.threaded = false;
}

}  // namespace

void record_thread_cycles() {
    guest_thread_cycles = zarn::host::platform::thread_cycles();
}

void run_game(RunContext& run) {
    const bool profiling = !run.profile.empty();
    if (profiling) start_profiler(run.profile, run.profile_interval);
    // Also while an exception passes.
    struct AtEnd {
        bool profiling;
        ~AtEnd() {
            record_thread_cycles();
            if (profiling) stop_profiler();
        }
    } at_end{profiling};
    try {
        if (run.interpret) {
            interpret_from_entry(run.system, run.config.entry);
        } else {
            zarn::sh4::run_guest(run.system.context, run.system.memory, run.config.entry);
        }
    } catch (const StopRun& stop) {
        run.reason = stop.reason;
    } catch (const std::exception& e) {
        report_fault(run, e.what());
    } catch (...) {
        // Nothing here throws anything else; a stray exception is a fault too.
        report_fault(run, "an exception of unknown type");
    }
}

void game_thread_main(RunContext& run, std::atomic<bool>& done) {
    run_game(run);
    done.store(true, std::memory_order_seq_cst);
}

uint16_t pressed_buttons(const std::vector<PressEvent>& presses, uint64_t frame) {
    uint16_t mask = 0;
    for (const PressEvent& p : presses) {
        if (p.frame <= frame && frame - p.frame < PRESS_FRAMES) mask |= p.mask;
    }
    return mask;
}

void frame_hook(zarn::System& system, const std::vector<PressEvent>& presses,
                zarn::maple::Controller& controller, zarn::maple::Bus& maple) {
    for (zarn::host::Extension* extension : zarn::host::extensions()) extension->on_frame(system);
    if (!presses.empty()) {
        // Active low: a pressed button's bit is 0.
        controller.state.buttons = static_cast<uint16_t>(~pressed_buttons(presses, system.spg.frame_count));
    }
    maple.on_vblank();
}

int run_exit_code(const RunState& state, const RunOptions& options) {
    if (options.stop_on_ta && state.result == 0 && !state.diagnostics.display_list_seen) return 1;
    return state.result;
}

int run_driver(const RunOptions& options, const char* program) {
    // A window sees Ctrl-C and SIGTERM as a request to close it; a headless
    // run takes them itself, so that the first one ends it as a frame limit
    // would and the run's outputs are still written.
    if (!options.window) zarn::host::platform::install_stop_request_handler();
    RunState state;
    if (auto code = start_up(state, options)) return *code;
    zarn::System& system = *state.system;

    const uint64_t start = zarn::host::platform::now_ns();
    RunContext context{options.profile, options.profile_interval, options.interpret, system,
                       state.config,    state.stop_reason,        state.result};
    if (state.live && !zarn::switches::single_thread()) {
        run_threaded(context, state.live->window);
    } else {
        // Headless, or a window that reads its own events when it polls.
        run_game(context);
    }
    for (zarn::host::Extension* extension : zarn::host::extensions())
        extension->on_stop(system, state.stop_reason);
    const double host_seconds = static_cast<double>(zarn::host::platform::now_ns() - start) / 1e9;
    write_end_of_run(state, options, program, host_seconds);
    return run_exit_code(state, options);
}
