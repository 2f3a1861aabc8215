/*
 * Turns the command-line options into a machine that is ready to run, and reads the small lists
 * some options hold. start_up calls the steps in a fixed order, and each one fills in RunState,
 * which owns what is built. A step returns an empty optional to go on, or an exit code that
 * run_driver returns at once. The order matters twice: later devices take references to earlier
 * ones, and each registration with the scheduler yields an event id that is checked near the end.
 * Many callbacks hold references into RunState, so it must stay in place while the machine lives.
 */
#include "driver/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "driver/live/live.h"
#include "driver/run.h"
#include "driver/stop_run.h"
#include "engine/gdrom/iso9660.h"
#include "engine/gdrom/mod_disc.h"
#include "engine/gdrom/open_disc.h"
#include "engine/hle/flash.h"
#include "engine/host/extension.h"
#include "engine/host/platform/clock.h"
#include "engine/host/platform/files.h"
#include "engine/host/platform/numbers.h"
#include "engine/host/platform/sha1.h"
#include "engine/sh4/runtime.h"
#include "engine/switches.h"

namespace fs = std::filesystem;
using zarn::host::platform::parse_ulong;
using zarn::host::platform::parse_ulonglong;
using zarn::host::platform::sha1_hex;

namespace {

// Start-up ends with 2 for input or files it can't use and with 3 only for a disc whose boot file
// has the wrong SHA-1. The 1 for a wrong event id is the same code a fault during the run gives.
constexpr int EXIT_FAULT = 1;
constexpr int AUDIO_RATE = 44100;
constexpr int EXIT_START_FAILED = 2;
constexpr int EXIT_WRONG_RELEASE = 3;

// Keeps the low 24 bits, the offset into RAM: 0x8C010000 becomes 0x010000.
constexpr uint32_t RAM_OFFSET_MASK = 0xFFFFFF;
// Drops the top three address bits, so that 0x8C010000 and 0xAC010000 both become 0x0C010000.
constexpr uint32_t PHYSICAL_MASK = 0x1FFFFFFF;
constexpr uint32_t WRITE_LOG_DEFAULT_STORES = 1'000'000;
constexpr uint8_t REGION_EUROPE = 2;

struct PressButton {
    std::string_view name;
    uint16_t mask;
};
// Each name has a bit of its own, so presses can be combined with OR. A set bit means pressed
// here; frame_hook inverts the whole mask for the controller.
constexpr PressButton PRESS_TABLE[] = {
    {"c", 0x0001},    {"b", 0x0002},     {"a", 0x0004}, {"start", 0x0008}, {"up", 0x0010}, {"down", 0x0020},
    {"left", 0x0040}, {"right", 0x0080}, {"z", 0x0100}, {"y", 0x0200},     {"x", 0x0400},
};

// The file's contents up to one byte past limit, or false when it is not a
// regular file that can be read (a device or a FIFO counts as one that cannot
// be opened). size is the file's own size, for messages about a file that is
// too large.
bool read_bounded(const fs::path& path, size_t limit, std::vector<uint8_t>& out, uint64_t& size) {
    if (!zarn::host::platform::read_file(path.string(), limit, out)) return false;
    // The vector is cut off one byte past limit, so its size can't tell how large the file is.
    // With a limit of 100 and a file of 5000 bytes, out holds 101 and size becomes 5000. The
    // larger of the two is taken, so size is never less than what was read.
    size = std::max<uint64_t>(out.size(), zarn::host::platform::file_status(path.string()).size);
    return true;
}

// Any code held in the optional ends start-up, even 0; only an empty optional lets it go on.
std::optional<int> fail(int code) {
    return code;
}

// Steps 1 to 4: configuration, disc, boot program, mods.
std::optional<int> load_game(RunState& state, const RunOptions& options) {
    std::string error;
    // The configuration can fail by returning false with a text in error or by throwing; both end
    // with the same exit code, but only the second needs the file name put in front here.
    try {
        if (!load_game_config(fs::path(options.config), state.config, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return fail(EXIT_START_FAILED);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", options.config.c_str(), e.what());
        return fail(EXIT_START_FAILED);
    }
    GameConfig& config = state.config;

    // A disc named on the command line replaces the configured one before anything is opened.
    if (options.disc) config.disc_image = fs::path(*options.disc);
    if (config.disc_image) {
        // An exception is turned into the same form as an ordinary failure, a null disc with its
        // text in error, so that the one check below handles both.
        try {
            state.disc = zarn::gdrom::open_disc(*config.disc_image, error);
        } catch (const std::exception& e) {
            state.disc.reset();
            error = e.what();
        }
        if (!state.disc) {
            std::fprintf(stderr, "disc: %s\n", error.c_str());
            return fail(EXIT_START_FAILED);
        }
    }

    // The boot-file rule: an extracted binary wins and is taken as it is;
    // otherwise the disc's boot file, which must be the release this build
    // was made from.
    std::string boot_name = config.binary_path.string();
    // Read no further than the RAM above the load address can hold.
    const uint32_t offset = config.load_address & RAM_OFFSET_MASK;
    // With 16 MB of RAM and a load address of 0x8C010000 this is 0x1000000 - 0x10000 = 0xFF0000
    // bytes. A file that is too long is read to one byte more than this, which is enough for the
    // size check further down to refuse it.
    const uint32_t room = zarn::mem::RAM_SIZE - offset;
    uint64_t boot_size = 0;
    if (!read_bounded(config.binary_path, room, state.boot_program, boot_size)) {
        if (!state.disc) {
            std::fprintf(stderr, "cannot read %s\n", config.binary_path.c_str());
            return fail(EXIT_START_FAILED);
        }
        bool read = false;
        try {
            read = zarn::gdrom::read_iso_file(*state.disc, "", state.boot_program, &boot_name);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "disc: %s\n", e.what());
            return fail(EXIT_START_FAILED);
        }
        boot_size = state.boot_program.size();
        if (!read) {
            // A damaged image usually shows as a file system that is not there.
            if (!state.disc->read_failure.empty()) {
                std::fprintf(stderr, "disc: %s\n", state.disc->read_failure.c_str());
            } else {
                std::fprintf(stderr, "disc: no boot file in the image's filesystem\n");
            }
            return fail(EXIT_START_FAILED);
        }
        // Only a boot file taken from the disc is checked, and only when the configuration names a
        // digest. The two are compared as text, so the configured one must be written exactly as
        // sha1_hex writes it, letter case included.
        if (!config.sha1_1st_read.empty()) {
            const std::string digest = sha1_hex(state.boot_program.data(), state.boot_program.size());
            if (digest != config.sha1_1st_read) {
                std::fprintf(stderr,
                             "disc: %s has SHA-1 %s, but this build was made from %s.\nThis is a different "
                             "release or revision of the game; it cannot run here.\n",
                             boot_name.c_str(), digest.c_str(), config.sha1_1st_read.c_str());
                return fail(EXIT_WRONG_RELEASE);
            }
        }
    }
    // Refused before anything is built: the copy would run past the end of RAM.
    if (state.boot_program.size() > room) {
        // The message gives boot_size, not the vector's size, because an extracted file that is
        // too long was read only to one byte past room.
        std::fprintf(stderr,
                     "boot program %s is %llu bytes, but only %u bytes of RAM lie above its load address "
                     "0x%08x\n",
                     boot_name.c_str(), static_cast<unsigned long long>(boot_size), room,
                     config.load_address);
        return fail(EXIT_START_FAILED);
    }

    if (!options.mods.empty()) {
        if (!state.disc) {
            std::fprintf(stderr, "--mod needs a disc image (--disc or [disc] image)\n");
            return fail(EXIT_START_FAILED);
        }
        std::vector<fs::path> folders(options.mods.begin(), options.mods.end());
        std::string log;
        try {
            // The disc is handed over and replaced by the one that comes back. This has to happen
            // before boot_machine, which gives the BIOS a plain pointer to the disc. The boot
            // program is already in state.boot_program by now, so changes to the disc don't reach
            // it.
            state.disc = zarn::gdrom::apply_mods(std::move(state.disc), folders, log);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "--mod: %s\n", e.what());
            return fail(EXIT_START_FAILED);
        }
        std::fputs(log.c_str(), stdout);
        // Ends the log's last line if it is still open, so that the next message starts on a line
        // of its own.
        if (!log.empty() && log.back() != '\n') std::fputc('\n', stdout);
    }
    return std::nullopt;
}

// Steps 5 to 10: the machine, the flash, the region, the boot and the program.
std::optional<int> boot_machine(RunState& state, const RunOptions& options) {
    state.system = std::make_unique<zarn::System>();
    zarn::System& system = *state.system;
    state.bios = std::make_unique<zarn::hle::Bios>(system);
    // The BIOS only borrows the disc, which RunState goes on owning; the pointer is null when the
    // run has no disc.
    state.bios->disc = state.disc.get();

    if (!options.flash.empty()) {
        // A file that cannot be read counts as 0 bytes.
        std::vector<uint8_t> image;
        uint64_t size = 0;
        read_bounded(fs::path(options.flash), zarn::mem::FLASH_SIZE, image, size);
        // One test catches both wrong sizes: a short file leaves fewer bytes, and a long one
        // leaves FLASH_SIZE + 1 because read_bounded reads one byte past the limit.
        if (image.size() != zarn::mem::FLASH_SIZE) {
            std::fprintf(stderr, "--flash %s: expected %u bytes, got %llu\n", options.flash.c_str(),
                         zarn::mem::FLASH_SIZE, static_cast<unsigned long long>(size));
            return fail(EXIT_START_FAILED);
        }
        // The image must be in place before boot, whose verdict on it is read from flash_formatted
        // afterwards. Only the copy in memory can change here; the file was just read.
        std::memcpy(system.memory.flash.get(), image.data(), image.size());
        std::printf("flash: loaded %s\n", options.flash.c_str());
    }

    const uint8_t region = zarn::hle::region_code(state.config.region);
    // All three bytes are set before boot runs. The last is 1 only when the region code is 2, and
    // 0 for every other code.
    state.bios->region[0] = 1;
    state.bios->region[1] = region;
    state.bios->region[2] = region == REGION_EUROPE ? 1 : 0;

    system.install();
    state.bios->boot(state.config.entry);
    if (!options.flash.empty() && !state.bios->flash_formatted.empty()) {
        std::printf(
            "flash: %s is not a console flash image: %s; formatted a fresh one for this run, the file "
            "unchanged\n",
            options.flash.c_str(), state.bios->flash_formatted.c_str());
    }

    const uint8_t* ram = system.memory.ram.get();
    // Taken after the BIOS boot and before the program is copied in, so it keeps this stretch of
    // RAM as the boot left it. Moving it below the copy could put program bytes into it.
    state.ram_copy.assign(ram + RAM_COPY_OFFSET, ram + RAM_COPY_OFFSET + RAM_COPY_SIZE);
    if (!state.boot_program.empty()) {
        // load_game has refused any program larger than the room above this offset, and that check
        // is what keeps the copy inside RAM. An empty program is skipped, since its data pointer
        // may be null.
        std::memcpy(system.memory.ram.get() + (state.config.load_address & RAM_OFFSET_MASK),
                    state.boot_program.data(), state.boot_program.size());
    }
    return std::nullopt;
}

// Steps 11 to 14: the PowerVR core, the DMA controllers, the system block and
// the plain blocks.
void build_devices(RunState& state, const RunOptions& options) {
    zarn::System& system = *state.system;
    zarn::mem::ConsoleMemory& memory = system.memory;

    state.core = std::make_unique<zarn::pvr::Core>(system.scheduler, system.holly_intc, system.spg, memory);

    DiagnosticState& diagnostics = state.diagnostics;
    diagnostics.display_list_seen = false;
    // The hook holds a reference to the diagnostics inside RunState, so it is valid only as long
    // as that state is.
    if (options.stop_on_ta) state.core->ta_data_hook = [&diagnostics] { stop_on_first_ta(diagnostics); };
    if (!options.dump_ta.empty() || options.dump_ta_at_frame != 0) {
        // The capture object lives inside the hook, and the lambda is mutable so that what
        // dump_display_list changes in it is still there at the next render. Either of the two
        // options is enough to install it.
        state.core->render_hook = [capture = DisplayListCapture{options, system, *state.core}](
                                      const std::vector<uint32_t>& words) mutable {
            dump_display_list(capture, words);
        };
    }

    // The DMA controller and the core must exist before the system block, which is given
    // references to both.
    state.dmac = std::make_unique<zarn::sh4::Dmac>(memory);
    state.sys_block =
        std::make_unique<zarn::holly::SysBlock>(*state.dmac, system.holly_intc, memory, *state.core);
    state.g2_dma = std::make_unique<zarn::holly::G2Dma>(system.scheduler, system.holly_intc, memory);
    state.plain_blocks = std::make_unique<zarn::PlainBlocks>();
    state.serial = std::make_unique<SerialCapture>();
}

// The map of every block the driver built; the machine has mapped its own.
void map_devices(RunState& state) {
    // These are borrowed pointers, and RunState keeps the devices. The call has to come after
    // attach_maple and attach_sound, because the Maple bus, the sound chip and the clock would
    // still be null before them.
    zarn::ConsoleBlocks blocks;
    blocks.pvr = state.core.get();
    blocks.sys_block = state.sys_block.get();
    blocks.dmac = state.dmac.get();
    state.plain_blocks->fill(blocks, !zarn::switches::no_g1_stub());
    blocks.g2_dma = state.g2_dma.get();
    blocks.scif = state.serial.get();
    blocks.maple = state.maple.get();
    blocks.aica = state.aica.get();
    blocks.rtc = state.rtc.get();
    zarn::map_console(state.system->memory, blocks);
}

// Step 15, with the memory card table.
std::optional<int> attach_maple(RunState& state, const RunOptions& options) {
    zarn::System& system = *state.system;
    state.maple = std::make_unique<zarn::maple::Bus>(system.scheduler, system.holly_intc, system.memory);
    auto controller = std::make_unique<zarn::maple::Controller>();
    // The plain pointer is kept because ownership goes to the bus below. Moving a unique_ptr
    // leaves the object where it is, so the frame hook can go on using this address.
    state.controller = controller.get();

    if (!options.card.empty()) {
        const std::string& path = options.card;
        std::unique_ptr<zarn::maple::MemoryCard> card = make_memory_card();
        try {
            switch (card->open(path)) {
                case zarn::maple::MemoryCard::loaded:
                    std::printf("memory card %s: %s\n", path.c_str(),
                                card->is_formatted() ? "formatted" : "present but not formatted");
                    break;
                case zarn::maple::MemoryCard::missing:
                    if (options.no_create_card) {
                        std::fprintf(stderr, "no memory card at %s (drop --no-create-card to make one)\n",
                                     path.c_str());
                        return fail(EXIT_START_FAILED);
                    }
                    // The new card is written to its file at once, so a path that can't be written
                    // ends start-up here and not when the game first saves.
                    card->format();
                    if (!card->save_as(path)) {
                        std::fprintf(stderr, "cannot create a memory card at %s\n", path.c_str());
                        return fail(EXIT_START_FAILED);
                    }
                    std::printf("memory card %s: created, formatted and empty\n", path.c_str());
                    break;
                case zarn::maple::MemoryCard::wrong_size:
                    std::fprintf(
                        stderr,
                        "%s is not a memory card image: a card is exactly %zu bytes.\nRefusing to touch "
                        "it. Point --card at a card, or at a path that does not exist yet and one will "
                        "be made.\n",
                        path.c_str(), static_cast<size_t>(zarn::maple::CARD_SIZE));
                    return fail(EXIT_START_FAILED);
                default:
                    std::fprintf(stderr, "cannot read the memory card image %s\n", path.c_str());
                    return fail(EXIT_START_FAILED);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "memory card %s: %s\n", path.c_str(), e.what());
            return fail(EXIT_START_FAILED);
        }
        // Taken before the card is handed to the bus; without the card option it stays unset,
        // which the report reads as no card.
        state.card = card.get();
        state.maple->attach_sub(0, 0, std::move(card));
    }
    state.maple->attach(0, std::move(controller));
    // The pack goes into the second slot whether or not a card fills the first. It refers to
    // state.rumble and does not copy it, so a function put there later is the one it calls.
    state.maple->attach_sub(0, 1, make_vibration_pack(state.rumble, 0));
    return std::nullopt;
}

// Steps 19 to 21: the sound chip, the host audio and the clock.
void attach_sound(RunState& state, const RunOptions& options) {
    zarn::System& system = *state.system;
    state.audio.volume = options.volume;
    state.audio.record = !options.wav.empty();
    state.audio.soft_clip = options.soft_clip;
    // The AICA registers "aica.sample" and arms it; map_devices maps it.
    state.aica = std::make_unique<zarn::aica::Aica>(system.scheduler, system.holly_intc, system.memory);
    // The mixer is given the address of the setting, not its value, so a later change to
    // state.audio.soft_clip is visible through the pointer.
    state.aica->mixer.soft_clip = &state.audio.soft_clip;
    state.audio.arm7_pc = &state.aica->arm7.pc;
    // A sample goes from the sound chip to audio_sink, which has the push function and the output
    // set below to pass it on to.
    state.aica->sample_sink = [&audio = state.audio](int16_t left, int16_t right) {
        audio_sink(audio, left, right);
    };
    // The host output exists for every run, so the sink always has somewhere
    // to push; it plays only once opened.
    state.audio_out = std::make_unique<zarn::host::AudioOut>();
    zarn::host::AudioOut& out = *state.audio_out;
    out.drop_limit = 8192;
    out.target = 3072;
    out.range = 0.005f;
    out.rate_control = true;
    out.ratio = 1.0f;
    out.rate = AUDIO_RATE;
    state.audio.output = &out;
    // The output travels as an untyped pointer, so it must be the AudioOut stored in
    // state.audio.output; the cast relies on that.
    state.audio.push = [](void* output, int16_t left, int16_t right) {
        static_cast<zarn::host::AudioOut*>(output)->push(left, right);
    };
    // The no_audio option wins over both others. A device that can't be opened gives a message
    // only, and the run goes on without sound.
    if ((options.window || options.audio) && !options.no_audio) {
        if (out.open(AUDIO_RATE)) {
            std::printf("audio: playing through the default device\n");
        } else {
            std::fprintf(stderr, "audio: %s\n", out.error.c_str());
        }
    }

    // A seed of 0 stands for the host's present time, so runs that should start with the same
    // guest clock need a seed other than 0. The seed counts Unix seconds; the offset moves it to
    // the guest clock's epoch, and the sum is cut to 32 bits.
    const uint64_t seed = options.rtc_seed != 0 ? options.rtc_seed : zarn::host::platform::wall_seconds();
    state.rtc = std::make_unique<zarn::aica::Rtc>(static_cast<uint32_t>(seed + zarn::aica::RTC_UNIX_OFFSET));
    add_rtc_event(state.diagnostics, system.scheduler, state.rtc->seconds);
}

// Empties a file that already exists. Null means the message is already printed and the caller
// only has to give up; an open file is closed by RunState's destructor.
std::FILE* open_diagnostic_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return f;
}

// Steps 22 to 29: the diagnostic hooks and events, interpreted code, the write
// watch and the replay record.
std::optional<int> install_diagnostics(RunState& state, const RunOptions& options) {
    zarn::System& system = *state.system;
    zarn::mem::ConsoleMemory& memory = system.memory;
    DiagnosticState& diagnostics = state.diagnostics;

    if (zarn::switches::stop_on_unmapped()) {
        diagnostics.stop_on_unmapped = true;
        diagnostics.first_unmapped = false;
        memory.on_fault = [&diagnostics, &system](uint32_t addr, uint32_t size, bool write) {
            stop_on_unmapped(diagnostics, system, addr, size, write);
        };
    }

    if (!options.write_hash.empty()) {
        // The handle is stored in the state as soon as it is opened, so that the destructor closes
        // it even if a later step of start-up fails.
        diagnostics.write_hash_file = open_diagnostic_file(options.write_hash);
        if (!diagnostics.write_hash_file) return fail(EXIT_START_FAILED);
        memory.hash_writes = true;
        memory.mask_segment = options.mask_segment;
        std::fputs(WRITE_HASH_HEADER, diagnostics.write_hash_file);
    }
    if (!options.write_log.empty()) {
        diagnostics.write_log_file = open_diagnostic_file(options.write_log);
        if (!diagnostics.write_log_file) return fail(EXIT_START_FAILED);
        memory.hash_writes = true;
        memory.mask_segment = options.mask_segment;
        // A count of 0 means the default: with a first index of 500, trace_from is 500 and
        // trace_to is 1000500.
        const uint64_t count =
            options.write_log_count != 0 ? options.write_log_count : WRITE_LOG_DEFAULT_STORES;
        memory.trace_from = options.write_log_first;
        memory.trace_to = options.write_log_first + count;
        memory.on_write_trace = [&diagnostics, &system](uint64_t index, uint32_t addr, uint64_t value,
                                                        uint32_t size) {
            log_write(diagnostics, system, index, addr, value, size);
        };
    }

    diagnostics.frame_limit = options.max_frames;
    diagnostics.time_limit = options.max_seconds;
    add_watchdog_event(diagnostics, system);
    diagnostics.sample_period = options.sample;
    // Created now and written as the samples come; the end of the run reports
    // a file that could not be written.
    if (!options.sample_file.empty()) diagnostics.samples.file = std::fopen(options.sample_file.c_str(), "w");
    // Registered after the watchdog and last of the events that check_event_ids looks at, so
    // leaving it out shifts none of the other ids.
    if (options.sample != 0) add_sampler_event(diagnostics, system);

    zarn::sh4::set_interpreted_from_environment();

    // The switch holds an address and, after a colon, an optional length that is otherwise 4
    // bytes. Address 0x8C010000 with length 8 gives the bounds 0x0C010000 and 0x0C010008.
    if (const char* watch = zarn::switches::watch_write()) {
        const uint32_t addr = parse_ulong(watch);
        const char* colon = std::strchr(watch, ':');
        const uint32_t length = colon ? parse_ulong(colon + 1) : 4;
        memory.watch_lo = addr & PHYSICAL_MASK;
        memory.watch_hi = memory.watch_lo + length;
        memory.on_watch = [&system](uint32_t a, uint32_t value, uint32_t size) {
            watch_write(system, a, value, size);
        };
    }

    ReplayRecord& replay = state.replay;
    replay.context = &system.context;
    replay.memory = &memory;
    // Naming functions is enough to turn the replay on. An empty list stands for every function,
    // so a list whose first entry is not a number compares them all.
    if (options.replay || options.replay_self_check || !options.replay_only.empty()) {
        replay.interrupts = &system.interrupts;
        replay.functions = parse_address_list(options.replay_only.c_str());
        replay.self_check = options.replay_self_check;
        zarn::sh4::set_replay_context(&replay);
        state.replay_set = true;
        std::printf("replay: comparing %s against %s\n",
                    replay.functions.empty() ? "every function" : "the named functions",
                    replay.self_check ? "the translated code again (self-check)" : "the interpreter");
    }
    return std::nullopt;
}

// Each event the run registers, at the id the run gives it. The ids fix the
// order of events due at the same cycle, so a device that registered its
// events in another order would change the run without a word.
std::optional<int> check_event_ids(const RunState& state) {
    using zarn::sched::RunEvent;
    const zarn::System& system = *state.system;
    const DiagnosticState& diagnostics = state.diagnostics;
    struct Registered {
        uint32_t id;
        RunEvent expected;
    };
    std::vector<Registered> registered = {
        {system.tmu.event[0], RunEvent::tmu0},       {system.tmu.event[1], RunEvent::tmu1},
        {system.tmu.event[2], RunEvent::tmu2},       {system.spg.event_id, RunEvent::spg_line},
        {state.bios->event, RunEvent::gdrom_hle},    {state.core->render_event, RunEvent::pvr_render},
        {state.g2_dma->events[0], RunEvent::g2dma0}, {state.g2_dma->events[1], RunEvent::g2dma1},
        {state.g2_dma->events[2], RunEvent::g2dma2}, {state.g2_dma->events[3], RunEvent::g2dma3},
        {state.maple->event, RunEvent::maple_dma},   {state.aica->event_id, RunEvent::aica_sample},
        {diagnostics.rtc_event, RunEvent::rtc},      {diagnostics.watchdog_event, RunEvent::watchdog},
    };
    // Without sampling there is no sampler event, so its id would mean nothing and is left out of
    // the check.
    if (diagnostics.sample_period != 0) registered.push_back({diagnostics.sampler_event, RunEvent::sampler});
    for (const Registered& r : registered) {
        const uint32_t want = zarn::sched::id_of(r.expected);
        if (r.id == want) continue;
        // A wrong id may lie past the end of the event list, so it is checked before it is used as
        // an index. The first mismatch ends start-up.
        const char* name =
            r.id < system.scheduler.events.size() ? system.scheduler.events[r.id].name.c_str() : "?";
        std::fprintf(stderr, "start-up: the event \"%s\" has id %u where the run expects %u\n", name, r.id,
                     want);
        return fail(EXIT_FAULT);
    }
    return std::nullopt;
}

}  // namespace

// Names must match exactly, in lower case. The 0 for an unknown name can't be mistaken for a
// button, since each has a bit set.
uint16_t press_button_mask(std::string_view name) {
    for (const PressButton& b : PRESS_TABLE) {
        if (b.name == name) return b.mask;
    }
    return 0;
}

// The text "start@8,a@9" gives the presses {8, 0x0008} and {9, 0x0004}; pressed_buttons then holds
// start for frames 8 to 15 and a for frames 9 to 16. An item without an @ or with an unknown name
// is skipped without a message, and the rest still count.
std::vector<PressEvent> parse_press_list(std::string_view text) {
    std::vector<PressEvent> list;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        // Copied into a string of its own because the number parser gets a plain C string, which
        // must end where the item does.
        const std::string item(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const size_t at = item.find('@');
        if (at == std::string::npos) continue;
        const uint16_t mask = press_button_mask(std::string_view(item).substr(0, at));
        if (mask == 0) continue;
        list.push_back({parse_ulonglong(item.c_str() + at + 1), mask});
    }
    return list;
}

// Reads numbers until an entry has none, and keeps those before it: "1,,3" gives only 1.
// Characters between a number and the next comma are passed over.
std::vector<uint32_t> parse_address_list(const char* text) {
    std::vector<uint32_t> list;
    const char* p = text;
    for (;;) {
        const char* end;
        const uint32_t value = parse_ulong(p, &end);
        if (end == p) break;
        list.push_back(value);
        p = std::strchr(end, ',');
        if (!p) break;
        ++p;
    }
    return list;
}

std::unique_ptr<zarn::maple::MemoryCard> make_memory_card() {
    return std::make_unique<zarn::maple::MemoryCard>();
}

// An empty function is allowed and means that nothing vibrates.
void vibration_motor(const RumbleFunction& rumble, unsigned port, float strength, uint32_t duration_ms) {
    if (rumble) rumble(port, strength, duration_ms);
}

// The pack keeps a reference to rumble and looks at it on each call, so the function object must
// outlive the pack.
std::unique_ptr<zarn::maple::VibrationPack> make_vibration_pack(RumbleFunction& rumble, unsigned port) {
    auto pack =
        std::make_unique<zarn::maple::VibrationPack>([&rumble, port](float strength, uint32_t duration) {
            vibration_motor(rumble, port, strength, duration);
        });
    pack->condition = 0;
    pack->auto_stop_ms = 5000;
    pack->vibrations = 0;
    return pack;
}

void destroy_vibration_pack(zarn::maple::VibrationPack* pack) noexcept {
    delete pack;
}

RunState::RunState() = default;

RunState::~RunState() {
    // The replay context registered by install_diagnostics points into this object, so it is
    // cleared before the object goes away, and only if this run set it.
    if (replay_set) zarn::sh4::set_replay_context(nullptr);
    if (diagnostics.write_hash_file) std::fclose(diagnostics.write_hash_file);
    if (diagnostics.write_log_file) std::fclose(diagnostics.write_log_file);
}

std::optional<int> start_up(RunState& state, const RunOptions& options) {
    if (auto code = load_game(state, options)) return code;
    if (auto code = boot_machine(state, options)) return code;
    build_devices(state, options);
    if (auto code = attach_maple(state, options)) return code;

    state.presses = parse_press_list(options.press);
    zarn::System& system = *state.system;
    // The hook refers to the controller and the bus, so it can be set only after attach_maple has
    // made them.
    system.spg.vblank_hook = [&system, &presses = state.presses, &controller = *state.controller,
                              &maple = *state.maple] { frame_hook(system, presses, controller, maple); };

    if (options.window) {
        if (auto code = start_live_window(state, options)) return code;
    }

    attach_sound(state, options);
    // Has to follow attach_sound, which makes the last of the mapped devices.
    map_devices(state);
    if (auto code = install_diagnostics(state, options)) return code;
    // Can only run once install_diagnostics has registered the watchdog and sampler.
    if (auto code = check_event_ids(state)) return code;

    // This applies to interpreted runs too: an entry without a translated function ends start-up
    // either way.
    if (!zarn::sh4::lookup_entry(state.config.entry, &system.memory)) {
        std::fprintf(stderr, "no translated function at entry 0x%08x\n", state.config.entry);
        return fail(EXIT_START_FAILED);
    }

    // The reason for a run that ends by itself; run_game replaces it on a stop or a fault.
    state.stop_reason = "returned from the entry function";
    state.result = 0;
    system.memory.refresh_fast_path();
    system.scheduler.time_events = zarn::switches::profile();

    // Comes last, so a start-up that returned a code earlier has started no extension, and
    // run_driver then returns without calling on_stop either.
    for (zarn::host::Extension* extension : zarn::host::extensions()) extension->on_start(system);
    return std::nullopt;
}
