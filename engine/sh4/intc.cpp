/*
 * Turns the levels the guest programs and the pending bits devices raise into the single interrupt
 * the processor would accept. A device sets or clears its bit through set_pending, and resolve
 * then scans those bits against the mask in SR, asking level_of for a source's level. Levels are
 * taken from the registers at that moment, so a guest write or a cleared bit counts from the next
 * resolve. Accepting changes nothing here.
 */
#include "engine/sh4/intc.h"

#include "engine/sh4/context.h"

namespace zarn::sh4 {

namespace {

using S = IntSource;

// The IRL codes follow the SH-4's encoding 0x200 + (15 - level) * 0x20.
constexpr uint32_t INTEVT[INT_SOURCE_COUNT] = {0x320, 0x360, 0x3A0, 0x400, 0x420, 0x440, 0x640, 0x660,
                                               0x680, 0x6A0, 0x6C0, 0x700, 0x720, 0x740, 0x760};

// With IPRA = 0x3000 and shift 12 the level is 3.
uint32_t ipr_level(uint16_t ipr, uint32_t shift) {
    return (ipr >> shift) & IPR_LEVEL_MASK;
}

uint32_t level_of(const Intc& intc, uint32_t source) {
    switch (static_cast<S>(source)) {
        case S::irl6:
            return 6;
        case S::irl4:
            return 4;
        case S::irl2:
            return 2;
        case S::tuni0:
            return ipr_level(intc.ipra, IPRA_TUNI0_SHIFT);
        case S::tuni1:
            return ipr_level(intc.ipra, IPRA_TUNI1_SHIFT);
        case S::tuni2:
            return ipr_level(intc.ipra, IPRA_TUNI2_SHIFT);
        case S::dmte0:
        case S::dmte1:
        case S::dmte2:
        case S::dmte3:
        case S::dmae:
            return ipr_level(intc.iprc, IPRC_DMAC_SHIFT);
        case S::scif_eri:
        case S::scif_rxi:
        case S::scif_bri:
        case S::scif_txi:
            break;
    }
    // The serial-port sources break out of the switch to share this return.
    return ipr_level(intc.iprc, IPRC_SCIF_SHIFT);
}

}  // namespace

uint32_t Intc::read(uint32_t addr, uint32_t) {
    switch (addr) {
        case INTC_ICR:
            return icr;
        case INTC_IPRA:
            return ipra;
        case INTC_IPRB:
            return iprb;
        case INTC_IPRC:
            return iprc;
        default:
            return 0;
    }
}

void Intc::write(uint32_t addr, uint32_t value, uint32_t) {
    switch (addr) {
        case INTC_ICR:
            icr = static_cast<uint16_t>(value & ICR_WRITE_MASK);
            break;
        case INTC_IPRA:
            ipra = static_cast<uint16_t>(value);
            break;
        case INTC_IPRB:
            iprb = static_cast<uint16_t>(value & IPRB_WRITE_MASK);
            break;
        case INTC_IPRC:
            iprc = static_cast<uint16_t>(value);
            break;
        default:
            break;
    }
}

void Intc::set_pending(uint32_t source, bool on) {
    // Shifting a 32-bit value by 32 or more is undefined, so such numbers are ignored.
    if (source >= 32) return;
    if (on)
        pending |= 1u << source;
    else
        pending &= ~(1u << source);
}

Intc::Acceptance Intc::resolve(uint32_t sr) const {
    Acceptance best;
    if ((sr & SR_BL) || pending == 0) return best;
    const uint32_t imask = (sr & SR_IMASK) >> 4;
    for (uint32_t source = 0; source < INT_SOURCE_COUNT; ++source) {
        if (!((pending >> source) & 1)) continue;
        const uint32_t level = level_of(*this, source);
        // A level must exceed IMASK, so level 0 is not accepted even when IMASK is 0.
        if (imask >= level) continue;
        // Equal levels keep the lower bit number.
        if (!best.found || level > best.level) best = {source, INTEVT[source], level, true};
    }
    return best;
}

}  // namespace zarn::sh4
