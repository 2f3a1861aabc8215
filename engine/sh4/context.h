// The guest processor state. Translated code addresses these fields directly,
// so their order and widths are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::sh4 {

struct Context {
    uint32_t r[16];      // R0-R15 of the current bank
    uint32_t r_bank[8];  // R0-R7 of the other bank
    uint32_t pc;         // valid as of translated code's last call out
    uint32_t pr;
    uint32_t gbr;
    uint32_t vbr;
    uint32_t sr;  // masked with SR_MASK; its T bit lives in t
    uint32_t ssr;
    uint32_t spc;
    uint32_t sgr;
    uint32_t dbr;
    uint32_t mach;
    uint32_t macl;
    uint32_t fpul;         // raw bits
    uint32_t fpscr;        // masked with FPSCR_MASK
    uint32_t t;            // 0 or 1
    float fr[16];          // current FPU bank
    float xf[16];          // other FPU bank
    uint64_t cycles;       // guest time in SH-4 cycles
    uint64_t cycle_limit;  // compared unsigned with cycles; 0 forces a check, all ones disables them
};

// The SR bits that exist, MD (bit 30) down to T (bit 0).
constexpr uint32_t SR_MASK = 0x700083f3;
constexpr uint32_t SR_T = 1u << 0;
constexpr uint32_t SR_S = 1u << 1;
constexpr uint32_t SR_IMASK = 0xf0;
constexpr uint32_t SR_Q = 1u << 8;
constexpr uint32_t SR_M = 1u << 9;
constexpr uint32_t SR_FD = 1u << 15;
constexpr uint32_t SR_BL = 1u << 28;
constexpr uint32_t SR_RB = 1u << 29;
constexpr uint32_t SR_MD = 1u << 30;

constexpr uint32_t FPSCR_MASK = 0x3fffff;
constexpr uint32_t FPSCR_RM = 0x3;
constexpr uint32_t FPSCR_DN = 1u << 18;
constexpr uint32_t FPSCR_PR = 1u << 19;
constexpr uint32_t FPSCR_SZ = 1u << 20;
constexpr uint32_t FPSCR_FR = 1u << 21;
// After a reset: round toward zero, denormals flushed.
constexpr uint32_t FPSCR_RESET = FPSCR_DN | 1u;

static_assert(offsetof(Context, r) == 0);
static_assert(offsetof(Context, r_bank) == 64);
static_assert(offsetof(Context, pc) == 96);
static_assert(offsetof(Context, pr) == 100);
static_assert(offsetof(Context, gbr) == 104);
static_assert(offsetof(Context, vbr) == 108);
static_assert(offsetof(Context, sr) == 112);
static_assert(offsetof(Context, ssr) == 116);
static_assert(offsetof(Context, spc) == 120);
static_assert(offsetof(Context, sgr) == 124);
static_assert(offsetof(Context, dbr) == 128);
static_assert(offsetof(Context, mach) == 132);
static_assert(offsetof(Context, macl) == 136);
static_assert(offsetof(Context, fpul) == 140);
static_assert(offsetof(Context, fpscr) == 144);
static_assert(offsetof(Context, t) == 148);
static_assert(offsetof(Context, fr) == 152);
static_assert(offsetof(Context, xf) == 216);
static_assert(offsetof(Context, cycles) == 280);
static_assert(offsetof(Context, cycle_limit) == 288);
static_assert(sizeof(Context) == 296);

}  // namespace zarn::sh4
