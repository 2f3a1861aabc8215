// The SH-4's three-channel timer unit. Nothing ticks: a running channel's
// count is computed from an anchor and the scheduler's current time, with one
// event per channel set for its next underflow. Input capture, external
// clocks and clock output are left out.
#pragma once

#include <cstdint>

#include "engine/mem/mmio.h"
#include "engine/sched/scheduler.h"
#include "engine/sh4/intc.h"

namespace zarn::sh4 {

constexpr uint32_t TMU_TOCR = 0xFFD80000;
constexpr uint32_t TMU_TSTR = 0xFFD80004;
constexpr uint32_t TMU_TCOR0 = 0xFFD80008;  // channel n: + 12 n
constexpr uint32_t TMU_TCNT0 = 0xFFD8000C;
constexpr uint32_t TMU_TCR0 = 0xFFD80010;
constexpr uint32_t TMU_END = 0xFFD80030;

constexpr uint16_t TCR_UNF = 0x100;  // underflow flag: set by the hardware, write-zero-to-clear
constexpr uint16_t TCR_UNIE = 0x20;  // underflow interrupt enable
constexpr uint16_t TCR_TPSC = 0x7;   // prescaler
constexpr uint32_t TCR_WRITE_MASK = 0xFF;
constexpr uint32_t TCR2_WRITE_MASK = 0x2FF;  // channel 2 also has ICPE bit 9
constexpr uint32_t TMU_NO_PRESCALER = 0xFFFF;
// An event is never armed more than one guest second ahead.
constexpr uint64_t TMU_MAX_DELAY = sched::GUEST_CYCLES_PER_SECOND;

class Tmu : public mem::MmioHandler {
public:
    Tmu(sched::Scheduler& scheduler, Intc& intc);

    void reset();
    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;

    sched::Scheduler& scheduler;
    Intc& intc;
    uint32_t event[3] = {};
    uint32_t tcor[3] = {};
    uint32_t selected_prescaler[3] = {};  // the TPSC that shift was last derived from
    uint16_t tcr[3] = {};
    uint8_t tstr = 0;
    uint8_t tocr = 0;
    uint32_t shift[3] = {};  // log2 of guest cycles per count
    bool running[3] = {};
    // Running: the count plus (now >> shift). Stopped: the count itself.
    int64_t base[3] = {};

private:
    int64_t count(unsigned n) const;
    void set_count(unsigned n, int64_t c);
    void arm(unsigned n);
    void update_channel(unsigned n);
    void underflow(unsigned n, int64_t c);
    void on_event(unsigned n);
    uint32_t read_count(unsigned n);
};

}  // namespace zarn::sh4
