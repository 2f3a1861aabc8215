// The library's layout against a real browser's: every test page is laid out
// by headless Chromium (through browser_layout.py, from the same markup and
// style sheet and the same Inter file) and by the library at the same size,
// and every element with an id must have the same border box, within 1 px,
// or 2 px where text decides the size.
#include "rml/browser_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rml/rml_session.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
const fs::path pages_dir = fs::path(ZARN_SOURCE_DIR) / "tests/rml/pages";

std::vector<std::string> page_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pages_dir))
        if (entry.path().extension() == ".rml") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BrowserLayout : public ::testing::TestWithParam<std::string> {};

TEST_P(BrowserLayout, BorderBoxesMatchChromium) {
    const std::string name = GetParam();
    std::string failure;
    const auto boxes = rml_test::browser_boxes(pages_dir / (name + ".rml"), failure);
    ASSERT_EQ(failure, "");
    std::ifstream file(pages_dir / (name + ".rml"));
    std::stringstream text;
    text << file.rdbuf();
    const std::string rml = text.str();
    // The page's size, from its line "<!-- size: WxH -->", and its dp ratio
    // from "<!-- dp: R -->" where it has one.
    int width = 0, height = 0;
    const size_t at = rml.find("<!-- size: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(rml.c_str() + at, "<!-- size: %dx%d", &width, &height), 2);
    float ratio = 1.0f;
    if (const size_t dp = rml.find("<!-- dp: "); dp != std::string::npos) {
        ASSERT_EQ(std::sscanf(rml.c_str() + dp, "<!-- dp: %f", &ratio), 1);
    }

    rml_test::Session session;
    Rml::Context* context = session.context({width, height});
    context->SetDensityIndependentPixelRatio(ratio);
    Rml::ElementDocument* document =
        context->LoadDocumentFromMemory(rml, (pages_dir / (name + ".rml")).string());
    ASSERT_NE(document, nullptr) << session.system.log();
    document->Show();
    context->Update();
    EXPECT_EQ(session.system.log(), "");

    ASSERT_FALSE(boxes.empty());
    int compared = 0;
    const std::string report = rml_test::compare_boxes(document, boxes, &compared);
    EXPECT_EQ(report, "") << "page " << name << ", " << compared << " elements";
}

INSTANTIATE_TEST_SUITE_P(Pages, BrowserLayout, ::testing::ValuesIn(page_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
