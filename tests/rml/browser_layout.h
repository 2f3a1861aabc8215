// The layout peer for tests: headless Chromium lays an RML page out (through
// browser_layout.py, from the same markup and style sheet and the same font
// files) and the library's border boxes are compared with its boxes, within
// 1 px, or 2 px where text decides the size.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "rml/core.h"
#include "support/shell.h"

namespace rml_test {

struct BoxRect {
    float x, y, w, h;
};

// Chromium's border boxes of the page's elements with an id; empty, with
// failure set, when Chromium or the script could not give them.
inline std::map<std::string, BoxRect> browser_boxes(const std::filesystem::path& page, std::string& failure) {
    std::map<std::string, BoxRect> out;
    if (!std::filesystem::exists(CHROMIUM)) {
        failure = CHROMIUM " is missing: run scripts/setup.sh (chromium)";
        return out;
    }
    zarn::test::TempDir dir("rml-browser");
    using zarn::test::quote;
    const std::string command = quote(PYTHON3) + " " + quote(ZARN_SOURCE_DIR "/tests/rml/browser_layout.py") +
                                " " + quote(CHROMIUM) + " " + quote(ZARN_FRONTEND_DIR "/fonts") + " " +
                                quote(dir.path().string()) + " " + quote(page.string());
    int status = 0;
    const std::string output = zarn::test::run(command + " 2>&1", &status);
    if (status != 0) {
        failure = "browser_layout.py failed: " + output;
        return out;
    }
    std::ifstream in(dir / (page.stem().string() + ".txt"));
    std::string id;
    BoxRect r{};
    while (in >> id >> r.x >> r.y >> r.w >> r.h) out[id] = r;
    return out;
}

inline bool has_text(Rml::Element* e) {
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

// One line for each element of the document whose border box is not
// Chromium's; empty when all agree. Elements Chromium has and the document
// lacks are reported too.
inline std::string compare_boxes(Rml::ElementDocument* document, const std::map<std::string, BoxRect>& boxes,
                                 int* compared = nullptr) {
    std::ostringstream report;
    int count = 0;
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
        ++count;
    }
    if (compared) *compared = count;
    return report.str();
}

}  // namespace rml_test
