// The framework's passes over parsed display lists: the widescreen HUD
// correction on the test title's captured frame and on a synthetic frame of
// 2,000 HUD sprites (text rows, every sprite a candidate), with and without
// the editor's snapshot; its grouping of those 2,000 pieces binned and pair by
// pair; and sharp 2D on both lists. The correction runs with the squeeze at
// exactly 1, so that a list stays as it was from one iteration to the next
// while the pass does all its work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/hud/grouping.h"
#include "framework/hud/widescreen.h"
#include "framework/sharp_2d.h"
#include "support/list_builder.h"
#include "support/shell.h"
#include "title/title_frame.h"

namespace {

using kelvara::hud::Config;
using kelvara::hud::Snapshot;
using zarn::pvr::DisplayList;

constexpr Config PORT{1, 2, 1000.0f, 600.0f, 0, 0.6f};
constexpr float SQUEEZE_ONE = 1.3333334f;

const DisplayList* title_list(std::string& error) {
    const zarn::test::TitleFrame* frame = zarn::test::shared_title_frame(TITLE_EXE, TITLE_DIR, error);
    return frame ? &frame->list : nullptr;
}

// 2,000 textured bilinear sprites of 8 x 8 pixels at one depth, one texel to a
// pixel: 40 rows of 50 glyphs, 4 pixels apart, as a screen of text.
const DisplayList& sprite_list() {
    static const DisplayList list = [] {
        zarn::test::ListBuilder b;
        for (int row = 0; row < 40; ++row) {
            for (int column = 0; column < 50; ++column) {
                const float x = 12.0f * column, y = 12.0f * row;
                b.add(4, zarn::test::PCW_SPRITE | zarn::test::PCW_TEXTURED_BIT,
                      zarn::test::rectangle(x, y, x + 8, y + 8, 500.0f), 1u << 13, 0x1000u + row);
            }
        }
        return b.list;
    }();
    return list;
}

void correct(benchmark::State& state, const DisplayList* source, bool with_snapshot) {
    DisplayList list;
    zarn::pvr::copy_lists(*source, list);
    uint64_t moved = 0;
    for (auto _ : state) {
        Snapshot snapshot;
        kelvara::hud::correct_widescreen_hud(list, PORT, SQUEEZE_ONE, true, true, {},
                                             with_snapshot ? &snapshot : nullptr, moved);
        benchmark::DoNotOptimize(snapshot.elements.data());
    }
    state.counters["strips_moved"] = benchmark::Counter(static_cast<double>(moved) / state.iterations());
}

void BM_CorrectHud_Title(benchmark::State& state) {
    std::string error;
    const DisplayList* list = title_list(error);
    if (!list) {
        state.SkipWithError(("the title's frame was not captured: " + error).c_str());
        return;
    }
    correct(state, list, state.range(0) != 0);
}
BENCHMARK(BM_CorrectHud_Title)->Arg(0)->Arg(1)->ArgName("snapshot");

void BM_CorrectHud_2000Sprites(benchmark::State& state) {
    correct(state, &sprite_list(), state.range(0) != 0);
}
BENCHMARK(BM_CorrectHud_2000Sprites)->Arg(0)->Arg(1)->ArgName("snapshot")->Unit(benchmark::kMicrosecond);

void grouping(benchmark::State& state, bool binned) {
    std::vector<kelvara::hud::Outline> outlines;
    const DisplayList& list = sprite_list();
    for (const zarn::pvr::Strip& s : list.lists[4]) {
        const zarn::pvr::Vertex* v = &list.vertices[s.first];
        outlines.push_back({v[0].x, v[3].x, v[0].y, v[3].y});
    }
    const std::vector<int32_t> overrides(outlines.size(), -1);
    for (auto _ : state) {
        const std::vector<uint32_t> groups = binned
                                                 ? kelvara::hud::group_pieces(outlines, overrides)
                                                 : kelvara::hud::group_pieces_pairwise(outlines, overrides);
        benchmark::DoNotOptimize(groups.data());
    }
}
void BM_Grouping2000_Binned(benchmark::State& state) {
    grouping(state, true);
}
void BM_Grouping2000_Pairwise(benchmark::State& state) {
    grouping(state, false);
}
BENCHMARK(BM_Grouping2000_Binned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Grouping2000_Pairwise)->Unit(benchmark::kMicrosecond);

// Each iteration gives the strips their tsp words back first, so that every
// one switches the same quads.
void sharpen(benchmark::State& state, const DisplayList& source) {
    DisplayList list;
    zarn::pvr::copy_lists(source, list);
    uint64_t switched = 0;
    for (auto _ : state) {
        for (uint32_t l = 0; l < 5; ++l) {
            for (size_t i = 0; i < list.lists[l].size(); ++i) list.lists[l][i].tsp = source.lists[l][i].tsp;
        }
        switched += kelvara::sharpen_2d(list);
    }
    state.counters["switched"] = benchmark::Counter(static_cast<double>(switched) / state.iterations());
}
void BM_Sharpen2D_Title(benchmark::State& state) {
    std::string error;
    const DisplayList* list = title_list(error);
    if (!list) {
        state.SkipWithError(("the title's frame was not captured: " + error).c_str());
        return;
    }
    sharpen(state, *list);
}
BENCHMARK(BM_Sharpen2D_Title);
void BM_Sharpen2D_2000Sprites(benchmark::State& state) {
    sharpen(state, sprite_list());
}
BENCHMARK(BM_Sharpen2D_2000Sprites)->Unit(benchmark::kMicrosecond);

}  // namespace
