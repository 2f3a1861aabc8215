// The sync pulse generator: the raster timing of the video output. One
// scheduler event per scan line raises Holly's vblank and hblank interrupts,
// keeps the vertical-blank flag and the field, counts scans, and runs the
// per-frame hook on the vblank-out interrupt line.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/mem/mmio.h"

namespace zarn::sched {
class Scheduler;
}
namespace zarn::holly {
class Intc;
}

namespace zarn::pvr {

// Register addresses (area map).
constexpr uint32_t SPG_HBLANK_INT = 0x005F80C8;  // bits 13-12 mode, 25-16 compare line
constexpr uint32_t SPG_VBLANK_INT = 0x005F80CC;  // bits 9-0 vblank-in line, 25-16 vblank-out line
constexpr uint32_t SPG_CONTROL = 0x005F80D0;     // bit 4 interlace
constexpr uint32_t SPG_HBLANK = 0x005F80D4;
constexpr uint32_t SPG_LOAD = 0x005F80D8;    // bits 9-0 pixels per line - 1, 25-16 lines per scan - 1
constexpr uint32_t SPG_VBLANK = 0x005F80DC;  // bits 9-0 flag set line, 25-16 flag clear line
constexpr uint32_t SPG_WIDTH = 0x005F80E0;
constexpr uint32_t SPG_STATUS = 0x005F810C;

constexpr uint32_t SPG_CONTROL_INTERLACE = 1u << 4;

// Line periods of the reset load register, 13.5 MHz and 27 MHz pixel clocks.
constexpr uint64_t SPG_LINE_PERIOD_13_5MHZ = 12711;
constexpr uint64_t SPG_LINE_PERIOD_27MHZ = 6355;

class Spg : public mem::MmioHandler {
public:
    Spg(sched::Scheduler& scheduler, holly::Intc& intc);

    // The per-frame hook, host code: it runs in the host's floating-point
    // modes, not the guest's. Add to it with chain_vblank_hook, which runs
    // the hook that was there before the new one.
    std::function<void()> vblank_hook;

    uint32_t hblank_int = 0x031D0000;
    uint32_t vblank_int = 0x00150104;
    uint32_t control = 0;
    uint32_t hblank = 0x007E0345;
    uint32_t load = 0x01060359;
    uint32_t vblank = 0x00150104;
    uint32_t width = 0x07F1933F;

    sched::Scheduler& scheduler;
    holly::Intc& intc;
    uint32_t event_id = 0;  // "spg-line"

    bool clock_27mhz = false;  // kept by reset
    uint64_t line_period = SPG_LINE_PERIOD_13_5MHZ;
    uint32_t line = 0;
    bool in_vblank = false;
    uint8_t field = 0;
    uint64_t frame_count = 0;  // scans completed since reset: the guest frame counter

    void reset();
    void set_pixel_clock(bool fast);
    void on_line();

    // Appends hook after the one already installed.
    void chain_vblank_hook(std::function<void()> hook);

    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    // Guest cycles per counted line for these register values.
    static uint64_t compute_line_period(uint32_t load, uint32_t control, bool clock_27mhz);

private:
    void restart_line();
};

}  // namespace zarn::pvr
