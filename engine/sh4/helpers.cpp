/*
 * Carries out the SH-4 operations that need more than a line or two of host code: writes to SR and
 * FPSCR, multiply-accumulate, division steps, dynamic shifts and the FSCA sine table. They work on
 * the Context they are given, where the T bit is used from ctx.t while Q, M and S are read from
 * ctx.sr. A division runs op_div0s once and then op_div1 per quotient bit, with Q, M and T
 * carrying its state between calls.
 */
#include "engine/sh4/helpers.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "engine/sh4/runtime.h"

namespace zarn::sh4 {

uint16_t guest_read16_slow(Memory& mem, uint32_t addr) {
    return mem.read16(addr);
}
uint32_t guest_read32_slow(Memory& mem, uint32_t addr) {
    return mem.read32(addr);
}
void guest_write16_slow(Memory& mem, uint32_t addr, uint16_t value) {
    mem.write16(addr, value);
}
void guest_write32_slow(Memory& mem, uint32_t addr, uint32_t value) {
    mem.write32(addr, value);
}

void write_sr(Context& ctx, uint32_t value) {
    const uint32_t changed = ctx.sr ^ value;
    // r[0..7] hold the active bank, so they are swapped only when RB flips; swapping on an equal
    // value would select the wrong bank.
    if (changed & SR_RB) {
        for (int i = 0; i < 8; ++i) std::swap(ctx.r[i], ctx.r_bank[i]);
    }
    // The change may unmask a waiting interrupt. A limit of 0 makes the cycle budget count as
    // spent, so that on_budget gets to look.
    if (changed & (SR_BL | SR_IMASK)) ctx.cycle_limit = 0;
    ctx.sr = value & SR_MASK;
    ctx.t = value & SR_T;
}

void write_fpscr(Context& ctx, uint32_t value) {
    if ((ctx.fpscr ^ value) & FPSCR_FR) {
        for (int i = 0; i < 16; ++i) std::swap(ctx.fr[i], ctx.xf[i]);
    }
    ctx.fpscr = value & FPSCR_MASK;
    // The host does the guest's float arithmetic, so its mode has to follow each write.
    set_host_fp_mode(fpscr_host_mode(value));
}

void op_mac_l(Context& ctx, int32_t a, int32_t b) {
    const int64_t product = static_cast<int64_t>(a) * b;
    uint64_t acc = (static_cast<uint64_t>(ctx.mach) << 32) | ctx.macl;
    if (ctx.sr & SR_S) {
        // Saturating: a signed 48-bit accumulator.
        constexpr int64_t MAX = (int64_t{1} << 47) - 1;
        constexpr int64_t MIN = -(int64_t{1} << 47);
        // Drops the top 16 bits of MACH and extends the sign from bit 47: MACH 0x00008000 with
        // MACL 0 is read as -2^47.
        const int64_t acc48 = static_cast<int64_t>(acc << 16) >> 16;
        int64_t sum = acc48 + product;  // both well inside 64 bits
        if (sum > MAX) sum = MAX;
        if (sum < MIN) sum = MIN;
        acc = static_cast<uint64_t>(sum);
    } else {
        // Added as unsigned, so overflow wraps at 64 bits.
        acc += static_cast<uint64_t>(product);
    }
    ctx.mach = static_cast<uint32_t>(acc >> 32);
    ctx.macl = static_cast<uint32_t>(acc);
}

uint32_t op_cmp_str(uint32_t a, uint32_t b) {
    // Equal bytes become zero in x: 0x11223344 and 0xAA22BBCC match in the second byte.
    const uint32_t x = a ^ b;
    return (x & 0xFF000000) == 0 || (x & 0x00FF0000) == 0 || (x & 0x0000FF00) == 0 || (x & 0x000000FF) == 0;
}

void op_div0s(Context& ctx, uint32_t n, uint32_t m) {
    const uint32_t q = n >> 31;
    const uint32_t mbit = m >> 31;
    ctx.sr = (ctx.sr & ~(SR_Q | SR_M)) | (q ? SR_Q : 0) | (mbit ? SR_M : 0);
    // T is 1 when the signs differ, that is, when the quotient will be negative.
    ctx.t = q ^ mbit;
}

uint32_t op_div1(Context& ctx, uint32_t n, uint32_t m) {
    const uint32_t old_q = (ctx.sr & SR_Q) ? 1 : 0;
    const uint32_t mbit = (ctx.sr & SR_M) ? 1 : 0;
    const uint32_t q31 = n >> 31;
    // T enters as the next dividend bit and leaves as the quotient bit. With Q = M = 0, T = 1, n =
    // 2 and m = 3, x is 5, the result 2 and T 1. With n = 0 instead, x is 1, the subtraction
    // borrows, Q becomes 1 and T 0, and the next step adds m back.
    const uint32_t x = (n << 1) | (ctx.t & 1);
    uint32_t result;
    uint32_t carry;
    if (old_q == mbit) {
        result = x - m;
        carry = x < m;
    } else {
        result = x + m;
        carry = result < x;
    }
    const uint32_t q = (mbit ? (q31 ^ 1) : q31) ^ carry;
    ctx.sr = (ctx.sr & ~SR_Q) | (q ? SR_Q : 0);
    ctx.t = q == mbit;
    return result;
}

uint32_t op_negc(Context& ctx, uint32_t m) {
    const uint32_t negated = 0 - m;
    const uint32_t result = negated - (ctx.t & 1);
    // T is the borrow of 0 - m - T. For m = 0 it arises only when T was 1, where the result is
    // 0xFFFFFFFF.
    ctx.t = (m != 0 || negated < result) ? 1 : 0;
    return result;
}

uint32_t op_shld(uint32_t n, uint32_t m) {
    const uint32_t s = m & 31;
    if (!(m & 0x80000000)) return n << s;
    // A negative m shifts right by 32 - s: -4 has s = 28 and shifts by 4. With s = 0 the distance
    // is 32, which C++ does not define for a 32-bit value.
    if (s == 0) return 0;
    return n >> (32 - s);
}

uint32_t op_shad(uint32_t n, uint32_t m) {
    const uint32_t s = m & 31;
    if (!(m & 0x80000000)) return n << s;
    if (s == 0) return (n & 0x80000000) ? 0xFFFFFFFF : 0;
    return static_cast<uint32_t>(static_cast<int32_t>(n) >> (32 - s));
}

namespace {

uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float float_of(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Values of the processor's own FSCA that differ from the correctly rounded
// sine; the rest of its half wave could not be measured here.
struct HalfWaveRow {
    uint32_t index;
    uint32_t bits;
};
constexpr HalfWaveRow MEASURED_ROWS[] = {
    {0, 0x00000000},     {1, 0x38C91000},     {2, 0x39491000},     {3, 0x3996CA00},     {8192, 0x3F3504F3},
    {16382, 0x3F800000}, {16383, 0x3F800000}, {16384, 0x3F800000}, {16385, 0x3F800000}, {16386, 0x3F800000},
    {24576, 0x3F3504F3}, {32766, 0x39490C00}, {32767, 0x38C90800},
};

constexpr uint32_t HALF_WAVE = 32768;
constexpr uint32_t FULL_WAVE = 65536;

struct FscaTable {
    SinCos entries[FULL_WAVE];

    FscaTable() {
        // The values must not depend on the rounding mode of the thread that
        // asks first (the guest's FPSCR.RM, usually round to zero).
        std::fenv_t env;
        std::fegetenv(&env);
        std::fesetround(FE_TONEAREST);
        static float half[HALF_WAVE];
        const long double step = 3.14159265358979323846264338327950288L / HALF_WAVE;
        for (uint32_t k = 0; k < HALF_WAVE; ++k) half[k] = static_cast<float>(std::sin(step * k));
        // Has to follow the computed values, which it overrides, and precede the loop that spreads
        // them over the full wave.
        for (const HalfWaveRow& row : MEASURED_ROWS) half[row.index] = float_of(row.bits);
        for (uint32_t i = 0; i < FULL_WAVE; ++i) {
            // The second half wave is the first with the sign bit flipped, so entry 32768 is -0.0.
            entries[i].sin = i < HALF_WAVE ? half[i] : float_of(bits_of(half[i - HALF_WAVE]) ^ 0x80000000);
        }
        // Cosine is the sine a quarter turn later, wrapped at the end: entry 49152 takes the sine
        // of entry 0. The sines must all be filled in first.
        for (uint32_t i = 0; i < FULL_WAVE; ++i) entries[i].cos = entries[(i + 16384) & 0xFFFF].sin;
        std::fesetenv(&env);
    }
};

}  // namespace

const SinCos* fsca_table() {
    // Built at the first call, once even with several threads, and never freed, so the pointer
    // stays valid.
    static const FscaTable* table = new FscaTable;
    return table->entries;
}

}  // namespace zarn::sh4
