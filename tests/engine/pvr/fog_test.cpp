/*
 * Checks the two halves of fog: read_fog_params, which decodes register words into FogParams, and
 * FogParams::lookup, which turns a depth into a fog amount. The first test goes through a register
 * array, while the second fills the tables directly, so a decoding error cannot hide or cause a
 * lookup error.
 */
#include "engine/pvr/fog.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/pvr/core.h"
#include "param_words.h"

namespace zarn::pvr {
namespace {

TEST(Fog, ParametersComeFromTheFogRegistersAndTable) {
    FogParams defaults;
    // Without registers the parameters must still be usable: density 1 and clamp limits that
    // change nothing.
    read_fog_params(nullptr, defaults);
    EXPECT_EQ(defaults.density, 1.0f);
    EXPECT_FALSE(defaults.clamp_active);
    EXPECT_EQ(defaults.clamp_min, 0u);
    EXPECT_EQ(defaults.clamp_max, 0xFFFFFFFFu);
    EXPECT_EQ(defaults.table_colour, 0u);

    // Registers are addressed by byte offset, so each one is shifted right by 2 to index these
    // words.
    uint32_t regs[2048] = {};
    regs[PVR_FOG_COL_RAM >> 2] = 0xAA112233;
    regs[PVR_FOG_COL_VERT >> 2] = 0x00445566;
    // Entry i holds i + 1 in its high byte and 255 - i in its low one; the upper half is filled
    // with ones to show that it is ignored.
    for (uint32_t i = 0; i < 128; ++i) regs[(PVR_FOG_TABLE >> 2) + i] = 0xFFFF0000 | (i + 1) << 8 | (255 - i);
    struct Case {
        uint32_t density;
        float value;
    };
    // Mantissa in bits 8-15 over 128, times 2 to the signed exponent in bits 0-7.
    for (const Case& c : {Case{0x8000, 1.0f}, Case{0xFF07, 255.0f}, Case{0x80FF, 0.5f}, Case{0x4002, 2.0f},
                          Case{0x0180, 0x1p-135f}, Case{0xFF7F, 255.0f / 128.0f * 0x1p127f}}) {
        SCOPED_TRACE(c.density);
        regs[PVR_FOG_DENSITY >> 2] = c.density;
        FogParams fog;
        read_fog_params(regs, fog);
        EXPECT_EQ(fog.density, c.value);
        // Red and blue change places and alpha becomes 0xFF: 0xAA112233 turns into 0xFF332211.
        EXPECT_EQ(fog.table_colour, 0xFF332211u);
        EXPECT_EQ(fog.vertex_colour, 0xFF665544u);
        EXPECT_EQ(fog.table_hi[0], 1);
        EXPECT_EQ(fog.table_lo[0], 255);
        EXPECT_EQ(fog.table_hi[127], 128);
        EXPECT_EQ(fog.table_lo[127], 128);
    }

    struct Clamp {
        uint32_t min, max;
        bool active;
    };
    // Clamping is inactive only when the minimum is 0 and the maximum all ones; moving either
    // limit by one turns it on.
    for (const Clamp& c :
         {Clamp{0, 0xFFFFFFFF, false}, Clamp{1, 0xFFFFFFFF, true}, Clamp{0, 0xFFFFFFFE, true}}) {
        regs[PVR_FOG_CLAMP_MIN >> 2] = c.min;
        regs[PVR_FOG_CLAMP_MAX >> 2] = c.max;
        FogParams fog;
        read_fog_params(regs, fog);
        EXPECT_EQ(fog.clamp_active, c.active);
        EXPECT_EQ(fog.clamp_min, c.min);
        EXPECT_EQ(fog.clamp_max, c.max);
    }
}

TEST(Fog, LookupIndexesByExponentAndMantissaAndBlendsWithinAnEntry) {
    FogParams fog;
    for (int i = 0; i < 128; ++i) {
        fog.table_hi[i] = static_cast<uint8_t>(2 * i);
        // With high byte 2i and low byte 2i + 1, the blended result is (2i + fraction) / 255, so
        // the result reveals both the entry and the position within it.
        fog.table_lo[i] = static_cast<uint8_t>(2 * i + 1);
    }
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float INF = std::numeric_limits<float>::infinity();
    struct Case {
        float z, density;
        int entry;
        float fraction;
    };
    // The entry is 16 times the exponent plus the top four mantissa bits: 3.0 is 1.5 * 2^1, giving
    // 16 + 8 = 24. The bits below those are the fraction: 1.53125 gives 0.53125 * 16 = 8.5, so
    // entry 8, halfway. The product of depth and density is held between 1 and just under 256, and
    // NaN counts as 1.
    const Case cases[] = {
        {1.0f, 1.0f, 0, 0.0f},             // the first entry, its start
        {1.5f, 1.0f, 8, 0.0f},             // exponent 0, mantissa 1000
        {1.53125f, 1.0f, 8, 0.5f},         // halfway through that step
        {3.0f, 1.0f, 24, 0.0f},            // exponent 1
        {0.75f, 4.0f, 24, 0.0f},           // the density scales the depth
        {128.0f, 1.0f, 112, 0.0f},         // exponent 7
        {255.0f, 1.0f, 127, 0.875f},       // the last step
        {300.0f, 1.0f, 127, 0.99998665f},  // above 255.9999: the last entry
        {0.5f, 1.0f, 0, 0.0f},             // below 1: the first
        {-3.0f, 1.0f, 0, 0.0f},
        // Guest depths that are no numbers at all.
        {NaN, 1.0f, 0, 0.0f},
        {INF, 1.0f, 127, 0.99998665f},
        {-INF, 1.0f, 0, 0.0f},
        {1e30f, 1.0f, 127, 0.99998665f},
        {-1e30f, 1.0f, 0, 0.0f},
        {INF, 0.0f, 0, 0.0f},  // 0 x infinity
        {1.0f, INF, 127, 0.99998665f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.z << " x " << c.density);
        fog.density = c.density;
        const float want = (2.0f * c.entry + c.fraction) / 255.0f;
        EXPECT_NEAR(fog.lookup(c.z), want, 1e-6f);
    }
}

}  // namespace
}  // namespace zarn::pvr
