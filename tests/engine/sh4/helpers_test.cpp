// The helpers of translated code: accessor paths, SR and FPSCR writes, the
// instruction helpers against qemu-sh4, and MAC.L and FSCA against known rows.
#include "engine/sh4/helpers.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sh4/runtime.h"
#include "flat_memory.h"
#include "guest/helpers/operands.h"
#include "support/shell.h"

namespace zarn::sh4 {
namespace {

using Access = test::FlatMemory::Access;

// ---- Memory accessors

TEST(Accessors, MainRamInlineTestAtTheEnds) {
    test::FlatMemory mem;
    struct Case {
        uint32_t addr;
        int size;
        bool inline_path;
    };
    // The whole access must fit below the end of the 16 MiB: four bytes at 0x0CFFFFFC end exactly
    // there, while at 0x0CFFFFFD the last one falls outside. 0x0D001000 is a RAM mirror and stays
    // inline. 0xEC001000 has the area bits of RAM but lies above 0xE0000000, and 0x08001000 is in
    // another area.
    const Case cases[] = {
        {0x0CFFFFFC, 4, true}, {0x0CFFFFFD, 4, false}, {0x0CFFFFFE, 2, true}, {0x0CFFFFFF, 2, false},
        {0x0CFFFFFF, 1, true}, {0x8C001000, 4, true},  {0xAC001000, 2, true}, {0xCC001000, 1, true},
        {0x6C001000, 4, true}, {0xEC001000, 4, false}, {0x0D001000, 4, true}, {0x08001000, 1, false},
    };
    for (const Case& c : cases) {
        mem.log.clear();
        if (c.size == 1) guest_read8(mem, c.addr);
        if (c.size == 2) guest_read16(mem, c.addr);
        if (c.size == 4) guest_read32(mem, c.addr);
        // FlatMemory logs each call that reaches its interface, so an empty log means that the
        // accessor used fast_ram directly.
        EXPECT_EQ(mem.log.empty(), c.inline_path) << std::hex << c.addr << " size " << c.size;
        mem.log.clear();
        if (c.size == 1) guest_write8(mem, c.addr, 1);
        if (c.size == 2) guest_write16(mem, c.addr, 1);
        if (c.size == 4) guest_write32(mem, c.addr, 1);
        EXPECT_EQ(mem.log.empty(), c.inline_path) << std::hex << c.addr << " size " << c.size;
    }
}

TEST(Accessors, MirrorsReachTheSameByteLittleEndianUnaligned) {
    test::FlatMemory mem;
    // The bytes 44 33 22 11 land at offsets 0x1001 to 0x1004. The halfword at 0x1002 is then 33
    // 22, read as 0x2233.
    guest_write32(mem, 0x8C001001, 0x11223344);
    EXPECT_EQ(guest_read32(mem, 0xAC001001), 0x11223344u);
    EXPECT_EQ(guest_read16(mem, 0x0C001002), 0x2233u);
    EXPECT_EQ(guest_read8(mem, 0x0C001001), 0x44u);
    EXPECT_EQ(mem.ram[0x1001], 0x44u);
    EXPECT_TRUE(mem.log.empty());
}

TEST(Accessors, WithoutFastPointersEverythingIsSlow) {
    test::FlatMemory mem;
    // All three fields are cleared because each one enables a path of its own: RAM reads, RAM
    // writes and store-queue words. The last write below then arrives as a plain write32 and not
    // as sq_write.
    mem.fast_ram = nullptr;
    mem.fast_write = 0;
    mem.store_queue = nullptr;
    guest_read8(mem, 0x0C000000);
    guest_read16(mem, 0x0C000000);
    guest_read32(mem, 0x0C000000);
    guest_write8(mem, 0x0C000000, 1);
    guest_write16(mem, 0x0C000000, 2);
    guest_write32(mem, 0x8C000000, 3);
    guest_write32(mem, 0xE0000024, 4);
    EXPECT_EQ(mem.log, (std::vector<Access>{{'r', 0x0C000000, 1, 0},
                                            {'r', 0x0C000000, 2, 0},
                                            {'r', 0x0C000000, 4, 0},
                                            {'w', 0x0C000000, 1, 1},
                                            {'w', 0x0C000000, 2, 2},
                                            {'w', 0x8C000000, 4, 3},
                                            {'w', 0xE0000024, 4, 4}}));
}

TEST(Accessors, StoreQueuePathIsForWordWritesOnly) {
    test::FlatMemory mem;
    mem.fast_write = 0;  // reads stay inline; RAM writes go out
    guest_write32(mem, 0x8C000000, 0xAABBCCDD);
    guest_write32(mem, 0xE0000024, 0x12345678);
    guest_write32(mem, 0xE3FFFFE4, 0x9ABCDEF0);  // the mirror of 0x24 at the top
    guest_write8(mem, 0xE0000001, 0x55);
    // Both addresses end in offset 0x24 of the 64-byte buffer (0xE4 & 0x3F = 0x24), so the second
    // write replaces the first. Neither appears in the log, which shows that word writes reached
    // sq inline.
    uint32_t word;
    std::memcpy(&word, mem.sq + 0x24, 4);
    EXPECT_EQ(word, 0x9ABCDEF0u);
    EXPECT_EQ(mem.log, (std::vector<Access>{{'w', 0x8C000000, 4, 0xAABBCCDD}, {'w', 0xE0000001, 1, 0x55}}));
    EXPECT_EQ(mem.sq[0x01], 0x55u);     // through write8, as the memory map stores it
    guest_write32(mem, 0xE4000000, 1);  // outside the store-queue area
    EXPECT_EQ(mem.log.back(), (Access{'w', 0xE4000000, 4, 1}));
}

TEST(Accessors, PairsPutTheEvenRegisterAtTheLowerAddress) {
    test::FlatMemory mem;
    // The upper half of the 64-bit value goes to the lower address, although each half is itself
    // stored little-endian. A single 64-bit little-endian store would swap the two registers.
    guest_write_pair(mem, 0x0C000000, 0x1122334455667788);
    EXPECT_EQ(mem.peek32(0x0C000000), 0x11223344u);
    EXPECT_EQ(mem.peek32(0x0C000004), 0x55667788u);
    EXPECT_EQ(guest_read_pair(mem, 0x8C000000), 0x1122334455667788u);
    // Each word decides its own path: the second word runs off the end of RAM.
    mem.log.clear();
    // The first word covers 0x0CFFFFF9 to 0x0CFFFFFC and stays inline. The second starts at
    // 0x0CFFFFFD and needs a byte beyond the end, so it alone is logged.
    guest_read_pair(mem, 0x0CFFFFF9);
    EXPECT_EQ(mem.log, (std::vector<Access>{{'r', 0x0CFFFFFD, 4, 0}}));
}

// ---- SR and FPSCR

TEST(WriteSr, BanksBudgetAndMask) {
    // The two banks get distinct values, so r[3] turning from 3 into 13 can only come from a swap.
    // cycle_limit is set to 1234 again before later writes, so that each zero is known to come
    // from the write just made.
    Context ctx{};
    for (int i = 0; i < 8; ++i) {
        ctx.r[i] = i;
        ctx.r_bank[i] = 10 + i;
    }
    ctx.cycle_limit = 1234;
    write_sr(ctx, SR_RB);  // RB alone: swap, budget untouched
    EXPECT_EQ(ctx.r[3], 13u);
    EXPECT_EQ(ctx.r_bank[3], 3u);
    EXPECT_EQ(ctx.cycle_limit, 1234u);
    // RB keeps its value here, so the registers must not be swapped back: the swap follows a
    // change of the bit, not its being set. The changed IMASK does zero cycle_limit.
    write_sr(ctx, SR_RB | 0x10);  // IMASK alone
    EXPECT_EQ(ctx.r[3], 13u);
    EXPECT_EQ(ctx.cycle_limit, 0u);
    ctx.cycle_limit = 1234;
    write_sr(ctx, SR_RB | 0x10 | SR_BL);
    EXPECT_EQ(ctx.cycle_limit, 0u);
    ctx.cycle_limit = 1234;
    // Bits outside 0x700083F3 are dropped. T is also kept apart in ctx.t, which has to follow the
    // written bit 0.
    write_sr(ctx, 0xFFFFFFFF);
    EXPECT_EQ(ctx.sr, 0x700083F3u);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.cycle_limit, 0u);
    EXPECT_EQ(ctx.r[3], 13u);  // RB was already set
}

TEST(WriteFpscr, SwapsOnFrChangesAndSetsTheHostMode) {
    // fr and xf differ by 100 at each index, so one element tells which bank is in front. A second
    // swap must restore both banks, which the write of 0 and the check of xf[0] confirm.
    Context ctx{};
    for (int i = 0; i < 16; ++i) {
        ctx.fr[i] = static_cast<float>(i);
        ctx.xf[i] = static_cast<float>(100 + i);
    }
    write_fpscr(ctx, FPSCR_FR);
    EXPECT_EQ(ctx.fr[15], 115.0f);
    write_fpscr(ctx, FPSCR_FR | FPSCR_SZ);  // FR unchanged: no swap
    EXPECT_EQ(ctx.fr[15], 115.0f);
    write_fpscr(ctx, 0);
    EXPECT_EQ(ctx.fr[15], 15.0f);
    EXPECT_EQ(ctx.xf[0], 100.0f);

    write_fpscr(ctx, 0xFFC00002);  // RM = 2 counts as toward zero; bits above 21 are dropped
    EXPECT_EQ(ctx.fpscr, 0x00000002u);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    // 0x8040 covers two MXCSR bits, flush-to-zero (0x8000) and denormals-are-zero (0x0040). Both
    // follow FPSCR.DN: one treats tiny results as zero, the other tiny operands.
    EXPECT_EQ(_mm_getcsr() & 0x8040, 0u);
    write_fpscr(ctx, FPSCR_DN);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(_mm_getcsr() & 0x8040, 0x8040u);
    // DN and RM = 1 together, to show that setting one does not lose the other.
    write_fpscr(ctx, 0x00040001);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    // The rounding mode belongs to the host thread and not to ctx, so ending on 0 also leaves
    // rounding to nearest for code that runs later in this process.
    write_fpscr(ctx, 0);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(_mm_getcsr() & 0x8040, 0u);
}

// ---- Instruction helpers: the hardware rows

uint64_t mac(Context& ctx) {
    return (uint64_t{ctx.mach} << 32) | ctx.macl;
}

// With S set the sum is clamped to the signed 48-bit range, -2^47 to 2^47 - 1, and sign-extended
// into MACH. With S clear it is a plain 64-bit addition.
TEST(MacL, SaturatesAt48BitsWithS) {
    struct Case {
        uint32_t sr;
        uint64_t start;
        int32_t a, b;
        uint64_t result;
    };
    // The third row starts from 0x1234800000000000: its low 48 bits are -2^47, adding 0 changes
    // nothing, and the sign then fills bits 48-63. In the seventh row 16 - 21 = -5, which is
    // inside the range and so is not clamped.
    const Case cases[] = {
        {SR_S, 0x00007FFFFFFFFFFF, 1, 1, 0x00007FFFFFFFFFFF},
        {0, 0x00007FFFFFFFFFFF, 1, 1, 0x0000800000000000},
        {SR_S, 0x1234800000000000, 0, 0, 0xFFFF800000000000},  // bits 48-63 are ignored
        {SR_S, 0xFFFF800000000000, -1, 1, 0xFFFF800000000000},
        {SR_S, 0, INT32_MIN, INT32_MIN, 0x00007FFFFFFFFFFF},  // 2^62 clamps
        {SR_S, 0, INT32_MIN, INT32_MAX, 0xFFFF800000000000},
        {SR_S, 0x0000000000000010, -3, 7, 0xFFFFFFFFFFFFFFFB},
        {0, 0xFFFFFFFFFFFFFFFF, 1, 1, 0},  // wraps modulo 2^64
        {0, 0, INT32_MIN, INT32_MIN, 0x4000000000000000},
    };
    for (const Case& c : cases) {
        Context ctx{};
        ctx.sr = c.sr;
        ctx.mach = static_cast<uint32_t>(c.start >> 32);
        ctx.macl = static_cast<uint32_t>(c.start);
        op_mac_l(ctx, c.a, c.b);
        EXPECT_EQ(mac(ctx), c.result) << std::hex << c.start << " + " << c.a << " * " << c.b;
    }
}

TEST(InstructionHelpers, Rows) {
    // T is 1 when at least one byte matches in the same position, here 0x34 in bits 16-23. The
    // second pair has the same digits with the nibbles swapped, so no byte matches.
    EXPECT_EQ(op_cmp_str(0x12345678, 0xAB34CDEF), 1u);
    EXPECT_EQ(op_cmp_str(0x12345678, 0x21436587), 0u);
    // A negative count whose low five bits are 0 shifts everything out: the logical shift leaves
    // 0, the arithmetic one copies of the sign. A positive count uses only its low five bits, so
    // 32 shifts by nothing.
    EXPECT_EQ(op_shld(0x80000000, 0xFFFFFFE0), 0u);
    EXPECT_EQ(op_shad(0x80000000, 0xFFFFFFE0), 0xFFFFFFFFu);
    EXPECT_EQ(op_shad(0x80000000, 0xFFFFFFFF), 0xC0000000u);
    EXPECT_EQ(op_shld(1, 32), 1u);
    Context ctx{};
    struct Negc {
        uint32_t m, t, result, new_t;
    };
    // The result is 0 - m - t, and the new T is the borrow. With m = 0 and t = 1 it is 0xFFFFFFFF
    // and borrows, so T stays 1 for the next word of a longer negation.
    for (const Negc& c : {Negc{0, 0, 0, 0}, Negc{0, 1, 0xFFFFFFFF, 1}, Negc{1, 0, 0xFFFFFFFF, 1}}) {
        ctx.t = c.t;
        EXPECT_EQ(op_negc(ctx, c.m), c.result);
        EXPECT_EQ(ctx.t, c.new_t);
    }
}

TEST(InstructionHelpers, DivideByZeroFollowsTheManual) {
    // With Q = M the divisor is subtracted; subtracting 0 never borrows.
    Context ctx{};
    // One step shifts the dividend left, brings the old T in at the bottom, then subtracts or adds
    // the divisor. The new T is 1 when Q equals M afterwards, as it does here with both 0.
    EXPECT_EQ(op_div1(ctx, 0x00000000, 0), 0u);
    EXPECT_EQ(ctx.t, 1u);
    EXPECT_EQ(ctx.sr & SR_Q, 0u);
    ctx.sr = SR_Q | SR_M;
    ctx.t = 1;
    EXPECT_EQ(op_div1(ctx, 0x80000000, 0), 1u);  // q31 = 1, M = 1: Q = (NOT 1) XOR 0 = 0
    EXPECT_EQ(ctx.sr & SR_Q, 0u);
    EXPECT_EQ(ctx.t, 0u);
    // With Q != M it is added; adding 0 never carries.
    ctx.sr = SR_Q;
    ctx.t = 0;
    // 0x80000001 shifted left with T = 0 gives 2. The bit shifted out keeps Q at 1, and since M is
    // 0 the new T is 0.
    EXPECT_EQ(op_div1(ctx, 0x80000001, 0), 2u);
    EXPECT_EQ(ctx.sr & SR_Q, SR_Q);
    EXPECT_EQ(ctx.t, 0u);
}

// ---- Instruction helpers against qemu-sh4

std::string hex(uint32_t v) {
    // Each word becomes exactly nine characters, including the trailing space. DIV_FIELDS_AT and
    // DIV_FIELDS_LENGTH depend on that width.
    char text[16];
    std::snprintf(text, sizeof text, "%08x ", v);
    return text;
}

// The line the guest program prints for n, m, computed with our helpers.
std::string helper_line(uint32_t n, uint32_t m) {
    // The order of the words is a contract with both the guest program's output and field_name.
    // Adding or moving a word here means changing those too, and DIV_FIELDS_AT if it comes before
    // the division steps.
    Context ctx{};
    std::string line = hex(n) + hex(m) + hex(op_cmp_str(n, m));
    op_div0s(ctx, n, m);
    line += hex(ctx.t);
    for (int start = 0; start < 2; ++start) {
        if (start == 0) {
            op_div0s(ctx, n, m);
        } else {  // DIV0U
            ctx.sr &= ~(SR_Q | SR_M);
            ctx.t = 0;
        }
        // Both sequences start again from n. Within one, each step takes the partial remainder
        // from r and the T, Q and M left in ctx by the step before, so an early error spreads to
        // the later words.
        uint32_t r = n;
        for (int i = 0; i < HELPER_DIV_STEPS; ++i) {
            r = op_div1(ctx, r, m);
            line += hex(r) + hex(ctx.t);
        }
    }
    for (uint32_t t = 0; t < 2; ++t) {
        ctx.t = t;
        line += hex(op_negc(ctx, m));
        line += hex(ctx.t);
    }
    line += hex(op_shad(n, m)) + hex(op_shld(n, m));
    // Clearing S makes op_mac_l add over all 64 bits.
    ctx.sr = 0;
    ctx.mach = HELPER_MAC_START_HIGH;
    ctx.macl = HELPER_MAC_START_LOW;
    op_mac_l(ctx, static_cast<int32_t>(n), static_cast<int32_t>(m));
    line += hex(ctx.mach) + hex(ctx.macl);
    return line;
}

const char* const FIELDS[] = {"n", "m", "cmp/str T", "div0s T"};
// Where the DIV1 results lie in a line ("%08x " per word).
constexpr size_t DIV_FIELDS_AT = 4 * 9, DIV_FIELDS_LENGTH = 4 * HELPER_DIV_STEPS * 9;

// Turns a word's index in the line into a readable name. After the four leading words come two
// runs of 2 * HELPER_DIV_STEPS words, alternating Rn and T: word 4 is the Rn of step 1 after
// div0s, word 5 its T.
std::string field_name(size_t word) {
    if (word < 4) return FIELDS[word];
    word -= 4;
    if (word < 4 * HELPER_DIV_STEPS) {
        const size_t seq = word / (2 * HELPER_DIV_STEPS), step = word % (2 * HELPER_DIV_STEPS);
        return std::string(seq == 0 ? "div0s" : "div0u") + " then div1 step " + std::to_string(step / 2 + 1) +
               (step % 2 ? " T" : " Rn");
    }
    word -= 4 * HELPER_DIV_STEPS;
    const char* const rest[] = {"negc T=0 Rn", "negc T=0 T", "negc T=1 Rn", "negc T=1 T",
                                "shad",        "shld",       "mac.l mach",  "mac.l macl"};
    return word < 8 ? rest[word] : "extra";
}

TEST(InstructionHelpers, MatchQemu) {
    const std::string command = std::string(QEMU_SH4) + " " + HELPERS_GUEST;
    int status = 0;
    const std::string output = test::run(command, &status);
    ASSERT_EQ(status, 0) << command;

    std::istringstream lines(output);
    std::string line;
    size_t count = 0, mismatches = 0;
    // The nesting must follow the order in which the guest prints its lines, n outside and m
    // inside, because the lines are paired by position alone.
    for (uint32_t n : helper_operands) {
        for (uint32_t m : helper_operands) {
            ASSERT_TRUE(std::getline(lines, line)) << "qemu output ends after " << count << " lines";
            ++count;
            std::string ours = helper_line(n, m);
            // Copying qemu's DIV1 words over ours takes them out of the comparison for this
            // divisor, while the other words of the line are still checked.
            if (m == 0) {
                // qemu 7.2 takes the subtraction of a zero divisor in DIV1 as borrowing; the
                // processor's table does not (DivideByZeroFollowsTheManual).
                ours.replace(DIV_FIELDS_AT, DIV_FIELDS_LENGTH, line, DIV_FIELDS_AT, DIV_FIELDS_LENGTH);
            }
            if (ours == line) continue;
            // Only the first five differing lines are spelled out, but the counter goes on, so the
            // check at the end reports the full number.
            if (++mismatches > 5) continue;
            std::istringstream a(ours), b(line);
            std::string wa, wb;
            for (size_t word = 0; a >> wa, b >> wb; ++word) {
                if (wa != wb) {
                    // Only the first differing word is named, since later words of a division
                    // sequence usually differ as a consequence.
                    ADD_FAILURE() << "n=" << hex(n) << "m=" << hex(m) << field_name(word) << ": ours " << wa
                                  << ", qemu " << wb;
                    break;
                }
            }
        }
    }
    EXPECT_EQ(count, HELPER_OPERAND_COUNT * HELPER_OPERAND_COUNT);
    EXPECT_EQ(mismatches, 0u);
}

// ---- FSCA

uint32_t bits(float f) {
    // Comparing bit patterns tells 0.0 from -0.0, which compare equal as floats.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(Fsca, KnownRowsAndQuadrants) {
    const SinCos* table = fsca_table();
    EXPECT_EQ(table, fsca_table());
    // A full turn has 65536 entries, so 8192 is 45 degrees and 16384 is 90. Entries 1 and 32767
    // mirror each other in the half wave yet hold different bits, so the table cannot be had by
    // reflecting its first quarter.
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0, 0x00000000},     {1, 0x38C91000},     {2, 0x39491000},     {3, 0x3996CA00},
        {8192, 0x3F3504F3},  {16382, 0x3F800000}, {16383, 0x3F800000}, {16384, 0x3F800000},
        {16385, 0x3F800000}, {16386, 0x3F800000}, {24576, 0x3F3504F3}, {32766, 0x39490C00},
        {32767, 0x38C90800},
    };
    for (auto [k, b] : rows) EXPECT_EQ(bits(table[k].sin), b) << k;
    // Half a turn on, the entry is the negative of entry 1: the same bits with the sign bit set.
    EXPECT_EQ(bits(table[32768 + 1].sin), 0xB8C91000u);
    auto expect = [&](uint32_t fpul, uint32_t sin_bits, uint32_t cos_bits) {
        const SinCos& e = table[fpul & 0xFFFF];
        EXPECT_EQ(bits(e.sin), sin_bits) << std::hex << fpul;
        EXPECT_EQ(bits(e.cos), cos_bits) << std::hex << fpul;
    };
    expect(0x0000, 0x00000000, 0x3F800000);   // 0.0, 1.0
    expect(0x4000, 0x3F800000, 0x80000000);   // 1.0, -0.0
    expect(0x8000, 0x80000000, 0xBF800000);   // -0.0, -1.0
    expect(0xC000, 0xBF800000, 0x00000000);   // -1.0, 0.0
    expect(0x10000, 0x00000000, 0x3F800000);  // cut to 16 bits
    // The cosine is the sine a quarter wave on.
    for (uint32_t i = 0; i < 65536; i += 97)
        EXPECT_EQ(bits(table[i].cos), bits(table[(i + 16384) & 0xFFFF].sin));
}

TEST(Fsca, OtherEntriesAreTheCorrectlyRoundedSine) {
    const SinCos* table = fsca_table();
    int checked = 0;
    for (uint32_t k = 4; k < 32766; k += 61) {
        // These indices have fixed values in KnownRowsAndQuadrants and are not held to the rounded
        // sine here; the loop bounds leave out 1 to 3, 32766 and 32767 for the same reason.
        if (k == 8192 || k == 24576 || (k >= 16382 && k <= 16386)) continue;
        // k / 32768 is the fraction of half a turn. The sine is taken in long double and narrowed
        // to float at the end, a conversion that uses the current host rounding mode.
        const long double exact = std::sin(3.14159265358979323846264338327950288L * k / 32768);
        EXPECT_EQ(table[k].sin, static_cast<float>(exact)) << k;
        ++checked;
    }
    // Guards against a loop that skips nearly everything: the stride of 61 gives 538 indices, and
    // none of them is an excluded one.
    EXPECT_GT(checked, 500);
}

// The guest usually runs with FPSCR.RM = 1, so the first FSCA may come from a
// thread that rounds toward zero: the table must come out the same. (Each test
// runs in its own process under ctest, so this one builds the table.)
TEST(Fsca, TableDoesNotDependOnTheRoundingModeOfTheFirstCaller) {
    // This has to come before the first fsca_table call in the process. Once the table exists, the
    // mode no longer has a part in its contents.
    set_host_fp_mode(1);
    const SinCos* table = fsca_table();
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);  // the caller's mode is left as it was
    // The expected values below are narrowed to float in the current mode, so rounding must be
    // back to nearest before they are computed; otherwise they would be truncated.
    set_host_fp_mode(0);
    int differ = 0;
    // Each index up to 8191 is compared, without a stride, because a wrong rounding mode would
    // show only in those entries where truncating and rounding to nearest differ.
    for (uint32_t k = 4; k < 8192; ++k) {
        const long double exact = std::sin(3.14159265358979323846264338327950288L * k / 32768);
        differ += bits(table[k].sin) != bits(static_cast<float>(exact));
    }
    EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace zarn::sh4
