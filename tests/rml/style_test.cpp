// Style sheets: selectors and their specificity, the cascade with the style
// attribute and local properties, inheritance, the pseudo-classes, the
// property values the pages write, and sheets that are partly wrong.
#include <gtest/gtest.h>

#include "rml/rml_session.h"

namespace {

using rml_test::Page;
using rml_test::rgba;

// The boxes stack as blocks, so each expected top is the sum of the heights above it.
TEST(Style, SpecificityThenOrderDecides) {
    Page page(
        "div { display: block; width: 10px; height: 10px; }"
        "#a { width: 40px; } .w { width: 20px; } div.w { width: 30px; }"  // id beats class beats type
        ".late { height: 5px; } .late { height: 7px; }"                   // equal: the later rule
        "#b.late { height: 9px; } .late.x { height: 3px; }"  // compound selectors count every part
        "body div .deep { width: 50px; } .deep { width: 1px; }",
        "<div id='a' class='w'></div><div id='b' class='late w'></div><div class='late x' id='c'></div>"
        "<div id='outer'><div><div id='d' class='deep'></div></div></div>");
    EXPECT_EQ(page.box("a"), "0,0 40x10");
    EXPECT_EQ(page.box("b"), "0,10 30x9");
    EXPECT_EQ(page.box("c"), "0,19 10x3");
    // The top is 10 + 9 + 3 = 22. One class and two types outrank the later lone .deep, so 50px
    // wins over 1px.
    EXPECT_EQ(page.box("d"), "0,22 50x10");
    EXPECT_EQ(page.session.system.log(), "");
}

// Three layers set the same properties: the sheet lies lowest, the style attribute above it, and
// what SetProperty stores on top.
TEST(Style, AttributeAndLocalPropertiesOverrideTheSheet) {
    Page page("div { display: block; height: 4px; } #x { width: 10px; height: 10px; }",
              "<div id='x' style='width: 20px; height: 6px'></div>");
    EXPECT_EQ(page.box("x"), "0,0 20x6");
    Rml::Element* x = page.get("x");
    EXPECT_TRUE(x->SetProperty("width", "25px"));
    page.context->Update();
    EXPECT_EQ(page.box("x"), "0,0 25x6");
    // Only the local value goes, so the width falls back to the attribute's 20px, not to the
    // sheet's 10px.
    x->RemoveProperty("width");
    page.context->Update();
    EXPECT_EQ(page.box("x"), "0,0 20x6");
    // The new attribute text replaces the old one whole: it no longer names a width, so the
    // sheet's 10px returns.
    x->SetAttribute("style", "height: 2px");
    page.context->Update();
    EXPECT_EQ(page.box("x"), "0,0 10x2");
}

TEST(Style, InheritedPropertiesFlowDownAndOthersDoNot) {
    Page page(
        "body { font-family: Inter; font-size: 20px; line-height: 1.5; color: #ff0000; }"
        "div { display: block; } #outer { width: 100px; background-color: #00ff00; }",
        "<div id='outer'><div id='inner'><span id='text'>x</span></div></div>");
    // The text's line is 30 pixels high, inherited through two levels; the width
    // is the containing block's, not inherited.
    EXPECT_EQ(page.box("inner"), "0,0 100x30");
    // The inner box has no background of its own: the outer green shows; the text is red.
    EXPECT_EQ(page.pixel(95, 15), rgba(0, 255, 0));
    const Rml::Vector2f glyph = page.get("text")->GetAbsoluteOffset(Rml::BoxArea::Border);
    bool red = false;
    // Glyph edges blend red into the green behind them, so the scan looks for one fully covered
    // pixel in the 12 columns from the span's left and the middle 20 rows of the line.
    for (int x = int(glyph.x); x < int(glyph.x) + 12; ++x)
        for (int y = 5; y < 25; ++y) red = red || page.pixel(x, y) == rgba(255, 0, 0);
    EXPECT_TRUE(red);
}

TEST(Style, PseudoClassesMatchWhileSet) {
    Page page(
        "div { display: block; width: 10px; height: 10px; } #a:hover { width: 20px; }"
        "#a:focus { height: 20px; } .row:hover .lbl { width: 30px; }",
        "<div id='a'></div><div class='row' id='row'><div class='lbl' id='lbl'></div></div>");
    Rml::Element* a = page.get("a");
    a->SetPseudoClass("hover", true);
    page.context->Update();
    EXPECT_EQ(page.box("a"), "0,0 20x10");
    a->SetPseudoClass("focus", true);
    // Dropping hover must undo its width: the box goes from 20x10 to 10x20, keeping only the focus
    // rule's height.
    a->SetPseudoClass("hover", false);
    page.context->Update();
    EXPECT_EQ(page.box("a"), "0,0 10x20");
    EXPECT_TRUE(a->IsPseudoClassSet("focus"));
    // Hover on the row restyles a descendant. The label starts at 20 because #a is still focused
    // and 20px high.
    page.get("row")->SetPseudoClass("hover", true);
    page.context->Update();
    EXPECT_EQ(page.box("lbl"), "0,20 30x10");
}

TEST(Style, ColoursInEveryWrittenForm) {
    struct Case {
        const char* value;
        // The expected pixel, its colour channels scaled by alpha and rounded: 0x18 at alpha 0xe8
        // gives (24 * 232 + 127) / 255 = 22.
        uint32_t premultiplied;
    };
    // Short forms double each digit, so #f008 has alpha 0x88 = 136; channels out of range are
    // clamped, 300 to 255 and -5 to 0.
    const Case cases[] = {
        {"#4aa3ff", rgba(0x4a, 0xa3, 0xff)},
        {"#F00", rgba(255, 0, 0)},
        {"#0b0f18e8",
         rgba((0x0b * 0xe8 + 127) / 255, (0x0f * 0xe8 + 127) / 255, (0x18 * 0xe8 + 127) / 255, 0xe8)},
        {"#ffffff40", rgba(64, 64, 64, 64)},
        {"#f008", rgba(136, 0, 0, 136)},
        {"rgb(10, 20, 30)", rgba(10, 20, 30)},
        {"rgba(255, 255, 255, 128)", rgba(128, 128, 128, 128)},
        {"rgba(300, -5, 0, 255)", rgba(255, 0, 0)},
    };
    for (const Case& c : cases) {
        // A new page for each case keeps the log to that case's own messages.
        Page page(std::string("div { display: block; width: 4px; height: 4px; background-color: ") + c.value +
                      "; }",
                  "<div></div>");
        EXPECT_EQ(page.pixel(1, 1), c.premultiplied) << c.value;
        EXPECT_EQ(page.session.system.log(), "") << c.value;
    }
}

TEST(Style, LengthsInPixelsDpAndPercentages) {
    Page page(
        "div { display: block; } #box { width: 50%; height: 12dp; padding: 1dp 2px; margin-left: 10%; }"
        "#half { width: 25%; height: 50%; } #fixed { height: 40px; width: 200px; }",
        "<div id='fixed'><div id='half'></div></div><div id='box'></div>");
    EXPECT_EQ(page.box("half"), "0,0 50x20");
    // A tenth of the 320-pixel page gives the offset of 32; half gives 160, and 2px of padding on
    // both sides makes 164. The height is 12 + 1 + 1 = 14.
    EXPECT_EQ(page.box("box"), "32,40 164x14");
    page.context->SetDensityIndependentPixelRatio(2.0f);
    page.context->Update();
    // Only dp lengths follow the ratio: the height doubles to 24 + 2 + 2 = 28, while percentages
    // and px stay.
    EXPECT_EQ(page.box("box"), "32,40 164x28");
    EXPECT_EQ(page.context->GetDensityIndependentPixelRatio(), 2.0f);
    page.context->SetDimensions({640, 240});
    page.context->Update();
    // Percentages are resolved again at the new width: 10% is 64, and 50% is 320, plus 4 of
    // padding.
    EXPECT_EQ(page.box("box"), "64,40 324x28");
}

TEST(Style, ShorthandsExpand) {
    Page page(
        "div { display: block; width: 10px; height: 10px; }"
        "#m1 { margin: 1px; } #m2 { margin: 1px 2px; } #m3 { margin: 1px 2px 3px; } #m4 { margin: 1px 2px "
        "3px 4px; }"
        "#b { border: 3px solid #fff; padding: 2px 4px; } #b2 { border-width: 1px 2px; border-left: 5px "
        "#f00; }",
        "<div id='m1'></div><div id='m2'></div><div id='m3'></div><div id='m4'></div><div id='b'></div>"
        "<div id='b2'></div>");
    // Listed in BoxEdge order: top, right, bottom, left. With three values the left edge copies
    // the right, hence the last 2 of m3.
    const std::pair<const char*, std::array<float, 4>> margins[] = {
        {"m1", {1, 1, 1, 1}}, {"m2", {1, 2, 1, 2}}, {"m3", {1, 2, 3, 2}}, {"m4", {1, 2, 3, 4}}};
    for (const auto& [id, want] : margins) {
        const Rml::Box& box = page.get(id)->GetBox();
        for (int side = 0; side < 4; ++side)
            EXPECT_EQ(box.GetEdge(Rml::BoxArea::Margin, Rml::BoxEdge(side)), want[size_t(side)])
                << id << side;
    }
    // The width is 10 + 2 * 4 of padding + 2 * 3 of border = 24; the height is 10 + 2 * 2 + 2 * 3
    // = 20.
    EXPECT_EQ(page.get("b")->GetBox().GetSize(Rml::BoxArea::Border), Rml::Vector2f(24, 20));
    const Rml::Box& b2 = page.get("b2")->GetBox();
    EXPECT_EQ(b2.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Top), 1);
    EXPECT_EQ(b2.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Right), 2);
    // border-left comes after border-width and replaces its 2px on this side alone.
    EXPECT_EQ(b2.GetEdge(Rml::BoxArea::Border, Rml::BoxEdge::Left), 5);
    EXPECT_EQ(page.session.system.log(), "");
}

TEST(Style, BadRulesAndValuesAreLoggedAndSkipped) {
    struct Case {
        const char* rcss;
        const char* logged;
    };
    const Case cases[] = {
        {"div { widht: 5px; }", "unknown property widht"},
        {"div { width: 5furlongs; }", "invalid value"},
        {"div { color: #12345; }", "invalid value"},
        {"div { width 5px; }", "missing ':'"},
        {"div > p { width: 5px; }", "unsupported selector"},
        {"div[act] { width: 5px; }", "unsupported selector"},
        {"@media screen { div { width: 5px; } }", "at-rule"},
        {"div { width: 5px;", "unterminated"},
        {"div { width: 5px; } stray", "after the last rule"},
    };
    for (const Case& c : cases) {
        // The good rule stands first, to show that an error later in the sheet does not take it
        // along. Its id outranks div, so a 5px width that does get applied cannot change the box.
        Page page("#ok { display: block; width: 7px; height: 7px; } " + std::string(c.rcss),
                  "<div id='ok'></div>");
        EXPECT_NE(page.session.system.log().find(c.logged), std::string::npos)
            << c.rcss << ": " << page.session.system.log();
        EXPECT_EQ(page.box("ok"), "0,0 7x7") << c.rcss;
    }
    // SetProperty refuses what the sheet would refuse.
    Page page("", "<div id='x'></div>");
    EXPECT_FALSE(page.get("x")->SetProperty("width", "wide"));
    EXPECT_FALSE(page.get("x")->SetProperty("colour", "#fff"));
    EXPECT_TRUE(page.get("x")->SetProperty("left", "12dp"));
}

}  // namespace
