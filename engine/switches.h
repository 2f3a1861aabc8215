// The engine's ZARN_* environment switches, read here and nowhere else. Each
// switch has one accessor that reads it when it is meant to be read: once
// (the first use fixes the value) or at every use. Tests change a switch in
// the running process with override_switch; an override also makes the
// once-read switches read again at their next use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::switches {

// The reading rules. A variable is "set" whatever its value, an empty one
// included; "on" when set to a non-empty value whose first character isn't '0'.
const char* value(const char* name);  // the override, else the environment; null when unset
bool is_set(const char* name);
bool is_on(const char* name);
// A decimal fraction of milliseconds as whole nanoseconds, truncated (NaN
// as 0, beyond the 64-bit range its nearest end); nothing when unset.
std::optional<int64_t> milliseconds_as_ns(const char* name);

// In-process overrides for tests: value null means "unset", whatever the
// environment holds. clear_overrides returns every switch to the environment.
void override_switch(const char* name, const char* value);
void clear_override(const char* name);
void clear_overrides();
// The override in force for name: nothing when there is none, else its value
// (nothing inside meaning "unset").
std::optional<std::optional<std::string>> override_of(const char* name);

// Machine core.
bool trace_nonlocal();               // ZARN_TRACE_NONLOCAL: set; once
const std::string& trace_returns();  // ZARN_TRACE_RETURNS: a file path, empty when unset; once
const char* interp_range();          // ZARN_INTERP_RANGE: "LO:HI", null when unset; at use
const char* interp_funcs();          // ZARN_INTERP_FUNCS: "A[:B],...", null when unset; at use
uint64_t devinterp_trace();          // ZARN_DEVINTERP_TRACE: a count in any base, 0 when unset; once
bool no_fastpath();                  // ZARN_NO_FASTPATH: on; once

// Media.
bool trace_gdrom();  // ZARN_TRACE_GDROM: set; once

// Video.
// ZARN_PVR_WATCH: hexadecimal register offsets, each followed by one
// separator character of any kind; once.
const std::vector<unsigned long>& pvr_watch();
// The parse of a ZARN_PVR_WATCH value.
std::vector<unsigned long> read_pvr_watch(const char* text);
bool no_fog();             // ZARN_NO_FOG: set; at use
bool no_tile_clip();       // ZARN_NO_TILE_CLIP: set; at use
bool no_modvol();          // ZARN_NO_MODVOL: set; at use
bool no_pipeline_cache();  // ZARN_NO_PIPELINE_CACHE: set; at use

bool swapchain_trace();  // ZARN_SWAPCHAIN_TRACE: set; at use
bool dxgi_latest();      // ZARN_DXGI_LATEST: begins with '1'; once
// ZARN_DXGI_MIN_DEPTH: a decimal count clamped to 1-3, nothing when unset; once.
std::optional<int> dxgi_min_depth();
// The parse of a ZARN_DXGI_MIN_DEPTH value: what atoi reads (0 for no
// digits), clamped to 1-3.
int read_dxgi_min_depth(const char* text);

// Video: the texture cache.
// ZARN_TEX_SLOW: milliseconds above which a texture decode is reported, as a
// decimal fraction; -1 when unset or empty; once.
double tex_slow_ms();
bool no_mipmaps();        // ZARN_NO_MIPMAPS: set; at use
const char* dump_mips();  // ZARN_DUMP_MIPS: a folder, null when unset or empty; at use

// Sound.
bool audio_trace();  // ZARN_AUDIO_TRACE: set; at use
// ZARN_AICA_PROBE: "FIRST,COUNT[,FILE]", empty when unset; once.
const std::string& aica_probe();
// ZARN_ARM7_WATCH: "ADDRESS[,COUNT]", the address in any base, the count in
// decimal (8 without a comma); once. Unset: pc 0xFFFFFFFF, count 0.
struct Arm7Watch {
    uint32_t pc;
    int32_t count;
};
Arm7Watch arm7_watch();
// The parse of a ZARN_ARM7_WATCH value (null: unset).
Arm7Watch read_arm7_watch(const char* text);

// Window input.
// ZARN_INPUT_TRACE: set; once. The window prints each key and mouse button
// that a poll sees go down, stay down a second poll, or come up.
bool input_trace();

// Run driver.
bool single_thread();                     // ZARN_SINGLE_THREAD: on; once
bool profile();                           // ZARN_PROFILE: on; once
const char* present_path();               // ZARN_PRESENT_PATH: a name, null when unset; at use
bool no_g1_stub();                        // ZARN_NO_G1_STUB: set; at use
bool stop_on_unmapped();                  // ZARN_STOP_ON_UNMAPPED: set; at use
const char* watch_write();                // ZARN_WATCH_WRITE: "ADDR[:LENGTH]", null when unset; at use
bool no_direct_present();                 // ZARN_NO_DIRECT_PRESENT: on; once
std::optional<int64_t> sync_margin_ns();  // ZARN_SYNC_MARGIN_MS; once
std::optional<int64_t> sync_pad_ns();     // ZARN_SYNC_PAD_MS; once
bool phase_lock();                        // ZARN_PHASE_LOCK: off only when set and beginning with '0'; once
// ZARN_SPIN_MS: a decimal fraction of milliseconds as whole microseconds,
// truncated; 0 when unset; once.
int64_t spin_us();
bool no_vram_invalidate();       // ZARN_NO_VRAM_INVALIDATE: set; once
bool no_writeback_invalidate();  // ZARN_NO_WRITEBACK_INVALIDATE: set; at use
bool shot_interp();              // ZARN_SHOT_INTERP: set; at use

}  // namespace zarn::switches
