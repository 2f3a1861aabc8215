// The in-game overlay's hand-over between a fake game thread and the overlay
// thread, its scripts and its fitting: with a real SDL window, the HUD editor
// as the page shown, and the presenter's own arithmetic as the fitting's peer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "engine/host/frontend_hooks.h"
#include "engine/png/png.h"
#include "engine/render/vk/presenter.h"
#include "framework/fit.h"
#include "framework/frontend/menu.h"
#include "overlay_harness.h"
#include "support/shell.h"
#include "support/switches.h"

namespace kelvara::frontend::test {
namespace {

const std::string artefacts = ARTEFACT_DIR;

bool opened(Overlay::Impl& impl) {
    return impl.open.load();
}

SDL_Event key(SDL_Keycode code, bool down = true, bool repeat = false, SDL_Keymod mod = 0) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.key = code;
    event.key.down = down;
    event.key.repeat = repeat;
    event.key.mod = mod;
    return event;
}

SDL_Event of_type(SDL_EventType type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

SDL_Event pad_button(SDL_GamepadButton button) {
    SDL_Event event = of_type(SDL_EVENT_GAMEPAD_BUTTON_DOWN);
    event.gbutton.button = uint8_t(button);
    event.gbutton.down = true;
    return event;
}

size_t queued(Overlay::Impl& impl) {
    std::lock_guard<std::mutex> lock(impl.mutex);
    return impl.events.size();
}

bool read_png(const std::string& path, zarn::png::Image& image) {
    std::string error;
    return zarn::png::read_file(path, image, &error);
}

// How many pixels of the image differ from the game picture under them.
size_t changed_pixels(const std::vector<uint32_t>& shown, const std::vector<uint32_t>& pristine) {
    size_t n = 0;
    for (size_t i = 0; i < shown.size() && i < pristine.size(); ++i) n += shown[i] != pristine[i];
    return n;
}

TEST(Overlay, ClosedOverlayOpensOnlyOnFreshOpenKeys) {
    OverlayHarness h;
    h.make_overlay();
    Overlay& overlay = *h.overlay;
    const SDL_Event others[] = {key(SDLK_F1, true, true),
                                key(SDLK_F2, true, true),
                                key(SDLK_F3, true, true),
                                key(SDLK_ESCAPE, true, true),
                                key(SDLK_F1, false),
                                key(SDLK_RETURN),
                                pad_button(SDL_GAMEPAD_BUTTON_SOUTH),
                                of_type(SDL_EVENT_MOUSE_MOTION),
                                of_type(SDL_EVENT_TEXT_INPUT)};
    for (const SDL_Event& event : others) {
        EXPECT_FALSE(overlay.handle(event)) << "event type " << event.type << " key " << event.key.key;
        EXPECT_FALSE(opened(h.impl()));
    }
    EXPECT_TRUE(overlay.handle(key(SDLK_F2)));
    EXPECT_TRUE(opened(h.impl()));
    EXPECT_FALSE(h.impl().list_mode.load());
}

TEST(Overlay, OpenOverlayQueuesAtMost512EventsAndKeepsTheirTexts) {
    OverlayHarness h;
    h.snapshot_gate_closed = true;
    h.make_overlay();
    Overlay& overlay = *h.overlay;
    Overlay::Impl& impl = h.impl();
    ASSERT_TRUE(overlay.handle(key(SDLK_F2)));
    // Hold the overlay thread in the editor's first pull, outside the lock,
    // so nothing takes events off the queue.
    std::vector<uint32_t> frame = h.pristine;
    ASSERT_TRUE(h.pump_until([&] {
        impl.composite(frame.data(), FRAME_WIDTH, FRAME_HEIGHT, FRAME_WIDTH, FRAME_HEIGHT);
        return h.in_snapshot.load();
    }));

    SDL_Event text = of_type(SDL_EVENT_TEXT_INPUT);
    std::string typed = "é";
    text.text.text = typed.c_str();
    const struct {
        SDL_Event event;
        bool consumed;
        bool queued;
    } cases[] = {
        {key(SDLK_A), true, true},
        {key(SDLK_A, false), true, true},
        {text, true, true},
        {of_type(SDL_EVENT_MOUSE_MOTION), true, true},
        {of_type(SDL_EVENT_MOUSE_BUTTON_DOWN), true, true},
        {of_type(SDL_EVENT_MOUSE_BUTTON_UP), true, true},
        {of_type(SDL_EVENT_MOUSE_WHEEL), true, true},
        {of_type(SDL_EVENT_GAMEPAD_AXIS_MOTION), true, true},
        {pad_button(SDL_GAMEPAD_BUTTON_SOUTH), true, true},
        {of_type(SDL_EVENT_GAMEPAD_BUTTON_UP), true, true},
        {of_type(SDL_EVENT_GAMEPAD_ADDED), false, true},
        {of_type(SDL_EVENT_GAMEPAD_REMOVED), false, true},
        {key(SDLK_RETURN, true, false, SDL_KMOD_LALT), false, false},
        {key(SDLK_RETURN, true, false, SDL_KMOD_RALT), false, false},
        {of_type(SDL_EVENT_WINDOW_EXPOSED), false, false},
        {of_type(SDL_EVENT_JOYSTICK_AXIS_MOTION), false, false},
        {of_type(SDL_EVENT_DROP_FILE), false, false},
    };
    for (const auto& c : cases) {
        const size_t before = queued(impl);
        EXPECT_EQ(overlay.handle(c.event), c.consumed) << "event type " << c.event.type;
        EXPECT_EQ(queued(impl), before + (c.queued ? 1 : 0)) << "event type " << c.event.type;
    }
    // SDL frees a text at its next poll: the queue holds a copy of its own.
    typed = "x";
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        ASSERT_EQ(impl.event_texts.size(), 1u);
        EXPECT_EQ(impl.event_texts.front(), "é");
    }

    while (queued(impl) < Overlay::Impl::MAX_EVENTS) ASSERT_TRUE(overlay.handle(key(SDLK_B)));
    EXPECT_TRUE(overlay.handle(key(SDLK_C))) << "a dropped key is still the overlay's";
    EXPECT_FALSE(overlay.handle(of_type(SDL_EVENT_GAMEPAD_ADDED)));
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        EXPECT_EQ(impl.events.size(), 512u);
        EXPECT_EQ(impl.events.back().key.key, SDLK_B);
    }
    h.open_gate();
}

TEST(Overlay, NewDrawModeNeverShowsTheOldImage) {
    OverlayHarness h;
    h.make_overlay();
    Overlay::Impl& impl = h.impl();
    ASSERT_TRUE(h.overlay->handle(key(SDLK_F2)));

    std::vector<uint32_t> frame;
    auto composite_at = [&](uint32_t width, uint32_t height) {
        frame = game_picture(width, height);
        impl.composite(frame.data(), width, height, width, height);
        return frame != game_picture(width, height);
    };
    ASSERT_TRUE(h.pump_until([&] { return composite_at(FRAME_WIDTH, FRAME_HEIGHT); }));
    EXPECT_EQ(impl.game_place.width, FRAME_WIDTH);
    EXPECT_EQ(impl.game_place.height, FRAME_HEIGHT);

    // A larger frame: nothing is blended until an image made for it is taken.
    const DrawMode larger{800, 600, 800, 600, 1};
    int refused = 0;
    ASSERT_TRUE(h.pump_until([&] {
        const bool shown = composite_at(800, 600);
        if (!shown) ++refused;
        if (shown) {
            EXPECT_TRUE(impl.game_mode == larger);
        }
        return shown;
    }));
    EXPECT_GE(refused, 1);
    EXPECT_EQ(impl.game_place.width, 800u);
    EXPECT_EQ(impl.game_place.height, 600u);

    // The window image: null until one of exactly the window's size is taken.
    bool pending = false;
    const uint32_t* image = nullptr;
    bool took = false;
    ASSERT_TRUE(h.pump_until([&] {
        image = impl.latest_image(1024, 768, &pending);
        took = took || pending;
        if (image) {
            EXPECT_EQ(impl.game_pixels.size(), 1024u * 768u);
        }
        return image != nullptr;
    }));
    EXPECT_TRUE(took);
    EXPECT_EQ(impl.game_place.x, 0u);
    // While a scripted screenshot waits, the frame must go through the composite.
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.shot_pending = true;
    }
    EXPECT_EQ(impl.latest_image(1024, 768, &pending), nullptr);
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.shot_pending = false;
    }
    EXPECT_NE(impl.latest_image(1024, 768, &pending), nullptr);
    EXPECT_EQ(impl.latest_image(0, 768, &pending), nullptr);

    // F3 closes the editor; reopening discards what was shown before.
    ASSERT_TRUE(h.overlay->handle(key(SDLK_F3)));
    ASSERT_TRUE(h.pump_until([&] { return !opened(impl); }));
    EXPECT_FALSE(h.editor_active.load());
    ASSERT_TRUE(h.overlay->handle(key(SDLK_F2)));
    uint64_t at_opening = 0;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        at_opening = impl.serial;
    }
    EXPECT_TRUE(impl.game_pixels.empty());
    ASSERT_TRUE(h.pump_until([&] { return composite_at(FRAME_WIDTH, FRAME_HEIGHT); }));
    EXPECT_GT(impl.taken, at_opening);
}

TEST(Overlay, GameThreadNeverWaitsForARender) {
    OverlayHarness h;
    // Every pull of the editor's snapshot holds the overlay thread's pass.
    h.snapshot_stall_ms = 300;
    h.make_overlay();
    h.start_game();
    h.push_key(SDLK_F2);
    ASSERT_TRUE(h.pump_until([&] { return h.blended.load() > 0; }));
    ASSERT_TRUE(h.pump_until([&] { return h.snapshot_calls.load() >= 3; }));
    h.stop_game();
    const double longest_ms = double(h.longest_call_ns.load()) / 1e6;
    std::printf("longest game-thread call with the overlay open: %.2f ms\n", longest_ms);
    EXPECT_LT(longest_ms, 150.0);
}

TEST(Overlay, UnchangedPageIsNotDrawnAgain) {
    OverlayHarness h;
    h.make_overlay();
    h.start_game();
    h.push_key(SDLK_F2);
    ASSERT_TRUE(h.pump_until([&] { return h.snapshot_calls.load() >= 2 && h.blended.load() > 0; }));
    const uint64_t drawn = h.serial();
    // Three more pulls of the same snapshot: nothing changed, nothing drawn.
    const int pulls = h.snapshot_calls.load();
    ASSERT_TRUE(h.pump_until([&] { return h.snapshot_calls.load() >= pulls + 3; }));
    EXPECT_EQ(h.serial(), drawn);
    // A new snapshot is drawn.
    h.snapshot_serial = 2;
    ASSERT_TRUE(h.pump_until([&] { return h.serial() > drawn; }));
}

TEST(Overlay, ScriptOpensTheEditorWritesShotsInTurnAndClosesAfterwards) {
    const std::string first = artefacts + "/overlay_hud_editor_f2.png";
    const std::string second = artefacts + "/overlay_hud_editor_f2_second.png";
    std::filesystem::create_directories(artefacts);
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    const std::string script = "@,f2,,shot:" + first + ",shot:" + second;
    zarn::test::ScopedSwitch keys("KELVARA_OVERLAY_KEYS", script.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        OverlayHarness h;
        h.make_overlay();
        Overlay::Impl& impl = h.impl();
        EXPECT_EQ(impl.script.size(), 4u);
        EXPECT_EQ(impl.script_start_frame, 0u);
        h.start_game();
        ASSERT_TRUE(h.pump_until([&] { return std::filesystem::exists(second); }));
        // Nothing holds the overlay open more than five seconds after the
        // last step.
        ASSERT_TRUE(h.pump_until([&] { return !opened(impl); }, 8000));
        EXPECT_FALSE(h.editor_active.load());
        zarn::png::Image image;
        ASSERT_TRUE(read_png(first, image));
        EXPECT_EQ(image.width, FRAME_WIDTH);
        EXPECT_EQ(image.height, FRAME_HEIGHT);
        std::vector<uint32_t> shot(image.rgba.begin(), image.rgba.end());
        // The panel covers a good part of the picture, the rest shows the game.
        const size_t changed = changed_pixels(shot, h.pristine);
        EXPECT_GT(changed, size_t(FRAME_WIDTH) * FRAME_HEIGHT / 20);
        EXPECT_LT(changed, size_t(FRAME_WIDTH) * FRAME_HEIGHT * 3 / 4);
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("overlay: unknown script step @\n"), std::string::npos) << err;
    // At the first counted frame the overlay thread sees.
    EXPECT_NE(out.find("overlay: script starts at frame "), std::string::npos) << out;
    EXPECT_NE(out.find("overlay: HUD editor opened by F2\n"), std::string::npos) << out;
    // The second shot is taken only once the first was (the composite then
    // writes it before it takes another).
    const size_t wrote_first = out.find("overlay: wrote " + first + " (640x480)\n");
    const size_t wrote_second = out.find("overlay: wrote " + second + " (640x480)\n");
    ASSERT_NE(wrote_first, std::string::npos) << out;
    ASSERT_NE(wrote_second, std::string::npos) << out;
    EXPECT_LT(wrote_first, wrote_second);
    EXPECT_NE(out.find("overlay: script finished with the menu open; resuming\noverlay: closed\n"),
              std::string::npos)
        << out;
}

// The leftmost column in which the panel's border colour runs down a good
// part of the picture; -1 when none does.
int panel_left_edge(const std::string& path) {
    zarn::png::Image image;
    if (!read_png(path, image)) return -1;
    for (uint32_t x = 0; x < image.width; ++x) {
        int run = 0;
        for (uint32_t y = 0; y < image.height; ++y)
            run += (image.rgba[size_t(y) * image.width + x] & 0xFFFFFFu) == 0x60453au;
        if (run > 60) return int(x);
    }
    return -1;
}

TEST(Overlay, ScriptedClicksDragsAndChoicesWorkTheEditor) {
    const std::string before = artefacts + "/overlay_list_before_drag.png";
    const std::string after = artefacts + "/overlay_list_after_drag.png";
    std::filesystem::create_directories(artefacts);
    std::filesystem::remove(before);
    std::filesystem::remove(after);
    // Each step is given a few more for its events and the page they change
    // to go through, which takes longer on a loaded machine; "drag:panel",
    // without a distance, drags nothing.
    const std::string settle = ",wait,wait,wait,";
    const std::string script = "click:pause" + settle + "select:sel-0:center" + settle + "shot:" + before +
                               settle + "drag:panel:40" + settle + "drag:panel" + settle + "shot:" + after;
    zarn::test::ScopedSwitch keys("KELVARA_OVERLAY_KEYS", script.c_str());
    OverlayHarness h;
    h.frames_on = false;
    h.make_overlay();
    h.start_game();
    h.push_key(SDLK_F3);
    ASSERT_TRUE(h.pump_until([&] { return h.snapshot_calls.load() >= 2 && h.blended.load() > 0; }));
    EXPECT_TRUE(h.paused.load());
    // The script starts at the first counted frame.
    h.frames_on = true;
    // The file is there before it is whole: wait until it reads.
    zarn::png::Image written;
    ASSERT_TRUE(h.pump_until([&] { return read_png(after, written); }, 8000));
    EXPECT_FALSE(h.paused.load()) << "the click on Resume";
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"anchor center 24"}));
    const int left = panel_left_edge(before);
    ASSERT_GE(left, 0);
    EXPECT_EQ(panel_left_edge(after), left + 40) << "one drag of 40 pixels to the right";
}

TEST(Overlay, F3OpensTheListWhichPausesAndClosingResumes) {
    const std::string path = artefacts + "/overlay_hud_editor_list.png";
    std::filesystem::create_directories(artefacts);
    std::filesystem::remove(path);
    OverlayHarness h;
    h.make_overlay();
    Overlay::Impl& impl = h.impl();
    h.start_game();
    h.push_key(SDLK_F3);
    ASSERT_TRUE(h.pump_until([&] { return h.snapshot_calls.load() > 0 && h.blended.load() > 0; }));
    EXPECT_TRUE(impl.list_mode.load());
    EXPECT_TRUE(h.paused.load());
    // A second pull comes at least 150 ms after the first, in a later pass:
    // the image of the first pull's pass is finished by then.
    ASSERT_TRUE(h.pump_until([&] { return h.snapshot_calls.load() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.shot_path = path;
        impl.shot_pending = true;
    }
    ASSERT_TRUE(h.pump_until([&] { return std::filesystem::exists(path); }));
    h.push_key(SDLK_F3);
    ASSERT_TRUE(h.pump_until([&] { return !opened(impl); }));
    EXPECT_FALSE(h.paused.load());
    EXPECT_FALSE(h.editor_active.load());
    // A shot asked for after closing waits for a composite that blends.
    h.stop_game();
    const std::string late = artefacts + "/overlay_never_written.png";
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.shot_path = late;
        impl.shot_pending = true;
    }
    std::vector<uint32_t> frame = h.pristine;
    impl.composite(frame.data(), FRAME_WIDTH, FRAME_HEIGHT, FRAME_WIDTH, FRAME_HEIGHT);
    EXPECT_FALSE(std::filesystem::exists(late));
    std::lock_guard<std::mutex> lock(impl.mutex);
    EXPECT_TRUE(impl.shot_pending);
}

TEST(Overlay, ScriptValuesAndTheirStartFrame) {
    const struct {
        const char* value;
        uint64_t start;
        std::vector<std::string> steps;
    } cases[] = {
        {"@120,f2,,shot:a.png,", 120, {"f2", "shot:a.png"}},
        {"@,f2", 0, {"@", "f2"}},
        {"@12x,wait", 12, {"wait"}},
        {"@x", 0, {}},
        {",,", 0, {}},
        {" f2 ,f1", 0, {" f2 ", "f1"}},
    };
    for (const auto& c : cases) {
        zarn::test::ScopedSwitch keys("KELVARA_OVERLAY_KEYS", c.value);
        InGameOverlay overlay({});
        Overlay::Impl& impl = overlay.impl();
        EXPECT_EQ(impl.script_start_frame, c.start) << c.value;
        EXPECT_EQ(std::vector<std::string>(impl.script.begin(), impl.script.end()), c.steps) << c.value;
        EXPECT_EQ(impl.script_present, !c.steps.empty()) << c.value;
    }
    zarn::test::ScopedSwitch none("KELVARA_OVERLAY_KEYS", nullptr);
    {
        zarn::test::ScopedSwitch profile("KELVARA_OVERLAY_PROFILE", nullptr);
        InGameOverlay overlay({});
        EXPECT_FALSE(overlay.impl().script_present);
        EXPECT_FALSE(overlay.impl().profile);
    }
    zarn::test::ScopedSwitch profile("KELVARA_OVERLAY_PROFILE", "");
    InGameOverlay overlay({});
    EXPECT_TRUE(overlay.impl().profile) << "any value, even an empty one";
}

// The document lines up with the frame as the presenter shows it.
TEST(Overlay, FitMatchesThePresenter) {
    const struct {
        unsigned width, height, window_width, window_height;
        uint8_t mode;
        float aspect;
    } cases[] = {
        {640, 480, 1280, 480, 0, 0},    {640, 480, 640, 960, 0, 0},  {640, 480, 640, 480, 0, 0},
        {853, 480, 1920, 1080, 0, 0},   {640, 480, 1280, 480, 1, 0}, {640, 480, 480, 640, 1, 0},
        {640, 480, 1280, 720, 0, 1.5f}, {640, 480, 1280, 720, 1, 2}, {640, 480, 1280, 720, 7, 0},
    };
    const uint8_t saved_mode = kelvara::fit_mode;
    const float saved_aspect = kelvara::fit_aspect;
    InGameOverlay overlay({});
    Overlay::Impl& impl = overlay.impl();
    for (const auto& c : cases) {
        kelvara::fit_mode = c.mode;
        kelvara::fit_aspect = c.aspect;
        impl.fit(c.width, c.height, c.window_width, c.window_height);
        zarn::render::vk::Presenter presenter;
        presenter.fit_mode = &c.mode;
        presenter.fit_aspect = &c.aspect;
        const zarn::render::vk::PresentPush push =
            presenter.push_constants(c.width, c.height, {c.window_width, c.window_height});
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                                  std::to_string(c.window_width) + "x" + std::to_string(c.window_height) +
                                  " mode " + std::to_string(c.mode);
        EXPECT_EQ(impl.shown_width, push.scale[0] * float(c.window_width)) << where;
        EXPECT_EQ(impl.shown_height, push.scale[1] * float(c.window_height)) << where;
        EXPECT_EQ(impl.shown_x, (float(c.window_width) - impl.shown_width) * 0.5f) << where;
        // The document is the part of the frame that the window shows.
        EXPECT_EQ(impl.doc_width, std::min(c.width, unsigned(float(c.width) / push.scale[0] + 0.5f)))
            << where;
        EXPECT_EQ(impl.doc_height, std::min(c.height, unsigned(float(c.height) / push.scale[1] + 0.5f)))
            << where;
        EXPECT_EQ(impl.doc_x, (c.width - impl.doc_width) / 2) << where;
        EXPECT_EQ(impl.doc_y, (c.height - impl.doc_height) / 2) << where;
    }
    kelvara::fit_mode = 0;
    kelvara::fit_aspect = 0;
    // A window height of 0 counts as 1: a very wide window, nothing undefined.
    impl.fit(640, 480, 100, 0);
    EXPECT_FLOAT_EQ(impl.shown_width, 4.0f / 3.0f);
    EXPECT_EQ(impl.shown_height, 0.0f);
    EXPECT_EQ(impl.doc_width, 640u);
    EXPECT_EQ(impl.doc_height, 480u);
    kelvara::fit_mode = saved_mode;
    kelvara::fit_aspect = saved_aspect;
}

TEST(Overlay, CoordinateMapFollowsTheShownFrameAndTheWindowsDensity) {
    InGameOverlay overlay({});
    Overlay::Impl& impl = overlay.impl();
    impl.windows_seen.windows = {{7, nullptr, 640, 1280, 2.0f}};
    float x = 0, y = 0;
    EXPECT_FALSE(impl.coordinate_map(0)(10, 10, x, y)) << "no layout yet";
    // Letterboxed in a wider window: bars left and right.
    impl.fit(640, 480, 1280, 480);
    EXPECT_EQ(impl.doc_width, 640u);
    EXPECT_GT(impl.shown_x, 0.0f);
    ASSERT_TRUE(impl.coordinate_map(0)(0, 240, x, y));
    EXPECT_LT(x, 0.0f);
    EXPECT_FLOAT_EQ(y, 240.0f);
    ASSERT_TRUE(impl.coordinate_map(0)(960, 480, x, y));
    EXPECT_FLOAT_EQ(x, 640.0f);
    EXPECT_FLOAT_EQ(y, 480.0f);
    // A window of density 2 reports half the pixel positions.
    ASSERT_TRUE(impl.coordinate_map(7)(480, 240, x, y));
    EXPECT_FLOAT_EQ(x, 640.0f);
    EXPECT_FLOAT_EQ(y, 480.0f);
    ASSERT_TRUE(impl.coordinate_map(99)(960, 480, x, y)) << "an unknown window has density 1";
    EXPECT_FLOAT_EQ(x, 640.0f);
}

// SDL answers these only on the main thread: they come from there, then
// from the window events the game thread passes on.
TEST(Overlay, WindowFactsComeFromTheMainThreadAndFollowWindowEvents) {
    OverlayHarness h;
    SDL_ShowWindow(h.window);
    h.make_overlay();
    const SDL_WindowID id = SDL_GetWindowID(h.window);
    WindowFacts facts;
    {
        std::lock_guard<std::mutex> lock(h.impl().mutex);
        facts = h.impl().window_facts;
    }
    ASSERT_NE(facts.find(id), nullptr);
    EXPECT_EQ(facts.find(id)->window, h.window);
    EXPECT_EQ(facts.find(id)->density, SDL_GetWindowPixelDensity(h.window));

    auto window_event = [](SDL_EventType type, SDL_WindowID window, int data1) {
        SDL_Event event{};
        event.type = type;
        event.window.windowID = window;
        event.window.data1 = data1;
        return event;
    };
    WindowFacts f;
    f.windows = {{1, nullptr, 640, 640, 1.0f}, {2, nullptr, 800, 800, 1.0f}};
    EXPECT_EQ(f.target()->id, 1u) << "without focus, the first window";
    EXPECT_TRUE(f.follow(window_event(SDL_EVENT_WINDOW_FOCUS_GAINED, 2, 0)));
    EXPECT_EQ(f.target()->id, 2u);
    EXPECT_TRUE(f.follow(window_event(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED, 2, 1600)));
    EXPECT_FLOAT_EQ(f.find(2)->density, 2.0f);
    EXPECT_TRUE(f.follow(window_event(SDL_EVENT_WINDOW_RESIZED, 2, 400)));
    EXPECT_FLOAT_EQ(f.find(2)->density, 4.0f);
    EXPECT_FALSE(f.follow(window_event(SDL_EVENT_WINDOW_FOCUS_LOST, 1, 0)));
    EXPECT_TRUE(f.follow(window_event(SDL_EVENT_WINDOW_DESTROYED, 2, 0)));
    EXPECT_EQ(f.find(2), nullptr);
    EXPECT_EQ(f.target()->id, 1u);
    EXPECT_FALSE(f.follow(window_event(SDL_EVENT_WINDOW_MOVED, 1, 5)));

    // The overlay keeps its facts current from the events it is offered.
    EXPECT_FALSE(h.overlay->handle(window_event(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED, id, 1280)));
    EXPECT_FALSE(h.overlay->handle(window_event(SDL_EVENT_WINDOW_RESIZED, id, 640)));
    std::lock_guard<std::mutex> lock(h.impl().mutex);
    EXPECT_FLOAT_EQ(h.impl().window_facts.find(id)->density, 2.0f);
}

// Alt+Enter changes the window's full screen behind the menu: the menu asks
// the window (on the game thread) when it opens, and follows the window's
// own full-screen events while it is open.
TEST(Overlay, TheMenuOpensWithTheWindowsFullScreen) {
    zarn::host::FrontendHooks& window = zarn::host::frontend_hooks();
    const std::function<bool()> kept = window.fullscreen;
    OverlayHarness h;
    h.settings.set("fullscreen", "false");
    std::atomic<int> asked{0};
    window.fullscreen = [&] {
        if (std::this_thread::get_id() != h.game_id) ADD_FAILURE() << "asked off the game thread";
        ++asked;
        return true;
    };
    h.make_overlay();
    h.start_game();
    h.push_key(SDLK_ESCAPE);
    h.push_key(SDLK_ESCAPE, false);
    testing::internal::CaptureStdout();
    const bool shown = h.pump_until([&] { return h.blended.load() > 0; });
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shown);
    EXPECT_EQ(asked.load(), 1);
    ASSERT_NE(h.impl().menu, nullptr);
    EXPECT_EQ(h.impl().menu->draft.get("fullscreen", ""), "true");
    EXPECT_FALSE(h.impl().menu->draft.has_pending());
    EXPECT_EQ(h.settings.get("fullscreen", ""), "false") << "nothing is written before Apply";

    // The window's own events while the menu is open.
    SDL_Event left{};
    left.type = SDL_EVENT_WINDOW_LEAVE_FULLSCREEN;
    left.window.windowID = SDL_GetWindowID(h.window);
    EXPECT_FALSE(h.overlay->handle(left));
    {
        std::lock_guard<std::mutex> lock(h.impl().mutex);
        EXPECT_TRUE(h.impl().fullscreen_news);
        EXPECT_FALSE(h.impl().window_fullscreen);
    }
    h.stop_game();
    window.fullscreen = kept;
}

TEST(Overlay, MissingFontEndsTheGameAtEveryMenuRequest) {
    zarn::test::TempDir dir("overlay-fonts");
    std::filesystem::create_directories(dir / "frontend" / "fonts");
    for (const char* face : {"Inter-Regular.ttf", "Inter-SemiBold.ttf"})
        std::filesystem::copy_file(std::string(ZARN_FRONTEND_DIR) + "/fonts/" + face,
                                   dir / "frontend" / "fonts" / face);
    int exits = 0;
    zarn::host::FrontendHooks& window = zarn::host::frontend_hooks();
    const std::function<void()> kept = window.exit_game;
    window.exit_game = [&exits] { ++exits; };
    OverlayHooks hooks;
    hooks.exe_dir = dir.path().string();
    testing::internal::CaptureStderr();
    {
        InGameOverlay overlay(hooks);
        Overlay::Impl& impl = overlay.impl();
        auto tasks_until = [&](int wanted) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (exits < wanted && std::chrono::steady_clock::now() < end) {
                impl.run_tasks();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return exits == wanted;
        };
        EXPECT_TRUE(overlay.handle(key(SDLK_F1)));
        ASSERT_TRUE(tasks_until(1));
        EXPECT_FALSE(overlay.open());
        EXPECT_TRUE(overlay.handle(key(SDLK_F1))) << "every later press asks again";
        ASSERT_TRUE(tasks_until(2));
        // The HUD editor's request only closes the overlay again.
        EXPECT_TRUE(overlay.handle(key(SDLK_F2)));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (overlay.open() && std::chrono::steady_clock::now() < end) impl.run_tasks();
        EXPECT_FALSE(overlay.open());
        impl.run_tasks();
        EXPECT_EQ(exits, 2);
    }
    window.exit_game = kept;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string message =
        "overlay: cannot load font " + (dir / "frontend" / "fonts" / "Inter-Bold.ttf").string() + "\n";
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_EQ(err.find(message), err.rfind(message)) << "initialisation is tried once";
}

TEST(Overlay, DestroyingASleepingOverlayJoinsIt) {
    InGameOverlay overlay({});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace kelvara::frontend::test
