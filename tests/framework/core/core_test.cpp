// The framework's extension slot by slot, in process: its start (switches,
// settings, the port's hook, the start line), its render (sharp 2D, the HUD
// correction, the snapshot for the editor), its stop (the end lines and when
// the settings are saved) and the overlay it makes once and forwards the
// driver's calls to.
#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "engine/system.h"
#include "support/files.h"
#include "support/list_builder.h"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using zarn::test::ListBuilder;
using zarn::test::PCW_SPRITE;
using zarn::test::PCW_TEXTURED_BIT;
using zarn::test::rectangle;

// A 32 x 32 texture, bilinear: one texel to a pixel over 32 x 32 pixels.
constexpr uint32_t TSP_32 = 1u << 13 | 2u << 3 | 2u;
constexpr uint32_t HUD_TCW = 0x1234;

// A HUD of two sprites at one depth, at the top left and the top right, and
// a sprite alone at another depth (no HUD: a layer of one).
ListBuilder hud_list() {
    ListBuilder b;
    // The numbers are left, top, right, bottom and depth. Each sprite covers 32 x 32 pixels, so
    // all three qualify for sharp 2D; the two at depth 8 are the ones the HUD correction moves.
    b.add(4, PCW_SPRITE | PCW_TEXTURED_BIT, rectangle(16, 16, 48, 48, 8), TSP_32, HUD_TCW);
    b.add(4, PCW_SPRITE | PCW_TEXTURED_BIT, rectangle(560, 16, 592, 48, 8), TSP_32, HUD_TCW);
    b.add(4, PCW_SPRITE | PCW_TEXTURED_BIT, rectangle(300, 200, 332, 232, 4), TSP_32, HUD_TCW);
    return b;
}

// Takes each strip's first vertex as its left edge, which holds for the upright rectangles used
// here, in the order they were added to list 4.
std::vector<float> left_edges(const zarn::pvr::DisplayList& list) {
    std::vector<float> x;
    for (const zarn::pvr::Strip& s : list.lists[4]) x.push_back(list.vertices[s.first].x);
    return x;
}

// The core is built after the base's members, so with the switches already unset, but before SetUp
// runs. Tests that vary a switch make a core of their own.
class CoreSlots : public CoreTest {
protected:
    Core core;
};

TEST_F(CoreSlots, WithoutAnOverlayTheOverlaySlotsAnswerNo) {
    EXPECT_STREQ(core.name(), "kelvara");
    EXPECT_FALSE(core.wants_overlay()) << "the program has no overlay yet";
    EXPECT_EQ(fake_frontend().overlays_made, 0);
    SDL_Event* no_event = nullptr;
    EXPECT_FALSE(core.handle_event(no_event));
    EXPECT_FALSE(core.overlay_active());
    EXPECT_FALSE(core.paused());
    core.tick_paused();
    // True beforehand, so the check below shows that the core writes false itself, with no overlay
    // to do it.
    bool pending = true;
    EXPECT_EQ(core.window_overlay(640, 480, &pending), nullptr);
    EXPECT_FALSE(pending);
    uint32_t pixel = 7;
    core.draw_overlay(&pixel, 1, 1, 1, 1);
    EXPECT_EQ(pixel, 7u);
}

TEST_F(CoreSlots, TheOverlayIsMadeOnceAndTakesTheDriversCalls) {
    set_port(TEST_PORT);
    // Set before the first wants_overlay, because that call makes the overlay and hands it these
    // paths in its hooks.
    core.config_path = "/games/game.toml";
    core.exe_dir = "/opt/game";
    fake_frontend().overlay_available = true;
    EXPECT_TRUE(core.wants_overlay());
    EXPECT_TRUE(core.wants_overlay());
    EXPECT_EQ(fake_frontend().overlays_made, 1);
    // Owned by the core. The reference is dead once on_stop has run, so the last look at it comes
    // before that.
    FakeOverlay& overlay = *fake_frontend().overlay;

    const frontend::OverlayHooks& hooks = fake_frontend().overlay_hooks;
    EXPECT_EQ(hooks.settings, &settings());
    EXPECT_EQ(hooks.port, &TEST_PORT);
    EXPECT_EQ(hooks.config_path, "/games/game.toml");
    EXPECT_EQ(hooks.exe_dir, "/opt/game");
    EXPECT_EQ(hooks.title_line, title_line());
    hooks.set_editor_active(true);
    EXPECT_TRUE(core.editor_active);
    hooks.set_paused(true);
    EXPECT_TRUE(core.paused());
    hooks.set_paused(false);
    EXPECT_FALSE(core.paused());
    hud::Snapshot out;
    // A mark that must survive: a snapshot that answers false leaves the caller's copy as it was.
    out.serial = 99;
    EXPECT_FALSE(hooks.snapshot(out)) << "nothing published yet";
    EXPECT_EQ(out.serial, 99u);

    SDL_Event event{};
    event.type = SDL_EVENT_KEY_DOWN;
    EXPECT_TRUE(core.handle_event(&event));
    EXPECT_FALSE(core.handle_event(nullptr));
    overlay.consume = false;
    EXPECT_FALSE(core.handle_event(&event));
    // Two, not three: the null event is turned away by the core and does not reach the overlay.
    EXPECT_EQ(overlay.handled, 2);
    EXPECT_FALSE(core.overlay_active());
    overlay.is_open = true;
    EXPECT_TRUE(core.overlay_active());
    core.tick_paused();
    EXPECT_EQ(overlay.task_runs, 1);
    bool pending = false;
    EXPECT_EQ(core.window_overlay(800, 600, &pending), &overlay.pixel);
    EXPECT_TRUE(pending);
    EXPECT_EQ(overlay.image_asked, (std::vector<unsigned>{800, 600}));
    uint32_t pixel = 0;
    core.draw_overlay(&pixel, 640, 480, 1280, 720);
    EXPECT_EQ(overlay.composited, (std::vector<unsigned>{640, 480, 1280, 720}));

    zarn::System system;
    core.on_frame(system);
    core.on_frame(system);
    // The overlay is given the count before it goes up, so its first frame is 0 while frame_count
    // ends at 2.
    EXPECT_EQ(overlay.frames, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(core.frame_count, 2u);

    testing::internal::CaptureStdout();
    core.on_stop(system, "stop");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(core.overlay, nullptr) << "the stop ends the overlay";
}

// A run that ends without the stop (a start-up failure after the overlay was
// made) leaves the overlay to the end of the process: the one owner ends the
// core, and with it the overlay, while the settings store it reads stands.
TEST(FrameworkTeardown, TheCoreEndsBeforeTheSettingsStore) {
    // Its destructor reads the store, so it tells which of the two ended first. C++ ends members
    // in the reverse of their declaration order, so swapping store and core in Framework could
    // make this read a dead store.
    struct ReadsTheSettingsAsItEnds : FakeOverlay {
        const Settings* store = nullptr;
        std::string* seen = nullptr;
        ~ReadsTheSettingsAsItEnds() override { *seen = store->get("rumble", "gone"); }
    };
    std::string seen;
    {
        auto objects = std::make_unique<Framework>();
        objects->store.set("rumble", "40");
        auto overlay = std::make_unique<ReadsTheSettingsAsItEnds>();
        overlay->store = &objects->store;
        overlay->seen = &seen;
        objects->core.overlay = std::move(overlay);
    }
    EXPECT_EQ(seen, "40");
}

TEST_F(CoreSlots, TheNoOverlaySwitch) {
    // This switch goes by its text: unset, empty or beginning with 0 leaves the overlay on, and
    // "false" turns it off like other text. For the HUD fix switch, tested next, an empty value or
    // a 0 is enough to turn the fix off.
    fake_frontend().overlay_available = true;
    const std::vector<std::pair<const char*, bool>> cases = {{nullptr, true}, {"", true},   {"0", true},
                                                             {"0yes", true},  {"1", false}, {"yes", false},
                                                             {"false", false}};
    for (const auto& [value, wanted] : cases) {
        zarn::test::ScopedSwitch s("KELVARA_NO_OVERLAY", value);
        // A core makes its overlay once and keeps it, so a reused one could answer from an earlier
        // row.
        Core fresh;
        EXPECT_EQ(fresh.wants_overlay(), wanted) << (value ? value : "unset");
    }
}

TEST_F(CoreSlots, TheStartReadsTheSwitchesAndSettings) {
    struct Case {
        const char* name;
        std::string settings;
        const char* no_hud_fix;
        const char* no_sharp_2d;
        bool hud_fix, edges, sharp;
    };
    const std::vector<Case> cases = {
        {"defaults", "", nullptr, nullptr, true, true, true},
        {"an empty switch turns the HUD fix off", "", "", nullptr, false, true, true},
        {"so does one beginning with 0", "", "0", nullptr, false, true, true},
        {"center, exactly", "hud_layout = center\n", nullptr, nullptr, true, false, true},
        {"Center is not center", "hud_layout = Center\n", nullptr, nullptr, true, true, true},
        {"sharp 2D off by the setting", "sharp_2d = off\n", nullptr, nullptr, true, true, false},
        {"sharp 2D off by any value of the switch", "", nullptr, "0", true, true, false},
        {"a setting it cannot read keeps sharp 2D", "sharp_2d = maybe\n", nullptr, nullptr, true, true, true},
    };
    zarn::System system;
    for (const Case& c : cases) {
        write("settings.ini", c.settings);
        settings().load(path("settings.ini"));
        zarn::test::ScopedSwitch fix("KELVARA_NO_HUD_FIX", c.no_hud_fix);
        zarn::test::ScopedSwitch sharp("KELVARA_NO_SHARP_2D", c.no_sharp_2d);
        // Leftovers of an earlier fit, which the start must reset to 0.
        store_fit(1, 2.0f);
        Core fresh;
        testing::internal::CaptureStdout();
        fresh.on_start(system);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fresh.hud_fix, c.hud_fix) << c.name;
        EXPECT_EQ(fresh.edges, c.edges) << c.name;
        EXPECT_EQ(fresh.sharp_2d_on, c.sharp) << c.name;
        EXPECT_EQ(load_fit_mode(), 0) << c.name;
        EXPECT_EQ(load_fit_aspect(), 0.0f) << c.name;
    }
}

TEST_F(CoreSlots, TheStartLineAndThePortsStart) {
    zarn::System system;
    settings().load(path("s.ini"));
    testing::internal::CaptureStdout();
    core.on_start(system);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: ?, settings " + path("s.ini") + ", aspect original\n");

    set_port(TEST_PORT);
    // A change before the start marks the store as changed, and on_start notes that in
    // dirty_at_start. The stop needs it to tell what was set for the run from what the player
    // changed.
    settings().set("volume", "5");
    testing::internal::CaptureStdout();
    core.on_start(system);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: Test port, settings " + path("s.ini") + ", aspect expanded\n");
    // One, though on_start has run twice: the first time there was no port.
    EXPECT_EQ(port_calls().starts, 1);
    EXPECT_TRUE(core.dirty_at_start);

    set_port(NARROW_PORT);
    testing::internal::CaptureStdout();
    core.on_start(system);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: Narrow port, settings " + path("s.ini") + ", aspect original\n");
}

TEST_F(CoreSlots, TheRenderSharpensAndCorrectsTheHud) {
    struct Case {
        const char* name;
        bool port;
        float aspect;
        bool editor;
        const char* no_hud_fix;
        std::vector<float> left;  // the three sprites' left edges after the pass
        uint64_t moved;
    };
    // At 16:9 the correction narrows by 4:3 over 16:9, which is 0.75, measured from the nearer
    // side of a picture 640 wide: 16 becomes 12, and 560, which is 80 from the right, ends 60 from
    // it at 580. The sprite at 300 is a layer of one and stays. The fix switch stops this; the
    // open editor does not.
    const std::vector<Case> cases = {
        {"no port: sharp 2D only", false, 16.0f / 9.0f, false, nullptr, {16, 560, 300}, 0},
        {"4:3", true, FOUR_THIRDS, false, nullptr, {16, 560, 300}, 0},
        {"just above 4:3 is not widened", true, 1.3433334f, false, nullptr, {16, 560, 300}, 0},
        {"16:9", true, 16.0f / 9.0f, false, nullptr, {12, 580, 300}, 2},
        {"16:9 with the fix off", true, 16.0f / 9.0f, false, "", {16, 560, 300}, 0},
        {"16:9 with the editor open", true, 16.0f / 9.0f, true, nullptr, {12, 580, 300}, 2},
        {"4:3 with the editor open moves nothing", true, FOUR_THIRDS, true, nullptr, {16, 560, 300}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_port();
        if (c.port) set_port(TEST_PORT);
        zarn::test::ScopedSwitch fix("KELVARA_NO_HUD_FIX", c.no_hud_fix);
        // Built anew for each row, since the counters add up over renders.
        Core fresh;
        zarn::System system;
        testing::internal::CaptureStdout();
        fresh.on_start(system);
        testing::internal::GetCapturedStdout();
        applied_aspect = c.aspect;
        fresh.editor_active = c.editor;
        ListBuilder b = hud_list();
        fresh.on_render(b.list);
        EXPECT_EQ(left_edges(b.list), c.left);
        EXPECT_EQ(fresh.hud_primitives, c.moved);
        EXPECT_EQ(fresh.sharp_quads, 3u);
        // TSP_32 is 8210; clearing bits 13 and 14 takes off the 8192 for bilinear and leaves 18,
        // the rest of the word unchanged.
        EXPECT_EQ(b.list.lists[4][0].tsp, TSP_32 & ~(3u << 13)) << "point sampled";
        EXPECT_EQ(fresh.snapshot_valid, c.editor);
    }
}

TEST_F(CoreSlots, TheEditorGetsASnapshotOfEveryRender) {
    set_port(TEST_PORT);
    core.editor_active = true;
    // The region from 0,0 to 100,100 takes in the top left sprite, at 16 to 48, and not the one at
    // 560. Both lists are filled by hand because no on_start runs in this test.
    core.port_overrides = {{0, 0, 100, 100, {}, hud::Anchor::right, false}};
    core.combined_overrides = core.port_overrides;
    core.player_overrides_path = "/home/p/hud_overrides.ini";
    core.status = "override removed";
    core.unsaved = true;
    applied_aspect = 2.0f;
    for (int render = 0; render < 2; ++render) {
        // A new list for each render, because on_render changes the vertices in place and a second
        // pass would work on corrected ones.
        ListBuilder b = hud_list();
        core.on_render(b.list);
    }
    hud::Snapshot got;
    ASSERT_TRUE(core.snapshot(got));
    EXPECT_EQ(got.serial, 2u);
    EXPECT_EQ(got.aspect, 2.0f);
    EXPECT_EQ(got.port_count, 1u);
    EXPECT_EQ(got.player_count, 0u);
    EXPECT_TRUE(got.unsaved);
    EXPECT_EQ(got.status, "override removed");
    EXPECT_EQ(got.path, "/home/p/hud_overrides.ini");
    ASSERT_EQ(got.pieces.size(), 2u);
    EXPECT_EQ(got.pieces[0].override_index, 0) << "the port's override took the top left piece";
    EXPECT_EQ(got.pieces[0].anchor, hud::Anchor::right);
    EXPECT_EQ(got.elements.size(), 3u) << "two HUD elements and the lone sprite in grey";

    // On a 4:3 picture the editor still gets outlines, at 4:3.
    applied_aspect = 1.3433334f;
    ListBuilder b = hud_list();
    core.on_render(b.list);
    ASSERT_TRUE(core.snapshot(got));
    EXPECT_EQ(got.serial, 3u);
    EXPECT_EQ(got.aspect, FOUR_THIRDS);
    EXPECT_EQ(got.pieces.size(), 2u);
    // Two pieces in each of the two renders at 2.0 make 4; the third render published a snapshot
    // but moved nothing.
    EXPECT_EQ(core.hud_primitives, 4u) << "only the widened renders moved pieces";
}

TEST_F(CoreSlots, TheStopSaysWhatThePassesDidAndSavesOnlyThePlayersChanges) {
    zarn::System system;
    const std::string file = path("settings.ini");
    const std::string before = "volume = 50\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool apply_in_game;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {}, false, false},
        {"--set for this run only", {"--set", "volume=80"}, false, false},
        {"--set kept", {"--set", "volume=80", "--save-settings"}, false, true},
        {"--aspect for this run only", {"--aspect", "21:9"}, false, false},
        {"an apply in game", {"--set", "volume=80"}, true, true},
    };
    for (const Case& c : cases) {
        write("settings.ini", before);
        Core fresh;
        std::vector<std::string> arguments = {"/opt/game/p", "--settings", file};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Comes before argv is built: the pointers below lead into these strings, so the vector
        // must not change afterwards.
        fresh.prepare_arguments(arguments);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        for (int i = 1; i < static_cast<int>(argv.size()); ++i) {
            // parse_option answers how many arguments it took. The loop adds one itself, so an
            // answer of 2 for an option with its value moves i by 1 here, and an answer of 0 is
            // raised to 1 so that the loop still steps on by one argument.
            i += std::max(fresh.parse_option(i, static_cast<int>(argv.size()), argv.data()), 1) - 1;
        }
        testing::internal::CaptureStdout();
        fresh.on_start(system);
        // The in-game row sets the volume just like the row that is not saved. The difference is
        // that the apply clears dirty_at_start, after which the stop saves.
        if (c.apply_in_game) fresh.apply_settings();
        fresh.on_stop(system, "stop");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(zarn::test::read_text(file) != before, c.saved) << c.name;
    }

    Core counted;
    // Set by hand, as no render has run on this core; on_stop prints a line for each of the two.
    counted.hud_primitives = 12;
    counted.sharp_quads = 3;
    testing::internal::CaptureStdout();
    counted.on_stop(system, "stop");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: widescreen HUD: 12 primitives corrected\n"
              "kelvara: sharp 2D: 3 one-texel-per-pixel quads point sampled\n");
}

}  // namespace
}  // namespace kelvara::test
