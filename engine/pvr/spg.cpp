/*
 * Counts scan lines with a scheduler event that rearms itself, and derives interrupts, the
 * vertical-blank flag, the field and the frame count from the register values in force at that
 * line. The constructor registers the event and reset arms it; from then on on_line advances the
 * count and arms the next line. Guest writes change the values on_line compares, and those to
 * SPG_LOAD or SPG_CONTROL also recompute line_period and reschedule the event through
 * restart_line.
 */
#include "engine/pvr/spg.h"

#include <utility>

#include "engine/holly/intc.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/runtime.h"

namespace zarn::pvr {

namespace {

void raise(holly::Intc& intc, holly::Irq irq) {
    intc.raise(static_cast<uint32_t>(irq));
}

}  // namespace

Spg::Spg(sched::Scheduler& scheduler, holly::Intc& intc) : scheduler(scheduler), intc(intc) {
    // The callback holds this, so the object must stay at its address while the event can fire.
    // Registration comes before reset, which schedules by event_id.
    event_id = scheduler.add("spg-line", [this](uint64_t, uint64_t) { on_line(); });
    reset();
}

uint64_t Spg::compute_line_period(uint32_t load, uint32_t control, bool clock_27mhz) {
    uint64_t pixels = (load & 0x3FF) + 1;
    // The reset load value holds 0x359 = 857 in its low bits, so 858 pixels; interlace then halves
    // the period.
    uint64_t period = pixels * sched::GUEST_CYCLES_PER_SECOND / (clock_27mhz ? 27'000'000 : 13'500'000);
    if (control & SPG_CONTROL_INTERLACE) period >>= 1;
    return period;
}

void Spg::reset() {
    hblank_int = 0x031D0000;
    vblank_int = 0x00150104;
    control = 0;
    hblank = 0x007E0345;
    load = 0x01060359;
    vblank = 0x00150104;
    width = 0x07F1933F;
    line = 0;
    in_vblank = false;
    field = 0;
    frame_count = 0;
    // The constants hold for the load value set above with interlace off; changing either reset
    // value needs new constants.
    line_period = clock_27mhz ? SPG_LINE_PERIOD_27MHZ : SPG_LINE_PERIOD_13_5MHZ;
    scheduler.schedule(event_id, line_period);
}

void Spg::restart_line() {
    line_period = compute_line_period(load, control, clock_27mhz);
    scheduler.schedule(event_id, line_period);
}

void Spg::set_pixel_clock(bool fast) {
    clock_27mhz = fast;
    restart_line();
}

void Spg::chain_vblank_hook(std::function<void()> hook) {
    if (!vblank_hook) {
        vblank_hook = std::move(hook);
        return;
    }
    // The old hook moves into the new closure, so chains nest and run oldest first; a throw from
    // first skips second.
    vblank_hook = [first = std::move(vblank_hook), second = std::move(hook)] {
        first();
        second();
    };
}

void Spg::on_line() {
    line = (line + 1) % (((load >> 16) & 0x3FF) + 1);
    if (line == (vblank_int & 0x3FF)) raise(intc, holly::Irq::vblank_in);
    if (line == ((vblank_int >> 16) & 0x3FF)) {
        raise(intc, holly::Irq::vblank_out);
        // A throw from here (a stop condition) leaves the line event disarmed.
        if (vblank_hook) {
            const sh4::HostFpScope host;
            vblank_hook();
        }
    }
    if (line == (vblank & 0x3FF)) in_vblank = true;
    if (line == ((vblank >> 16) & 0x3FF)) in_vblank = false;

    switch ((hblank_int >> 12) & 3) {
        case 0:
            if (line == ((hblank_int >> 16) & 0x3FF)) raise(intc, holly::Irq::hblank);
            break;
        case 2:
            raise(intc, holly::Irq::hblank);
            break;
        default:
            break;
    }

    if (line == 0) {
        field = (control & SPG_CONTROL_INTERLACE) ? field ^ 1 : 0;
        ++frame_count;
    }
    scheduler.schedule(event_id, line_period);
}

uint32_t Spg::read(uint32_t addr, uint32_t) {
    switch (addr) {
        case SPG_HBLANK_INT:
            return hblank_int;
        case SPG_VBLANK_INT:
            return vblank_int;
        case SPG_CONTROL:
            return control;
        case SPG_HBLANK:
            return hblank;
        case SPG_LOAD:
            return load;
        case SPG_VBLANK:
            return vblank;
        case SPG_WIDTH:
            return width;
        case SPG_STATUS: {
            uint32_t status = line & 0x3FF;
            status |= uint32_t(field & 1) << 10;
            if (in_vblank || line >= (vblank & 0x3FF)) status |= 1u << 11;
            if (in_vblank) status |= 1u << 13;
            return status;
        }
        default:
            return 0;
    }
}

void Spg::write(uint32_t addr, uint32_t value, uint32_t) {
    switch (addr) {
        case SPG_HBLANK_INT:
            hblank_int = value;
            break;
        case SPG_VBLANK_INT:
            vblank_int = value;
            break;
        case SPG_CONTROL:
            control = value;
            restart_line();
            break;
        case SPG_HBLANK:
            hblank = value;
            break;
        case SPG_LOAD:
            load = value;
            restart_line();
            break;
        case SPG_VBLANK:
            vblank = value;
            break;
        case SPG_WIDTH:
            width = value;
            break;
        default:
            break;
    }
}

}  // namespace zarn::pvr
