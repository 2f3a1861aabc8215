#include "engine/sh4/intc.h"

#include "engine/sh4/context.h"

namespace zarn::sh4 {

namespace {

constexpr uint32_t SOURCE_COUNT = 15;

// The IRL codes follow the SH-4's encoding 0x200 + (15 - level) * 0x20.
constexpr uint32_t INTEVT[SOURCE_COUNT] = {0x320, 0x360, 0x3A0, 0x400, 0x420, 0x440, 0x640, 0x660,
                                           0x680, 0x6A0, 0x6C0, 0x700, 0x720, 0x740, 0x760};

uint32_t level_of(const Intc& intc, uint32_t source) {
    switch (source) {
        case 0:
            return 6;
        case 1:
            return 4;
        case 2:
            return 2;
        case 3:
            return (intc.ipra >> 12) & 0xF;
        case 4:
            return (intc.ipra >> 8) & 0xF;
        case 5:
            return (intc.ipra >> 4) & 0xF;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
            return (intc.iprc >> 8) & 0xF;
        default:
            return (intc.iprc >> 4) & 0xF;  // the serial port
    }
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
    if (source >= 32) return;
    if (on)
        pending |= 1u << source;
    else
        pending &= ~(1u << source);
}

Intc::Acceptance Intc::resolve(uint32_t sr) const {
    Acceptance best;
    if ((sr & SR_BL) || pending == 0) return best;
    const uint32_t imask = (sr >> 4) & 0xF;
    for (uint32_t source = 0; source < SOURCE_COUNT; ++source) {
        if (!((pending >> source) & 1)) continue;
        const uint32_t level = level_of(*this, source);
        if (imask >= level) continue;
        // Equal levels keep the lower bit number.
        if (!best.found || level > best.level) best = {source, INTEVT[source], level, true};
    }
    return best;
}

}  // namespace zarn::sh4
