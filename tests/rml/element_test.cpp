// The library's objects: contexts, documents in show order, elements with
// their attributes, classes, selectors and geometry.
#include <gtest/gtest.h>

#include <functional>

#include "rml/rml_session.h"
#include "support/alloc_counter.h"

namespace {

using rml_test::Page;
using rml_test::rgba;
using rml_test::Session;

// Sets the interfaces and starts the library by hand rather than through Session, so that one
// precondition of CreateContext at a time can be missing: initialisation, a free name, dimensions
// that are not negative, a render interface. Each refusal shows as a null return.
TEST(Context, CreationFailsWithoutWhatItNeeds) {
    rml_test::RecordingSystem system;
    rml_test::NullRender render;
    Rml::SetSystemInterface(&system);
    Rml::SetRenderInterface(&render);
    EXPECT_EQ(Rml::CreateContext("early", {10, 10}), nullptr);  // not initialised
    ASSERT_TRUE(Rml::Initialise());
    EXPECT_TRUE(Rml::Initialise());  // a second call changes nothing
    Rml::Context* a = Rml::CreateContext("a", {10, 10});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName(), "a");
    EXPECT_EQ(a->GetDimensions(), Rml::Vector2i(10, 10));
    EXPECT_EQ(Rml::CreateContext("a", {10, 10}), nullptr);  // the name is taken
    // The name "b" is free and the height is valid, so only the negative width can cause the
    // refusal.
    EXPECT_EQ(Rml::CreateContext("b", {-1, 10}), nullptr);
    EXPECT_EQ(Rml::GetContext("a"), a);
    EXPECT_TRUE(Rml::RemoveContext("a"));
    EXPECT_EQ(Rml::GetContext("a"), nullptr);
    // "a" is already removed here, so no context is left when the renderer is taken away. The name
    // and size that follow are valid, which leaves the absent renderer as the only reason for
    // null.
    Rml::SetRenderInterface(nullptr);
    EXPECT_EQ(Rml::CreateContext("c", {10, 10}), nullptr);
    Rml::Shutdown();
    // A second shutdown must do no harm, as a second initialisation does none.
    Rml::Shutdown();
    // The system object is a local of this test, so the library has to let go of it before it is
    // destroyed. Its log stays readable below, because the object itself is still alive.
    Rml::SetSystemInterface(nullptr);
    EXPECT_NE(system.log(Rml::Log::LT_ERROR), "");
}

TEST(Context, DocumentsAreDrawnInTheOrderTheyWereShown) {
    kelvara::frontend::SoftRenderer renderer;
    Session session(&renderer);
    Rml::Context* context = session.context({20, 10});
    // Each document fills the whole 20 by 10 context with one opaque colour, so a single pixel is
    // enough to tell which of them lies on top.
    auto load = [&](const char* colour) {
        return context->LoadDocumentFromMemory(rml_test::page(
            std::string("body { width: 20px; height: 10px; background-color: ") + colour + "; }", ""));
    };
    Rml::ElementDocument* red = load("#f00");
    Rml::ElementDocument* blue = load("#00f");
    // Loaded documents count before they are shown. Index 2 is one past the last of the two and
    // gives null rather than an error.
    EXPECT_EQ(context->GetNumDocuments(), 2);
    EXPECT_EQ(context->GetDocument(1), blue);
    EXPECT_EQ(context->GetDocument(2), nullptr);
    // Update runs first so that a Show or Hide just made is taken in before drawing. The checks
    // that expect 0 also need every frame to start from a blank buffer: after the last Hide
    // nothing of the blue frame may remain.
    auto top = [&] {
        context->Update();
        renderer.resize(20, 10);
        context->Render();
        return renderer.pixels[0];
    };
    EXPECT_EQ(top(), 0u);  // nothing shown yet
    red->Show();
    blue->Show();
    EXPECT_EQ(top(), rgba(0, 0, 255));
    red->Show();  // showing again brings it to the front
    EXPECT_EQ(top(), rgba(255, 0, 0));
    EXPECT_TRUE(red->IsShown());
    // Blue was never hidden, only covered, so hiding red brings it back without another Show.
    red->Hide();
    EXPECT_FALSE(red->IsShown());
    EXPECT_EQ(top(), rgba(0, 0, 255));
    blue->Hide();
    EXPECT_EQ(top(), 0u);
}

TEST(Context, AnUnchangedPageIsUpdatedAndDrawnWithoutAllocating) {
    kelvara::frontend::SoftRenderer renderer;
    Session session(&renderer);
    Rml::Context* context = session.context({200, 100});
    // The markup brings in text, a nested inline element, borders and a scrolling box: three lines
    // of 14px text do not fit into 20px, so the second div needs its scrollbar. All of these have
    // to be free of allocations on a repeated frame.
    Rml::ElementDocument* doc = context->LoadDocumentFromMemory(rml_test::page(
        "body { font-family: Inter; font-size: 14px; } div { display: block; border: 1px solid #fff; }",
        "<div>Some text <span>and more</span></div><div style='overflow-y: auto; height: "
        "20px'>a<br/>b<br/>c</div>"));
    doc->Show();
    renderer.resize(200, 100);
    // One full frame runs before the counter is read, since first layout and first drawing may
    // allocate. Reading the counter earlier would charge that work to the frames under test.
    context->Update();
    context->Render();
    const uint64_t before = zarn::test::heap_allocations();
    for (int frame = 0; frame < 3; ++frame) {
        context->Update();
        context->Render();
    }
    // The count covers all three frames together, so one allocation in any of them fails the test.
    EXPECT_EQ(zarn::test::heap_allocations(), before);
}

// A page changed a step at a time, by classes, a pseudo-class and local
// properties (some changing only colours, some moving boxes, on elements
// inside one another), draws and places everything as a page given all those
// changes before it was first laid out.
TEST(Context, StyleChangesDrawAndPlaceAsOnAFreshPage) {
    kelvara::frontend::SoftRenderer renderer;
    Session session(&renderer);
    // Some rules compete on purpose. By CSS specificity ".list.dim .row" (three classes) beats
    // ".row.on" (two) for the background, but sets no border colour: with both in force r1 has the
    // background #103010 and keeps its yellow border. When "dim" goes, its background must return
    // to #804020.
    const std::string markup = rml_test::page(
        "body { font-family: Inter; font-size: 12px; color: #c0c0c0; }"
        "div { display: block; }"
        ".row { height: 16px; padding: 2px; background-color: #202020; border-bottom: 1px solid #404040; }"
        ".row.on { background-color: #804020; border-color: #ffff00; }"
        ".row.wide { padding: 6px; }"
        ".row:hover { background-color: #0000ff; }"
        ".list.dim { color: #606060; }"
        ".list.dim .row { background-color: #103010; }"
        "#panel { position: absolute; left: 200px; top: 10px; width: 80px; background-color: #e0e0e0; color: "
        "#000; }"
        "#scroller { overflow-y: auto; height: 40px; width: 100px; }"
        "#inner { height: 10px; background-color: #305070; }"
        "#inner.tall { height: 120px; }",
        "<div id='list' class='list'><div id='r0' class='row'>Zero</div><div id='r1' class='row'>One</div>"
        "<div id='r2' class='row'>Two <span id='s2'>and a span</span></div><div id='r3' "
        "class='row'>Three</div>"
        "</div><div id='panel'>Panel text</div><div id='scroller'><div id='inner'>x</div></div>");
    // Every step takes the document as a parameter, so the same change can be made on the
    // long-lived page and replayed on a fresh one. Steps build on one another, and their order
    // matters.
    const std::vector<std::function<void(Rml::ElementDocument&)>> steps = {
        [](Rml::ElementDocument& d) { d.GetElementById("r1")->SetClass("on", true); },
        [](Rml::ElementDocument& d) { d.GetElementById("list")->SetClass("dim", true); },
        [](Rml::ElementDocument& d) {
            // Two changes on nested elements fall between the same two updates, one adding a class
            // to a row and one taking a class from its parent.
            d.GetElementById("r2")->SetClass("on", true);
            d.GetElementById("list")->SetClass("dim", false);
        },
        [](Rml::ElementDocument& d) { d.GetElementById("r3")->SetClass("wide", true); },
        [](Rml::ElementDocument& d) { d.GetElementById("panel")->SetProperty("left", "150px"); },
        [](Rml::ElementDocument& d) { d.GetElementById("r0")->SetPseudoClass("hover", true); },
        [](Rml::ElementDocument& d) { d.GetElementById("s2")->SetProperty("color", "#ff0000"); },
        [](Rml::ElementDocument& d) { d.GetElementById("inner")->SetClass("tall", true); },
        [](Rml::ElementDocument& d) {
            // Takes back what steps 0, 3 and 4 did. Removing the local "left" must uncover the
            // style sheet's 200px again.
            d.GetElementById("r1")->SetClass("on", false);
            d.GetElementById("r3")->SetClass("wide", false);
            d.GetElementById("panel")->RemoveProperty("left");
        },
    };
    const char* ids[] = {"list", "r0", "r1", "r2", "s2", "r3", "panel", "scroller", "inner"};
    struct Drawn {
        std::vector<uint32_t> pixels;
        std::vector<std::string> boxes;
    };
    // Brings a context up to date, draws it and notes where each listed element lies. Both pages
    // go through this one function and one renderer, so a difference can come only from the
    // documents.
    const auto draw = [&](Rml::Context& context, Rml::ElementDocument& document) {
        renderer.resize(320, 200);
        context.Update();
        context.Render();
        // The pixels are copied, because the next call draws into the same renderer and would
        // overwrite them.
        Drawn drawn{renderer.pixels, {}};
        for (const char* id : ids) {
            const Rml::Element* e = document.GetElementById(id);
            const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
            const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
            drawn.boxes.push_back(std::string(id) + " " + std::to_string(at.x) + "," + std::to_string(at.y) +
                                  " " + std::to_string(size.x) + "x" + std::to_string(size.y));
        }
        return drawn;
    };
    Rml::Context* changed = session.context({320, 200}, "changed");
    Rml::ElementDocument* page = changed->LoadDocumentFromMemory(markup);
    page->Show();
    // Lays the page out and draws it before any change; the result is not needed. Without this,
    // step 0 would come before the first layout, exactly as on the fresh page, and would test
    // nothing.
    draw(*changed, *page);
    for (size_t step = 0; step < steps.size(); ++step) {
        steps[step](*page);
        const Drawn ours = draw(*changed, *page);
        Rml::Context* fresh_context = session.context({320, 200}, "fresh");
        Rml::ElementDocument* fresh = fresh_context->LoadDocumentFromMemory(markup);
        fresh->Show();
        // Replays steps 0 to the current one with no update between them, so the fresh page is
        // laid out only in its final state. At step 2, for example, "dim" is set and removed again
        // before the first layout.
        for (size_t k = 0; k <= step; ++k) steps[k](*fresh);
        const Drawn want = draw(*fresh_context, *fresh);
        EXPECT_EQ(ours.boxes, want.boxes) << "after step " << step;
        // EXPECT_TRUE reports only that the pixels differ; the boxes compared above print their
        // values on a mismatch.
        EXPECT_TRUE(ours.pixels == want.pixels) << "after step " << step;
        // CreateContext refuses a name in use, so "fresh" has to be freed before the next round.
        Rml::RemoveContext("fresh");
    }
}

TEST(Element, SelectorsFindElementsInDocumentOrder) {
    Page page(
        "",
        "<div id='panel'><div id='ptabs'><div id='tab-general' class='ptab focusable active'/>"
        "<div id='tab-controls' class='ptab focusable'/></div>"
        "<div id='prows'><div id='r-a' class='orow'><div id='o1' class='opt sel focusable'/>"
        "<div id='o2' class='opt focusable'/><span id='sp' class='opt'/></div></div></div>"
        "<div id='lmenu'><div id='l-start' class='focusable'/></div><div id='l-change' class='focusable'/>");
    ASSERT_NE(page.document, nullptr);
    // Joins the ids found with single spaces in the order the query gave them, so one string
    // checks both the matches and their order. An empty string means no match.
    auto ids = [&](const char* selector) {
        Rml::ElementList found;
        page.document->QuerySelectorAll(found, selector);
        std::string out;
        for (Rml::Element* e : found) out += (out.empty() ? "" : " ") + e->GetId();
        return out;
    };
    EXPECT_EQ(ids(".focusable"), "tab-general tab-controls o1 o2 l-start l-change");
    EXPECT_EQ(ids("#panel .focusable"), "tab-general tab-controls o1 o2");
    EXPECT_EQ(ids("#lmenu .focusable, #l-change"), "l-start l-change");
    EXPECT_EQ(ids("div.opt.sel"), "o1");
    EXPECT_EQ(ids("#prows span"), "sp");
    EXPECT_EQ(ids("#panel #prows .opt"), "o1 o2 sp");
    EXPECT_EQ(ids(".ptab.active, .opt.sel"), "tab-general o1");
    EXPECT_EQ(ids(".missing"), "");
    EXPECT_EQ(page.document->QuerySelector("#prows .focusable")->GetId(), "o1");
    // A query from an element looks only below it: .ptab elements exist, but under #ptabs, beside
    // #prows.
    EXPECT_EQ(page.get("prows")->QuerySelector(".ptab"), nullptr);
    EXPECT_EQ(page.get("prows")->GetElementById("o2")->GetId(), "o2");
    EXPECT_EQ(page.document->GetElementById("nothing"), nullptr);
    EXPECT_EQ(page.document->GetElementById(""), nullptr);
    // The page has no p element, so null alone would look like a plain miss. The log entry is what
    // shows that the child combinator was refused.
    EXPECT_EQ(page.document->QuerySelector("div > p"), nullptr);
    EXPECT_NE(page.session.system.log().find("unsupported selector"), std::string::npos);
}

TEST(Element, AttributesAndClasses) {
    Page page("", "<div id='d' data-li='12' act='set:x=1' width='2.5' flag class='a  b'/>");
    Rml::Element* d = page.get("d");
    EXPECT_EQ(d->GetAttribute<int>("data-li", -1), 12);
    EXPECT_EQ(d->GetAttribute<int>("act", -1), -1);  // not a number
    EXPECT_EQ(d->GetAttribute<int>("missing", 7), 7);
    EXPECT_EQ(d->GetAttribute<float>("width", 0), 2.5f);
    EXPECT_EQ(d->GetAttribute<Rml::String>("act", ""), "set:x=1");
    EXPECT_TRUE(d->HasAttribute("flag"));
    // An attribute written without a value is present and empty, so the default "x" is not used.
    EXPECT_EQ(d->GetAttribute<Rml::String>("flag", "x"), "");
    d->RemoveAttribute("flag");
    EXPECT_FALSE(d->HasAttribute("flag"));
    EXPECT_EQ(d->GetClassNames(), "a b");
    d->SetClass("c", true);
    d->SetClass("a", false);
    // "b" is set already, so this neither repeats nor moves it: "a b" becomes "a b c", then "b c",
    // and stays so.
    d->SetClass("b", true);
    EXPECT_EQ(d->GetClassNames(), "b c");
    EXPECT_TRUE(d->IsClassSet("c"));
    EXPECT_FALSE(d->IsClassSet("a"));
    // The class attribute follows changes made through SetClass.
    EXPECT_EQ(d->GetAttribute<Rml::String>("class", ""), "b c");
    d->SetClassNames("x y");
    EXPECT_TRUE(d->IsClassSet("y"));
    d->SetId("renamed");
    // The new id is found at once, with no update between.
    EXPECT_EQ(page.document->GetElementById("renamed"), d);
    EXPECT_EQ(d->GetOwnerDocument(), page.document);
    EXPECT_EQ(d->GetContext(), page.context);
}

TEST(Element, BoxGeometryReadsAsLaidOut) {
    Page page(
        "div { display: block; } #outer { position: absolute; left: 30px; top: 20px; padding: 5px; border: "
        "2px "
        "solid #fff; width: 100px; height: 60px; overflow-y: auto; }"
        "#outer scrollbarvertical { width: 8px; } #inner { height: 200px; margin: 3px; }",
        "<div id='outer'><div id='inner'></div></div>");
    Rml::Element* outer = page.get("outer");
    EXPECT_EQ(outer->GetAbsoluteLeft(), 30);
    EXPECT_EQ(outer->GetAbsoluteTop(), 20);
    // The border box starts at 30,20; the 2px border leads to the padding area at 32,22, and 5px
    // of padding to the content at 37,27.
    EXPECT_EQ(outer->GetAbsoluteOffset(Rml::BoxArea::Padding), Rml::Vector2f(32, 22));
    EXPECT_EQ(outer->GetAbsoluteOffset(Rml::BoxArea::Content), Rml::Vector2f(37, 27));
    // The width and height given are the content's: 100 + 2*5 + 2*2 = 114 and 60 + 10 + 4 = 74.
    EXPECT_EQ(outer->GetBox().GetSize(Rml::BoxArea::Border), Rml::Vector2f(114, 74));
    EXPECT_EQ(outer->GetClientLeft(), 2);
    EXPECT_EQ(outer->GetClientWidth(), 110 - 8);  // the scrollbar takes its width
    EXPECT_EQ(outer->GetClientHeight(), 70);
    // The 3px margin moves it from 37,27 to 40,30. Its width is 100 less 8 for the scrollbar and 6
    // for the margins, which is 86; its height runs past the outer box.
    EXPECT_EQ(page.box("inner"), "40,30 86x200");
    EXPECT_TRUE(page.get("inner")->IsVisible());
}

// A style sheet that makes everything scroll, the scrollbar's own pieces
// too: each scrolling element gets one scrollbar, which has none of its own.
TEST(Element, AScrollbarNeverScrollsItself) {
    for (const std::string rules :
         {"* { overflow: scroll; }", "* { overflow-y: auto; height: 10px; }",
          "scrollbarvertical, slidertrack, sliderbar { overflow-y: scroll; height: 30px; }"}) {
        // The varying rules follow the div rule, yet "*" is less specific, so the div keeps its
        // 20px height and its scrolling. The scrollbar's width comes last and is 8px in every
        // case.
        const std::string rcss = "div { display: block; height: 20px; overflow-y: scroll; } " + rules +
                                 " scrollbarvertical { width: 8px; }";
        Page page(rcss, "<div id='d'>x<br/>y<br/>z</div>");
        ASSERT_NE(page.document, nullptr) << rcss;
        page.context->Render();
        Rml::Element* d = page.get("d");
        ASSERT_NE(d, nullptr) << rcss;
        // Exactly one 8px bar is taken from the padding width; a second one beside it would take
        // 16.
        EXPECT_EQ(d->GetClientWidth(), d->GetBox().GetSize(Rml::BoxArea::Padding).x - 8) << rcss;
    }
}

// Markup may name its own elements as the library names a control's parts:
// a "selectbox" of the page is an element like any other.
TEST(Element, AnElementNamedAsAControlsPartIsItsOwn) {
    Page page("selectbox { display: block; width: 20px; height: 10px; }",
              "<selectbox id='s'><option id='o'>1</option></selectbox>");
    ASSERT_NE(page.document, nullptr) << page.session.system.log();
    page.context->Render();
    // The size comes from the page's own rule, whatever the option inside would need.
    EXPECT_EQ(page.box("s"), "0,0 20x10");
    EXPECT_TRUE(page.get("s")->IsVisible());
}

}  // namespace
