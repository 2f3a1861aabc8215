// The library's event order against a real browser's: the same page and the
// same input, played by the library and by headless Chromium (through
// browser_events.py, which drives it with real input over its debugging
// pipe), must make the same listeners hear the same events in the same
// order, where the two agree by definition: presses and clicks with their
// capture and bubble phases, stopped propagation, hover through
// pointer-events: none, focus by press and by Tab.
//
// Left out on purpose, where the library differs: the document itself takes
// focus and hears focus and blur (a browser's body never does), so those
// lines are dropped; the keyboard's clicks on focused elements, Tab wrapping
// round the document, and a click that a press and a release over different
// elements make in a browser (on their common ancestor) are not played.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "rml/rml_session.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using zarn::test::quote;

const char* const types = "mousedown,mouseup,click,focus,blur,keydown,mouseover,mouseout";

// The listener on every element: the same lines the browser's script writes.
class Log : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        const std::string current = name(event.GetCurrentElement());
        const char* phase = event.GetPhase() == Rml::EventPhase::Capture  ? "capture"
                            : event.GetPhase() == Rml::EventPhase::Target ? "target"
                                                                          : "bubble";
        lines += event.GetType() + " " + current + " " + phase + " " + name(event.GetTargetElement()) + "\n";
        for (const auto& [type, id] : stops)
            if (type == event.GetType() && id == current) event.StopPropagation();
    }
    static std::string name(const Rml::Element* e) {
        if (!e) return "null";
        return e->GetTagName() == "body" ? "body" : e->GetId();
    }
    std::string lines;
    std::vector<std::pair<std::string, std::string>> stops;
};

// The focus and blur of the document itself are the library's own.
std::string shared_lines(const std::string& log) {
    std::istringstream in(log);
    std::string out, line;
    while (std::getline(in, line)) {
        const bool document_focus = (line.rfind("focus ", 0) == 0 || line.rfind("blur ", 0) == 0) &&
                                    line.size() > 5 && line.compare(line.size() - 5, 5, " body") == 0;
        if (!document_focus) out += line + "\n";
    }
    return out;
}

std::string play(Rml::Context* context, Rml::ElementDocument* document, Log& log, const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (std::getline(in, step, ';')) {
        std::istringstream words(step);
        std::string verb;
        words >> verb;
        if (verb == "stop") {
            std::string type, id;
            words >> type >> id;
            log.stops.emplace_back(type, id);
        } else if (verb == "move") {
            int x = 0, y = 0;
            words >> x >> y;
            context->ProcessMouseMove(x, y, 0);
        } else if (verb == "down" || verb == "up") {
            if (verb == "down") {
                context->ProcessMouseButtonDown(0, 0);
            } else {
                context->ProcessMouseButtonUp(0, 0);
            }
        } else if (verb == "key") {
            std::string name;
            words >> name;
            const int modifiers = name == "Shift+Tab" ? Rml::Input::KM_SHIFT : 0;
            context->ProcessKeyDown(Rml::Input::KI_TAB, modifiers);
            context->ProcessKeyUp(Rml::Input::KI_TAB, modifiers);
        }
        context->Update();
    }
    (void)document;
    return log.lines;
}

struct Script {
    const char* name;
    const char* steps;
};

// The name, so that a listing of the tests shows no bytes of the script.
void PrintTo(const Script& s, std::ostream* os) {
    *os << s.name;
}

class BrowserEvents : public ::testing::TestWithParam<Script> {};

TEST_P(BrowserEvents, ListenersHearWhatChromiumsHear) {
    if (!fs::exists(CHROMIUM)) FAIL() << CHROMIUM " is missing: run scripts/setup.sh (chromium)";
    const fs::path page = fs::path(ZARN_SOURCE_DIR) / "tests/rml/event_pages/order.rml";
    zarn::test::TempDir dir("rml-events");
    const std::string command = quote(PYTHON3) + " " + quote(ZARN_SOURCE_DIR "/tests/rml/browser_events.py") +
                                " " + quote(CHROMIUM) + " " + quote(rml_test::font_dir()) + " " +
                                quote(page.string()) + " " + types + " " + quote(GetParam().steps) + " " +
                                quote((dir / "log.txt").string());
    int status = 0;
    const std::string output = zarn::test::run(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << output;
    std::ifstream file(dir / "log.txt");
    std::stringstream chromium;
    chromium << file.rdbuf();

    std::ifstream rml_file(page);
    std::stringstream rml;
    rml << rml_file.rdbuf();
    Log log;  // outlives the page
    rml_test::Session session;
    Rml::Context* context = session.context({400, 300});
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(rml.str(), page.string());
    ASSERT_NE(document, nullptr);
    document->Show();
    context->Update();
    std::vector<Rml::Element*> listened{document};
    Rml::ElementList with_ids;
    for (const char* id : {"panel", "row", "a", "b", "list", "item1", "item2", "plain", "veil"})
        listened.push_back(document->GetElementById(id));
    std::istringstream type_list(types);
    std::string type;
    while (std::getline(type_list, type, ','))
        for (Rml::Element* e : listened) {
            e->AddEventListener(type, &log, true);
            e->AddEventListener(type, &log, false);
        }
    const std::string ours = play(context, document, log, GetParam().steps);
    const std::string theirs = chromium.str();
    EXPECT_GT(theirs.size(), 100u) << output;
    EXPECT_EQ(shared_lines(ours), shared_lines(theirs));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BrowserEvents,
    ::testing::Values(
        // Through the veil onto a, then b, then a row of the list.
        Script{"Clicks", "move 20 20;down;up;move 130 40;down;up;move 20 65;down;up"},
        // Focus by press, then Tab and Shift+Tab; a press on what takes no focus blurs.
        Script{"Focus", "move 20 65;down;up;key Tab;key Shift+Tab;key Tab;move 20 125;down;up"},
        // Propagation stopped while bubbling and while capturing.
        Script{"Stopped", "stop click list;move 20 95;down;up;stop mousedown panel;move 20 45;down;up"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
