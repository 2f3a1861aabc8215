// The HUD editor's input: its keys and the raw mouse from the overlay, and
// the page's presses, clicks and changed choices back from the library.
#include <SDL3/SDL_events.h>

#include <cstdio>

#include "framework/frontend/hud_editor.h"

namespace kelvara::frontend {

namespace {

// The same numbers come back in the "button" parameter of the library's mousedown event, where
// ProcessEvent compares them.
constexpr int LIBRARY_LEFT_BUTTON = 0;
constexpr int LIBRARY_RIGHT_BUTTON = 1;

// The library's button for an SDL button: right is 1, every other 0.
int library_button(uint8_t sdl_button) {
    // A middle press therefore acts as a left one, and on a HUD outline it cycles the anchor.
    return sdl_button == SDL_BUTTON_RIGHT ? LIBRARY_RIGHT_BUTTON : LIBRARY_LEFT_BUTTON;
}

const char* edit_name(hud::Edit edit) {
    switch (edit) {
        case hud::Edit::cycle:
            return "cycle";
        case hud::Edit::reset:
            return "reset";
        default:
            return "add";
    }
}

}  // namespace

// While the editor is open it claims every key press, even one it has no use for, and all mouse
// motion, buttons and wheel. Other events, such as key releases, are answered with false.
bool HudEditor::handle(const SDL_Event& event, const std::function<bool(float, float, float&, float&)>& map) {
    if (!is_open) return false;
    if (event.type == SDL_EVENT_KEY_DOWN) {
        // Swallowed, so that holding Space does not flip the pause over and over, nor P run
        // through the corners.
        if (event.key.repeat) return true;
        switch (event.key.key) {
            case SDLK_ESCAPE:
            case SDLK_F1:
            case SDLK_F2:
                // The key only calls on_close; it does not hide the page or change is_open itself.
                on_close();
                break;
            case SDLK_SPACE:
                set_paused(!paused);
                break;
            case SDLK_P:
                // A dragged place is dropped in favour of the corner after the last one used. From
                // the initial 2, bottom left, the presses lead to 3, then 0.
                custom_position = false;
                corner = (corner + 1) % 4;
                place_panel();
                break;
            case SDLK_S:
                post_save();
                break;
            default:
                break;
        }
        return true;
    }
    switch (event.type) {
        case SDL_EVENT_MOUSE_MOTION: {
            float x = 0, y = 0;
            // A point with no place on the page leaves mouse_x and mouse_y at their last values,
            // but the event still counts as used.
            if (!map(event.motion.x, event.motion.y, x, y)) {
                dirty = true;
                return true;
            }
            mouse_x = x;
            mouse_y = y;
            // During a drag the library is not told of the motion, so its hover element stays what
            // it was.
            if (dragging) {
                // The panel follows the pointer as far as the page's edges.
                const Rml::Vector2f at = inside_page(mouse_x - grab_x, mouse_y - grab_y);
                panel_x = at.x;
                panel_y = at.y;
                place_panel();
            } else {
                // This must come before the hover element is read, here and at the next button
                // press, since it is what brings that element up to date.
                context->ProcessMouseMove(int(mouse_x), int(mouse_y), 0);
                if (list_mode) {
                    // The pointer is usually over a row's label or select, so the search climbs to
                    // the row itself. When no row is found the last highlight stays, which keeps
                    // it visible as the pointer leaves the list.
                    Rml::Element* e = context->GetHoverElement();
                    while (e && !e->IsClassSet("row")) e = e->GetParentNode();
                    if (e) {
                        const int row = e->GetAttribute<int>("data-li", -1);
                        if (row >= 0 && row != hovered_row) {
                            hovered_row = row;
                            update_highlight();
                        }
                    }
                }
            }
            dirty = true;
            return true;
        }
        case SDL_EVENT_MOUSE_BUTTON_DOWN: {
            // Both flags are gathered in one climb to the root, because a control inside the panel
            // has the panel among its parents. A drag may begin only on the panel's free area;
            // otherwise buttons, selects and the list could not be used.
            bool in_panel = false, on_control = false;
            for (Rml::Element* e = context->GetHoverElement(); e; e = e->GetParentNode()) {
                if (e->GetId() == "panel") in_panel = true;
                if (e->GetTagName() == "button" || e->GetId() == "list" || e->GetTagName() == "select")
                    on_control = true;
            }
            Rml::Element* panel = document ? document->GetElementById("panel") : nullptr;
            if (event.button.button == SDL_BUTTON_LEFT && in_panel && !on_control && panel) {
                // The laid out position is read back because a panel in a corner has no current
                // panel_x and panel_y.
                const Rml::Vector2f corner_at = panel->GetAbsoluteOffset(Rml::BoxArea::Border);
                panel_x = corner_at.x;
                panel_y = corner_at.y;
                // Where in the panel it was grabbed. With the pointer at 500 and the panel at 460
                // this is 40, so moving the pointer to 520 puts the panel at 480 instead of
                // jumping its corner to the pointer.
                grab_x = mouse_x - panel_x;
                grab_y = mouse_y - panel_y;
                dragging = true;
                custom_position = true;
                return true;
            }
            context->ProcessMouseButtonDown(library_button(event.button.button), 0);
            dirty = true;
            return true;
        }
        case SDL_EVENT_MOUSE_BUTTON_UP:
            // The press that began the drag was kept from the library, so its release is kept from
            // it too.
            if (event.button.button == SDL_BUTTON_LEFT && dragging) {
                dragging = false;
                return true;
            }
            context->ProcessMouseButtonUp(library_button(event.button.button), 0);
            dirty = true;
            return true;
        case SDL_EVENT_MOUSE_WHEEL:
            // SDL counts a turn away from the user as positive, while the library scrolls down for
            // positive values, hence the sign.
            context->ProcessMouseWheel(Rml::Vector2f(0, -event.wheel.y), 0);
            dirty = true;
            return true;
        default:
            return false;
    }
}

void HudEditor::ProcessEvent(Rml::Event& event) {
    const Rml::String type = event.GetType();
    Rml::Element* target = event.GetTargetElement();
    if (type == "change") {
        // Only the selects of list rows carry data-li; changes from anything else are ignored.
        if (!target || !target->HasAttribute("data-li") || target->GetTagName() != "select") return;
        const int index = target->GetAttribute<int>("data-li", 0);
        if (index < 0 || size_t(index) >= rows.size() || !hooks.set_anchor) return;
        const std::string value = event.GetParameter<Rml::String>("value", "");
        // A change that repeats the known choice, as when a select is set to what it already
        // shows, must not post an override.
        if (value.empty() || value == choices[size_t(index)]) return;
        choices[size_t(index)] = value;
        // Box and value are copied into the task, since rows may be rebuilt before the game thread
        // gets to it.
        post([set = hooks.set_anchor, box = rows[size_t(index)], value] { set(box, value); });
        last_pull_ms = 0;
        return;
    }
    if (type == "click") {
        // The target may be an element inside a button, so its parents are searched for the first
        // known id.
        for (Rml::Element* e = target; e; e = e->GetParentNode()) {
            const Rml::String& id = e->GetId();
            if (id == "save") {
                post_save();
                return;
            }
            if (id == "close") {
                on_close();
                return;
            }
            if (id == "pause") {
                paused = !paused;
                if (hooks.set_paused) hooks.set_paused(paused);
                std::printf("hud editor: game %s\n", paused ? "paused" : "resumed");
                std::fflush(stdout);
                update_pause_badge();
                last_pull_ms = 0;
                return;
            }
            if (id == "centerall") {
                center_all();
                return;
            }
        }
        return;
    }
    if (type == "mousedown") {
        const int button = event.GetParameter<int>("button", 0);
        // A press can land on the letter tag inside an outline; data-box is on the enclosing
        // element.
        Rml::Element* outline = target;
        while (outline && !outline->HasAttribute("data-box")) outline = outline->GetParentNode();
        if (!outline) return;
        const int index = outline->GetAttribute<int>("data-box", -1);
        // The index comes from the last render. It fits the current snapshot because refresh
        // renders as soon as it has replaced the snapshot.
        if (index < 0 || size_t(index) >= snapshot.elements.size() || !hooks.edit) return;
        const hud::Box box = snapshot.elements[size_t(index)];
        hud::Edit edit;
        if (box.in_hud) {
            // In the HUD, left cycles the anchor and right resets it. On a grey piece left adds
            // it, and right does nothing, as there is nothing to reset.
            edit = button == LIBRARY_RIGHT_BUTTON ? hud::Edit::reset : hud::Edit::cycle;
        } else if (button == LIBRARY_RIGHT_BUTTON) {
            return;
        } else {
            edit = hud::Edit::add;
        }
        std::printf("hud editor: %s %s element at %.0f,%.0f-%.0f,%.0f\n", edit_name(edit),
                    hud::anchor_name(box.anchor), box.console.x0, box.console.y0, box.console.x1,
                    box.console.y1);
        std::fflush(stdout);
        post_edit(box, edit);
    }
}

void HudEditor::select_value(const std::string& id, const std::string& value) {
    if (!document) return;
    // An id that is not on the page, or that belongs to another kind of element, gives a null
    // pointer and is ignored.
    if (auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(document->GetElementById(id)))
        select->SetValue(value);
}

}  // namespace kelvara::frontend
