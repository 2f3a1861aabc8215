// The in-game overlay's hand-over between a fake game thread and the overlay
// thread, its scripts and its fitting: with a real SDL window, the HUD editor
// as the page shown, and the presenter's own arithmetic as the fitting's peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "engine/host/frontend_hooks.h"
#include "engine/png/png.h"
#include "engine/render/vk/presenter.h"
#include "framework/fit.h"
#include "framework/frontend/hud_editor.h"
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
    h.make_overlay();
    h.start_game();
    h.push_key(SDLK_F2);
    ASSERT_TRUE(h.pump_until([&] { return h.blended.load() > 0; }));
    // Hold the overlay thread in the middle of a pass, in the editor's pull
    // of the snapshot: the game thread goes on with its frames, each of
    // them a hand-over, and blends the image it already has.
    {
        std::lock_guard<std::mutex> lock(h.gate_mutex);
        h.snapshot_gate_closed = true;
    }
    ASSERT_TRUE(h.pump_until([&] { return h.in_snapshot.load(); }));
    const uint64_t frames = h.frames.load();
    const int blended = h.blended.load();
    EXPECT_TRUE(
        h.pump_until([&] { return h.frames.load() >= frames + 30 && h.blended.load() >= blended + 30; }));
    EXPECT_TRUE(h.in_snapshot.load()) << "the overlay thread was held all along";
    h.open_gate();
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
        ASSERT_TRUE(h.pump_until([&] { return !opened(impl); }));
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
    // Each step waits for the one before it to go through; "drag:panel",
    // without a distance, drags nothing.
    const std::string script =
        "click:pause,select:sel-0:center,shot:" + before + ",drag:panel:40,drag:panel,shot:" + after;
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
    ASSERT_TRUE(h.pump_until([&] { return read_png(after, written); }));
    EXPECT_FALSE(h.paused.load()) << "the click on Resume";
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"anchor center 24"}));
    const int left = panel_left_edge(before);
    ASSERT_GE(left, 0);
    EXPECT_EQ(panel_left_edge(after), left + 40) << "one drag of 40 pixels to the right";
}

// The test's own thread plays the game thread here, so each event reaches
// the overlay at a known point: a press after the frame changed size (a new
// layout, as a shot's composite or an applied scale brings) still lands
// where the pointer is.
TEST(Overlay, APressAfterANewLayoutLandsUnderThePointer) {
    OverlayHarness h;
    h.make_overlay();
    Overlay::Impl& impl = h.impl();
    std::vector<uint32_t> frame;
    auto composite_at = [&](uint32_t width, uint32_t height) {
        frame = game_picture(width, height);
        impl.composite(frame.data(), width, height, FRAME_WIDTH, FRAME_HEIGHT);
        return frame != game_picture(width, height);
    };
    ASSERT_TRUE(h.overlay->handle(key(SDLK_F2)));
    ASSERT_TRUE(
        h.pump_until([&] { return composite_at(FRAME_WIDTH, FRAME_HEIGHT) && h.snapshot_calls > 0; }));

    // Hold the overlay thread in its next pull of the snapshot to read where
    // the Pause button is: the frame fills the window, so document and
    // window points are the same.
    {
        std::lock_guard<std::mutex> lock(h.gate_mutex);
        h.snapshot_gate_closed = true;
    }
    ASSERT_TRUE(h.pump_until([&] {
        composite_at(FRAME_WIDTH, FRAME_HEIGHT);
        return h.in_snapshot.load();
    }));
    Rml::Element* pause = impl.editor->document->GetElementById("pause");
    ASSERT_NE(pause, nullptr);
    const Rml::Vector2f corner = pause->GetAbsoluteOffset(Rml::BoxArea::Border);
    const Rml::Vector2f size = pause->GetBox().GetSize(Rml::BoxArea::Border);
    h.open_gate();

    SDL_Event motion = of_type(SDL_EVENT_MOUSE_MOTION);
    motion.motion.windowID = SDL_GetWindowID(h.window);
    motion.motion.x = corner.x + size.x / 2;
    motion.motion.y = corner.y + size.y / 2;
    const uint64_t before = h.serial();
    ASSERT_TRUE(h.overlay->handle(motion));
    ASSERT_TRUE(h.pump_until([&] {
        composite_at(FRAME_WIDTH, FRAME_HEIGHT);
        return h.serial() > before;
    }));

    // The frame is now drawn at twice the size in the same window.
    ASSERT_TRUE(h.pump_until([&] { return composite_at(2 * FRAME_WIDTH, 2 * FRAME_HEIGHT); }));
    SDL_Event press = of_type(SDL_EVENT_MOUSE_BUTTON_DOWN);
    press.button.button = SDL_BUTTON_LEFT;
    press.button.down = true;
    ASSERT_TRUE(h.overlay->handle(press));
    press.type = SDL_EVENT_MOUSE_BUTTON_UP;
    press.button.down = false;
    ASSERT_TRUE(h.overlay->handle(press));
    EXPECT_TRUE(h.pump_until([&] {
        composite_at(2 * FRAME_WIDTH, 2 * FRAME_HEIGHT);
        return h.paused.load();
    })) << "the click on Pause was lost";
}

// The shot's file is a pipe of one page that the test leaves full for a
// while, so the write lasts as long as the test likes: the step after the
// shot must wait for it, and the file must come out whole.
TEST(Overlay, TheStepAfterAShotWaitsUntilItsFileIsWritten) {
    const std::filesystem::path fifo = std::filesystem::path(artefacts) / "overlay_shot_pipe.png";
    std::filesystem::create_directories(artefacts);
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: the open never waits for a writer, and the write end
    // the test holds keeps the game's open from waiting for a reader.
    struct Pipe {
        int fd = -1;
        ~Pipe() {
            if (fd >= 0) close(fd);
        }
    } pipe;
    pipe.fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe.fd, 0);
    ASSERT_GE(fcntl(pipe.fd, F_SETPIPE_SZ, 4096), 0);
    const std::string script = "f2,shot:" + fifo.string() + ",f3";
    zarn::test::ScopedSwitch keys("KELVARA_OVERLAY_KEYS", script.c_str());
    testing::internal::CaptureStdout();
    std::string bytes;
    {
        OverlayHarness h;
        // However the test ends, the game's write must be able to finish
        // before the harness joins its thread.
        struct Widen {
            int fd;
            ~Widen() { fcntl(fd, F_SETPIPE_SZ, 1 << 20); }
        } widen{pipe.fd};
        h.make_overlay();
        Overlay::Impl& impl = h.impl();
        h.start_game();
        ASSERT_TRUE(h.pump_until([&] {
            std::lock_guard<std::mutex> lock(impl.mutex);
            return impl.shot_pending;
        }));
        // The step after the shot has every chance to go while the pipe is
        // full; it must not.
        const auto asked = std::chrono::steady_clock::now();
        h.pump_until([&] { return std::chrono::steady_clock::now() > asked + std::chrono::seconds(1); });
        static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
        ASSERT_TRUE(h.pump_until([&] {
            char chunk[4096];
            for (ssize_t n; (n = read(pipe.fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, size_t(n));
            return bytes.size() >= iend.size() &&
                   bytes.compare(bytes.size() - iend.size(), iend.size(), iend) == 0;
        }));
        ASSERT_TRUE(h.pump_until([&] { return !opened(impl); }));
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::remove(fifo);
    zarn::png::Image image;
    std::string error;
    ASSERT_TRUE(
        zarn::png::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, &error))
        << error;
    EXPECT_EQ(image.width, FRAME_WIDTH);
    const size_t wrote = out.find("overlay: wrote " + fifo.string() + " (640x480)\n");
    const size_t next = out.find("overlay: script f3 ");
    ASSERT_NE(wrote, std::string::npos) << out;
    ASSERT_NE(next, std::string::npos) << out;
    EXPECT_LT(wrote, next) << out;
    EXPECT_NE(out.find("overlay: script finished at frame "), std::string::npos) << out;
}

// The HUD editor's panel in the last frame that showed the overlay: the
// rows where its 1px border (#3a4560) runs across most of its width, and
// where the first of them starts; none when no such row is in the frame.
struct PanelRows {
    int left = -1, top = -1, bottom = -1;
};
PanelRows panel_rows(OverlayHarness& h) {
    std::vector<uint32_t> frame;
    {
        std::lock_guard<std::mutex> lock(h.shown_mutex);
        frame = h.last_shown;
    }
    PanelRows found;
    if (frame.size() != size_t(FRAME_WIDTH) * FRAME_HEIGHT) return found;
    for (uint32_t y = 0; y < FRAME_HEIGHT; ++y) {
        uint32_t run = 0;
        for (uint32_t x = 0; x < FRAME_WIDTH; ++x) {
            run = (frame[size_t(y) * FRAME_WIDTH + x] & 0xFFFFFFu) == 0x60453au ? run + 1 : 0;
            if (run != 200) continue;
            if (found.top < 0) {
                found.top = int(y);
                found.left = int(x - 199);
            }
            found.bottom = int(y);
            break;
        }
    }
    return found;
}

// A panel dragged down to the window's bottom edge, then opened as the
// taller list: the whole of it is in the window, both edges of its border.
TEST(Overlay, ADraggedPanelStaysInsideTheWindowWhenTheListOpens) {
    OverlayHarness h;
    h.make_overlay();
    Overlay::Impl& impl = h.impl();
    h.start_game();
    h.push_key(SDLK_F2);
    PanelRows outline;
    ASSERT_TRUE(h.pump_until([&] {
        outline = panel_rows(h);
        return outline.bottom > outline.top && outline.top >= 0;
    }));
    const auto push_mouse = [&](SDL_EventType type, float x, float y) {
        SDL_Event event{};
        event.type = type;
        if (type == SDL_EVENT_MOUSE_MOTION) {
            event.motion.windowID = SDL_GetWindowID(h.window);
            event.motion.x = x;
            event.motion.y = y;
        } else {
            event.button.windowID = SDL_GetWindowID(h.window);
            event.button.button = SDL_BUTTON_LEFT;
            event.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
            event.button.clicks = 1;
        }
        SDL_PushEvent(&event);
    };
    // By the heading, 400 pixels down.
    const float x = float(outline.left + 30), y = float(outline.top + 10);
    push_mouse(SDL_EVENT_MOUSE_MOTION, x, y);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, x, y);
    push_mouse(SDL_EVENT_MOUSE_MOTION, x, y + 400);
    push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, x, y + 400);
    h.push_key(SDLK_F2);
    ASSERT_TRUE(h.pump_until([&] { return !opened(impl); }));
    h.push_key(SDLK_F3);
    PanelRows list;
    EXPECT_TRUE(h.pump_until([&] {
        list = panel_rows(h);
        return impl.list_mode.load() && list.top >= 0 &&
               list.bottom - list.top > outline.bottom - outline.top + 20;
    })) << "outline "
        << outline.top << "-" << outline.bottom << ", list " << list.top << "-" << list.bottom;
    EXPECT_GE(list.bottom, int(FRAME_HEIGHT) - 3) << "the list stands on the window's bottom edge";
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
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PATIENCE_MS);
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PATIENCE_MS);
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
