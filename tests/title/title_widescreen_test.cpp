// The test title's widescreen with the framework, in windows on lavapipe with
// the validation layer: at 4:3, 16:9 and 32:9 its port writes the projection
// float (the end of the run says what), the title projects its 3D pieces
// through it, and they keep their shape while the view widens around them,
// the HUD at the edges; with the Original aspect a wider window shows the
// 4:3 picture between bars. Every picture is kept as a PNG beside the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/png/png.h"
#include "engine/pvr/display_list.h"
#include "support/expect_vertex.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/ppm.h"
#include "support/shell.h"
#include "title/title_run.h"
#include "title_probes.h"
#include "title_scene.h"
// Last: the title's C macros are not to meet the engine's names.
#include "guest/title/scene.h"

namespace fs = std::filesystem;
using zarn::test::PpmImage;
using zarn::test::quote;
using zarn::test::read_text;
using zarn::test::TempDir;

namespace {

const std::string TITLE = TITLE_KELVARA_EXE;
const std::string DIR = TITLE_DIR;
const std::string CONFIG = DIR + "/test-title.toml";
const std::vector<std::string> COMMON = {"--rtc-seed",   "7",       "--no-audio", "--window",
                                         "--validation", "--scale", "1"};

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void keep_png(const PpmImage& image, const std::string& name) {
    const std::string path = std::string(TEST_OUTPUT_DIR) + "/" + name;
    EXPECT_TRUE(zarn::png::write_file(path, image.pixels.data(), image.width, image.height)) << path;
}

zarn::pvr::DisplayList parsed(const fs::path& ta) {
    const std::vector<uint8_t> bytes = zarn::test::read_bytes(ta);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    zarn::pvr::DisplayList list;
    list.parse(words.data(), words.size());
    return list;
}

// The report's line of what the port wrote to the projection float.
std::string projection_line(const std::string& out) {
    const std::string start = "kelvara: projection float at ";
    const size_t at = out.find("\n" + start);
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// 426.66669 / aspect in single precision, rounded to nearest: the port's
// hook is host code, which runs in the host's rounding whatever the guest's.
float expected_projection(float aspect) {
    volatile float num = 426.66669f, den = aspect;
    return num / den;
}

struct Extent {
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    void add(float x, float y) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
};

// The turning triangle's pixels around the middle of the picture: neither
// the background nor the translucent triangle over the background alone,
// whose red is half the background's; over the turning triangle it keeps at
// least half of that triangle's red, which is never below the background's.
Extent triangle_pixels(const PpmImage& image) {
    const uint32_t background = image.at(8, image.height / 2 + 60);
    const uint32_t middle = image.width / 2;
    Extent e;
    for (uint32_t y = 150; y <= 330; ++y) {
        for (uint32_t x = middle - 110; x <= middle + 110; ++x) {
            const uint32_t p = image.at(x, y);
            if (p == background || (p & 0xFF) < 12) continue;
            e.add(static_cast<float>(x), static_cast<float>(y));
            e.add(static_cast<float>(x + 1), static_cast<float>(y + 1));  // the pixel's far corner
        }
    }
    return e;
}

Extent corners(const std::vector<zarn::pvr::Vertex>& vertices) {
    Extent e;
    for (const zarn::pvr::Vertex& v : vertices) e.add(v.x, v.y);
    return e;
}

struct Shot {
    PpmImage image;
    Extent triangle;
};

TEST(TitleWidescreen, ThePortsProjectionWidensTheViewAndNothingStretches) {
    struct Case {
        const char* aspect;
        const char* kept;
        float ratio;
    };
    const std::vector<Case> cases = {
        {"4:3", "title-widescreen-4x3.png", 4.0f / 3.0f},
        {"16:9", "title-widescreen-16x9.png", 16.0f / 9.0f},
        {"32:9", "title-widescreen-32x9.png", 32.0f / 9.0f},
    };
    std::vector<Shot> shots;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        TempDir dir("title-widescreen");
        write(dir / "settings.ini", "texture_pack = off\n");
        std::vector<std::string> args = COMMON;
        args.insert(args.end(), {"--aspect", c.aspect, "--capture-at", "60", "--max-frames", "70"});
        const zarn::test::TitleRun run = zarn::test::run_kelvara_title(TITLE, CONFIG, dir.path(), {}, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err.find("vulkan: "), std::string::npos) << run.err;

        // The port rewrote the float once the title had stored its 4:3 value,
        // and the report says so; at 4:3 the float keeps that value.
        float projection = zarn::test::title_projection();
        if (c.ratio > 1.34f) {
            projection = expected_projection(c.ratio);
            char want[96];
            std::snprintf(want, sizeof want, "kelvara: projection float at 0x%08X written 1 time, last %.9g",
                          PROJECTION_ADDRESS, static_cast<double>(projection));
            EXPECT_EQ(projection_line(run.out), want) << run.out;
        } else {
            EXPECT_EQ(projection_line(run.out), "") << run.out;
        }

        PpmImage image = zarn::test::read_ppm(dir / "capture-000.ppm");
        keep_png(image, c.kept);
        ASSERT_EQ(image.height, 480u);
        ASSERT_NEAR(image.width, 480 * c.ratio, 1.0) << "the render target follows the aspect";

        // The captured lists are the scene with its 3D pieces projected
        // through that value.
        const zarn::pvr::DisplayList list = parsed(dir / "capture-000.ta");
        const int frame = zarn::test::title_frame_of(list);
        ASSERT_GE(frame, 0);
        const zarn::test::ExpectedScene scene =
            zarn::test::title_scene(static_cast<uint32_t>(frame), projection);
        for (const auto& [l, i] : {std::pair{OPAQUE, 0}, {TRANSLUCENT, 1}}) {
            SCOPED_TRACE(l);
            ASSERT_GT(list.lists[l].size(), size_t(i));
            const zarn::pvr::Strip& strip = list.lists[l][i];
            const std::vector<zarn::pvr::Vertex>& want = scene.lists[l][i].vertices;
            ASSERT_EQ(strip.count, want.size());
            for (uint32_t k = 0; k < strip.count; ++k)
                zarn::test::expect_vertex(list.vertices[strip.first + k], want[k]);
        }

        // In the picture the triangle has its 4:3 shape and height: its
        // width over its height is that of the same frame at 4:3.
        const Extent at_4_3 =
            corners(zarn::test::title_scene(static_cast<uint32_t>(frame)).lists[OPAQUE][0].vertices);
        const Extent got = triangle_pixels(image);
        EXPECT_NEAR(got.width() / got.height(), at_4_3.width() / at_4_3.height(),
                    0.02 * at_4_3.width() / at_4_3.height())
            << got.width() << " x " << got.height() << " for " << at_4_3.width() << " x " << at_4_3.height();
        EXPECT_NEAR(got.height(), at_4_3.height(), 2.0);
        shots.push_back({std::move(image), got});
    }
    ASSERT_EQ(shots.size(), cases.size());

    // The view widens about the triangle: the picture holds as many more
    // triangle heights across as the aspect is wider than 4:3.
    const auto across = [](const Shot& s) { return static_cast<float>(s.image.width) / s.triangle.height(); };
    for (size_t i = 1; i < shots.size(); ++i) {
        SCOPED_TRACE(cases[i].aspect);
        const float wider = cases[i].ratio / cases[0].ratio;
        EXPECT_GT(across(shots[i]), across(shots[i - 1]));
        EXPECT_NEAR(across(shots[i]) / across(shots[0]), wider, 0.02 * wider);
    }

    // The HUD's pieces keep their 4:3 pixels: the score panel where it was,
    // the right pieces as far from the right edge.
    const PpmImage& narrow = shots[0].image;
    for (size_t s = 1; s < shots.size(); ++s) {
        SCOPED_TRACE(cases[s].aspect);
        const PpmImage& wide = shots[s].image;
        for (unsigned piece = 0; piece < HUD_PIECES; ++piece) {
            SCOPED_TRACE(piece);
            const uint32_t x0 = static_cast<uint32_t>(hud_x(piece));
            const uint32_t shift = piece < HUD_LEFT_PIECES ? 0 : wide.width - narrow.width;
            uint32_t wrong = 0;
            for (uint32_t y = HUD_Y; y < HUD_Y + HUD_PIXELS; ++y) {
                for (uint32_t x = x0; x < x0 + HUD_PIXELS; ++x)
                    wrong += wide.at(x + shift, y) != narrow.at(x, y);
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// A windowed run beside the test, ended by it: SIGTERM reaches the window as
// a request to close it, and the run stops as when it is closed.
class BackgroundRun {
public:
    BackgroundRun(const fs::path& folder, const std::vector<std::string>& args) : folder_(folder) {
        std::string command =
            "cd " + quote(folder.string()) + " && exec env " + quote("XDG_CONFIG_HOME=" + folder.string()) +
            " " + quote("XDG_DATA_HOME=" + (folder / "data").string()) + " " + quote(TITLE) + " --config " +
            quote(CONFIG) + " --settings " + quote((folder / "settings.ini").string());
        for (const std::string& a : args) command += " " + quote(a);
        command += " > out.txt 2> err.txt";
        // The shell becomes the run (exec), so this process waits for it.
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    }
    ~BackgroundRun() { stop(); }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    bool started() const { return pid_ > 0; }
    // The run's window, once it shows; empty when it never does.
    std::string window() const {
        const std::string id = zarn::test::run("timeout 60 xdotool search --sync --onlyvisible --pid " +
                                               std::to_string(pid_) + " | head -n 1");
        return id.substr(0, id.find('\n'));
    }
    // Asks the run to end and waits until it has; its exit status.
    int stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = 0;
        }
        return status_;
    }
    std::string out() const { return read_text(folder_ / "out.txt"); }
    // Waits until the run has printed the line; false when it never does.
    bool printed(const std::string& line) const {
        return zarn::test::repeat_until([] { zarn::test::run("sleep 0.05"); },
                                        [&] { return out().find(line + "\n") != std::string::npos; });
    }
    std::string err() const { return read_text(folder_ / "err.txt"); }

private:
    fs::path folder_;
    pid_t pid_ = 0;
    int status_ = -1;
};

TEST(TitleWidescreen, OriginalShowsTheFourToThreePictureBetweenBarsInAWiderWindow) {
    TempDir dir("title-widescreen-original");
    write(dir / "settings.ini", "texture_pack = off\naspect = original\n");
    std::vector<std::string> args = COMMON;
    args.insert(args.end(), {"--screenshot-presented", "--max-frames", "100000"});
    BackgroundRun run(dir.path(), args);
    ASSERT_TRUE(run.started());
    const std::string window = run.window();
    ASSERT_FALSE(window.empty()) << run.out() << run.err();
    // Wider than 4:3 by two bars of whole pixels around a 640 x 480 picture.
    constexpr uint32_t WIDTH = 864, BAR = (WIDTH - 640) / 2;
    zarn::test::run("xdotool windowsize " + window + " " + std::to_string(WIDTH) +
                    " 480 && xdotool mousemove --window " + window + " 40 40");
    // Keys pressed before the window has the keyboard may never reach it.
    ASSERT_TRUE(run.printed("window: ready for input")) << run.out() << run.err();

    // F11 captures the presented picture with the lists of its render. The
    // window reads its keys once a frame, so each key is held until what it
    // asks for is written; F12's screenshot between two captures shows that
    // a frame saw F11 let go. The first captures may come before the window
    // took its new size or while the title card shows: the test captures
    // until one shows the scene at that size.
    const auto written = [&](const std::string& name) {
        return zarn::test::repeat_until([] { zarn::test::run("sleep 0.05"); },
                                        [&] { return fs::exists(dir / name); });
    };
    PpmImage image;
    int frame = -1;
    for (int n = 0; n < 60 && frame < 0; ++n) {
        char base[32], shot[32];
        std::snprintf(base, sizeof base, "capture-%03d", n);
        std::snprintf(shot, sizeof shot, "screenshot-%03d.ppm", n);
        zarn::test::run("xdotool keydown F11");
        // Its summary is written last, once the picture and the lists are whole.
        ASSERT_TRUE(written(std::string(base) + ".txt")) << run.out() << run.err();
        zarn::test::run("xdotool keyup F11 keydown F12");
        ASSERT_TRUE(written(shot)) << run.out() << run.err();
        zarn::test::run("xdotool keyup F12");
        if (!fs::exists(dir / (std::string(base) + ".ta"))) continue;  // no render yet
        image = zarn::test::read_ppm(dir / (std::string(base) + ".ppm"));
        if (image.width == WIDTH && image.height == 480)
            frame = zarn::test::title_frame_of(parsed(dir / (std::string(base) + ".ta")));
    }
    EXPECT_EQ(run.stop(), 0);
    ASSERT_GE(frame, 0) << run.out() << run.err();
    keep_png(image, "title-widescreen-original.png");
    EXPECT_NE(run.out().find("stop: the window was closed\n"), std::string::npos) << run.out();
    EXPECT_EQ(run.err().find("vulkan: "), std::string::npos) << run.err();
    EXPECT_EQ(projection_line(run.out()), "") << "the float keeps its 4:3 value\n" << run.out();

    // Black bars at the sides, and between them the 4:3 picture of that
    // frame, pixel for pixel where the probes look.
    uint32_t lit = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < BAR; ++x) {
            lit += (image.at(x, y) & 0xFFFFFF) != 0;
            lit += (image.at(WIDTH - 1 - x, y) & 0xFFFFFF) != 0;
        }
    }
    EXPECT_EQ(lit, 0u);
    zarn::test::expect_title_picture(
        [&](float x, float y) { return image.at(static_cast<uint32_t>(x) + BAR, static_cast<uint32_t>(y)); },
        frame, 0.5f, DIR);
}

}  // namespace
