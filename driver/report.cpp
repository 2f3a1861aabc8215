/*
 * Builds the text reports about a run. build_run_report joins, in a fixed order, sections made
 * from the counters of the emulated machine's parts and from two comparisons of RAM with the boot
 * image: which image bytes changed in place, and whether untranslated call targets hold code
 * copied from the image. Its helpers append to one shared string. The pacing and display sync
 * reports stand apart: they take recorded frame statistics, sort copies of them to read off
 * quantiles, and leave out distributions with fewer than ten samples.
 */
#include "driver/report.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>

#include "driver/after_run.h"
#include "driver/diagnostics.h"
#include "engine/aica/aica.h"
#include "engine/hle/bios.h"
#include "engine/holly/g2_dma.h"
#include "engine/holly/intc.h"
#include "engine/holly/sys_block.h"
#include "engine/maple/controller.h"
#include "engine/maple/maple_bus.h"
#include "engine/maple/memory_card.h"
#include "engine/pvr/core.h"
#include "engine/sh4/dmac.h"
#include "engine/system.h"

namespace {

using zarn::mem::RAM_OFFSET_MASK;
using zarn::mem::RAM_SIZE;
// Pieces up to 511 characters are formatted on the stack; longer ones take a second pass directly
// into the string.
constexpr size_t PIECE_BUFFER = 512;
// Differing bytes at most this far apart belong to one changed range.
constexpr uint32_t RANGE_GAP = 8;
// The shortest match that is reported, in bytes. It has to equal the four 8-byte words that
// window_key reads.
constexpr uint32_t MATCH_WINDOW = 32;

// The position of a name is the index of its list in the TA's counters, so the order matters.
constexpr const char* LIST_NAMES[] = {"opaque", "opaque-mod", "translucent", "translucent-mod",
                                      "punch-through"};

struct HollyRegister {
    const char* name;
    uint32_t address;
};
constexpr HollyRegister HOLLY_REGISTERS[] = {
    {"ISTNRM", 0xA05F6900},  {"ISTEXT", 0xA05F6904},  {"IML2NRM", 0xA05F6910}, {"IML4NRM", 0xA05F6920},
    {"IML6NRM", 0xA05F6930}, {"IML2EXT", 0xA05F6914}, {"IML4EXT", 0xA05F6924}, {"IML6EXT", 0xA05F6934},
};

using ull = unsigned long long;

// One printf piece, cut at 511 characters.
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
    char piece[PIECE_BUFFER];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses args up, so the second pass needs a copy taken before it.
    va_copy(again, args);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // n is the length of the whole text even when it did not fit. A length of 512 leaves no room
    // for the terminator and goes to the second pass; a negative n is a formatting error and
    // appends nothing.
    if (n > 0 && static_cast<size_t>(n) < sizeof piece) {
        out.append(piece, static_cast<size_t>(n));
    } else if (n > 0) {
        // A long line (large counters, a long stop reason) is formatted whole.
        const size_t at = out.size();
        // One byte more than the text, for the terminator vsnprintf writes; the last resize takes
        // it off again. A line of 600 characters grows the string by 601 and leaves it 600 longer.
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Leading bytes on which a and b agree, at most n.
size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t diff = load64(a + i) ^ load64(b + i);
        // The words are loaded in little-endian order, so the lowest set bit lies in the first
        // byte that differs: a diff of 0x120000 has 17 trailing zeros, and 17 / 8 gives 2 equal
        // bytes. A big-endian host would need the leading zeros instead.
        if (diff != 0) return i + static_cast<size_t>(std::countr_zero(diff) / 8);
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Hashes exactly 32 bytes. Rotating and multiplying after each word makes the order of the words
// count, and the last shift folds the high half into the low one. Different windows can still
// share a key.
uint64_t window_key(const uint8_t* p) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 4; ++i) {
        h ^= load64(p + 8 * i) * 0xC2B2AE3D27D4EB4Full;
        h = std::rotl(h, 29) * 0x165667B19E3779F9ull;
    }
    return h ^ (h >> 32);
}

// Eight equal words: fill, such as cleared memory.
bool uniform_window(const uint8_t* p) {
    uint32_t first;
    std::memcpy(&first, p, 4);
    for (uint32_t i = 4; i < MATCH_WINDOW; i += 4) {
        uint32_t word;
        std::memcpy(&word, p + i, 4);
        if (word != first) return false;
    }
    return true;
}

// Every even image offset whose 32 bytes are not fill, under the key of those
// bytes; sorted by key, then by offset.
class ImageIndex {
public:
    explicit ImageIndex(std::span<const uint8_t> image) {
        // Leaves the index empty, so that candidates visits nothing.
        if (image.size() < MATCH_WINDOW) return;
        entries_.reserve(image.size() / 2);
        // SH-4 instructions are two bytes long, so copied code can begin at any even offset. An
        // image of 36 bytes has the offsets 0, 2 and 4.
        for (size_t k = 0; k + MATCH_WINDOW <= image.size(); k += 2) {
            if (!uniform_window(image.data() + k)) entries_.push_back({window_key(image.data() + k), k});
        }
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.offset < b.offset;
        });
    }

    // Offsets whose key equals that of window, ascending; the bytes are not
    // compared here.
    template <typename Visit>
    void candidates(const uint8_t* window, Visit&& visit) const {
        const uint64_t key = window_key(window);
        // Searching by key alone lands on the first entry of the run of equal keys, which is the
        // one with the lowest offset.
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry& e, uint64_t k) { return e.key < k; });
        for (; it != entries_.end() && it->key == key; ++it) visit(it->offset);
    }

private:
    struct Entry {
        uint64_t key;
        size_t offset;
    };
    std::vector<Entry> entries_;
};

void append_report_head(std::string& out, const ReportInputs& in) {
    const zarn::System& system = in.system;
    // Guest time is derived from the cycle counter, not from a clock. Divided by the host time it
    // gives the speed: 60 guest seconds in 20 host seconds print as 3.0x, and a host time of zero
    // prints as 0.0x.
    const double guest_seconds =
        static_cast<double>(system.context.cycles) / static_cast<double>(GUEST_CYCLES_PER_SECOND);
    append(out,
           "stop: %s\nguest: %.3f s (%llu cycles), %llu frames, pc 0x%08x\nhost: %.2f s (%.1fx real time)\n",
           in.stop_reason, guest_seconds, static_cast<ull>(system.context.cycles),
           static_cast<ull>(system.spg.frame_count), system.context.pc, in.host_seconds,
           in.host_seconds > 0 ? guest_seconds / in.host_seconds : 0.0);
    // A count of zero leaves the line out.
    if (in.game_thread_cycles != 0) {
        append(out, "game thread: %.3f G CPU cycles\n", static_cast<double>(in.game_thread_cycles) * 1e-9);
    }
    append(out, "interrupts delivered: %llu (max nesting %u), traps: %llu\n",
           static_cast<ull>(system.interrupts), system.max_nesting, static_cast<ull>(system.traps));
    append(out, "task-switching RTEs: %llu\n", static_cast<ull>(system.task_switches));
    for (const zarn::System::RteRecord& r : system.task_switch_log) {
        append(out, "  rte from pc 0x%08x sp 0x%08x -> pc 0x%08x sp 0x%08x\n", r.from_pc, r.from_sp, r.to_pc,
               r.to_sp);
    }
    out += "syscalls:";
    for (const auto& [name, count] : in.bios.counters)
        append(out, " %s=%llu", name.c_str(), static_cast<ull>(count));
    append(out, "\nGD-ROM sectors read: %llu\n", static_cast<ull>(in.bios.sectors_read));
}

void append_devices(std::string& out, const ReportInputs& in) {
    const zarn::pvr::Core& core = in.core;
    append(out,
           "PVR: %llu TA chunks, %llu list inits, %llu renders (%llu done), %llu frame swaps, %llu texture "
           "words, %llu yuv words\n",
           static_cast<ull>(core.fifo.ta_chunks), static_cast<ull>(core.list_inits),
           static_cast<ull>(core.renders), static_cast<ull>(core.renders_done),
           static_cast<ull>(core.frame_swaps), static_cast<ull>(core.texture_words),
           static_cast<ull>(core.yuv_words));
    for (size_t i = 0; i < std::size(LIST_NAMES); ++i) {
        const zarn::pvr::ListCounts& c = core.fifo.counts[i];
        // Lists the run never touched are left out, but one that was ended without any parameters
        // still gets its line.
        if (c.params == 0 && c.ends == 0) continue;
        append(out, "  %s: %u polygons, %u sprites, %u modvols, %u vertices, %u ends\n", LIST_NAMES[i],
               c.polygons, c.sprites, c.modvols, c.vertices, c.ends);
    }
    if (in.card) {
        append(
            out,
            "memory card: %llu block reads, %llu block writes, %llu media-info reads, %llu screen writes\n",
            static_cast<ull>(in.card->block_reads), static_cast<ull>(in.card->block_writes),
            static_cast<ull>(in.card->media_reads), static_cast<ull>(in.card->screen_writes));
    }
    const zarn::maple::Bus& maple = in.maple;
    out += "maple frames by recipient:";
    // One counter for each value of a byte; those at zero are skipped to keep the line short.
    for (unsigned b = 0; b < 256; ++b) {
        if (maple.by_recipient[b] != 0) append(out, " %02x:%llu", b, static_cast<ull>(maple.by_recipient[b]));
    }
    out += "\nmaple frames by command:";
    for (unsigned b = 0; b < 256; ++b) {
        if (maple.by_command[b] != 0) append(out, " %02x:%llu", b, static_cast<ull>(maple.by_command[b]));
    }
    out += "\n";
    append(out, "maple: %llu transfers, %llu frames, %llu to empty ports, %llu pad polls\n",
           static_cast<ull>(maple.transfers), static_cast<ull>(maple.frames),
           static_cast<ull>(maple.empty_frames), static_cast<ull>(in.controller.polls));

    const zarn::holly::SysBlock& sb = in.sys_block;
    append(out,
           "ch2 DMA: %llu transfers (%llu TA bytes, %llu texture bytes, %llu refused), %llu sort-DMA starts, "
           "%llu manual DMAC transfers\n",
           static_cast<ull>(sb.transfers), static_cast<ull>(sb.ta_bytes), static_cast<ull>(sb.texture_bytes),
           static_cast<ull>(sb.refused), static_cast<ull>(sb.sort_dma_starts),
           static_cast<ull>(in.dmac.transfers));
    // The stored register values describe refused transfers, so they are printed only after at
    // least one refusal.
    if (sb.refused != 0) {
        for (const auto& [label, r] :
             {std::pair{"first", sb.first_refused}, std::pair{"last", sb.last_refused}}) {
            append(out, "  %s refused: DMAOR 0x%08x SAR2 0x%08x C2DSTAT 0x%08x C2DLEN 0x%x\n", label, r.dmaor,
                   r.sar2, r.c2dstat, r.c2dlen);
        }
    }
}

void append_sound_and_interrupts(std::string& out, const ReportInputs& in) {
    const zarn::holly::G2Dma& g2 = in.g2_dma;
    append(out, "G2 DMA: %llu transfers (%llu bytes, %llu to sound RAM), %llu refused\n",
           static_cast<ull>(g2.transfers), static_cast<ull>(g2.bytes), static_cast<ull>(g2.to_sound_ram),
           static_cast<ull>(g2.refused));
    const AicaCounters& a = in.aica;
    append(
        out,
        "AICA: arm7 %s at pc 0x%08x, %llu samples, %llu ARM instructions, %llu FIQs, %llu SWIs, %llu "
        "undefined, %llu timer irqs, %llu SH-4 irq raises, %llu channel writes, %llu dsp writes (%llu to its "
        "work registers); mixer: %llu key-ons, %u channels active, %llu of %llu samples non-zero, dsp %s; "
        "SCPU sh4->arm %llu, arm->sh4 %llu; reg writes sh4 %llu arm %llu\n",
        a.arm7_running ? "running" : "held", a.arm7_pc, static_cast<ull>(a.samples),
        static_cast<ull>(a.arm7_instructions), static_cast<ull>(a.arm7_fiqs), static_cast<ull>(a.arm7_swis),
        static_cast<ull>(a.arm7_undefined), static_cast<ull>(a.timer_irqs),
        static_cast<ull>(a.sh4_irq_raises), static_cast<ull>(a.channel_writes),
        static_cast<ull>(a.dsp_writes), static_cast<ull>(a.dsp_work_writes), static_cast<ull>(a.key_ons),
        a.channels_active, static_cast<ull>(a.samples_non_zero), static_cast<ull>(a.samples_mixed),
        a.dsp_stopped ? "stopped" : "running", static_cast<ull>(a.scpu_sh4_to_arm),
        static_cast<ull>(a.scpu_arm_to_sh4), static_cast<ull>(a.reg_writes_sh4),
        static_cast<ull>(a.reg_writes_arm));

    uint32_t values[std::size(HOLLY_REGISTERS)];
    {
        // This object lives just while the registers are read through the guest's memory
        // interface. The block ends its lifetime before any text is built, which is why the values
        // go into an array first.
        const AfterRunReads quiet(in.system.memory);
        for (size_t i = 0; i < std::size(HOLLY_REGISTERS); ++i) {
            values[i] = in.system.memory.read32(HOLLY_REGISTERS[i].address);
        }
    }
    std::string line = "holly:";
    for (size_t i = 0; i < std::size(HOLLY_REGISTERS); ++i) {
        append(line, " %s %08x", HOLLY_REGISTERS[i].name, values[i]);
    }
    append(out, "%s; GD-ROM DMA irq %s\n", line.c_str(),
           in.system.holly_intc.is_raised(static_cast<uint32_t>(zarn::holly::Irq::gdrom_done)) ? "raised"
                                                                                               : "clear");
}

}  // namespace

// Gathers counters spread over the ARM7, the mixer and the chip itself into one flat record.
// append_sound_and_interrupts reads that record and needs no access to the Aica.
AicaCounters aica_counters(const zarn::aica::Aica& aica) {
    AicaCounters c;
    c.arm7_running = aica.arm7.running != 0;
    c.arm7_pc = aica.arm7.pc;
    c.arm7_instructions = aica.arm7.instructions;
    c.arm7_fiqs = aica.arm7.fiq_count;
    c.arm7_swis = aica.arm7.swi_count;
    c.arm7_undefined = aica.arm7.undefined_count;
    c.samples = aica.samples;
    c.timer_irqs = aica.timer_overflows;
    c.sh4_irq_raises = aica.sh4_irq_raises;
    c.channel_writes = aica.channel_writes;
    c.dsp_writes = aica.dsp_writes;
    c.dsp_work_writes = aica.mixer.dsp_work_writes;
    c.key_ons = aica.mixer.key_ons;
    c.channels_active = aica.mixer.active_channels();
    c.samples_mixed = aica.mixer.mixed_samples;
    c.samples_non_zero = aica.mixer.nonzero_samples;
    c.dsp_stopped = aica.mixer.stopped;
    // Interrupt requests between the processors: software requests written to
    // the ARM's pending register and to the SH-4's.
    c.scpu_sh4_to_arm = aica.arm_irq_requests;
    c.scpu_arm_to_sh4 = aica.sh4_irq_requests;
    c.reg_writes_sh4 = aica.sh4_reg_writes;
    c.reg_writes_arm = aica.arm_reg_writes;
    return c;
}

// Goes from one difference to the next: common_prefix skips equal bytes, and the byte it stops at
// either extends the last range or opens a new one. Both ends of a range are inclusive offsets
// into the image, and the ranges come out in ascending order.
std::vector<ChangedRange> changed_image_ranges(const uint8_t* ram, std::span<const uint8_t> image,
                                               uint32_t link_address) {
    std::vector<ChangedRange> ranges;
    const uint32_t offset = link_address & RAM_OFFSET_MASK;
    // Only what lies inside RAM: start-up refuses a program that does not fit,
    // but the comparison must not rely on it.
    const size_t size = std::min<size_t>(image.size(), RAM_SIZE - offset);
    const uint8_t* copy = ram + offset;
    size_t i = 0;
    while (i < size) {
        i += common_prefix(image.data() + i, copy + i, size - i);
        // The rest of the image is equal, so there is no byte left to record.
        if (i >= size) break;
        const uint32_t at = static_cast<uint32_t>(i);
        // Differences at offsets 100 and 108 share one range, although the bytes between them may
        // be unchanged; with 100 and 109 there are two. A range's size is therefore not a count of
        // changed bytes.
        if (!ranges.empty() && at - ranges.back().last <= RANGE_GAP) {
            ranges.back().last = at;
        } else {
            ranges.push_back({at, at});
        }
        // Steps over the byte just recorded; without this common_prefix would return 0 here for
        // ever.
        ++i;
    }
    return ranges;
}

std::string changed_image_text(const std::vector<ChangedRange>& ranges, uint32_t link_address) {
    std::string out;
    // Gives the full number of ranges, even when the list below stops at REPORT_CHANGED_RANGES.
    append(out, "image bytes changed in RAM: %zu range(s)\n", ranges.size());
    for (size_t i = 0; i < ranges.size() && i < REPORT_CHANGED_RANGES; ++i) {
        const ChangedRange& r = ranges[i];
        // The last offset is inclusive, so the printed end is one past it: first 0x10 and last
        // 0x13 give an end of link_address + 0x14 and 4 bytes.
        append(out, "  0x%08x..0x%08x (%u bytes)\n", link_address + r.first, link_address + r.last + 1,
               r.last - r.first + 1);
    }
    return out;
}

// Looks for the image code that each target's bytes came from. The 32 bytes at the target select
// candidates by key, a byte comparison confirms them, and the one that agrees longest is reported.
// A target without a match gets no line.
std::string image_match_text(const uint8_t* ram, std::span<const uint8_t> image, uint32_t link_address,
                             const std::vector<zarn::mem::Fault>& targets) {
    std::string out;
    if (image.size() < MATCH_WINDOW) return out;
    std::optional<ImageIndex> index;  // built at the first target that needs it
    for (const zarn::mem::Fault& target : targets) {
        // No whole window inside RAM: nothing to compare.
        if (!zarn::mem::in_main_ram(target.addr, MATCH_WINDOW)) continue;
        const uint32_t at = target.addr & RAM_OFFSET_MASK;
        const uint8_t* window = ram + at;
        // Fill says nothing about where code came from, and would match every
        // fill run of the image.
        if (uniform_window(window)) continue;
        // Sorting the whole image's windows is the costly part, so it is done at most once per
        // call and not at all when every target was skipped above.
        if (!index) index.emplace(image);
        size_t best_length = 0;
        size_t best_offset = 0;
        index->candidates(window, [&](size_t k) {
            // Equal keys may be a collision, so the bytes are compared before the candidate
            // counts.
            if (std::memcmp(image.data() + k, window, MATCH_WINDOW) != 0) return;
            // The match may run neither past the image nor past RAM. The limit is at least 32,
            // because the index holds only offsets with a whole window left and the window at the
            // target was checked above, so subtracting MATCH_WINDOW cannot wrap.
            const size_t limit = std::min(image.size() - k, size_t{RAM_SIZE} - at);
            const size_t length = MATCH_WINDOW + common_prefix(image.data() + k + MATCH_WINDOW,
                                                               window + MATCH_WINDOW, limit - MATCH_WINDOW);
            // Candidates arrive with ascending offsets, so among equally long matches the lowest
            // offset is kept.
            if (length > best_length) {
                best_length = length;
                best_offset = k;
            }
        });
        if (best_length == 0) continue;
        const uint32_t source = link_address + static_cast<uint32_t>(best_offset);
        // A match at the target's own address is code in its linked place that only has to be
        // listed. Any other address makes it a copy, and the line names both ends as a relocation
        // entry needs them.
        if (source == target.addr) {
            append(
                out,
                "  0x%08x: in the image, %zu bytes of it, but discovery never reached it (add to [functions] "
                "extra)\n",
                target.addr, best_length);
        } else {
            append(
                out,
                "  0x%08x: bytes match the image at 0x%08x for %zu bytes (relocation source = 0x%08x, dest = "
                "0x%08x)\n",
                target.addr, source, best_length, source, target.addr);
        }
    }
    return out;
}

std::string build_run_report(const ReportInputs& in) {
    std::string out;
    append_report_head(out, in);
    append_devices(out, in);
    // The image comparisons read RAM directly as host memory, whereas the register values in the
    // interrupt section go through read32.
    const uint8_t* ram = in.system.memory.ram.get();
    out += changed_image_text(changed_image_ranges(ram, in.boot_program, in.link_address), in.link_address);
    append_sound_and_interrupts(out, in);

    const zarn::System& system = in.system;
    append(out, "untranslated call targets: %llu\n", static_cast<ull>(system.untranslated_targets.total));
    out += system.untranslated_targets.report();
    for (const zarn::System::UntranslatedCall& call : system.untranslated_calls) {
        append(out, "  0x%08x called from 0x%08x\n", call.target, call.from_pc);
    }
    // Uses the same log of targets as the lines above it and adds where their bytes were found.
    out += image_match_text(ram, in.boot_program, in.link_address, system.untranslated_targets.entries());
    append(out, "unmapped memory accesses: %llu\n", static_cast<ull>(system.memory.faults.total));
    out += system.memory.faults.report();
    return out;
}

namespace {

template <typename T>
double mean_of(const std::vector<T>& v) {
    // The start value 0.0 makes the sum a double even for float samples. An empty vector gives 0
    // instead of a division by zero.
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

template <typename T>
std::vector<T> sorted_copy(const std::vector<T>& v) {
    // Works on a copy, so the recorded statistics keep their order.
    std::vector<T> s = v;
    std::sort(s.begin(), s.end());
    return s;
}

// The index of quantile q in n sorted values: the whole part of q * (n - 1).
size_t quantile_index(double q, size_t n) {
    // With 100 values, q = 0.95 gives 94.05 and so index 94, and q = 0.99 gives index 98. n must
    // not be 0, since n - 1 would wrap; callers check for MIN_SAMPLES first.
    return static_cast<size_t>(q * static_cast<double>(n - 1));
}

constexpr size_t MIN_SAMPLES = 10;

}  // namespace

std::string pacing_report(const PacingStats& stats) {
    std::string out;
    // This ends the whole report, so with fewer than ten intervals the pauses and late frames are
    // not mentioned either.
    if (stats.intervals.size() < MIN_SAMPLES) return out;
    const std::vector<float> s = sorted_copy(stats.intervals);
    const size_t n = s.size();
    const size_t over_20 =
        static_cast<size_t>(std::count_if(s.begin(), s.end(), [](float v) { return v > 20.0f; }));
    // The two counts overlap: a frame of 40 ms is in both. One of 33.3 ms, two refreshes at 60 Hz,
    // is only in the first, because the limit lies slightly above it.
    const size_t over_33 =
        static_cast<size_t>(std::count_if(s.begin(), s.end(), [](float v) { return v > 33.4f; }));
    append(
        out,
        "pacing: %zu frames, mean %.2f ms, p50 %.2f p95 %.2f p99 %.2f max %.1f ms, %zu over 20 ms, %zu over "
        "33 ms; sleep overshoot mean %.2f max %.2f ms (%llu sleeps)\n",
        n, mean_of(s), s[quantile_index(0.5, n)], s[quantile_index(0.95, n)], s[quantile_index(0.99, n)],
        s.back(), over_20, over_33,
        stats.sleeps != 0 ? stats.overshoot_sum_ms / static_cast<double>(stats.sleeps) : 0.0,
        stats.overshoot_max_ms, static_cast<ull>(stats.sleeps));
    if (stats.pauses != 0) {
        append(out, "pacing: the game was paused %llu %s for %.3f s in all, left out of the frame times\n",
               static_cast<ull>(stats.pauses), stats.pauses == 1 ? "time" : "times",
               static_cast<double>(stats.paused_ns) / 1e9);
    }
    // Input ages are a separate series with its own length, so it is checked separately.
    if (stats.input_ages.size() >= MIN_SAMPLES) {
        const std::vector<float> a = sorted_copy(stats.input_ages);
        const size_t m = a.size();
        // The median is the element at m / 2: ten samples give index 5, where quantile_index(0.5,
        // 10) would give 4.
        append(out,
               "pacing: input age at present (pads read -> frame presented): mean %.2f ms, p50 %.2f p95 %.2f "
               "max "
               "%.1f ms\n",
               mean_of(a), a[m / 2], a[quantile_index(0.95, m)], a.back());
    }
    if (!stats.late_frames.empty()) {
        out +=
            "pacing: late frames (guest frame: ms, textures decoded, pipelines made, render ms, of which "
            "texture "
            "decode ms):";
        for (const LateFrame& f : stats.late_frames) {
            // An entry such as "1200:41/3t/1p/12r/5d" is guest frame 1200, which took 41 ms with 3
            // textures decoded, 1 pipeline made and 12 ms of rendering, 5 of them spent decoding.
            append(out, " %llu:%.0f/%llut/%llup/%.0fr/%.0fd", static_cast<ull>(f.guest_frame), f.interval_ms,
                   static_cast<ull>(f.textures_decoded), static_cast<ull>(f.pipelines_made), f.render_ms,
                   f.decode_ms);
        }
        out += "\n";
    }
    return out;
}

// Three parts, each with its own condition, so any of them can appear without the others and the
// result can be empty.
std::string display_sync_report(const DisplaySyncStats& stats) {
    std::string out;
    if (stats.active) {
        // The guest's rate is the inverse of its period: 0.02 s prints as 50.000 Hz, and a period
        // of zero prints as 0.000.
        append(
            out,
            "display sync: %llu frames at the display's rate (%.3f Hz display, guest %.3f Hz, clock x%.5f), "
            "%llu at the guest's\n",
            static_cast<ull>(stats.frames_at_display_rate), stats.display_hz,
            stats.guest_period_s > 0 ? 1.0 / stats.guest_period_s : 0.0, stats.ratio,
            static_cast<ull>(stats.frames_at_guest_rate));
    }
    if (stats.phase_locked != 0) {
        append(
            out,
            "display sync: %llu frames phase-locked (margin %.1f ms), %llu presented after their aim by more "
            "than the margin, %llu re-aimed",
            static_cast<ull>(stats.phase_locked), static_cast<double>(stats.margin_ns) * 1e-6,
            static_cast<ull>(stats.late), static_cast<ull>(stats.reaimed));
        // The line above is still open, so the quantiles join it when there are enough samples;
        // the newline follows in either case.
        if (stats.present_vs_aim_ms.size() >= MIN_SAMPLES) {
            const std::vector<float> p = sorted_copy(stats.present_vs_aim_ms);
            const size_t n = p.size();
            // Whole-number arithmetic picks the elements: 40 samples give the indexes 2, 20 and
            // 38. Each index stays below n.
            append(out, "; present vs aim p5 %.2f p50 %.2f p95 %.2f max %.1f ms", p[n / 20], p[n / 2],
                   p[19 * n / 20], p.back());
        }
        out += "\n";
    }
    if (stats.host_frame_ms.size() >= MIN_SAMPLES) {
        const std::vector<float> h = sorted_copy(stats.host_frame_ms);
        const size_t n = h.size();
        // In a small set the upper figures coincide: with ten samples p90, p99 and the maximum are
        // all the element at index 9.
        append(out,
               "pacing: host time per guest frame (pads read -> vblank) p50 %.2f p90 %.2f p99 %.2f max %.1f "
               "ms\n",
               h[n / 2], h[9 * n / 10], h[99 * n / 100], h.back());
    }
    return out;
}

void write_pacing_report(const PacingStats& stats) {
    // fputs adds no newline, and the report's lines bring their own. An empty report prints
    // nothing.
    std::fputs(pacing_report(stats).c_str(), stdout);
}

void write_display_sync_report(const DisplaySyncStats& stats) {
    std::fputs(display_sync_report(stats).c_str(), stdout);
}
