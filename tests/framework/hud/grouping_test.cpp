// The binned grouping of HUD pieces against the plain one that compares
// every pair, on seeded random lists: rows of pieces spaced about the join
// limits, scattered pieces, tall and wide ones, far and non-finite
// coordinates, and several overrides.
#include "framework/hud/grouping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

using kelvara::hud::Outline;

struct Pieces {
    std::vector<Outline> outlines;
    std::vector<int32_t> overrides;
};

Pieces random_pieces(std::mt19937& random, size_t n) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto pick = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
    Pieces p;
    while (p.outlines.size() < n) {
        const float kind = unit(random);
        const int32_t override_index = static_cast<int32_t>(random() % 4) - 1;
        if (kind < 0.6f) {
            // A row of pieces, gaps about the limits of both rules.
            const float h = std::floor(pick(0, 40)), y = std::floor(pick(-20, 500));
            float x = std::floor(pick(-20, 640));
            const float gaps[] = {0, 2.9f, 3.0f, 3.1f, 1.5f * h, 1.5f * h + 0.25f, -5, pick(0, 80)};
            for (int k = static_cast<int>(pick(1, 12)); k > 0 && p.outlines.size() < n; --k) {
                const float w = std::floor(pick(1, 48));
                const float dy = random() % 3 == 0 ? std::floor(pick(-6, 6)) : 0;
                const float dh = random() % 3 == 0 ? std::floor(pick(-6, 6)) : 0;
                p.outlines.push_back({x, x + w, y + dy, y + dy + std::max(0.0f, h + dh)});
                p.overrides.push_back(random() % 5 == 0 ? static_cast<int32_t>(random() % 3)
                                                        : override_index);
                x += w + gaps[random() % std::size(gaps)];
            }
        } else if (kind < 0.9f) {
            const float x = pick(-50, 700), y = pick(-50, 530);
            p.outlines.push_back({x, x + pick(0, 60), y, y + pick(0, 60)});
            p.overrides.push_back(override_index);
        } else if (kind < 0.95f) {
            // Tall or wide.
            const float x = pick(0, 640), y = pick(0, 480);
            p.outlines.push_back(random() % 2 ? Outline{x, x + 30, y - 400, y + 400}
                                              : Outline{x - 600, x, y, y + 20});
            p.overrides.push_back(override_index);
        } else {
            const float odd[] = {
                std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1e30f, -1e30f, 3e38f};
            Outline o{pick(0, 640), 0, pick(0, 480), 0};
            o.x1 = o.x0 + 10;
            o.y1 = o.y0 + 10;
            float* field[] = {&o.x0, &o.x1, &o.y0, &o.y1};
            *field[random() % 4] = odd[random() % std::size(odd)];
            p.outlines.push_back(o);
            p.overrides.push_back(override_index);
        }
    }
    return p;
}

TEST(HudGrouping, BinnedGroupsAreThoseOfEveryPair) {
    std::mt19937 random(2024);
    size_t joined = 0, lists = 0;
    for (const size_t n : {1u, 2u, 63u, 64u, 65u, 200u, 1000u, 3000u}) {
        for (int round = 0; round < (n >= 1000 ? 3 : 20); ++round) {
            SCOPED_TRACE(::testing::Message() << n << " pieces, round " << round);
            const Pieces p = random_pieces(random, n);
            const std::vector<uint32_t> plain = kelvara::hud::group_pieces_pairwise(p.outlines, p.overrides);
            const std::vector<uint32_t> binned = kelvara::hud::group_pieces(p.outlines, p.overrides);
            ASSERT_EQ(binned, plain);
            joined += n - std::set<uint32_t>(plain.begin(), plain.end()).size();
            ++lists;
        }
    }
    // The lists are worth comparing: many pieces joined others.
    EXPECT_GT(joined, lists * 10);
}

TEST(HudGrouping, AnElementIsNamedByItsFirstPiece) {
    // 0 and 2 join through 1; 3 is of another override; 4 joins 3's override
    // only by touching 3.
    const std::vector<Outline> o = {
        {0, 10, 0, 10}, {12, 22, 0, 10}, {24, 34, 0, 10}, {36, 46, 0, 10}, {48, 58, 0, 10}};
    const std::vector<int32_t> overrides = {-1, -1, -1, 2, 2};
    EXPECT_EQ(kelvara::hud::group_pieces_pairwise(o, overrides), (std::vector<uint32_t>{0, 0, 0, 3, 3}));
}

}  // namespace
