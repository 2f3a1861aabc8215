// The aspect follower over sequences of frames with the window's hooks
// replaced by fakes: the sixteenth frame, the dead band, a wandering shape,
// the window's extremes, a fixed aspect; what the port is handed every
// frame; whether the picture is widened at all; and the in-game apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "engine/system.h"
#include "support/alloc_counter.h"

namespace kelvara::test {
namespace {

// Drives a core by hand, one on_frame per step, with the window reduced to a float the tests set
// and a vector that records what the render hook is given. The base SetUp runs before the hooks go
// in, because it empties the hook table. Both hooks capture this, so they must be gone before the
// fixture is destroyed; CoreTest::TearDown empties the table again for that.
class Follower : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        set_port(TEST_PORT);
        zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
        hooks.window_aspect = [this] { return window; };
        hooks.set_render_aspect = [this](float a) { render_aspects.push_back(a); };
    }
    // Runs frames and gives the applied aspect after each.
    std::vector<float> frames(int count) {
        std::vector<float> applied;
        for (int i = 0; i < count; ++i) {
            core.on_frame(system);
            applied.push_back(applied_aspect);
        }
        return applied;
    }
    // The frame (from 1) on which the applied aspect first changed; 0 for none.
    int changed_on(int count) {
        // The comparison with the start is exact, so even a small drift counts as a change. The
        // whole run of frames is done before the search, and tests that count the port's calls
        // rely on that.
        const float start = applied_aspect;
        const std::vector<float> applied = frames(count);
        for (size_t i = 0; i < applied.size(); ++i) {
            if (applied[i] != start) return static_cast<int>(i) + 1;
        }
        return 0;
    }

    float window = 16.0f / 9.0f;
    std::vector<float> render_aspects;
    zarn::System system;
    Core core;
};

TEST_F(Follower, ANewShapeTakesEffectOnTheSixteenthFrame) {
    applied_aspect = SIXTEEN_NINTHS;
    window = 2.0f;
    EXPECT_EQ(changed_on(40), 16);
    EXPECT_EQ(applied_aspect, 2.0f);
    EXPECT_EQ(render_aspects, std::vector<float>{2.0f});
    // An assertion, since the indexing below would run off a shorter vector. Index 14 is the
    // fifteenth frame, still at the old aspect, and 15 the sixteenth.
    ASSERT_EQ(port_calls().aspects.size(), 40u);
    EXPECT_EQ(port_calls().aspects[14], SIXTEEN_NINTHS);
    EXPECT_EQ(port_calls().aspects[15], 2.0f) << "the port gets the new aspect on the frame it applies";
    EXPECT_EQ(port_calls().frames, 40) << "the port sees every frame";
    EXPECT_EQ(core.frame_count, 40u);
}

TEST_F(Follower, TheDeadBandAndTheCandidatesDrift) {
    struct Case {
        const char* name;
        std::vector<float> windows;  // repeated over the frames
        int changed_on;
    };
    const float w = SIXTEEN_NINTHS;
    // The wandering row alternates between about 1.8778 and 1.8803, 0.0025 apart, so no shape
    // holds long enough; the next row's two shapes are 0.0015 apart and pass as one. The row of
    // zero height ends on 16:9, which is already applied, hence no change.
    const std::vector<Case> cases = {
        {"within 0.005 of the applied aspect", {w + 0.0049f}, 0},
        {"just beyond it", {w + 0.0051f}, 16},
        {"a shape that wanders by more than 0.002", {w + 0.1f, w + 0.1025f}, 0},
        {"one that stays within 0.002 of the first", {w + 0.1f, w + 0.1015f}, 16},
        {"a window without height reads as 16:9", {0.0f}, 0},
    };
    for (const Case& c : cases) {
        applied_aspect = SIXTEEN_NINTHS;
        // One core serves the whole table, so the candidate and its count are put back; frames
        // counted in one row could otherwise shorten the wait in the next.
        core.candidate_aspect = 0;
        core.stable_frames = 0;
        const float start = applied_aspect;
        int first_change = 0;
        for (int i = 0; i < 40 && first_change == 0; ++i) {
            window = c.windows[static_cast<size_t>(i) % c.windows.size()];
            core.on_frame(system);
            if (applied_aspect != start) first_change = i + 1;
        }
        EXPECT_EQ(first_change, c.changed_on) << c.name;
    }
}

TEST_F(Follower, TheTargetAndItsLimits) {
    struct Case {
        const char* name;
        std::string aspect_setting;  // empty: absent
        float forced;
        bool window_hook;
        float window;
        float want;
    };
    // 48:9 is about 5.33 and is cut to the port's 3.56, 1.0 is raised to 1.33, and 3.0 lies
    // between the two limits and passes unchanged. Text in the settings alone does not fix 21:9;
    // that takes forced_aspect, and "original" wins even over that.
    const std::vector<Case> cases = {
        {"a window of 48:9 stops at the port's 32:9", "", 0, true, 48.0f / 9.0f, 32.0f / 9.0f},
        {"a square window gives 4:3", "", 0, true, 1.0f, FOUR_THIRDS},
        {"a window without height gives 16:9", "", 0, true, 0.0f, SIXTEEN_NINTHS},
        {"no window hook gives 16:9", "", 0, false, 0.0f, SIXTEEN_NINTHS},
        {"a fixed 21:9 ignores the window", "21:9", 21.0f / 9.0f, true, 3.0f, 21.0f / 9.0f},
        {"21:9 only in the settings follows it", "21:9", 0, true, 3.0f, 3.0f},
        {"4:3 in the settings", "4:3", 0, true, 3.0f, FOUR_THIRDS},
        {"original in the settings, even when fixed", "original", 2.0f, true, 3.0f, FOUR_THIRDS},
    };
    for (const Case& c : cases) {
        // Loading a file that does not exist empties the store, so a row with no setting does not
        // inherit the previous row's aspect.
        settings().load(path("absent.ini"));
        if (!c.aspect_setting.empty()) settings().set("aspect", c.aspect_setting);
        forced_aspect = c.forced;
        // 2.5 is none of the wanted results and lies well outside the dead band around them, so a
        // row has to make a real change to pass.
        applied_aspect = 2.5f;
        if (!c.window_hook) zarn::host::frontend_hooks().window_aspect = nullptr;
        window = c.window;
        core.candidate_aspect = 0;
        core.stable_frames = 0;
        frames(16);
        EXPECT_FLOAT_EQ(applied_aspect, c.want) << c.name;
        zarn::host::frontend_hooks().window_aspect = [this] { return window; };
    }
}

TEST_F(Follower, ThePortIsHandedFourThirdsUnlessWidened) {
    // About 0.01 above 4:3. The applied aspect keeps this value, yet the port is handed exactly
    // 4:3, since so small a gain does not count as widened.
    window = 1.3433334f;
    applied_aspect = 1.3433334f;
    frames(3);
    EXPECT_EQ(port_calls().aspects, std::vector<float>(3, FOUR_THIRDS));
    EXPECT_EQ(render_aspects, std::vector<float>{}) << "no change of shape";

    // A port that renders at 4:3 keeps its target.
    port_calls() = {};
    // Static because the port is kept by address, so the descriptor must still exist when TearDown
    // clears it.
    static const PortDescriptor flat_render = [] {
        PortDescriptor p = TEST_PORT;
        p.wide_render = false;
        return p;
    }();
    set_port(flat_render);
    window = 2.0f;
    EXPECT_EQ(changed_on(16), 16);
    EXPECT_EQ(render_aspects, std::vector<float>{});
    EXPECT_EQ(port_calls().aspects.back(), 2.0f);
}

TEST_F(Follower, APortWithoutWidescreenOnlySeesItsFrames) {
    set_port(NARROW_PORT);
    window = 2.0f;
    EXPECT_EQ(changed_on(20), 0);
    EXPECT_EQ(port_calls().aspects.size(), 0u);
    EXPECT_EQ(port_calls().frames, 20);
    EXPECT_FALSE(aspect_expanded());

    clear_port();
    frames(2);
    EXPECT_EQ(port_calls().frames, 20) << "no port, no calls";
    EXPECT_EQ(core.frame_count, 22u);
}

TEST_F(Follower, AFrameAllocatesNothing) {
    // The recorders push into these vectors from inside on_frame, and a growing vector would show
    // up as an allocation of the core. The 2 + 20 frames fit in 64.
    port_calls().aspects.reserve(64);
    render_aspects.reserve(4);
    frames(2);
    window = 2.0f;
    const uint64_t before = zarn::test::thread_heap_allocations();
    for (int i = 0; i < 20; ++i) core.on_frame(system);
    EXPECT_EQ(zarn::test::thread_heap_allocations(), before);
    EXPECT_EQ(applied_aspect, 2.0f) << "a new shape taken on the way";
}

TEST_F(CoreTest, WhetherThePictureIsWidened) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        bool expanded;
    };
    // In this table just the exact texts 4:3 and original turn widening off through aspect. The
    // old widescreen setting is asked when aspect is absent or empty, and then a text that cannot
    // be read leaves the picture widened.
    const std::vector<Case> cases = {
        {"nothing set", {}, true},
        {"4:3", {{"aspect", "4:3"}}, false},
        {"original", {{"aspect", "original"}}, false},
        {"Original is not original", {{"aspect", "Original"}}, true},
        {"any other text", {{"aspect", "wide"}}, true},
        {"the old widescreen setting, off", {{"widescreen", "false"}}, false},
        {"the old setting, on", {{"widescreen", "1"}}, true},
        {"the old setting unreadable", {{"widescreen", "maybe"}}, true},
        {"the old setting under an empty aspect", {{"aspect", ""}, {"widescreen", "off"}}, false},
        {"the old setting empty", {{"widescreen", ""}}, true},
        {"aspect wins over the old setting", {{"aspect", "16:9"}, {"widescreen", "off"}}, true},
    };
    set_port(TEST_PORT);
    for (const Case& c : cases) {
        settings().load(path("absent.ini"));
        for (const auto& [key, value] : c.settings) settings().set(key, value);
        EXPECT_EQ(aspect_expanded(), c.expanded) << c.name;
    }
    // The last row's settings, which gave true, are still in the store, so the answer turns on the
    // missing port alone.
    clear_port();
    EXPECT_FALSE(aspect_expanded()) << "without a port";
}

TEST_F(CoreTest, TheInGameApplyPushesTheSettingsToTheWindow) {
    set_port(TEST_PORT);
    struct Pushed {
        std::vector<float> rumble, volume;
        std::vector<bool> soft_clip, set_fullscreen;
        std::vector<uint32_t> scale;
    } pushed;
    bool window_fullscreen = false;
    zarn::host::FrontendHooks& hooks = zarn::host::frontend_hooks();
    // The hooks hold references to locals of this test. They are emptied further down, and again
    // by TearDown, before another test can call them.
    hooks.set_rumble = [&](float v) { pushed.rumble.push_back(v); };
    hooks.set_volume = [&](float v) { pushed.volume.push_back(v); };
    hooks.set_soft_clip = [&](bool v) { pushed.soft_clip.push_back(v); };
    hooks.set_scale = [&](uint32_t v) { pushed.scale.push_back(v); };
    hooks.set_fullscreen = [&](bool v) { pushed.set_fullscreen.push_back(v); };
    hooks.fullscreen = [&] { return window_fullscreen; };

    // Percentages become fractions and are then held to a range: 150 gives 1.5 and is pushed as
    // 1.0, 30 gives 0.3, and a scale of 12 is cut to 8. The printed line shows rumble as set,
    // 150%.
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{{"rumble", "150"},
                                                                                     {"volume", "30"},
                                                                                     {"clip", "soft"},
                                                                                     {"scale", "12"},
                                                                                     {"fullscreen", "on"},
                                                                                     {"hud_layout", "center"},
                                                                                     {"sharp_2d", "no"}}) {
        settings().set(key, value);
    }
    Core core;
    core.dirty_at_start = true;
    store_fit(2, 1.5f);
    // An empty value still counts as set for this switch, which is why the line says hud off.
    zarn::test::ScopedSwitch fix("KELVARA_NO_HUD_FIX", "");
    testing::internal::CaptureStdout();
    core.apply_settings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: applied in game: aspect expanded, hud off/center, rumble 150%, fullscreen on\n");
    EXPECT_EQ(pushed.rumble, std::vector<float>{1.0f});
    // The guest's rounding mode may be in force on this thread.
    ASSERT_EQ(pushed.volume.size(), 1u);
    EXPECT_FLOAT_EQ(pushed.volume[0], 0.3f);
    EXPECT_EQ(pushed.soft_clip, std::vector<bool>{true});
    EXPECT_EQ(pushed.scale, std::vector<uint32_t>{8});
    EXPECT_EQ(pushed.set_fullscreen, std::vector<bool>{true});
    EXPECT_FALSE(core.hud_fix);
    EXPECT_FALSE(core.edges);
    EXPECT_FALSE(core.sharp_2d_on);
    EXPECT_FALSE(core.dirty_at_start) << "the store is saved at the end";
    EXPECT_EQ(load_fit_mode(), 0);
    EXPECT_EQ(load_fit_aspect(), 0.0f);

    // Already in the state asked for: no switch. Values out of range and
    // unreadable ones: clamped, or the defaults.
    window_fullscreen = true;
    pushed = {};
    // -20 is raised to 0 and a scale of 0 to 1; "loud" is no number and gives full volume; "Soft"
    // with a capital is not soft.
    settings().set("rumble", "-20");
    settings().set("volume", "loud");
    settings().set("clip", "Soft");
    settings().set("scale", "0");
    settings().set("aspect", "4:3");
    testing::internal::CaptureStdout();
    core.apply_settings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kelvara: applied in game: aspect original, hud off/center, rumble -20%, fullscreen on\n");
    EXPECT_EQ(pushed.rumble, std::vector<float>{0.0f});
    EXPECT_EQ(pushed.volume, std::vector<float>{1.0f});
    EXPECT_EQ(pushed.soft_clip, std::vector<bool>{false});
    EXPECT_EQ(pushed.scale, std::vector<uint32_t>{1});
    EXPECT_EQ(pushed.set_fullscreen, std::vector<bool>{});

    // With the window's slots empty only the line remains.
    hooks = {};
    // hooks is a reference, so the assignment above emptied the shared table itself, and the apply
    // must get through with no slot to call.
    testing::internal::CaptureStdout();
    core.apply_settings();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kelvara: applied in game:"), std::string::npos);
}

}  // namespace
}  // namespace kelvara::test
