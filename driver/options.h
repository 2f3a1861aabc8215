// The driver's command line: the run options with their defaults, the
// argument rewrite by the extensions, the option parse and the usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The values of one run. main keeps it until it returns: hooks installed at
// start-up hold references to its fields.
struct RunOptions {
    std::string config;
    std::string report;
    bool stop_on_ta = false;
    uint64_t max_frames = 0;  // 0: no limit
    std::string dump;         // ADDR:LEN, read after the run
    std::string sample_file;
    std::string profile;
    uint32_t profile_interval = 1000;  // microseconds
    uint64_t sample = 0;               // 0: off
    bool interpret = false;
    std::string wav;
    std::string dump_aram;
    std::string dump_ta;
    std::string dump_vram;
    bool no_create_card = false;
    bool screenshot_presented = false;
    int present_path = 0;  // 1 vulkan, 2 dxgi, 0 otherwise
    int present_mode = 0;  // 0 vsync (fifo), 1 mailbox, 2 immediate
    std::string bindings;
    bool bindings_given = false;
    std::string flash;
    std::string dump_flash;
    std::optional<std::string> disc;
    std::vector<std::string> mods;  // in command-line order
    int rumble = 100;               // percent, 0..100
    int volume = 100;               // percent, 0..100
    bool soft_clip = false;
    std::string card;
    uint64_t dump_ta_frame = 0;
    uint64_t dump_ta_at_frame = 0;
    uint32_t dump_ta_count = 1;
    std::string press;         // B@F[,B@F...], parsed at start-up
    uint64_t max_seconds = 0;  // 0: no limit
    bool window = false;
    bool validation = false;
    bool unthrottled = false;
    bool framebuffer_writeback = false;
    bool fps = false;
    std::string suggest_config;
    std::set<uint64_t> screenshot_at;
    uint64_t capture_at = 0;  // 0: none
    uint64_t rtc_seed = 0;    // 0: the current time
    std::string write_hash;
    std::string write_log;
    bool mask_segment = false;
    bool audio = false;
    bool no_audio = false;
    bool replay = false;
    bool replay_self_check = false;
    std::string replay_only;
    uint64_t write_log_first = 0;
    uint64_t write_log_count = 0;
    std::string texture_pack;
    std::string dump_textures;
    float render_aspect = 0.0f;
    bool fullscreen = false;
    bool interpolate = false;
    bool interpolate_auto = false;
    bool sync_display = false;
    uint32_t scale = 1;  // 1 to 8
};

// "vulkan" 1, "dxgi" 2, anything else 0: --present-path and ZARN_PRESENT_PATH.
int present_path_code(const char* name);

// Writes the usage text with program as its name, then every registered
// extension's usage, to stream.
void print_usage(const char* program, std::FILE* stream);

// When an extension is registered, every extension may rewrite the argument
// list; argc and argv are then replaced by a process-wide copy of the result.
// With no extension they stay as given.
void prepare_arguments(int& argc, char**& argv);

// Parses argv[1] on into options (set to its defaults first, the present path
// from ZARN_PRESENT_PATH). Returns nothing when the run goes on; otherwise the
// exit code main returns at once (0 after the usage text was asked for, 2
// after a usage error), the messages already written to out and err.
std::optional<int> parse_run_options(int argc, char** argv, RunOptions& options, std::FILE* out = stdout,
                                     std::FILE* err = stderr);
