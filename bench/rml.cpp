// The user-interface library on a settings page of 200 rows at 1280x720,
// drawn by the overlay's software renderer on one core: building and laying
// the page out, a frame of the unchanged page, a frame after one row's
// class changed, and the heap allocations of an unchanged frame.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bench/peer_timing.h"
#include "framework/frontend/soft_renderer.h"
#include "rml/core.h"
#include "support/alloc_counter.h"

namespace {

// The 200 rows of 34dp need 6800dp in a pane 600dp high, so the list overflows and only about 17
// rows are in view at a time. The family name must match the one given to LoadFontFace() in Setup.
const char* const style = R"(
body { width: 100%; height: 100%; font-family: Inter; font-size: 15dp; color: #e8ecf4; background-color: #101420; }
div { display: block; }
#prows { position: absolute; left: 40dp; top: 60dp; width: 760dp; height: 600dp; overflow-y: auto; }
#prows scrollbarvertical { width: 10dp; }
#prows sliderbar { background-color: #5a6a90; min-height: 24dp; }
.orow { display: flex; flex-direction: row; align-items: center; height: 34dp; padding: 0 8dp;
        border-bottom: 1px solid #ffffff12; }
.orow.pending { background-color: #ffd84a18; }
.oname { flex: 0 0 260dp; white-space: nowrap; }
.oopts { display: flex; flex-direction: row; }
.opt { padding: 4dp 10dp; margin-right: 6dp; border: 1px solid #5a6a90; background-color: #1a2236; }
.opt.sel { background-color: #2c3a5c; border-color: #9fb3d9; }
#pdesc { position: absolute; left: 840dp; top: 60dp; width: 400dp; }
p { display: block; margin: 4dp 0; line-height: 19dp; }
)";

// Row i gets the id "r-setting_i" and its options "o-setting_i-c"; the benchmarks below look
// elements up by these ids, so both must change together. Every seventh row starts as pending and
// option i % 4 is selected: row 5 is not pending and has choice 1 selected, row 7 is pending with
// choice 3.
std::string settings_page() {
    std::string rows;
    for (int i = 0; i < 200; ++i) {
        const std::string key = "setting_" + std::to_string(i);
        rows += "<div id='r-" + key + "' class='orow" + (i % 7 == 0 ? " pending" : "") +
                "'><div class='oname'>Setting number " + std::to_string(i) +
                "<span class='pend'></span></div>" + "<div class='oopts'>";
        for (int c = 0; c < 4; ++c)
            rows += "<div id='o-" + key + "-" + std::to_string(c) + "' class='opt focusable" +
                    (c == i % 4 ? " sel" : "") + "' act='set:" + key + "=" + std::to_string(c) + "'>Choice " +
                    std::to_string(c) + "</div>";
        rows += "</div></div>";
    }
    return "<rml><head><style>" + std::string(style) + "</style></head><body><div id='prows'>" + rows +
           "</div><div id='pdesc'><p>Description of the focused row, with <b>bold</b> text over a few "
           "lines of the pane.</p></div></body></rml>";
}

// Drops the library's log messages so that printing costs no time. Returning true lets the library
// carry on; false would ask for a break into the debugger.
class Null : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// The library's state is global, so only one Setup may live at a time. The interfaces are set
// before Initialise(), which needs them, and the faces are loaded before the document that uses
// them. The constructor ends with a whole frame, so element offsets can be read straight away.
struct Setup {
    Setup() {
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&renderer);
        Rml::Initialise();
        for (const char* face : {"Inter-Regular.ttf", "Inter-Bold.ttf"}) {
            std::ifstream in(std::string(ZARN_FRONTEND_DIR "/fonts/") + face, std::ios::binary);
            const std::vector<Rml::byte> data{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
            Rml::LoadFontFace(data, 0, "Inter", Rml::Style::FontStyle::Normal);
        }
        context = Rml::CreateContext("bench", {1280, 720});
        // One dp is one pixel, so the sizes in the style sheet are pixels of the 1280x720 target.
        context->SetDensityIndependentPixelRatio(1.0f);
        document = context->LoadDocumentFromMemory(settings_page());
        document->Show();
        renderer.resize(1280, 720);
        context->Update();
        context->Render();
    }
    // The body runs before the members are destroyed, so system and renderer are still there while
    // the library shuts down. Shutdown() also frees the context and document, which are held here
    // as plain pointers.
    ~Setup() { Rml::Shutdown(); }
    // Update() has to come first: it settles the style and layout that Render() then draws.
    void frame() {
        context->Update();
        renderer.resize(1280, 720);
        context->Render();
    }
    Null system;
    kelvara::frontend::SoftRenderer renderer;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
};

// The markup text is made once outside the loop, so building the string is not timed, while
// tearing down the previous page is. Nothing is rendered.
void BM_BuildAndLayOut(benchmark::State& state) {
    Setup s;
    const std::string page = settings_page();
    for (auto _ : state) {
        s.document->Hide();
        // Removing the context destroys its document too, so both pointers in s are stale until
        // they are set again below. The name has to be free before a context can be created under
        // it again.
        Rml::RemoveContext("bench");
        s.context = Rml::CreateContext("bench", {1280, 720});
        s.document = s.context->LoadDocumentFromMemory(page);
        s.document->Show();
        s.context->Update();
    }
}
BENCHMARK(BM_BuildAndLayOut)->Unit(benchmark::kMillisecond);

void BM_FrameUnchanged(benchmark::State& state) {
    Setup s;
    // One more frame before the count is taken, so that leftover first-time allocations are not
    // charged to the unchanged page.
    s.frame();
    const uint64_t before = zarn::test::heap_allocations();
    for (auto _ : state) s.frame();
    // The max() keeps the division defined should no iteration have run.
    state.counters["allocations_per_frame"] =
        double(zarn::test::heap_allocations() - before) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_FrameUnchanged)->Unit(benchmark::kMillisecond);

// Beside it in every iteration, a frame of the page as it stands: "x_unchanged"
// is how many times that frame's time the changed one takes, "of_frame" its
// share of a 60 Hz frame (this thread's CPU time).
void BM_FrameAfterOneRowChanged(benchmark::State& state) {
    Setup s;
    // Row 3 starts without "pending", as 3 is no multiple of 7, so the first toggle to true is
    // already a real change.
    Rml::Element* row = s.document->GetElementById("r-setting_3");
    bool on = false;
    zarn::bench::SideBySide timing;
    for (auto _ : state) {
        on = !on;
        timing.ours([&] {
            row->SetClass("pending", on);
            s.frame();
        });
        // Has to follow the changed frame: that one has taken in the new class, so this one finds
        // nothing left to update.
        timing.other([&] { s.frame(); });
    }
    timing.report_over_floor(state, "unchanged");
    // A 60 Hz frame lasts about 16.67 ms, so 8.33 ms of CPU time per changed frame gives 0.5.
    state.counters["of_frame"] = timing.ours_ns / double(state.iterations()) / (1e9 / 60);
}
BENCHMARK(BM_FrameAfterOneRowChanged)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", zarn::bench::smallest);

// The menu listens on its document for clicks and keys while bubbling and for
// focus and hovering while capturing.
class Listener : public Rml::EventListener {
public:
    // Reads a parameter as a real handler would; events without "mouse_y" fall back to 0. heard
    // sums the lowest bits and is no count of events: a y of 101 adds 1, a y of 100 adds nothing.
    void ProcessEvent(Rml::Event& event) override { heard += event.GetParameter<int>("mouse_y", 0) & 1; }
    int heard = 0;
};

// The document keeps only the pointer, so l must outlive it. Focus events do not bubble, so the
// document hears of a descendant's focus only while capturing.
void listen(Setup& s, Listener& l) {
    s.document->AddEventListener("click", &l);
    s.document->AddEventListener("keydown", &l);
    s.document->AddEventListener("focus", &l, true);
    s.document->AddEventListener("mouseover", &l, true);
}

// A pointer move that stays over one option of a row: finding it and telling its listeners.
void BM_MouseMoveWithinAnElement(benchmark::State& state) {
    // Declared before the Setup so that it is destroyed after it, when the document no longer
    // refers to it.
    Listener listener;
    Setup s;
    listen(s, listener);
    const Rml::Vector2f at = s.document->GetElementById("o-setting_5-1")->GetAbsoluteOffset();
    int k = 0;
    // Enters the option before counting starts, so the events of arriving there are not part of
    // the figure.
    s.context->ProcessMouseMove(int(at.x) + 2, int(at.y) + 2, 0);
    const uint64_t before = zarn::test::heap_allocations();
    for (auto _ : state) {
        // k & 3 walks x through 2, 3, 4, 5 and back to 2 pixels past the option's offset, so the
        // position differs from one iteration to the next but stays on the same option.
        s.context->ProcessMouseMove(int(at.x) + 2 + (k & 3), int(at.y) + 2, 0);
        ++k;
    }
    state.counters["allocations_per_move"] =
        double(zarn::test::heap_allocations() - before) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_MouseMoveWithinAnElement)->Unit(benchmark::kMicrosecond);

// A pointer move onto another row: the hover chain changes, out and over are sent.
void BM_MouseMoveToAnotherRow(benchmark::State& state) {
    Listener listener;
    Setup s;
    listen(s, listener);
    // Both offsets are read once; they stay valid because nothing in the loop scrolls the list or
    // lays it out again.
    const Rml::Vector2f first = s.document->GetElementById("o-setting_2-0")->GetAbsoluteOffset();
    const Rml::Vector2f second = s.document->GetElementById("o-setting_3-0")->GetAbsoluteOffset();
    bool flip = false;
    // Visits both rows several times first, so that allocations made only on first hovering them
    // are left out of the count.
    for (int warm = 0; warm < 4; ++warm) {
        s.context->ProcessMouseMove(int(first.x) + 2, int(first.y) + 2, 0);
        s.context->ProcessMouseMove(int(second.x) + 2, int(second.y) + 2, 0);
    }
    const uint64_t before = zarn::test::heap_allocations();
    for (auto _ : state) {
        const Rml::Vector2f& to = flip ? first : second;
        s.context->ProcessMouseMove(int(to.x) + 2, int(to.y) + 2, 0);
        flip = !flip;
    }
    state.counters["allocations_per_move"] =
        double(zarn::test::heap_allocations() - before) / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_MouseMoveToAnotherRow)->Unit(benchmark::kMicrosecond);

}  // namespace
