// The library's layout against a real browser's: every test page is laid out
// by headless Chromium (through browser_layout.py, from the same markup and
// style sheet and the same Inter file) and by the library at the same size,
// and every element with an id must have the same border box, within 1 px,
// or 2 px where text decides the size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "rml/rml_session.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using zarn::test::quote;

const fs::path pages_dir = fs::path(ZARN_SOURCE_DIR) / "tests/rml/pages";

std::vector<std::string> page_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pages_dir))
        if (entry.path().extension() == ".rml") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct BoxRect {
    float x, y, w, h;
};

// Chromium's boxes for one page: "id x y width height" lines.
std::map<std::string, BoxRect> browser_boxes(const std::string& page, std::string& failure) {
    std::map<std::string, BoxRect> out;
    if (!fs::exists(CHROMIUM)) {
        failure = CHROMIUM " is missing: run scripts/setup.sh (chromium)";
        return out;
    }
    zarn::test::TempDir dir("rml-browser");
    const std::string command = quote(PYTHON3) + " " + quote(ZARN_SOURCE_DIR "/tests/rml/browser_layout.py") +
                                " " + quote(CHROMIUM) + " " + quote(rml_test::font_dir()) + " " +
                                quote(dir.path().string()) + " " +
                                quote((pages_dir / (page + ".rml")).string());
    int status = 0;
    const std::string output = zarn::test::run(command + " 2>&1", &status);
    if (status != 0) {
        failure = "browser_layout.py failed: " + output;
        return out;
    }
    std::ifstream in(dir / (page + ".txt"));
    std::string id;
    BoxRect r{};
    while (in >> id >> r.x >> r.y >> r.w >> r.h) out[id] = r;
    return out;
}

class BrowserLayout : public ::testing::TestWithParam<std::string> {};

bool has_text(Rml::Element* e) {
    for (int i = 0; i < e->GetNumChildren(); ++i) {
        Rml::Element* c = e->GetChild(i);
        if (c->GetTagName() == "#text") {
            if (c->GetText().find_first_not_of(" \t\r\n") != std::string::npos) return true;
        } else if (has_text(c)) {
            return true;
        }
    }
    return false;
}

TEST_P(BrowserLayout, BorderBoxesMatchChromium) {
    const std::string name = GetParam();
    std::string failure;
    const auto boxes = browser_boxes(name, failure);
    ASSERT_EQ(failure, "");
    std::ifstream file(pages_dir / (name + ".rml"));
    std::stringstream text;
    text << file.rdbuf();
    const std::string rml = text.str();
    // The page's size, from its line "<!-- size: WxH -->".
    int width = 0, height = 0;
    const size_t at = rml.find("<!-- size: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(rml.c_str() + at, "<!-- size: %dx%d", &width, &height), 2);

    rml_test::Session session;
    Rml::Context* context = session.context({width, height});
    Rml::ElementDocument* document =
        context->LoadDocumentFromMemory(rml, (pages_dir / (name + ".rml")).string());
    ASSERT_NE(document, nullptr) << session.system.log();
    document->Show();
    context->Update();
    EXPECT_EQ(session.system.log(), "");

    ASSERT_FALSE(boxes.empty());
    std::ostringstream report;
    int compared = 0;
    for (const auto& [id, want] : boxes) {
        Rml::Element* e = document->GetElementById(id);
        if (!e) {
            report << id << ": missing\n";
            continue;
        }
        const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
        const Rml::Vector2f got = e->GetBox().GetSize(Rml::BoxArea::Border);
        const float tolerance = has_text(e) ? 2.0f : 1.0f;
        const float got_v[4] = {at.x, at.y, got.x, got.y}, want_v[4] = {want.x, want.y, want.w, want.h};
        for (int k = 0; k < 4; ++k) {
            if (std::abs(got_v[k] - want_v[k]) > tolerance) {
                report << id << ": ours " << at.x << "," << at.y << " " << got.x << "x" << got.y
                       << ", Chromium " << want.x << "," << want.y << " " << want.w << "x" << want.h << "\n";
                break;
            }
        }
        ++compared;
    }
    EXPECT_EQ(report.str(), "") << "page " << name << ", " << compared << " elements";
}

INSTANTIATE_TEST_SUITE_P(Pages, BrowserLayout, ::testing::ValuesIn(page_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
