// Floating-point cases that the reference cannot check: FTRC of NaN and
// infinities, compares with NaN, 64-bit FMOV with memory (FR n at the lower
// address), FIPR and FTRV in double-precision accumulation, FSCA, FSRRA, and
// the conversions whatever FPSCR.PR is.
#include <cmath>
#include <limits>

#include "engine/sh4/interpreter_fixture.h"

namespace zarn::sh4::interp_test {
namespace {

using Fpu = Interp;

float f(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

TEST_F(Fpu, FtrcSaturatesAndMapsNanToTheMostNegative) {
    const struct {
        float in;
        uint32_t want;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0x80000000},
        {std::numeric_limits<float>::infinity(), 0x7FFFFFFF},
        {-std::numeric_limits<float>::infinity(), 0x80000000},
        {2147483648.0f, 0x7FFFFFFF},
        {-2147483648.0f, 0x80000000},
        {-2.75f, 0xFFFFFFFE},
        {2.75f, 2},
    };
    for (const auto& c : cases) {
        ctx.pc = CODE;
        ctx.fr[1] = c.in;
        run_words({0xF13D});  // ftrc fr1,fpul
        EXPECT_EQ(ctx.fpul, c.want) << c.in;
    }
    // Double precision: DR2 = NaN, then 2^31 - 0.5.
    ctx.pc = CODE;
    write_fpscr(ctx, FPSCR_PR);
    const uint64_t nan = std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN());
    ctx.fr[2] = f(static_cast<uint32_t>(nan >> 32));
    ctx.fr[3] = f(static_cast<uint32_t>(nan));
    run_words({0xF23D});
    EXPECT_EQ(ctx.fpul, 0x80000000u);
    ctx.pc = CODE;
    const uint64_t big = std::bit_cast<uint64_t>(2147483647.5);
    ctx.fr[2] = f(static_cast<uint32_t>(big >> 32));
    ctx.fr[3] = f(static_cast<uint32_t>(big));
    run_words({0xF23D});
    EXPECT_EQ(ctx.fpul, 0x7FFFFFFFu);
}

TEST_F(Fpu, ComparesWithNanClearT) {
    ctx.fr[1] = ctx.fr[2] = std::numeric_limits<float>::quiet_NaN();
    ctx.t = 1;
    run_words({0xF214});  // fcmp/eq fr1,fr2
    EXPECT_EQ(ctx.t, 0u);
    ctx.pc = CODE;
    ctx.t = 1;
    ctx.fr[1] = 1.0f;
    run_words({0xF215});  // fcmp/gt fr1,fr2
    EXPECT_EQ(ctx.t, 0u);
}

TEST_F(Fpu, PairMovesWithSizeSet) {
    write_fpscr(ctx, FPSCR_SZ);
    ctx.fr[2] = 2.0f;
    ctx.fr[3] = 3.0f;
    run_words({0xF52C});  // fmov dr2,xd4
    EXPECT_EQ(ctx.xf[4], 2.0f);
    EXPECT_EQ(ctx.xf[5], 3.0f);
    EXPECT_EQ(ctx.fr[4], 0.0f);
}

TEST_F(Fpu, PairTransfersPutTheEvenRegisterAtTheLowerAddress) {
    write_fpscr(ctx, FPSCR_SZ);
    for (int i = 0; i < 16; ++i) {
        ctx.fr[i] = static_cast<float>(i);
        ctx.xf[i] = static_cast<float>(100 + i);
    }
    ctx.r[1] = 0x8C030000;
    ctx.r[2] = 0x8C030040;
    ctx.r[0] = 0x10;
    // fmov dr2,@r1 ; fmov xd2,@(r0,r1)... as: fmov xd2,@-r2 ; fmov @r1+,dr4 ; fmov @r1,xd4 ;
    // fmov dr8,@(r0,r2) ; fmov @(r0,r2),dr10
    run_words({0xF12A, 0xF23B, 0xF419, 0xF518, 0xF287, 0xFA26});
    EXPECT_EQ(mem->peek32(0x8C030000), std::bit_cast<uint32_t>(2.0f));
    EXPECT_EQ(mem->peek32(0x8C030004), std::bit_cast<uint32_t>(3.0f));
    EXPECT_EQ(ctx.r[2], 0x8C030038u);
    EXPECT_EQ(mem->peek32(0x8C030038), std::bit_cast<uint32_t>(102.0f));
    EXPECT_EQ(mem->peek32(0x8C03003C), std::bit_cast<uint32_t>(103.0f));
    EXPECT_EQ(ctx.fr[4], 2.0f);
    EXPECT_EQ(ctx.fr[5], 3.0f);
    EXPECT_EQ(ctx.r[1], 0x8C030008u);
    EXPECT_EQ(ctx.xf[4], 0.0f);  // the words after the stored pair are still 0
    EXPECT_EQ(mem->peek32(0x8C030048), std::bit_cast<uint32_t>(8.0f));
    EXPECT_EQ(mem->peek32(0x8C03004C), std::bit_cast<uint32_t>(9.0f));
    EXPECT_EQ(ctx.fr[10], 8.0f);
    EXPECT_EQ(ctx.fr[11], 9.0f);
}

TEST_F(Fpu, InnerProductAndTransformAccumulateInDoubleAndRoundOnce) {
    // ((1 * 1 + 2^-30 * 1) + -1 * 1) + 0: single-precision sums would give 0.
    const float tiny = std::ldexp(1.0f, -30);
    const float v[4] = {1.0f, tiny, -1.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        ctx.fr[i] = v[i];
        ctx.fr[4 + i] = 1.0f;
    }
    run_words({0xF4ED});  // fipr fv0,fv4
    EXPECT_EQ(ctx.fr[7], tiny);
    EXPECT_EQ(ctx.fr[4], 1.0f);
    // FTRV: element i sums XF[4 j + i] * FV[j]; column 0 of the matrix is v.
    ctx.pc = CODE;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) ctx.xf[4 * j + i] = i == 0 ? v[j] : static_cast<float>(i * 10 + j);
        ctx.fr[4 + j] = 1.0f;
    }
    ctx.fr[6] = 1.0f;
    run_words({0xF5FD});  // ftrv xmtrx,fv4
    EXPECT_EQ(ctx.fr[4], tiny);
    EXPECT_EQ(ctx.fr[5], 10.0f + 11 + 12 + 13);
    EXPECT_EQ(ctx.fr[7], 30.0f + 31 + 32 + 33);
}

TEST_F(Fpu, FscaUsesTheLowSixteenBitsOfFpul) {
    const struct {
        uint32_t fpul;
        float sin, cos;
    } cases[] = {{0, 0.0f, 1.0f}, {0x4000, 1.0f, -0.0f}, {0x8000, -0.0f, -1.0f}, {0x1C000, -1.0f, 0.0f}};
    for (const auto& c : cases) {
        ctx.pc = CODE;
        ctx.fpul = c.fpul;
        run_words({0xF2FD});  // fsca fpul,dr2
        EXPECT_EQ(std::bit_cast<uint32_t>(ctx.fr[2]), std::bit_cast<uint32_t>(c.sin)) << c.fpul;
        EXPECT_EQ(std::bit_cast<uint32_t>(ctx.fr[3]), std::bit_cast<uint32_t>(c.cos)) << c.fpul;
    }
}

TEST_F(Fpu, FsrraAndFmacAndConversionsIgnorePrecisionMode) {
    ctx.fr[1] = 4.0f;
    ctx.fr[0] = 3.0f;
    ctx.fr[3] = 5.0f;
    ctx.fr[4] = 1.0f;
    ctx.fpul = std::bit_cast<uint32_t>(1.5f);
    // fsrra fr1 ; fmac fr0,fr3,fr4 ; fcnvsd fpul,dr6 ; fcnvds dr6,fpul (PR clear)
    run_words({0xF17D, 0xF43E, 0xF6AD, 0xF6BD});
    EXPECT_EQ(ctx.fr[1], 0.5f);
    EXPECT_EQ(ctx.fr[4], 16.0f);
    EXPECT_EQ((static_cast<uint64_t>(std::bit_cast<uint32_t>(ctx.fr[6])) << 32) |
                  std::bit_cast<uint32_t>(ctx.fr[7]),
              std::bit_cast<uint64_t>(1.5));
    EXPECT_EQ(ctx.fpul, std::bit_cast<uint32_t>(1.5f));
    // FMAC is single precision and fused with PR set too: (1 + 2^-12)^2 - 1 keeps
    // the 2^-24 that a rounded product would lose.
    ctx.pc = CODE;
    write_fpscr(ctx, FPSCR_PR);
    ctx.fr[0] = 1.0f + std::ldexp(1.0f, -12);
    ctx.fr[3] = 1.0f + std::ldexp(1.0f, -12);
    ctx.fr[4] = -1.0f;
    run_words({0xF43E});
    EXPECT_EQ(ctx.fr[4], std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
}

TEST_F(Fpu, SizeAndBankSwitchesTouchOnlyTheirBits) {
    ctx.fr[0] = 1.0f;
    ctx.xf[0] = 2.0f;
    run_words({0xF3FD, 0xFBFD});  // fschg ; frchg
    EXPECT_EQ(ctx.fpscr, FPSCR_SZ | FPSCR_FR);
    EXPECT_EQ(ctx.fr[0], 2.0f);
    EXPECT_EQ(ctx.xf[0], 1.0f);
}

}  // namespace
}  // namespace zarn::sh4::interp_test
