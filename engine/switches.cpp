/*
 * Answers questions about ZARN_* environment switches, letting an in-process override take
 * precedence over the environment. Lookups go through value(), and the accessors turn its text
 * into a flag, number, list or string. Some accessors ask again on each call. Others keep their
 * parsed result in a static Once cell, which is refreshed only when the override generation has
 * moved, so a later change to the environment alone does not reach them.
 */
#include "engine/switches.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "engine/host/platform/numbers.h"

namespace zarn::switches {

namespace {

// With set false the name reads as absent, even if the environment defines it.
struct Override {
    bool set;
    std::string text;
};

// Overrides are for tests; the environment path takes no lock while none exists.
std::mutex& override_mutex() {
    static std::mutex m;
    return m;
}
// Transparent comparison: looking a name up makes no string.
std::map<std::string, Override, std::less<>>& overrides() {
    static std::map<std::string, Override, std::less<>> o;
    return o;
}
std::atomic<bool> any_override{false};
// Bumped by every override change: once-read values older than it are stale.
std::atomic<uint64_t> generation{1};

// A value read once, read again after an override changed.
template <typename T>
struct Once {
    // Generation starts at 1 and counts up, so the 0 here makes the first use read.
    std::atomic<uint64_t> read_at{0};
    T value{};
};

// Double-checked read: the acquire load of read_at pairs with the release store, so a thread that
// sees the current generation also sees the finished value. Each accessor passes its own lambda
// type and so gets its own mutex, which is held while read() may take the override mutex.
template <typename T, typename Read>
const T& once(Once<T>& cell, Read read) {
    const uint64_t now = generation.load(std::memory_order_acquire);
    if (cell.read_at.load(std::memory_order_acquire) != now) {
        static std::mutex m;
        std::lock_guard<std::mutex> lock(m);
        if (cell.read_at.load(std::memory_order_relaxed) != now) {
            cell.value = read();
            // Stores the generation loaded before read() ran. If an override changes meanwhile,
            // the stamp is already old and the next call reads again.
            cell.read_at.store(now, std::memory_order_release);
        }
    }
    return cell.value;
}

// Called after the map has been updated. Bumping first would let a reader cache the old text under
// the new generation.
void changed() {
    generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

// A name without an override falls through to the environment even while others are overridden.
// For an override the pointer leads into the map's string, so it is good only until that name's
// entry is replaced or erased.
const char* value(const char* name) {
    if (any_override.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(override_mutex());
        auto it = overrides().find(name);
        if (it != overrides().end()) return it->second.set ? it->second.text.c_str() : nullptr;
    }
    return std::getenv(name);
}

// Presence alone counts: a variable set to "0" is still set. Use is_on where "0" must mean off.
bool is_set(const char* name) {
    return value(name) != nullptr;
}

// Only the first character is tested, so "0", "01" and an empty text are off, while "false" is on.
bool is_on(const char* name) {
    const char* v = value(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

namespace {

// x truncated toward zero; NaN gives 0 and what lies beyond the 64-bit range
// the nearest end of it (a plain conversion of those is undefined).
int64_t truncate_saturating(double x) {
    if (std::isnan(x)) return 0;
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    // 2^63 is exact as a double but INT64_MAX is not, hence >= here. The lower bound -2^63 is
    // itself a valid int64_t, hence the strict < below.
    if (x >= LIMIT) return INT64_MAX;
    if (x < -LIMIT) return INT64_MIN;
    return static_cast<int64_t>(x);
}

}  // namespace

// "1.5" gives 1500000. An absent switch gives nullopt, which callers can tell from a set zero.
std::optional<int64_t> milliseconds_as_ns(const char* name) {
    const char* v = value(name);
    if (!v) return std::nullopt;
    return truncate_saturating(host::platform::parse_double(v) * 1'000'000.0);
}

// A null text hides the environment's value instead of removing the override; clear_override does
// the latter.
void override_switch(const char* name, const char* text) {
    {
        std::lock_guard<std::mutex> lock(override_mutex());
        overrides()[name] = text ? Override{true, text} : Override{false, {}};
        any_override.store(true, std::memory_order_release);
    }
    changed();
}

void clear_override(const char* name) {
    {
        std::lock_guard<std::mutex> lock(override_mutex());
        overrides().erase(name);
        // The flag stays up while other names are still overridden, or value() would skip their
        // entries.
        any_override.store(!overrides().empty(), std::memory_order_release);
    }
    changed();
}

void clear_overrides() {
    {
        std::lock_guard<std::mutex> lock(override_mutex());
        overrides().clear();
        any_override.store(false, std::memory_order_release);
    }
    changed();
}

// The outer optional is empty when there is no override; the inner one is empty when the override
// makes the name absent.
std::optional<std::optional<std::string>> override_of(const char* name) {
    std::lock_guard<std::mutex> lock(override_mutex());
    auto it = overrides().find(name);
    if (it == overrides().end()) return std::nullopt;
    return it->second.set ? std::optional<std::string>(it->second.text) : std::optional<std::string>();
}

bool trace_nonlocal() {
    static Once<bool> cell;
    return once(cell, [] { return is_set("ZARN_TRACE_NONLOCAL"); });
}

const std::string& trace_returns() {
    static Once<std::string> cell;
    return once(cell, [] {
        const char* v = value("ZARN_TRACE_RETURNS");
        return std::string(v ? v : "");
    });
}

const char* interp_range() {
    return value("ZARN_INTERP_RANGE");
}

const char* interp_funcs() {
    return value("ZARN_INTERP_FUNCS");
}

uint64_t devinterp_trace() {
    static Once<uint64_t> cell;
    return once(cell, [] {
        // Base 0 takes the radix from the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
        const char* v = value("ZARN_DEVINTERP_TRACE");
        return v ? static_cast<uint64_t>(std::strtoull(v, nullptr, 0)) : uint64_t{0};
    });
}

bool no_fastpath() {
    static Once<bool> cell;
    return once(cell, [] { return is_on("ZARN_NO_FASTPATH"); });
}

bool trace_gdrom() {
    static Once<bool> cell;
    return once(cell, [] { return is_set("ZARN_TRACE_GDROM"); });
}

// Reads hex numbers parted by any single character: "10,20" gives 0x10 and 0x20. Parsing stops at
// the first place without a number, so "10,,20" yields only 0x10.
std::vector<unsigned long> read_pvr_watch(const char* text) {
    std::vector<unsigned long> offsets;
    if (!text) return offsets;
    const char* p = text;
    for (;;) {
        char* end = nullptr;
        unsigned long offset = std::strtoul(p, &end, 16);
        if (end == p) break;
        offsets.push_back(offset);
        p = end;
        if (*p == '\0') break;
        ++p;
    }
    return offsets;
}

const std::vector<unsigned long>& pvr_watch() {
    static Once<std::vector<unsigned long>> cell;
    return once(cell, [] { return read_pvr_watch(value("ZARN_PVR_WATCH")); });
}

bool no_fog() {
    return is_set("ZARN_NO_FOG");
}

bool no_tile_clip() {
    return is_set("ZARN_NO_TILE_CLIP");
}

bool no_modvol() {
    return is_set("ZARN_NO_MODVOL");
}

bool no_pipeline_cache() {
    return is_set("ZARN_NO_PIPELINE_CACHE");
}

bool swapchain_trace() {
    return is_set("ZARN_SWAPCHAIN_TRACE");
}

bool input_trace() {
    static Once<bool> cell;
    return once(cell, [] { return is_set("ZARN_INPUT_TRACE"); });
}

bool dxgi_latest() {
    static Once<bool> cell;
    return once(cell, [] {
        const char* v = value("ZARN_DXGI_LATEST");
        return v != nullptr && v[0] == '1';
    });
}

// Clamps to 1 through 3: "7" gives 3, and text without a number reads as 0 and gives 1.
int read_dxgi_min_depth(const char* text) {
    // strtol reads what atoi reads; a long holds every count atoi could
    // overflow on, and the clamp takes care of the rest.
    const long depth = std::strtol(text, nullptr, 10);
    return static_cast<int>(depth < 1 ? 1 : depth > 3 ? 3 : depth);
}

std::optional<int> dxgi_min_depth() {
    static Once<std::optional<int>> cell;
    return once(cell, [] {
        const char* v = value("ZARN_DXGI_MIN_DEPTH");
        return v ? std::optional<int>(read_dxgi_min_depth(v)) : std::nullopt;
    });
}

double tex_slow_ms() {
    static Once<double> cell;
    return once(cell, [] {
        const char* v = value("ZARN_TEX_SLOW");
        // Unset and empty both give -1, which keeps them distinct from a threshold of 0.
        return v && v[0] != '\0' ? host::platform::parse_double(v) : -1.0;
    });
}

bool no_mipmaps() {
    return is_set("ZARN_NO_MIPMAPS");
}

const char* dump_mips() {
    const char* v = value("ZARN_DUMP_MIPS");
    return v && v[0] != '\0' ? v : nullptr;
}

bool audio_trace() {
    return is_set("ZARN_AUDIO_TRACE");
}

const std::string& aica_probe() {
    static Once<std::string> cell;
    return once(cell, [] {
        const char* v = value("ZARN_AICA_PROBE");
        return std::string(v ? v : "");
    });
}

// Null text gives 0xFFFFFFFF and 0. Otherwise the second value is what follows the first comma, or
// 8 when there is no comma.
Arm7Watch read_arm7_watch(const char* text) {
    if (!text) return {0xFFFFFFFF, 0};
    const uint32_t pc = host::platform::parse_ulong(text);
    const char* comma = std::strchr(text, ',');
    return {pc, comma ? host::platform::parse_int(comma + 1) : 8};
}

Arm7Watch arm7_watch() {
    static Once<Arm7Watch> cell;
    return once(cell, [] { return read_arm7_watch(value("ZARN_ARM7_WATCH")); });
}

bool single_thread() {
    static Once<bool> cell;
    return once(cell, [] { return is_on("ZARN_SINGLE_THREAD"); });
}

bool profile() {
    static Once<bool> cell;
    return once(cell, [] { return is_on("ZARN_PROFILE"); });
}

const char* present_path() {
    return value("ZARN_PRESENT_PATH");
}

bool no_g1_stub() {
    return is_set("ZARN_NO_G1_STUB");
}

bool stop_on_unmapped() {
    return is_set("ZARN_STOP_ON_UNMAPPED");
}

const char* watch_write() {
    return value("ZARN_WATCH_WRITE");
}

bool no_direct_present() {
    static Once<bool> cell;
    return once(cell, [] { return is_on("ZARN_NO_DIRECT_PRESENT"); });
}

std::optional<int64_t> sync_margin_ns() {
    static Once<std::optional<int64_t>> cell;
    return once(cell, [] { return milliseconds_as_ns("ZARN_SYNC_MARGIN_MS"); });
}

std::optional<int64_t> sync_pad_ns() {
    static Once<std::optional<int64_t>> cell;
    return once(cell, [] { return milliseconds_as_ns("ZARN_SYNC_PAD_MS"); });
}

// On by default, unlike the is_on switches: only a text starting with '0' turns it off, and an
// empty one leaves it on.
bool phase_lock() {
    static Once<bool> cell;
    return once(cell, [] {
        const char* v = value("ZARN_PHASE_LOCK");
        return v == nullptr || v[0] != '0';
    });
}

// The switch is in milliseconds and the result in microseconds, so "0.5" gives 500; unset gives 0.
int64_t spin_us() {
    static Once<int64_t> cell;
    return once(cell, [] {
        const char* v = value("ZARN_SPIN_MS");
        return v ? truncate_saturating(1000.0 * host::platform::parse_double(v)) : int64_t{0};
    });
}

bool no_vram_invalidate() {
    static Once<bool> cell;
    return once(cell, [] { return is_set("ZARN_NO_VRAM_INVALIDATE"); });
}

// Looked up afresh on each call, unlike no_vram_invalidate, whose answer is kept until an override
// changes.
bool no_writeback_invalidate() {
    return is_set("ZARN_NO_WRITEBACK_INVALIDATE");
}

bool shot_interp() {
    return is_set("ZARN_SHOT_INTERP");
}

}  // namespace zarn::switches
