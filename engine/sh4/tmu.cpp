#include "engine/sh4/tmu.h"

#include <algorithm>
#include <string>

namespace zarn::sh4 {

namespace {

// log2 of 200 MHz guest cycles per count: the 50 MHz peripheral clock over 4,
// 16, 64, 256 or 1,024; the external and capture settings count like TPSC 0.
uint32_t shift_for(uint32_t tpsc) {
    return tpsc <= 4 ? 4 + 2 * tpsc : 4;
}

uint32_t source_of(unsigned n) {
    return static_cast<uint32_t>(IntSource::tuni0) + n;
}

}  // namespace

Tmu::Tmu(sched::Scheduler& scheduler, Intc& intc) : scheduler(scheduler), intc(intc) {
    for (unsigned n = 0; n < 3; ++n) {
        event[n] = scheduler.add("tmu" + std::to_string(n), [this, n](uint64_t, uint64_t) { on_event(n); });
    }
    reset();
}

void Tmu::reset() {
    for (unsigned n = 0; n < 3; ++n) {
        tcor[n] = 0xFFFFFFFF;
        tcr[n] = 0;
        selected_prescaler[n] = TMU_NO_PRESCALER;
        shift[n] = 4;
        running[n] = false;
        base[n] = 0xFFFFFFFF;
        scheduler.schedule(event[n], sched::NOT_ARMED);
        update_channel(n);
    }
    tstr = 0;
    tocr = 0;
}

int64_t Tmu::count(unsigned n) const {
    return running[n] ? base[n] - static_cast<int64_t>(scheduler.now >> shift[n]) : base[n];
}

void Tmu::set_count(unsigned n, int64_t c) {
    base[n] = running[n] ? c + static_cast<int64_t>(scheduler.now >> shift[n]) : c;
    arm(n);
}

// Due at the cycle on which the count steps from 0 to -1, at most a second ahead.
void Tmu::arm(unsigned n) {
    if (!running[n]) {
        scheduler.schedule(event[n], sched::NOT_ARMED);
        return;
    }
    const uint64_t ticks = static_cast<uint64_t>(std::max<int64_t>(count(n) + 1, 0));
    const uint64_t phase = scheduler.now & ((uint64_t{1} << shift[n]) - 1);
    // An underflow already behind (no counts left) is due now, not a wrapped delay later.
    const uint64_t delay = ticks == 0 ? 0 : (ticks << shift[n]) - phase;
    scheduler.schedule(event[n], std::min(delay, TMU_MAX_DELAY));
}

void Tmu::update_channel(unsigned n) {
    intc.set_pending(source_of(n), (tcr[n] & (TCR_UNF | TCR_UNIE)) == (TCR_UNF | TCR_UNIE));
    const uint32_t tpsc = tcr[n] & TCR_TPSC;
    if (tpsc == selected_prescaler[n]) return;
    const int64_t c = count(n);
    selected_prescaler[n] = tpsc;
    shift[n] = shift_for(tpsc);
    set_count(n, c);
}

// Underflow (0 to -1) reloads TCOR; handled k counts late, the count is
// TCOR - k, floored at 0.
void Tmu::underflow(unsigned n, int64_t c) {
    tcr[n] |= TCR_UNF;
    intc.set_pending(source_of(n), (tcr[n] & TCR_UNIE) != 0);
    set_count(n, std::max<int64_t>(static_cast<int64_t>(tcor[n]) + c + 1, 0));
}

void Tmu::on_event(unsigned n) {
    if (!running[n]) return;
    const int64_t c = count(n);
    if (c < 0) {
        underflow(n, c);
    } else {
        arm(n);  // early because of the one-second cap
    }
}

uint32_t Tmu::read_count(unsigned n) {
    int64_t c = count(n);
    if (c < 0) {
        underflow(n, c);
        c = count(n);
    }
    return static_cast<uint32_t>(c);
}

uint32_t Tmu::read(uint32_t addr, uint32_t) {
    if (addr < TMU_TOCR || addr >= TMU_END || (addr & 3)) return 0;
    const uint32_t offset = addr - TMU_TOCR;
    if (offset == 0) return tocr;
    if (offset == 4) return tstr;
    const unsigned n = (offset - 8) / 12;
    if (n > 2) return 0;
    switch ((offset - 8) % 12) {
        case 0:
            return tcor[n];
        case 4:
            return read_count(n);
        default:
            return tcr[n];
    }
}

void Tmu::write(uint32_t addr, uint32_t value, uint32_t) {
    if (addr < TMU_TOCR || addr >= TMU_END || (addr & 3)) return;
    const uint32_t offset = addr - TMU_TOCR;
    if (offset == 0) {
        tocr = value & 1;
        return;
    }
    if (offset == 4) {
        tstr = value & 7;
        // Stopping freezes the count; starting resumes from it.
        for (unsigned n = 0; n < 3; ++n) {
            const bool on = (tstr >> n) & 1;
            if (on == running[n]) continue;
            const int64_t c = count(n);
            running[n] = on;
            set_count(n, c);
        }
        return;
    }
    const unsigned n = (offset - 8) / 12;
    if (n > 2) return;
    switch ((offset - 8) % 12) {
        case 0:
            tcor[n] = value;
            break;
        case 4:
            set_count(n, value);
            break;
        default: {
            const uint32_t mask = n == 2 ? TCR2_WRITE_MASK : TCR_WRITE_MASK;
            tcr[n] = static_cast<uint16_t>((tcr[n] & value & TCR_UNF) | (value & mask));
            update_channel(n);
            break;
        }
    }
}

}  // namespace zarn::sh4
