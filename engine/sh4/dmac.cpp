/*
 * Keeps the registers of four DMA channels and copies guest memory when a CHCR write enables a
 * channel. Addresses, count and DMAOR have to be in place before that write, because the start is
 * decided there. The write runs transfer, which turns the CHCR fields into unit and steps, lets
 * dma_copy move the data and then reports through complete. The copy works directly on the
 * channel's SAR and DAR, so they hold the end addresses afterwards. Classifying addresses into
 * spans serves to cut short long runs over unmapped space.
 */
#include "engine/sh4/dmac.h"

#include <algorithm>

#include "engine/mem/console_memory.h"
#include "engine/sh4/helpers.h"

namespace zarn::sh4 {

namespace {

constexpr uint64_t NO_LIMIT = UINT64_MAX;

// Narrows [lo, hi) around x to where the first-match result of map is the
// same, and gives that result.
DmaSpan map_span(const std::vector<mem::MmioRange>& map, uint64_t x, uint64_t lo, uint64_t hi) {
    // Every range edge cuts the span, even one of a range that loses to an earlier match, so the
    // span may be smaller than it could be but never mixes two results. With x = 0x500 in [0,
    // 0x1000) and a range [0x400, 0x800), the span becomes [0x400, 0x800).
    DmaSpan span{DmaRegion::unmapped, lo, hi};
    bool matched = false;
    for (const mem::MmioRange& r : map) {
        for (uint64_t b : {uint64_t{r.start}, uint64_t{r.end}}) {
            if (b <= x) {
                span.lo = std::max(span.lo, b);
            } else {
                span.hi = std::min(span.hi, b);
            }
        }
        // The first range that holds x decides; one without a handler counts as unmapped.
        if (!matched && r.start <= x && x < r.end) {
            matched = true;
            span.kind = r.handler ? DmaRegion::other : DmaRegion::unmapped;
        }
    }
    return span;
}

// The decode of the memory map, without its side effects.
DmaSpan classify_physical(const mem::ConsoleMemory& map, uint32_t p) {
    // p is a 29-bit address: bits 26 to 28 number one of eight 64 MB areas, and area_base is where
    // that area begins.
    const uint64_t area_base = p & 0x1C000000;
    switch (p >> 26) {
        case 1:
        case 3:
            return {DmaRegion::direct, area_base, area_base + 0x04000000};
        case 0:
            if (p < 0x00400000) return {DmaRegion::direct, 0, 0x00400000};  // boot ROM, flash
            if (p < 0x00800000) return map_span(map.area_map, p, 0x00400000, 0x00800000);
            if (p < 0x01000000) return {DmaRegion::direct, 0x00800000, 0x01000000};  // sound memory
            return map_span(map.area_map, p, 0x01000000, 0x04000000);
        default:
            return map_span(map.area_map, p, area_base, area_base + 0x04000000);
    }
}

struct Side {
    uint64_t lo = 1;  // the span last classified, empty at first
    uint64_t hi = 0;
    DmaRegion kind = DmaRegion::other;
    uint32_t logged = 0;  // unmapped accesses made one by one inside it
};

// The kind of the unit [a, a + unit), other when it straddles two spans.
DmaRegion unit_kind(Side& side, const mem::ConsoleMemory& map, uint32_t a, uint32_t unit) {
    // Kept in 64 bits so that a unit running past 0xFFFFFFFF ends beyond every span and counts as
    // other, instead of wrapping to a low address.
    const uint64_t end = uint64_t{a} + unit;
    if (a >= side.lo && end <= side.hi) return side.kind;
    DmaSpan span = dma_classify(map, a);
    // A unit that straddles the edge is classified again each time, so the count is reset only
    // when the span really differs.
    if (span.lo != side.lo || span.hi != side.hi) side.logged = 0;
    side.lo = span.lo;
    side.hi = span.hi;
    side.kind = span.kind;
    return end <= side.hi ? side.kind : DmaRegion::other;
}

// Units from the one at a on that stay inside the side's span.
uint64_t units_inside(const Side& side, uint32_t a, uint32_t unit, int32_t step) {
    // The unit at a must lie wholly inside the span, or the subtractions below wrap. Upwards, hi =
    // 0x1000, a = 0xFC0 and unit and step of 32 give 0x20 / 0x20 + 1 = 2 units. Downwards, lo =
    // 0x1000, a = 0x1040 and step -32 give 3.
    if (step == 0) return NO_LIMIT;
    if (step > 0) return (side.hi - a - unit) / static_cast<uint64_t>(step) + 1;
    return (a - side.lo) / static_cast<uint64_t>(-static_cast<int64_t>(step)) + 1;
}

void copy_unit(Memory& memory, uint32_t s, uint32_t d, uint32_t unit, bool src_silent, bool dst_silent) {
    switch (unit) {
        case 1: {
            const uint8_t v = src_silent ? 0 : guest_read8(memory, s);
            if (!dst_silent) guest_write8(memory, d, v);
            return;
        }
        case 2: {
            const uint16_t v = src_silent ? 0 : guest_read16(memory, s);
            if (!dst_silent) guest_write16(memory, d, v);
            return;
        }
        default:
            // Units of 8 and 32 bytes go word by word, each written before the next is read, which
            // shows when source and destination overlap.
            for (uint32_t off = 0; off < unit; off += 4) {
                const uint32_t v = src_silent ? 0 : guest_read32(memory, s + off);
                if (!dst_silent) guest_write32(memory, d + off, v);
            }
            return;
    }
}

uint32_t advance(uint32_t a, uint64_t units, int32_t step) {
    // Same result as adding step units times with 32-bit wrapping: 0x1000, 3 units and step -32
    // give 0xFA0.
    return static_cast<uint32_t>(
        a + static_cast<uint64_t>(static_cast<int64_t>(step) * static_cast<int64_t>(units)));
}

}  // namespace

DmaSpan dma_classify(const mem::ConsoleMemory& map, uint32_t addr) {
    if (addr >= 0xE0000000 && addr <= 0xE3FFFFFF) return {DmaRegion::direct, 0xE0000000, 0xE4000000};
    if (addr >= 0xE4000000) {
        // The CCN words are served by the 32-bit accessors themselves.
        if (addr >= mem::CCN_BASE && addr < mem::CCN_BASE + 0x40)
            return {DmaRegion::other, mem::CCN_BASE, mem::CCN_BASE + 0x40};
        DmaSpan span = map_span(map.p4_map, addr, 0xE4000000, uint64_t{1} << 32);
        // map_span knows nothing of the CCN words, so a span next to them is cut at their edge;
        // otherwise a cached span would cover them.
        if (addr < mem::CCN_BASE) span.hi = std::min<uint64_t>(span.hi, mem::CCN_BASE);
        if (addr >= mem::CCN_BASE + 0x40) span.lo = std::max<uint64_t>(span.lo, mem::CCN_BASE + 0x40);
        return span;
    }
    if (addr >= 0x7C000000 && addr <= 0x7FFFFFFF) return {DmaRegion::direct, 0x7C000000, 0x80000000};
    // Below the store queues the 29-bit address is the full one less its top
    // three bits; in 0x60000000-0x7FFFFFFF the operand-cache RAM cuts the top.
    const uint64_t segment = addr & 0xE0000000;
    // The segment is taken off for the lookup and put back on the bounds: 0x8C010000 is looked up
    // as 0x0C010000 and gets [0x8C000000, 0x90000000).
    DmaSpan span = classify_physical(map, addr & 0x1FFFFFFF);
    span.lo += segment;
    span.hi += segment;
    if (segment == 0x60000000) span.hi = std::min<uint64_t>(span.hi, 0x7C000000);
    return span;
}

void dma_copy(Memory& memory, mem::ConsoleMemory* map, uint32_t& src, uint32_t& dst, uint32_t unit,
              int32_t src_step, int32_t dst_step, uint64_t count) {
    // Accesses per unit, the measure of the logging limit: a 32-byte unit makes 8, so 512 such
    // units use up the 4096.
    const uint32_t elements = unit <= 4 ? 1 : unit / 4;
    Side source, destination;
    for (uint64_t k = 0; k < count;) {
        // Taken before the copy, since writing the unit may change src and dst themselves; the
        // steps are then added to whatever they hold.
        const uint32_t s = src;
        const uint32_t d = dst;
        DmaRegion src_kind = DmaRegion::other;
        DmaRegion dst_kind = DmaRegion::other;
        bool src_silent = false;
        bool dst_silent = false;
        // Without a map both kinds stay other and every unit goes through the accessors.
        if (map) {
            src_kind = unit_kind(source, *map, s, unit);
            dst_kind = unit_kind(destination, *map, d, unit);
            src_silent = src_kind == DmaRegion::unmapped && source.logged >= UNMAPPED_LOGGED;
            dst_silent = dst_kind == DmaRegion::unmapped && destination.logged >= UNMAPPED_LOGGED;
            // A source of kind other is still read one by one, since reading a register can have
            // an effect. A silent source with a live destination still stores its zeros.
            if (dst_silent && (src_silent || src_kind == DmaRegion::direct)) {
                // Nothing is written and nothing read has an effect.
                const uint64_t n = std::min({count - k, units_inside(source, s, unit, src_step),
                                             units_inside(destination, d, unit, dst_step)});
                src = advance(s, n, src_step);
                dst = advance(d, n, dst_step);
                k += n;
                continue;
            }
        }
        copy_unit(memory, s, d, unit, src_silent, dst_silent);
        if (src_kind == DmaRegion::unmapped && !src_silent) source.logged += elements;
        if (dst_kind == DmaRegion::unmapped && !dst_silent) destination.logged += elements;
        src += static_cast<uint32_t>(src_step);
        dst += static_cast<uint32_t>(dst_step);
        ++k;
    }
}

Dmac::Dmac(Memory& memory) : memory(&memory), map_(dynamic_cast<mem::ConsoleMemory*>(&memory)) {}

uint32_t Dmac::read(uint32_t addr, uint32_t) {
    if (addr == DMAC_DMAOR) return dmaor;
    if (addr < DMAC_BASE || addr >= DMAC_DMAOR) return 0;
    // The range check above keeps the index within 0 to 3. 0xFFA0002C, offset 0x2C, is channel 2,
    // CHCR.
    const Channel& ch = channels[(addr - DMAC_BASE) >> 4];
    switch ((addr - DMAC_BASE) & 0xF) {
        case DMAC_SAR:
            return ch.sar;
        case DMAC_DAR:
            return ch.dar;
        case DMAC_DMATCR:
            return ch.dmatcr;
        default:
            return ch.chcr;
    }
}

void Dmac::write(uint32_t addr, uint32_t value, uint32_t) {
    if (addr == DMAC_DMAOR) {
        // A flag survives only if it was set and is written as 1; writing 1 to a clear flag leaves
        // it clear.
        dmaor = (value & DMAOR_WRITE_MASK) | (value & dmaor & DMAOR_FLAGS);
        return;
    }
    if (addr < DMAC_BASE || addr >= DMAC_DMAOR) return;
    const uint32_t n = (addr - DMAC_BASE) >> 4;
    Channel& ch = channels[n];
    switch ((addr - DMAC_BASE) & 0xF) {
        case DMAC_SAR:
            ch.sar = value;
            return;
        case DMAC_DAR:
            ch.dar = value;
            return;
        case DMAC_DMATCR:
            ch.dmatcr = value & DMATCR_MASK;
            return;
        default: {
            // The mask for channels 2 and 3 also drops bits 16 and 18.
            const uint32_t mask = n < 2 ? CHCR_WRITE_MASK_01 : CHCR_WRITE_MASK_23;
            // Software may clear TE with a 0 but cannot set it.
            ch.chcr = (value & ch.chcr & CHCR_TE) | (value & mask);
            // TE is tested after the store, so one write that clears TE and sets DE can start the
            // next transfer. While TE stays set, nothing starts.
            const bool start = (value & CHCR_DE) && !(ch.chcr & CHCR_TE) && chcr_rs(value) == CHCR_RS_AUTO &&
                               (dmaor & DMAOR_DME);
            if (start && !busy[n]) transfer(n);
            return;
        }
    }
}

void Dmac::transfer(uint32_t channel) {
    channel &= 3;
    Channel& ch = channels[channel];
    const uint32_t unit = dma_unit_size(chcr_ts(ch.chcr));
    // A TS value without a size ends here: no data moves, TE stays clear and on_complete is not
    // called.
    if (unit == 0) return;
    // A count of 0 stands for the largest one, 2^24 units.
    const uint64_t count = ch.dmatcr ? ch.dmatcr : 0x1000000;
    // Mode 1 counts up by a unit, mode 2 down, and the other values keep the address fixed.
    auto step = [unit](uint32_t mode) -> int32_t {
        if (mode == 1) return static_cast<int32_t>(unit);
        if (mode == 2) return -static_cast<int32_t>(unit);
        return 0;
    };
    const int32_t src_step = step(chcr_sm(ch.chcr));
    const int32_t dst_step = step(chcr_dm(ch.chcr));

    {
        // Cleared on every way out, a fault that stops the run included.
        struct Busy {
            bool& flag;
            explicit Busy(bool& f) : flag(f) { flag = true; }
            ~Busy() { flag = false; }
        } while_transferring(busy[channel]);
        // Unit, steps and count were fixed beforehand, so a copy that overwrites this channel's
        // CHCR or DMATCR does not change its own course.
        dma_copy(*memory, map_, ch.sar, ch.dar, unit, src_step, dst_step, count);
    }
    ++transfers;
    // Comes after busy is cleared, so that on_complete may start the same channel again with a
    // CHCR write. An exception from the copy skips both the count and this call.
    complete(channel);
}

void Dmac::complete(uint32_t channel) {
    Channel& ch = channels[channel & 3];
    // TE and DMATCR are updated before the callback, which thus sees a finished channel.
    ch.chcr |= CHCR_TE;
    ch.dmatcr = 0;
    if ((ch.chcr & CHCR_IE) && on_complete) on_complete(channel & 3);
}

}  // namespace zarn::sh4
