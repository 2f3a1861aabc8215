// The menu's two kinds of redraw at 1280x720 on the overlay's software
// renderer: a full rebuild of a page (markup, parse, layout, drawing) and a
// focus move that only redraws. The largest page is the controls editor.
// The drawing benchmarks give their time as a share of a 60 Hz frame
// ("of_frame", from this thread's CPU time).
#include "framework/frontend/menu.h"

#include <SDL3/SDL_events.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/peer_timing.h"
#include "framework/frontend/fonts.h"
#include "framework/frontend/markup.h"
#include "framework/frontend/soft_renderer.h"
#include "framework/frontend/utf8_file_interface.h"
#include "framework/settings.h"
#include "rml/core.h"

namespace {

using namespace kelvara::frontend;

class Quiet : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

struct Session {
    Session(const std::string& screen) {
        const std::string folder = std::filesystem::temp_directory_path() / "kelvara-bench-menu";
        std::filesystem::create_directories(folder);
        store.load(folder + "/settings.ini");
        renderer.resize(1280, 720);
        Rml::SetFileInterface(&files);
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&renderer);
        Rml::Initialise();
        std::string error;
        load_fonts(utf8_to_wide(ZARN_BINARY_DIR "/driver"), error);
        context = Rml::CreateContext("bench", {1280, 720});
        MenuConfig config;
        config.settings = &store;
        config.exe_dir = ZARN_BINARY_DIR "/driver";
        MenuCallbacks callbacks;
        const std::string bindings = folder + "/bindings.txt";
        callbacks.bindings_path = [bindings] { return bindings; };
        menu = std::make_unique<MenuUi>(config, MenuMode::in_game, std::move(callbacks));
        menu->load_documents(context, error);
        menu->show_screen(screen);
        if (screen == "settings/controls") menu->act("ctl-edit:0", nullptr);
        menu->update();
        draw();
    }
    ~Session() {
        menu.reset();
        Rml::Shutdown();
    }
    void draw() {
        context->Update();
        renderer.resize(1280, 720);
        context->Render();
    }
    kelvara::Settings store;
    SoftRenderer renderer;
    Utf8FileInterface files;
    Quiet system;
    Rml::Context* context = nullptr;
    std::unique_ptr<MenuUi> menu;
};

// The page rebuilt: markup, parse, style and layout (no drawing).
void BM_Rebuild(benchmark::State& state, const char* screen) {
    Session s(screen);
    for (auto _ : state) {
        s.menu->dirty = true;
        s.menu->update();
    }
}
BENCHMARK_CAPTURE(BM_Rebuild, controls_editor, "settings/controls")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rebuild, graphics, "settings/graphics")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rebuild, launcher, "launcher")->Unit(benchmark::kMillisecond);

constexpr double FRAME_NS = 1e9 / 60;

void report_of_frame(benchmark::State& state, double ns) {
    state.counters["of_frame"] = ns / static_cast<double>(state.iterations()) / FRAME_NS;
}

// The page drawn as it stands into a cleared 1280x720 target.
void BM_Draw(benchmark::State& state) {
    Session s("settings/controls");
    double ns = 0;
    for (auto _ : state) ns += zarn::bench::SideBySide::time([&] { s.draw(); });
    report_of_frame(state, ns);
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

// A focus move: no rebuild, the new focus styled and the page drawn.
void BM_FocusMoveRedraw(benchmark::State& state) {
    Session s("settings/controls");
    SDL_Event down{};
    down.type = SDL_EVENT_KEY_DOWN;
    auto map = [](float x, float y, float& ox, float& oy) {
        ox = x;
        oy = y;
        return true;
    };
    int i = 0;
    double ns = 0;
    for (auto _ : state) {
        ns += zarn::bench::SideBySide::time([&] {
            down.key.key = (i++ / 10) % 2 ? SDLK_UP : SDLK_DOWN;
            s.menu->handle(down, map);
            s.menu->update();
            if (s.menu->dirty) state.SkipWithError("a focus move rebuilt the page");
            s.draw();
        });
    }
    report_of_frame(state, ns);
}
BENCHMARK(BM_FocusMoveRedraw)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", zarn::bench::smallest);

}  // namespace
