// Scripted input on fixed pages: what is clicked and with which parameters,
// the capture and bubble order, stopping, focus by press, by Tab and by
// keyboard clicks, hover through pointer-events: none, the wheel and
// scrolling into view, the select's drop-down, and listeners and elements
// that go away while an event is under way.
#include <gtest/gtest.h>

#include "rml/event_log.h"
#include "rml/rml_session.h"
#include "support/alloc_counter.h"

namespace {

using rml_test::EventLog;
using rml_test::Page;

const char* const rcss =
    "body { width: 100%; height: 100%; font-family: Inter; font-size: 14px; }"
    "div { display: block; }"
    "#outer { position: absolute; left: 10px; top: 10px; width: 200px; height: 100px; }"
    "#inner { width: 100px; height: 50px; tab-index: auto; }"
    "#second { width: 100px; height: 20px; tab-index: auto; }"
    "#plain { width: 100px; height: 20px; }"
    "#cover { position: absolute; left: 0; top: 0; width: 300px; height: 10px; pointer-events: none; }";

const char* const body =
    "<div id='outer'><div id='inner'>press</div><div id='second'></div>"
    "<div id='plain'></div></div><div id='cover'></div>";

class Events : public ::testing::Test {
protected:
    Events() : page(rcss, body) {
        hover.listen(page.document, {"mouseover", "mouseout"});
        log.listen(page.document, {"mousedown", "mouseup", "click", "focus", "blur", "keydown", "keyup"});
    }
    void click(int x, int y, int button = 0) {
        page.context->ProcessMouseMove(x, y, 0);
        page.context->ProcessMouseButtonDown(button, 0);
        page.context->ProcessMouseButtonUp(button, 0);
    }
    void key(Rml::Input::KeyIdentifier k, int modifiers = 0) {
        page.context->ProcessKeyDown(k, modifiers);
        page.context->ProcessKeyUp(k, modifiers);
    }
    std::string focused() { return EventLog::name(page.context->GetFocusElement()); }
    // The listeners outlive the page that tells them of its elements' end.
    EventLog log, hover, spare;
    Page page;
};

TEST_F(Events, AClickRunsThroughCaptureTargetAndBubble) {
    log.take();  // the document's focus at showing
    click(20, 20);
    EXPECT_EQ(log.take(),
              "mousedown body capture inner\n"
              "mousedown outer capture inner\n"
              "mousedown inner target inner\n"
              "mousedown inner target inner\n"
              "mousedown outer bubble inner\n"
              "mousedown body bubble inner\n"
              // the press focuses the element that takes focus; focus does not bubble
              "blur body target body\n"
              "blur body target body\n"
              "focus body capture inner\n"
              "focus outer capture inner\n"
              "focus inner target inner\n"
              "focus inner target inner\n"
              "mouseup body capture inner\n"
              "mouseup outer capture inner\n"
              "mouseup inner target inner\n"
              "mouseup inner target inner\n"
              "mouseup outer bubble inner\n"
              "mouseup body bubble inner\n"
              "click body capture inner\n"
              "click outer capture inner\n"
              "click inner target inner\n"
              "click inner target inner\n"
              "click outer bubble inner\n"
              "click body bubble inner\n");
}

TEST_F(Events, ClickParametersAndWhereClicksHappen) {
    log.on_event = [&](Rml::Event& e) {
        if (e.GetType() == "click" && e.GetPhase() == Rml::EventPhase::Target) {
            EXPECT_EQ(e.GetParameter<int>("mouse_x", -1), 25);
            EXPECT_EQ(e.GetParameter<float>("mouse_y", -1), 70.0f);
            EXPECT_EQ(e.GetParameter<int>("button", -1), 0);
            EXPECT_EQ(e.GetParameter<Rml::String>("mouse_x", ""), "25");
            EXPECT_EQ(e.GetParameter<int>("missing", 42), 42);
        }
    };
    click(25, 70);  // on #second
    EXPECT_NE(log.take().find("click second target second"), std::string::npos);
    // A press on one element and a release on another: no click.
    page.context->ProcessMouseMove(20, 20, 0);
    page.context->ProcessMouseButtonDown(0, 0);
    page.context->ProcessMouseMove(20, 70, 0);
    page.context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(log.take().find("click"), std::string::npos);
    // The right button presses and releases but does not click.
    log.on_event = nullptr;
    click(20, 20, 1);
    const std::string right = log.take();
    EXPECT_NE(right.find("mousedown inner target inner"), std::string::npos);
    EXPECT_EQ(right.find("click"), std::string::npos);
    // Off the page nothing is sent; on the body alone, the body hears it.
    click(500, 400);
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(page.context->GetHoverElement(), nullptr);
    click(300, 200);
    EXPECT_EQ(page.context->GetHoverElement(), page.document);
    EXPECT_NE(log.take().find("click body target body"), std::string::npos);
}

TEST_F(Events, StopPropagationEndsTheDispatchAfterTheCurrentElement) {
    log.take();
    log.stop_at = "outer";
    log.stop_type = "click";
    click(20, 20);
    std::string got = log.take();
    got = got.substr(got.find("click body capture"));
    EXPECT_EQ(got,
              "click body capture inner\n"
              "click outer capture inner\n");
    // Stopped while bubbling: the element's own listeners finish, the document never hears.
    log.stop_at = "inner";
    click(20, 20);
    got = log.take();
    got = got.substr(got.find("click body capture"));
    EXPECT_EQ(got,
              "click body capture inner\n"
              "click outer capture inner\n"
              "click inner target inner\n"
              "click inner target inner\n");
}

TEST_F(Events, APressFocusesWhatTakesFocusElseTheDocument) {
    EXPECT_EQ(focused(), "body");  // shown with automatic focus
    click(20, 20);
    EXPECT_EQ(focused(), "inner");
    EXPECT_TRUE(page.get("inner")->IsPseudoClassSet("focus"));
    EXPECT_FALSE(page.get("inner")->IsPseudoClassSet("focus-visible"));
    click(20, 95);  // #plain takes no focus: the document does
    EXPECT_EQ(focused(), "body");
    EXPECT_FALSE(page.get("inner")->IsPseudoClassSet("focus"));
    // Focus() gives focus directly, visibly when asked.
    EXPECT_TRUE(page.get("second")->Focus(true));
    EXPECT_EQ(focused(), "second");
    EXPECT_TRUE(page.get("second")->IsPseudoClassSet("focus-visible"));
    page.get("second")->SetProperty("display", "none");
    page.context->Update();
    EXPECT_FALSE(page.get("second")->Focus());
}

TEST_F(Events, TabAndShiftTabMoveFocusInDocumentOrderAndWrap) {
    log.take();
    key(Rml::Input::KI_TAB);
    EXPECT_EQ(focused(), "inner");
    EXPECT_TRUE(page.get("inner")->IsPseudoClassSet("focus-visible"));
    key(Rml::Input::KI_TAB);
    EXPECT_EQ(focused(), "second");
    key(Rml::Input::KI_TAB);
    EXPECT_EQ(focused(), "inner");  // wraps
    key(Rml::Input::KI_TAB, Rml::Input::KM_SHIFT);
    EXPECT_EQ(focused(), "second");
    const std::string lines = log.take();
    EXPECT_NE(lines.find("keydown body target body\nkeydown body target body\nblur body target body\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(
        lines.find("keydown inner target inner\nkeydown inner target inner\nkeydown outer bubble inner\n"
                   "keydown body bubble inner\nblur body capture inner\n"),
        std::string::npos)
        << lines;
}

TEST_F(Events, ReturnEnterAndSpaceClickTheFocusedElementWithoutAPointer) {
    page.get("second")->Focus();
    for (const auto k : {Rml::Input::KI_RETURN, Rml::Input::KI_NUMPADENTER, Rml::Input::KI_SPACE}) {
        log.take();
        bool had_position = true;
        int key_identifier = 0;
        log.on_event = [&](Rml::Event& e) {
            if (e.GetType() == "click") had_position = e.GetParameters().Get("mouse_x") != nullptr;
            if (e.GetType() == "keydown") key_identifier = e.GetParameter<int>("key_identifier", 0);
        };
        key(k);
        EXPECT_EQ(key_identifier, int(k));
        EXPECT_FALSE(had_position);
        EXPECT_NE(log.take().find("click second target second"), std::string::npos) << k;
    }
    // An element that takes no keyboard focus is not clicked by the keyboard.
    log.on_event = nullptr;
    page.get("plain")->Focus();
    key(Rml::Input::KI_RETURN);
    EXPECT_EQ(log.take().find("click"), std::string::npos);
}

TEST_F(Events, HoverPassesThroughPointerEventsNone) {
    page.context->ProcessMouseMove(15, 5, 0);  // under #cover, above #outer: the body
    EXPECT_EQ(page.context->GetHoverElement(), page.document);
    page.context->ProcessMouseMove(15, 12, 0);  // #cover lies over #inner here
    EXPECT_EQ(EventLog::name(page.context->GetHoverElement()), "inner");
    EXPECT_TRUE(page.get("inner")->IsPseudoClassSet("hover"));
    EXPECT_TRUE(page.get("outer")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(page.get("cover")->IsPseudoClassSet("hover"));
    page.context->ProcessMouseMove(15, 65, 0);
    EXPECT_FALSE(page.get("inner")->IsPseudoClassSet("hover"));
    EXPECT_TRUE(page.get("outer")->IsPseudoClassSet("hover"));
    const std::string lines = hover.take();
    EXPECT_NE(lines.find("mouseout inner target inner"), std::string::npos) << lines;
    EXPECT_NE(lines.find("mouseover second target second"), std::string::npos) << lines;
    EXPECT_LT(lines.find("mouseout inner target inner"), lines.find("mouseover second target second"));
}

TEST_F(Events, ListenersAndElementsThatGoDuringAnEvent) {
    // A listener that removes another and rebuilds the page under the pointer.
    EventLog& second_listener = spare;
    page.get("outer")->AddEventListener("click", &second_listener);
    EXPECT_EQ(second_listener.attached, std::vector<Rml::Element*>{page.get("outer")});
    log.on_event = [&](Rml::Event& e) {
        if (e.GetType() == "click" && e.GetPhase() == Rml::EventPhase::Target) {
            page.get("outer")->RemoveEventListener("click", &second_listener);
            page.get("outer")->SetInnerRML("<div id='fresh'></div>");
            EXPECT_EQ(e.GetTargetElement(), nullptr);
        }
    };
    click(20, 20);
    EXPECT_EQ(second_listener.take(), "");
    EXPECT_TRUE(second_listener.attached.empty());
    const std::string lines = log.take();
    // The inner element's second listener never runs; the event goes on from outer.
    EXPECT_NE(lines.find("click inner target inner\nclick outer bubble null\nclick body bubble null\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(page.context->GetHoverElement(), nullptr);
    EXPECT_EQ(focused(), "body");  // the focused element went: its document has the focus
    // The next update finds what is under the pointer now.
    page.context->Update();
    EXPECT_EQ(EventLog::name(page.context->GetHoverElement()), "outer");
    // An element's destruction tells its listeners.
    EventLog& watcher = spare;
    page.get("fresh")->AddEventListener("mousedown", &watcher);
    page.get("outer")->SetInnerRML("");
    EXPECT_TRUE(watcher.attached.empty());  // so its end harms nobody
}

TEST_F(Events, ListenersThatKeepRaisingEventsEndAtADepth) {
    // Each of two elements hands the focus to the other as it gets it (the
    // log hears each twice, as capturing and as bubbling listener, so every
    // level raises two more).
    int focus_events = 0;
    log.on_event = [&](Rml::Event& e) {
        if (e.GetType() != "focus" || e.GetPhase() != Rml::EventPhase::Target) return;
        ++focus_events;
        const std::string next = EventLog::name(e.GetTargetElement()) == "inner" ? "second" : "inner";
        page.get(next)->Focus();
    };
    log.take();
    EXPECT_TRUE(page.get("inner")->Focus());
    // Past the first, which came from outside, every focus went out with a
    // blur: half the events the listeners may raise, each heard twice.
    EXPECT_EQ(focus_events, int(2 * (1 + Rml::MAX_RAISED_EVENTS / 2)));
    // The last request took effect without its events, and the state agrees.
    const std::string now = focused();
    ASSERT_TRUE(now == "inner" || now == "second") << now;
    EXPECT_TRUE(page.get(now)->IsPseudoClassSet("focus"));
    EXPECT_FALSE(page.get(now == "inner" ? "second" : "inner")->IsPseudoClassSet("focus"));
    // With one listener each, the depth ends it: the first focus and one
    // for each level below it.
    log.on_event = nullptr;
    struct HandOver : Rml::EventListener {
        void ProcessEvent(Rml::Event& e) override {
            ++heard;
            (e.GetCurrentElement() == a ? b : a)->Focus();
        }
        Rml::Element *a = nullptr, *b = nullptr;
        int heard = 0;
    } hand_over;
    hand_over.a = page.get("inner");
    hand_over.b = page.get("second");
    page.get("plain")->Focus();
    hand_over.a->AddEventListener("focus", &hand_over);
    hand_over.b->AddEventListener("focus", &hand_over);
    EXPECT_TRUE(hand_over.a->Focus());
    EXPECT_EQ(hand_over.heard, int(Rml::MAX_NESTED_EVENTS));
    hand_over.a->RemoveEventListener("focus", &hand_over);
    hand_over.b->RemoveEventListener("focus", &hand_over);
    // Events at the top level go out as before.
    log.take();
    click(20, 95);
    EXPECT_NE(log.take().find("focus body target body\n"), std::string::npos);
}

TEST_F(Events, TheCursorFollowsTheHoveredElement) {
    struct Cursors : rml_test::RecordingSystem {
        void SetMouseCursor(const Rml::String& name) override { names += name + ";"; }
        std::string names;
    } cursors;
    Rml::SetSystemInterface(&cursors);
    page.get("outer")->SetProperty("cursor", "move");
    page.get("inner")->SetProperty("cursor", "pointer");
    page.context->Update();
    page.context->ProcessMouseMove(20, 20, 0);
    page.context->ProcessMouseMove(21, 21, 0);
    page.context->ProcessMouseMove(20, 95, 0);  // #plain inherits outer's
    page.context->ProcessMouseMove(400, 400, 0);
    EXPECT_EQ(cursors.names, "pointer;move;;");
    Rml::SetSystemInterface(&page.session.system);
}

TEST_F(Events, DocumentsTakeFocusAsTheyAreShownAndTheTopmostTakesThePointer) {
    Rml::ElementDocument* over = page.context->LoadDocumentFromMemory(
        rml_test::page("body { width: 50px; height: 50px; } div { display: block; width: 20px; height: 20px; "
                       "tab-index: auto; }",
                       "<div id='top'></div>"));
    page.get("inner")->Focus();
    over->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    EXPECT_EQ(focused(), "inner");  // shown without taking the focus
    page.context->Update();
    page.context->ProcessMouseMove(5, 5, 0);
    EXPECT_EQ(EventLog::name(page.context->GetHoverElement()), "top");  // the later document lies on top
    page.context->ProcessMouseMove(30, 30, 0);
    EXPECT_EQ(page.context->GetHoverElement(), over);
    page.context->ProcessMouseButtonDown(0, 0);
    page.context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(page.context->GetFocusElement(), over);  // a press on its body
    over->GetElementById("top")->Focus();
    over->Hide();
    EXPECT_EQ(page.context->GetFocusElement(), nullptr);  // hidden with the focus
    // Keys without a focused element go to the topmost shown document.
    log.take();
    key(Rml::Input::KI_A);
    EXPECT_NE(log.take().find("keydown body target body"), std::string::npos);
    page.document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Document);
    EXPECT_EQ(page.context->GetFocusElement(), page.document);
}

class Scrolling : public ::testing::Test {
protected:
    Scrolling()
        : page(
              "body { font-family: Inter; font-size: 10px; line-height: 20px; } div { display: block; }"
              "#list { position: absolute; left: 0; top: 0; width: 100px; height: 100px; overflow-y: auto; }"
              "#list scrollbarvertical { width: 10px; } .row { height: 20px; }",
              "<div id='list'>" + rows() + "</div>") {}
    static std::string rows() {
        std::string out;
        for (int i = 0; i < 20; ++i) out += "<div class='row' id='r" + std::to_string(i) + "'></div>";
        return out;
    }
    float scroll() { return page.get("list")->GetScrollTop(); }
    Page page;
};

TEST_F(Scrolling, TheWheelScrollsTheBoxUnderThePointerWithinItsRange) {
    page.context->ProcessMouseMove(50, 50, 0);
    EXPECT_FALSE(page.context->ProcessMouseWheel(1.0f, 0));
    EXPECT_EQ(scroll(), 60);  // three lines of 20 pixels
    page.context->ProcessMouseWheel(Rml::Vector2f(0, 0.5f), 0);
    EXPECT_EQ(scroll(), 90);
    page.context->ProcessMouseWheel(10.0f, 0);
    EXPECT_EQ(scroll(), 300);                               // 400 of rows in a view of 100
    EXPECT_TRUE(page.context->ProcessMouseWheel(1.0f, 0));  // at the end: nothing takes it
    page.context->ProcessMouseWheel(-20.0f, 0);
    EXPECT_EQ(scroll(), 0);
    // Scrolled rows move; the bar follows at the next update.
    page.context->ProcessMouseWheel(2.0f, 0);
    page.context->Update();
    EXPECT_EQ(page.get("r6")->GetAbsoluteTop(), 0);
    EXPECT_EQ(page.context->GetHoverElement()->GetId(), "r8");
    page.context->ProcessMouseMove(150, 50, 0);  // outside the list
    EXPECT_TRUE(page.context->ProcessMouseWheel(1.0f, 0));
}

TEST_F(Scrolling, ScrollIntoViewPlacesTheElementAsAsked) {
    using Rml::ScrollAlignment;
    const Rml::ScrollIntoViewOptions nearest(ScrollAlignment::Nearest, ScrollAlignment::Nearest,
                                             Rml::ScrollBehavior::Instant);
    page.get("r2")->ScrollIntoView(nearest);  // already in view
    EXPECT_EQ(scroll(), 0);
    page.get("r7")->ScrollIntoView(nearest);  // below: its bottom meets the view's
    EXPECT_EQ(scroll(), 60);
    page.get("r1")->ScrollIntoView(nearest);  // above: its top meets the view's
    EXPECT_EQ(scroll(), 20);
    page.get("r10")->ScrollIntoView();  // at the top
    EXPECT_EQ(scroll(), 200);
    page.get("r10")->ScrollIntoView(false);  // at the bottom
    EXPECT_EQ(scroll(), 120);
    page.get("r10")->ScrollIntoView(Rml::ScrollIntoViewOptions(ScrollAlignment::Center));
    EXPECT_EQ(scroll(), 160);
    page.get("r19")->ScrollIntoView();  // as far as the range goes
    EXPECT_EQ(scroll(), 300);
}

class Select : public ::testing::Test {
protected:
    Select()
        : page(
              "body { font-family: Inter; font-size: 13px; } div { display: block; }"
              "#list { height: 60px; overflow-y: auto; }"
              "select { display: block; width: 140px; height: 22px; }"
              "select selectvalue { height: 22px; } select selectarrow { width: 16px; height: 20px; }"
              "select selectbox { padding: 2px 0; } select selectbox option { height: 18px; }"
              "select selectbox option:hover { background-color: #2c3a5c; }",
              "<div id='list'><select id='sel' data-li='3'><option value='auto'>Automatic (L)</option>"
              "<option value='left' selected>Left</option><option value='center'>Centre</option>"
              "<option value='right'>Right</option></select></div><div id='below'>x</div>") {
        log.listen(page.document, {"change"});
        select = dynamic_cast<Rml::ElementFormControlSelect*>(page.get("sel"));
    }
    void press(int x, int y) {
        page.context->ProcessMouseMove(x, y, 0);
        page.context->ProcessMouseButtonDown(0, 0);
        page.context->ProcessMouseButtonUp(0, 0);
        page.context->Update();
    }
    EventLog log;
    Page page;
    Rml::ElementFormControlSelect* select = nullptr;
};

TEST_F(Select, TheDropDownOpensAndAnOptionChangesTheValue) {
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->GetValue(), "left");
    EXPECT_EQ(select->GetSelection(), 1);
    press(10, 10);
    ASSERT_TRUE(select->IsSelectBoxVisible());
    // The box hangs below the control, over what follows and outside the list's clip.
    Rml::Element* right = select->GetOption(3);
    EXPECT_EQ(right->GetAbsoluteTop(), 22 + 2 + 3 * 18);
    page.context->ProcessMouseMove(10, int(right->GetAbsoluteTop()) + 5, 0);
    EXPECT_TRUE(right->IsPseudoClassSet("hover"));
    page.context->ProcessMouseButtonDown(0, 0);
    page.context->ProcessMouseButtonUp(0, 0);
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_EQ(select->GetValue(), "right");
    std::string lines = log.take();
    EXPECT_EQ(lines,
              "change body capture sel\n"
              "change list capture sel\n"
              "change sel target sel\n"
              "change sel target sel\n"
              "change list bubble sel\n"
              "change body bubble sel\n");
    // A press elsewhere closes an open box without a change.
    press(10, 10);
    EXPECT_TRUE(select->IsSelectBoxVisible());
    press(300, 200);
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_EQ(select->GetValue(), "right");
    EXPECT_EQ(log.take(), "");
}

TEST_F(Select, SetValueSendsChangeWithTheValue) {
    std::string value;
    log.on_event = [&](Rml::Event& e) { value = e.GetParameter<Rml::String>("value", "none"); };
    select->SetValue("center");
    EXPECT_EQ(value, "center");
    EXPECT_EQ(select->GetSelection(), 2);
    log.take();
    select->SetValue("center");   // the same value: no change
    select->SetValue("stretch");  // a value no option offers changes nothing
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(select->GetValue(), "center");
}

// Counts what it hears, on the heap never.
class Counter : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        ++events;
        parameters += int(event.GetParameters().size());
    }
    int events = 0, parameters = 0;
};

TEST(EventsWarm, DispatchAndHoverAllocateNothingOnceWarm) {
    Counter counter;  // outlives the page
    Page page(rcss, body);
    for (const char* id : {"outer", "inner", "second", "plain"})
        for (const char* type :
             {"mousedown", "mouseup", "click", "mouseover", "mouseout", "mousemove", "keydown"}) {
            page.get(id)->AddEventListener(type, &counter, false);
            page.get(id)->AddEventListener(type, &counter, true);
        }
    auto round = [&] {
        for (int y = 5; y < 100; y += 7) page.context->ProcessMouseMove(20, y, 0);
        page.context->ProcessMouseButtonDown(0, 0);
        page.context->ProcessMouseButtonUp(0, 0);
        page.context->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
    };
    round();
    round();
    const int heard = counter.events;
    const uint64_t before = zarn::test::heap_allocations();
    round();
    EXPECT_EQ(zarn::test::heap_allocations(), before);
    EXPECT_GT(counter.events - heard, 30);
}

}  // namespace
