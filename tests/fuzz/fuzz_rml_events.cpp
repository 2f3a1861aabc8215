// libFuzzer harness for the user-interface library's input: the bytes are a
// sequence of pointer moves, presses, wheel turns, keys, updates and renders
// on a page with nested, focusable and scrolling elements and a select, mixed
// with changes made from outside and from inside listeners: pages rebuilt
// under the pointer and the focus, listeners added and removed, elements
// focused, scrolled into view, documents hidden. A listener must only ever
// hear events on elements it is attached to, and when the context goes no
// listener may still count an attachment.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rml/core.h"

namespace {

// Logging is swallowed; returning true tells the library to carry on after a message rather than
// break into a debugger.
class QuietSystem : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// Draws nothing and keeps no resources. Since release does nothing, one constant handle can stand
// for every geometry and generated texture; it is 1 because the library takes a handle of 0 as
// failure.
class NullRender : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex>, Rml::Span<const int>) override {
        return 1;
    }
    void RenderGeometry(Rml::CompiledGeometryHandle, Rml::Vector2f, Rml::TextureHandle) override {}
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    Rml::TextureHandle LoadTexture(Rml::Vector2i&, const Rml::String&) override { return 0; }
    Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte>, Rml::Vector2i) override { return 1; }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei) override {}
};

// These are globals because the library keeps the pointers it is given at start-up and uses them
// for every context made afterwards.
QuietSystem system_interface;
NullRender render_interface;

// The ids top and list are looked up by the listener's actions, so they must stay. The list
// overflows on purpose: six rows of 20px make 120px in a box 80px high, which leaves 40px to
// scroll.
const char* const page =
    "<rml><head><style>"
    "body { width: 100%; height: 100%; font-family: Inter; font-size: 12px; }"
    "div { display: block; } .f { tab-index: auto; } .f:hover { padding-left: 2px; } .f:focus { height: "
    "24px; }"
    "#list { height: 80px; overflow-y: auto; } #list scrollbarvertical { width: 8px; } .row { height: 20px; }"
    "#veil { position: absolute; left: 0; top: 0; width: 100px; height: 30px; pointer-events: none; }"
    "#panel { position: absolute; left: 120px; top: 10px; width: 150px; }"
    "select { display: block; width: 100px; height: 20px; } select selectbox option { height: 16px; }"
    "</style></head><body>"
    "<div id='top'><div id='a' class='f'>a</div><div id='b' class='f'>b <span id='s'>span</span></div></div>"
    "<div id='list'><div class='row f' id='r0'>0</div><div class='row f' id='r1'>1</div><div class='row' "
    "id='r2'>2</div>"
    "<div class='row f' id='r3'>3</div><div class='row' id='r4'>4</div><div class='row f' "
    "id='r5'>5</div></div>"
    "<div id='panel'><select id='sel'><option value='x'>X</option><option value='y' selected>Y</option>"
    "<option value='z'>Z</option></select><div id='c' class='f'>c</div></div><div id='veil'></div>"
    "</body></rml>";

// Replacement contents for an element. The empty entry removes all children, and the first one
// brings back the id a, which the page may still hold elsewhere. Listener actions use the length 4
// and the index 2 as literals, so change those together with this table.
const char* const rebuilds[] = {
    "<div id='a' class='f'>new a</div>",
    "",
    "<div class='row f' id='r9'>9</div><div class='row f' id='r8'>8</div>",
    "<select id='sel2'><option value='p'>P</option></select><div id='d' class='f'>d</div>",
};

const char* const types[] = {"mousedown", "mouseup", "click", "mouseover", "mouseout", "mousemove",
                             "keydown",   "keyup",   "focus", "blur",      "change"};

const Rml::Input::KeyIdentifier keys[] = {
    Rml::Input::KI_TAB, Rml::Input::KI_RETURN, Rml::Input::KI_SPACE,       Rml::Input::KI_DOWN,
    Rml::Input::KI_UP,  Rml::Input::KI_ESCAPE, Rml::Input::KI_NUMPADENTER, Rml::Input::KI_A};

// A cursor over the input, which it doesn't own. Past the end next() gives 0, so an operation cut
// short still runs, with zeros for its missing operands.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

// Globals so that listeners and pick() can reach them from inside event dispatch. They are set
// anew for each input and are meant for use only until its context is removed.
Rml::Context* context = nullptr;
Rml::ElementDocument* document = nullptr;

// Every element of the document, found afresh.
Rml::Element* pick(uint8_t n) {
    Rml::ElementList all;
    document->QuerySelectorAll(all, "*");
    if (all.empty()) return nullptr;
    // The remainder keeps any byte in range: with 30 elements, 200 picks index 20.
    return all[n % all.size()];
}

class Listener : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        Rml::Element* current = event.GetCurrentElement();
        // Only the elements it is attached to, each alive: reading them must be safe.
        if (!current || std::find(attached.begin(), attached.end(), current) == attached.end()) std::abort();
        // Reading the id touches the target's memory, so a target already freed shows up under a
        // memory sanitizer.
        if (Rml::Element* target = event.GetTargetElement()) (void)target->GetId().size();
        (void)event.GetParameter<int>("button", 0);
        (void)event.GetParameter<float>("mouse_x", -1);
        (void)event.GetParameter<Rml::String>("value", "");
        // Actions 2 to 5 change the tree or the focus while the event is still being dispatched.
        // Values 0 and 6 only run the checks above.
        switch (action) {
            case 1:
                event.StopPropagation();
                break;
            case 2:
                // This may destroy the very element whose event is being handled, so current must
                // not be used after the call. The child count picks the content: five children
                // give entry 1, the empty one.
                if (Rml::Element* e = document->GetElementById("top"))
                    e->SetInnerRML(rebuilds[current->GetNumChildren() % 4]);
                break;
            case 3:
                current->RemoveEventListener(event.GetType(), this,
                                             event.GetPhase() == Rml::EventPhase::Capture);
                break;
            case 4:
                if (Rml::Element* e = document->GetElementById("list")) e->SetInnerRML(rebuilds[2]);
                break;
            case 5:
                // The number of attachments serves as the pick, as no input byte is at hand here.
                // Moving the focus can raise focus and blur events, and so enter this method again
                // before it returns.
                if (Rml::Element* e = pick(uint8_t(attached.size()))) e->Focus(true);
                break;
            default:
                break;
        }
    }
    // One entry per attachment, so an element listened to for two event types is held twice, and a
    // detach takes away just one of the two.
    void OnAttach(Rml::Element* element) override { attached.push_back(element); }
    void OnDetach(Rml::Element* element) override {
        auto found = std::find(attached.begin(), attached.end(), element);
        if (found == attached.end()) std::abort();  // detached more often than attached
        attached.erase(found);
    }
    std::vector<Rml::Element*> attached;
    int action = 0;
};

}  // namespace

// Runs once, before the first input. Both interfaces are set before the library is initialised,
// and the font is loaded under the family name that the page's style asks for.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Rml::SetSystemInterface(&system_interface);
    Rml::SetRenderInterface(&render_interface);
    if (!Rml::Initialise()) std::abort();
    std::ifstream in(ZARN_FRONTEND_DIR "/fonts/Inter-Regular.ttf", std::ios::binary);
    const std::vector<Rml::byte> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!Rml::LoadFontFace(font, 0, "Inter", Rml::Style::FontStyle::Normal)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    context = Rml::CreateContext("events", {320, 240});
    document = context->LoadDocumentFromMemory(page);
    if (!context || !document) std::abort();
    document->Show();
    // Lays the page out once, so that pointer input arriving as the first operation has boxes to
    // hit.
    context->Update();
    std::vector<Listener> pool(4);  // never resized: the elements hold their addresses

    // Each pass takes at least the operation byte, so the loop ends. The remainder picks the case:
    // byte 26 gives 10, a focus change.
    while (!in.done()) {
        const uint8_t op = in.next();
        switch (op % 16) {
            case 0:
                // The horizontal position is a byte plus 0 or 64, at most 319, the last column of
                // the 320-wide context. The vertical one reaches 255, so it can fall below the
                // 240-high page.
                context->ProcessMouseMove(in.next() + (in.next() & 0x40), in.next(), in.next() & 7);
                break;
            case 1:
                context->ProcessMouseButtonDown(in.next() % 3, 0);
                break;
            case 2:
                context->ProcessMouseButtonUp(in.next() % 3, 0);
                break;
            case 3:
                // The signed byte gives wheel turns from -8 to just under 8, in both directions.
                context->ProcessMouseWheel(float(int8_t(in.next())) / 16.0f, 0);
                break;
            case 4:
                context->ProcessKeyDown(keys[in.next() % std::size(keys)], in.next() & 7);
                break;
            case 5:
                context->ProcessKeyUp(keys[in.next() % std::size(keys)], 0);
                break;
            case 6:
                context->Update();
                break;
            case 7:
                context->Render();
                break;
            case 8:
                // If nothing is picked, the second byte stays unread and becomes the next
                // operation.
                if (Rml::Element* e = pick(in.next()))
                    e->SetInnerRML(rebuilds[in.next() % std::size(rebuilds)]);
                break;
            case 9:
                // The right side of an assignment is evaluated first, so the first byte sets the
                // action and the second picks the listener. This also changes listeners that are
                // already attached.
                pool[in.next() % pool.size()].action = in.next() % 7;
                break;
            case 10:
                if (Rml::Element* e = pick(in.next())) e->Focus(in.next() & 1);
                break;
            case 11:
                if (Rml::Element* e = pick(in.next()))
                    e->ScrollIntoView(Rml::ScrollIntoViewOptions(Rml::ScrollAlignment(in.next() % 4)));
                break;
            case 12:
                // The cast gives null for a null pick and for any element that isn't a select, and
                // then no value byte is read.
                if (auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(pick(in.next())))
                    select->SetValue(in.next() & 1 ? "z" : "x");
                break;
            case 13:
                if (in.next() & 1) {
                    document->Hide();
                } else {
                    document->Show();
                }
                break;
            case 14:
                if (Rml::Element* e = pick(in.next())) {
                    Listener& l = pool[in.next() % pool.size()];
                    e->AddEventListener(types[in.next() % std::size(types)], &l, in.next() & 1);
                }
                break;
            case 15:
                // The listener may never have been added to this element for this type. OnDetach
                // aborts if the library reports a detachment that has no matching attachment.
                if (Rml::Element* e = pick(in.next())) {
                    Listener& l = pool[in.next() % pool.size()];
                    e->RemoveEventListener(types[in.next() % std::size(types)], &l, in.next() & 1);
                }
                break;
        }
    }
    // Must come before the check and before pool goes out of scope: removing the context destroys
    // the elements, which call OnDetach on these listeners.
    Rml::RemoveContext("events");
    // Every attachment ended with its element.
    for (Listener& l : pool)
        if (!l.attached.empty()) std::abort();
    return 0;
}
