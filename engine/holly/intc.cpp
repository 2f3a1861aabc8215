/*
 * Keeps three words of raised interrupts and, for each of three priority levels, three mask words.
 * Devices raise and clear bits by interrupt number, and the guest reads, acknowledges and masks
 * them through registers. Changes made through these methods end in update_lines(), which works
 * out the SH-4 lines again from the words and masks.
 */
#include "engine/holly/intc.h"

#include "engine/sh4/intc.h"

namespace zarn::holly {

uint32_t& Intc::word_of(uint32_t irq) {
    if (irq < 32) return normal;
    if (irq < 64) return external;
    // Numbers from 64 up land here: 79, the G2 DMA error, is bit 15 of the error word.
    return error;
}

void Intc::raise(uint32_t irq) {
    // The bit is sticky: raising an interrupt twice before it is cleared leaves one pending.
    word_of(irq) |= 1u << (irq % 32);
    update_lines();
}

void Intc::clear(uint32_t irq) {
    word_of(irq) &= ~(1u << (irq % 32));
    update_lines();
}

bool Intc::is_raised(uint32_t irq) const {
    const uint32_t word = irq < 32 ? normal : irq < 64 ? external : error;
    return (word >> (irq % 32)) & 1;
}

void Intc::reset() {
    // Masks go to zero together with the status words, so the update drops all three lines.
    normal = external = error = 0;
    level2_normal = level2_external = level2_error = 0;
    level4_normal = level4_external = level4_error = 0;
    level6_normal = level6_external = level6_error = 0;
    update_lines();
}

void Intc::update_lines() {
    // The whole words count, bits 30 and 31 of the normal word included.
    auto level = [this](uint32_t n, uint32_t x, uint32_t e) {
        // One raised bit with its mask bit set, in any of the words, holds the line up. The levels
        // are independent, so an interrupt enabled in two of them drives both.
        return ((n & normal) | (x & external) | (e & error)) != 0;
    };
    sh4_intc.set_pending(sh4::IntSource::irl6, level(level6_normal, level6_external, level6_error));
    sh4_intc.set_pending(sh4::IntSource::irl4, level(level4_normal, level4_external, level4_error));
    sh4_intc.set_pending(sh4::IntSource::irl2, level(level2_normal, level2_external, level2_error));
}

uint32_t* Intc::mask_at(uint32_t addr) {
    switch (addr) {
        case IML2NRM:
            return &level2_normal;
        case IML2EXT:
            return &level2_external;
        case IML2ERR:
            return &level2_error;
        case IML4NRM:
            return &level4_normal;
        case IML4EXT:
            return &level4_external;
        case IML4ERR:
            return &level4_error;
        case IML6NRM:
            return &level6_normal;
        case IML6EXT:
            return &level6_external;
        case IML6ERR:
            return &level6_error;
        default:
            return nullptr;
    }
}

uint32_t Intc::read(uint32_t addr, uint32_t) {
    switch (addr) {
        case ISTNRM:
            // The summaries ignore the masks: an external interrupt shows in bit 30 even when no
            // level enables it.
            return (normal & 0x3FFFFFFF) | (external ? ISTNRM_EXT_SUMMARY : 0) |
                   (error ? ISTNRM_ERR_SUMMARY : 0);
        case ISTEXT:
            return external;
        case ISTERR:
            return error;
        default: {
            const uint32_t* mask = mask_at(addr);
            return mask ? *mask : 0;
        }
    }
}

void Intc::write(uint32_t addr, uint32_t value, uint32_t) {
    switch (addr) {
        case ISTNRM:
            // Writing 0x8 acknowledges interrupt 3 alone; zero bits leave theirs pending. The
            // summary bits cannot be cleared this way, as they follow the other two words.
            normal &= ~value;
            break;
        case ISTEXT:
            break;  // external interrupts are acknowledged at their device
        case ISTERR:
            error &= ~value;
            break;
        default: {
            uint32_t* mask = mask_at(addr);
            if (!mask) return;  // undecoded: the outputs are not re-evaluated
            *mask = value;
            break;
        }
    }
    update_lines();
}

}  // namespace zarn::holly
