// Start-up: loads the game's configuration, opens the disc, extracts the boot
// program, constructs the machine and all of the run's devices, wires the
// run's hooks and scheduler events in their fixed order, and finds the
// translated entry. RunState holds everything that lives for the whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/diagnostics.h"
#include "driver/end_of_run.h"
#include "driver/game_config.h"
#include "driver/options.h"
#include "driver/serial_capture.h"
#include "engine/aica/aica.h"
#include "engine/aica/rtc.h"
#include "engine/host/audio_out.h"
#include "engine/console_map.h"
#include "engine/gdrom/disc.h"
#include "engine/hle/bios.h"
#include "engine/holly/g2_dma.h"
#include "engine/holly/sys_block.h"
#include "engine/maple/controller.h"
#include "engine/maple/maple_bus.h"
#include "engine/maple/memory_card.h"
#include "engine/maple/vibration_pack.h"
#include "engine/mem/mmio.h"
#include "engine/pvr/core.h"
#include "engine/sh4/dmac.h"
#include "engine/system.h"

struct Live;

// The RAM that the relocation finder compares after the run: guest
// 0x8C008000 up to 0x8C010000, as it is right after the boot.
constexpr uint32_t RAM_COPY_OFFSET = 0x8000;
constexpr uint32_t RAM_COPY_SIZE = 0x8000;

// One scripted button press on port A.
struct PressEvent {
    uint64_t frame;
    uint16_t mask;  // bits of the controller's active-low button word
};

// The mask of a button name of the press table, 0 for an unknown name.
uint16_t press_button_mask(std::string_view name);
// "B@F[,B@F...]"; an item lacking '@' or naming an unknown button is skipped.
std::vector<PressEvent> parse_press_list(std::string_view text);

// (port, strength 0 to 1, duration in ms). Empty, so motor commands are
// ignored, until a live window binds it.
using RumbleFunction = std::function<void(unsigned port, float strength, unsigned duration_ms)>;

// A zeroed card image without a path.
std::unique_ptr<zarn::maple::MemoryCard> make_memory_card();
// A pack's motor: forwards (strength, duration) with the pack's port to the
// rumble function while that is set; does nothing otherwise.
void vibration_motor(const RumbleFunction& rumble, unsigned port, float strength, uint32_t duration_ms);
// A pack whose motor is vibration_motor over rumble (held by reference) and the port.
std::unique_ptr<zarn::maple::VibrationPack> make_vibration_pack(RumbleFunction& rumble, unsigned port);
// Ends a pack, its motor callback with it: what the owning pointer of the
// Maple bus does to the packs it holds.
void destroy_vibration_pack(zarn::maple::VibrationPack* pack) noexcept;

// The replay comparison record. The runtime only keeps a pointer to it;
// replay-instrumented translated code fills it.
struct ReplayRecord {
    struct Disagreement {
        uint32_t function;
        std::string text;
    };
    zarn::sh4::Context* context = nullptr;
    zarn::Memory* memory = nullptr;
    const uint64_t* interrupts = nullptr;  // the machine's count of delivered interrupts
    std::vector<uint32_t> functions;       // compared functions; empty: every one
    bool self_check = false;               // against the translated code instead of the interpreter
    uint64_t compared = 0;
    uint64_t skipped_device_writes = 0;
    uint64_t skipped_interrupts = 0;
    uint64_t skipped_non_local = 0;
    uint64_t skipped_too_long = 0;
    uint64_t uncompiled_fp_mode_calls = 0;
    std::vector<uint32_t> uncompiled_fp_mode_functions;
    std::vector<Disagreement> disagreements;
};

// Numbers in any base separated by commas, up to the first item without digits.
std::vector<uint32_t> parse_address_list(const char* text);

// Everything main builds for one run, in construction order, so that members
// go in reverse. The memory map and the hooks only point into it.
struct RunState {
    GameConfig config;
    std::unique_ptr<zarn::gdrom::Disc> disc;
    std::vector<uint8_t> boot_program;
    std::unique_ptr<zarn::System> system;
    std::unique_ptr<zarn::hle::Bios> bios;
    std::vector<uint8_t> ram_copy;
    std::unique_ptr<zarn::pvr::Core> core;
    std::unique_ptr<zarn::sh4::Dmac> dmac;
    std::unique_ptr<zarn::holly::SysBlock> sys_block;
    std::unique_ptr<zarn::holly::G2Dma> g2_dma;
    std::unique_ptr<zarn::PlainBlocks> plain_blocks;
    std::unique_ptr<SerialCapture> serial;
    std::unique_ptr<zarn::maple::Bus> maple;
    zarn::maple::Controller* controller = nullptr;  // port A, owned by the bus
    zarn::maple::MemoryCard* card = nullptr;        // port A sub-unit 0, or null
    RumbleFunction rumble;
    std::vector<PressEvent> presses;
    // With --window; the end of the run destroys it before any dump.
    std::unique_ptr<Live> live;
    // The host audio output, where the sink pushes what the chip mixes; opened
    // with --window or --audio unless --no-audio.
    std::unique_ptr<zarn::host::AudioOut> audio_out;
    AudioSink audio;  // the pc histogram, the recording, the volume and soft-clip flag
    // The sound chip (its sample sink is audio_sink over audio) and the clock,
    // whose seconds the "rtc" event advances.
    std::unique_ptr<zarn::aica::Aica> aica;
    std::unique_ptr<zarn::aica::Rtc> rtc;
    DiagnosticState diagnostics;
    ReplayRecord replay;
    bool replay_set = false;  // the runtime points at replay
    const char* stop_reason = "returned from the entry function";
    int result = 0;

    RunState();
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;
    // Closes the diagnostic files still open and unsets the replay record.
    ~RunState();
};

// Builds and wires the machine. Returns nothing when the run can start (every
// extension's on_start has been called); otherwise the exit code, with the
// message already on standard error.
std::optional<int> start_up(RunState& state, const RunOptions& options);
