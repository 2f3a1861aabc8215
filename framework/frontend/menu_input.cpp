// The menu's input: SDL events into the library's input and the menu's own
// navigation, focus moved geometrically between focusable elements, the
// acts that clicked elements name, and the words of the hosts' scripts.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/host/platform/numbers.h"
#include "framework/frontend/controls.h"
#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/frontend/mods.h"
#include "framework/frontend/sdl_input.h"
#include "framework/settings.h"

namespace kelvara::frontend {

namespace {

namespace vk = zarn::render::vk;
using Rml::Input::KI_DOWN;
using Rml::Input::KI_LEFT;
using Rml::Input::KI_RETURN;
using Rml::Input::KI_RIGHT;
using Rml::Input::KI_UP;

// Counted from the press itself: press_nav_key adds it to ticks() to get the time in repeat_at.
constexpr uint64_t PAD_REPEAT_DELAY_MS = 380;
// The two stick thresholds leave a band between them in which the last direction stands. A push to
// 0.65 presses, a drop to 0.45 changes nothing, and 0.25 lets go. With a single threshold, a stick
// trembling around it would press again and again.
constexpr float STICK_PRESS = 0.6f;
constexpr float STICK_HOLD = 0.3f;
// Where "readme" goes when no read-me lies beside the executable.
constexpr const char* PROJECT_PAGE = "https://kelvara.invalid/krellmark";

bool is_arrow(int key) {
    return key == KI_LEFT || key == KI_UP || key == KI_RIGHT || key == KI_DOWN;
}

// Edges in the page's pixels, with y growing downwards, so top is the smaller number of the two.
struct Box {
    float left, top, right, bottom;
    float centre_x() const { return (left + right) / 2; }
};

// The rectangle of an element with its border and padding but without its margin. The offset is
// absolute, so boxes from different containers can be compared directly.
Box border_box(Rml::Element* e) {
    const Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
    const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
    return {at.x, at.y, at.x + size.x, at.y + size.y};
}

// How far b lies from a along the key's direction: negative when they overlap.
float gap_along(const Box& from, const Box& to, int key) {
    // Moving right from a box that ends at 100, a box starting at 120 gives 20 and one starting at
    // 90 gives -10. Up is the default case, so a key that is no arrow would be measured as up.
    switch (key) {
        case KI_RIGHT:
            return to.left - from.right;
        case KI_DOWN:
            return to.top - from.bottom;
        case KI_LEFT:
            return from.left - to.right;
        default:
            return from.top - to.bottom;
    }
}

// Takes a null container, so callers can pass the result of an element lookup without testing it
// first.
Rml::Element* first_in(Rml::Element* container) {
    return container ? container->QuerySelector(".focusable") : nullptr;
}

// The integer at the start of the text as atoi reads it (no digits: 0).
int lenient_int(std::string_view text) {
    // The copy supplies the terminating null, which a view into the middle of a longer string does
    // not have.
    return zarn::host::platform::parse_int(std::string(text).c_str());
}

}  // namespace

// Scores every focusable element in the container that lies ahead of "from" and returns the lowest
// score, or null when nothing lies ahead. The container may be null; "from" may not, as its box is
// measured at once.
Rml::Element* nearest_focusable(Rml::Element* container, Rml::Element* from, int key) {
    if (!container) return nullptr;
    Rml::ElementList candidates;
    container->QuerySelectorAll(candidates, ".focusable");
    const Box f = border_box(from);
    const bool horizontal = key == KI_LEFT || key == KI_RIGHT;
    Rml::Element* best = nullptr;
    int32_t best_score = 0;
    for (Rml::Element* c : candidates) {
        if (c == from) continue;
        const Box b = border_box(c);
        const float gap = gap_along(f, b, key);
        // One pixel of overlap is allowed, so neighbours whose edges touch or round into each
        // other still count as lying ahead.
        if (gap < -1) continue;
        // The distance between the two boxes across the direction of travel. It is 0 when their
        // spans overlap, and otherwise only one of the two terms is above 0.
        const float cross = horizontal ? std::max(0.0f, b.top - f.bottom) + std::max(0.0f, f.top - b.bottom)
                                       : std::max(0.0f, b.left - f.right) + std::max(0.0f, f.left - b.right);
        // Being in line outweighs being near: an element straight ahead at 300 pixels scores 300,
        // while one only 5 ahead but 2 off the line scores 20005. The cross distance is cut to
        // whole pixels before it is multiplied, so less than one pixel counts as in line.
        const int64_t wide_score = int64_t(cross) * 10000 + int64_t(std::max(gap, 0.0f));
        // The sum is made in 64 bits so that a score too large for 32 is dropped here and does not
        // wrap into a small, winning one. A cross distance of 214749 pixels or more is enough for
        // that.
        if (wide_score < 0 || wide_score > INT32_MAX) continue;
        const int32_t score = int32_t(wide_score);
        // The comparison is strict, so of two equal scores the candidate earlier in the list
        // stays.
        if (!best || score < best_score) {
            best = c;
            best_score = score;
        }
    }
    return best;
}

// Empty when there is no context, when nothing has the focus, and also when the focused element
// has no id.
std::string MenuUi::focused_id() const {
    if (!context) return {};
    Rml::Element* focused = context->GetFocusElement();
    return focused ? focused->GetId() : std::string();
}

// The target must not be null. Scrolling moves no further than needed to show the element, and it
// is instant because the next arrow press measures boxes again and should not find them in
// mid-movement.
void MenuUi::focus_element(Rml::Element* target, bool scroll) {
    target->Focus(true);
    if (scroll) {
        target->ScrollIntoView(Rml::ScrollIntoViewOptions(
            Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Instant));
    }
}

// Sends the down and the up together, without modifiers, so that the library never takes a pad
// button for a key still held.
void MenuUi::press_key(int key) {
    if (context) {
        context->ProcessKeyDown(Rml::Input::KeyIdentifier(key), 0);
        context->ProcessKeyUp(Rml::Input::KeyIdentifier(key), 0);
    }
    redraw = true;
}

void MenuUi::press_nav_key(int key) {
    press_key(key);
    // There is room for one held key only: a new direction replaces the one before and starts the
    // delay afresh. The value 0 means that none is held.
    held_key = uint8_t(key);
    repeat_at = ticks() + PAD_REPEAT_DELAY_MS;
}

// Returns true when the menu has used up the event and false when the host may still act on it.
// The order matters: a release still owed from an earlier click comes first, then a running
// capture, then ordinary navigation.
bool MenuUi::handle(const SDL_Event& event, const PointerMap& map) {
    if (!context) return false;
    // Drops the release of a click that was already completed on its press. This stands before the
    // capture test because that click may have started a new capture, which would otherwise be
    // offered the release. The value 0 means no release is awaited.
    if (captured_mouse_button != 0 && event.type == SDL_EVENT_MOUSE_BUTTON_UP &&
        event.button.button == captured_mouse_button) {
        captured_mouse_button = 0;
        return true;
    }
    // capture_event can end the capture and still return false, which leaves the event to be
    // handled here. Comparing the state before and after the call is how that case is recognised.
    const bool was_capturing = capturing;
    if (capturing && capture_event(event)) return true;
    if (was_capturing && !capturing && event.type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
        // A click that cancels a capture acts on its press: the cancel
        // rebuilds the page, and the element pressed, before the release
        // may come. The release is then dropped.
        const int button = convert_mouse_button(event.button.button);
        context->ProcessMouseButtonDown(button, key_modifier_state());
        context->ProcessMouseButtonUp(button, key_modifier_state());
        captured_mouse_button = event.button.button;
        redraw = true;
        return true;
    }

    switch (event.type) {
        case SDL_EVENT_MOUSE_MOTION: {
            float x = 0, y = 0;
            // The map turns window coordinates into the menu's own. When it refuses the point, or
            // no map is given, the motion is consumed without moving the menu's pointer.
            if (map && map(event.motion.x, event.motion.y, x, y)) {
                context->ProcessMouseMove(int(x), int(y), key_modifier_state());
                redraw = true;
            }
            return true;
        }
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
            context->ProcessMouseButtonDown(convert_mouse_button(event.button.button), key_modifier_state());
            redraw = true;
            return true;
        case SDL_EVENT_MOUSE_BUTTON_UP:
            context->ProcessMouseButtonUp(convert_mouse_button(event.button.button), key_modifier_state());
            redraw = true;
            return true;
        case SDL_EVENT_MOUSE_WHEEL:
            // SDL counts a turn away from the user as positive, the library a scroll downwards,
            // hence the changed sign.
            context->ProcessMouseWheel(-event.wheel.y, key_modifier_state());
            redraw = true;
            return true;
        case SDL_EVENT_KEY_DOWN: {
            const SDL_Keycode key = event.key.key;
            if (key == SDLK_ESCAPE || key == SDLK_BACKSPACE) {
                // A held Escape closes one level only.
                if (!event.key.repeat) back();
                return true;
            }
            // Alt+Enter goes back to the host unused, so it does not also activate the focused
            // element.
            if ((key == SDLK_RETURN) && (event.key.mod & SDL_KMOD_ALT)) return false;
            if (key == SDLK_Q) {
                // Q and E do the work of the pad's shoulder buttons. The index is not limited
                // here: on the first tab step_tab receives -1.
                step_tab(tab - 1);
                return true;
            }
            if (key == SDLK_E) {
                step_tab(tab + 1);
                return true;
            }
            context->ProcessKeyDown(convert_key(key), key_modifier_state());
            redraw = true;
            return true;
        }
        case SDL_EVENT_KEY_UP:
            context->ProcessKeyUp(convert_key(event.key.key), key_modifier_state());
            return true;
        // Consumed so that typed characters do not reach the host while the menu is up; the
        // library is not given them either.
        case SDL_EVENT_TEXT_INPUT:
            return true;
        case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
            const int axis = event.gaxis.axis;
            if (axis != SDL_GAMEPAD_AXIS_LEFTX && axis != SDL_GAMEPAD_AXIS_LEFTY) return true;
            // Each axis remembers its own direction, horizontal in slot 0 and vertical in slot 1,
            // so a change on one is not mistaken for a change on the other.
            const size_t i = axis == SDL_GAMEPAD_AXIS_LEFTX ? 0 : 1;
            // The lowest raw value, -32768, comes out slightly below -1. That does no harm, as the
            // result is only compared with the thresholds.
            const float v = float(event.gaxis.value) / 32767.0f;
            int32_t direction = 0;
            if (v > STICK_PRESS) {
                direction = 1;
            } else if (v < -STICK_PRESS) {
                direction = -1;
            } else if (std::fabs(v) >= STICK_HOLD) {
                // Inside the band the previous direction is kept: 0.45 stays 1 on the way back
                // from a full push, but stays 0 on the way out from the centre.
                direction = stick[i];
            }
            // A moving stick sends many events, and only a change of direction may act, so one
            // push makes one key press. A flick from one side straight to the other counts as a
            // new press.
            if (direction == stick[i]) return true;
            stick[i] = direction;
            if (direction != 0) {
                press_nav_key(i == 0 ? (direction < 0 ? KI_LEFT : KI_RIGHT)
                                     : (direction < 0 ? KI_UP : KI_DOWN));
            } else {
                held_key = 0;
            }
            return true;
        }
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
            switch (event.gbutton.button) {
                case SDL_GAMEPAD_BUTTON_SOUTH:
                    press_key(KI_RETURN);
                    break;
                case SDL_GAMEPAD_BUTTON_EAST:
                    back();
                    break;
                case SDL_GAMEPAD_BUTTON_BACK:
                    // This button leaves the panel in one step, without going through the levels
                    // of back(), and has no effect in the launcher.
                    if (mode == MenuMode::in_game) close_panel();
                    break;
                case SDL_GAMEPAD_BUTTON_START:
                    // Starts the game only from the bare launcher page, under the same conditions
                    // as the "start" act.
                    if (mode == MenuMode::launcher && !panel_open && can_start() && callbacks.start_game)
                        callbacks.start_game();
                    break;
                case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER:
                    step_tab(tab - 1);
                    break;
                case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER:
                    step_tab(tab + 1);
                    break;
                case SDL_GAMEPAD_BUTTON_DPAD_UP:
                    press_nav_key(KI_UP);
                    break;
                case SDL_GAMEPAD_BUTTON_DPAD_DOWN:
                    press_nav_key(KI_DOWN);
                    break;
                case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
                    press_nav_key(KI_LEFT);
                    break;
                case SDL_GAMEPAD_BUTTON_DPAD_RIGHT:
                    press_nav_key(KI_RIGHT);
                    break;
                default:
                    break;
            }
            return true;
        case SDL_EVENT_GAMEPAD_BUTTON_UP:
            held_key = 0;
            return true;
        case SDL_EVENT_GAMEPAD_ADDED:
        case SDL_EVENT_GAMEPAD_REMOVED:
            // The host opens or closes the pad too.
            refresh_gamepads();
            return false;
        default:
            return false;
    }
}

// Handles the library's own events: focus and hover update the description, clicks run the command
// an element names, and arrow keys change a value or move the focus. Keys other than arrows are
// left to the library.
void MenuUi::ProcessEvent(Rml::Event& event) {
    const Rml::String& type = event.GetType();
    Rml::Element* target = event.GetTargetElement();
    if (type == "focus") {
        // The id is kept and not the pointer, because rebuilding a page destroys its elements. An
        // element without an id leaves the earlier one in place, so there is still something to
        // return to.
        if (target && !target->GetId().empty() && target != document) last_focus = target->GetId();
        describe(target);
        redraw = true;
    } else if (type == "mouseover") {
        describe(target);
    } else if (type == "click") {
        // The click often lands on a child, such as a text span, so the search climbs from there.
        // The innermost element with a command wins and those further out do not act.
        for (Rml::Element* e = target; e; e = e->GetParentNode()) {
            const Rml::String command = e->GetAttribute<Rml::String>("act", "");
            if (command.empty()) continue;
            act(command, &event);
            event.StopPropagation();
            break;
        }
    } else if (type == "keydown") {
        const int key = event.GetParameter<int>("key_identifier", 0);
        Rml::Element* focused = context ? context->GetFocusElement() : nullptr;
        // Focus on the document or its body counts as no focus at all, and an arrow then takes the
        // branch that restores it.
        if (focused && focused != document && focused->GetTagName() != "body") {
            const Rml::String command = focused->GetAttribute<Rml::String>("act", "");
            const size_t colon = command.find(':');
            const std::string verb = command.substr(0, colon);
            const std::string argument =
                colon == std::string::npos ? std::string() : command.substr(colon + 1);
            const bool sideways = key == KI_LEFT || key == KI_RIGHT;
            // On these elements left and right change the value, while up and down still move the
            // focus away.
            if (sideways && (verb == "cycle" || verb == "slider")) {
                cycle_setting(argument, key == KI_LEFT ? -1 : 1);
                event.StopPropagation();
            } else if (sideways && verb == "toggle") {
                toggle_value(argument, key == KI_LEFT ? -1 : 1);
                event.StopPropagation();
            } else if (is_arrow(key)) {
                move_focus(focused, key);
                event.StopPropagation();
            }
        } else if (is_arrow(key)) {
            // The first arrow only brings the focus back.
            Rml::Element* restore = last_focus.empty() ? nullptr : element(last_focus);
            // The remembered element may not exist on the present page. The first focusable one
            // takes its place, looked for inside the panel when one is open so that the focus does
            // not land on the page behind it.
            if (!restore && document) {
                restore = document->QuerySelector(panel_open ? "#panel .focusable" : ".focusable");
            }
            if (restore) focus_element(restore, false);
            event.StopPropagation();
        }
    }
}

// Leaves exactly one level, tested from the topmost down: the dialog, the binding editor, the
// panel. With none of them open it only puts the focus on Quit and leaves the decision to the
// user.
void MenuUi::back() {
    if (modal_open) {
        modal_open = false;
        // A confirming dialog over a panel is the quit question, so the focus returns to the
        // panel's quit item; in other cases it goes to the launcher's first item.
        focus_request = panel_open && modal.confirm ? "p-quit" : "l-start";
        dirty = true;
    } else if (panel_open && tab == 1 && editing_profile) {
        editing_profile = false;
        focus_request = "c-edit-0";
        dirty = true;
    } else if (panel_open) {
        close_panel();
    } else if (Rml::Element* quit = element("l-quit")) {
        focus_element(quit, false);
        redraw = true;
    }
}

// Finds the region that holds the focused element and applies that region's rule for the key. When
// no rule yields a target the focus stays where it is.
void MenuUi::move_focus(Rml::Element* focused, int key) {
    if (!focused || !document) return;
    Rml::Element* region = nullptr;
    std::string region_id;
    for (Rml::Element* e = focused; e; e = e->GetParentNode()) {
        const std::string& id = e->GetId();
        if (id == "lmenu" || id == "ptabs" || id == "prows" || id == "pfoot" || id == "modal") {
            region = e;
            region_id = id;
            break;
        }
    }
    // The button of the tab now shown, which is where the focus goes when it leaves the rows or
    // the footer upwards.
    const std::string tab_button = std::string("tab-") + TABS[tab].id;

    if (modal_open) {
        // The search is confined to the dialog, so the focus cannot wander to the page beneath it;
        // up and down do nothing.
        if (key != KI_LEFT && key != KI_RIGHT) return;
        if (Rml::Element* found = nearest_focusable(element("modal"), focused, key)) {
            focus_element(found, false);
            redraw = true;
        }
        return;
    }
    // The "Change disc" line stands outside the menu's container but is walked as its last entry.
    // The region pointer stays null, which is why the branch below searches the whole document.
    if (!region && focused->GetId() == "l-change") region_id = "lmenu";

    Rml::Element* found = nullptr;
    if (region_id == "lmenu") {
        Rml::ElementList items;
        // Here the order of the list decides and not geometry, as the disc line may be placed well
        // away from the items. The walk stops at both ends and does not wrap round.
        document->QuerySelectorAll(items, "#lmenu .focusable, #l-change");
        const auto it = std::find(items.begin(), items.end(), focused);
        if (it == items.end() || (key != KI_UP && key != KI_DOWN)) return;
        if (key == KI_UP && it != items.begin()) found = *(it - 1);
        if (key == KI_DOWN && it + 1 != items.end()) found = *(it + 1);
    } else if (focused->IsClassSet("opt") && (key == KI_LEFT || key == KI_RIGHT)) {
        // Options are searched among their siblings only, so left and right at the end of a row do
        // not jump into another row.
        found = nearest_focusable(focused->GetParentNode(), focused, key);
    } else if (region_id == "prows" && (key == KI_UP || key == KI_DOWN)) {
        // The next row: its selected option over a nearer one, then the one
        // most nearly below or above.
        Rml::ElementList candidates;
        region->QuerySelectorAll(candidates, ".focusable");
        const Box f = border_box(focused);
        // The first pass finds the smallest gap, starting from a value larger than any on a page.
        // The second pass looks only at elements within 6 pixels of it, which make up the next
        // row: with gaps of 8, 12 and 40 the limit is 14, and the third is left out.
        float nearest = 1e9f;
        for (Rml::Element* c : candidates) {
            if (c == focused) continue;
            const float gap = gap_along(f, border_box(c), key);
            if (gap >= -1) nearest = std::min(nearest, gap);
        }
        bool best_sel = false;
        float best_offset = 0;
        for (Rml::Element* c : candidates) {
            if (c == focused) continue;
            const Box b = border_box(c);
            const float gap = gap_along(f, b, key);
            if (gap < -1 || gap > nearest + 6) continue;
            const bool sel = c->IsClassSet("sel");
            const float offset = std::fabs(b.centre_x() - f.centre_x());
            // A selected option beats an unselected one however far aside it is. Between two of
            // the same kind, the one whose centre is nearer sideways wins.
            if (!found || (sel && !best_sel) || (sel == best_sel && offset < best_offset)) {
                found = c;
                best_sel = sel;
                best_offset = offset;
            }
        }
        // Past the last row the focus goes on to the footer, and above the first one to the
        // current tab's button.
        if (!found) found = key == KI_DOWN ? first_in(element("pfoot")) : element(tab_button);
    } else {
        // Without a region this finds nothing, and the steps below choose a target from the key
        // alone.
        found = nearest_focusable(region, focused, key);
        if (!found && key == KI_DOWN) {
            // Downwards the order is tabs, rows, footer. A page without focusable rows sends the
            // tabs straight to the footer.
            if (region_id == "ptabs") found = first_in(element("prows"));
            if (!found && region_id != "pfoot") found = first_in(element("pfoot"));
        } else if (!found && key == KI_UP) {
            // From the footer the nearest element above is chosen by geometry, so the focus does
            // not start again at the top of a long page.
            if (region_id == "pfoot") found = nearest_focusable(element("prows"), focused, KI_UP);
            if (!found && region_id != "ptabs") found = element(tab_button);
        }
    }
    if (found) {
        focus_element(found, true);
        redraw = true;
    }
}

// Runs a command of the form verb or verb:argument. The event may be null; only the slider reads
// it, for the pointer's position.
void MenuUi::act(const std::string& command, Rml::Event* event) {
    const size_t colon = command.find(':');
    const std::string verb = command.substr(0, colon);
    // Only the first colon splits: "bind:3:1" gives the verb "bind" and the argument "3:1", which
    // that verb splits again. Without a colon the whole command is the verb.
    const std::string arg = colon == std::string::npos ? std::string() : command.substr(colon + 1);
    redraw = true;

    if (verb == "load") {
        // One file dialog at a time. The flag is cleared by disc_chosen or disc_dialog_failed, so
        // each dialog has to end in one of them or loading stays blocked.
        if (picking_disc || !callbacks.pick_disc) return;
        picking_disc = true;
        dirty = true;
        // The flag is set before this call because the answer may come during it; set afterwards,
        // it would stay on with no dialog open.
        callbacks.pick_disc();
        return;
    }
    if (verb == "start") {
        // Tested again although the page offers Start only when it is possible: the state may have
        // changed since the page was built.
        if (can_start() && callbacks.start_game) callbacks.start_game();
        return;
    }
    // Like "load", "start" and "modal-ok", this is tested ahead of the check for an open dialog
    // and so still works from within one.
    if (verb == "exit") {
        if (callbacks.quit) callbacks.quit();
        return;
    }
    if (verb == "modal-ok") {
        back();
        return;
    }
    // While a dialog is open nothing else reaches the page beneath it.
    if (modal_open) return;

    if (verb == "panel") {
        show_panel(arg);
    } else if (verb == "close") {
        close_panel();
    } else if (verb == "ask-quit") {
        modal_open = true;
        modal.title = "Quit " + title() + "?";
        modal.text = mode == MenuMode::in_game
                         ? "The game closes. Your memory card is saved as you play; settings you have not "
                           "applied are not kept."
                         : "The launcher closes.";
        modal.hash.clear();
        modal.confirm = true;
        // The focus begins on the button that cancels, so a hasty Return does not quit.
        focus_request = "modal-cancel";
        dirty = true;
    } else if (verb == "tab") {
        // A number past the end picks the last tab, and text without digits picks the first. There
        // must be at least one tab, as std::clamp needs an upper bound no lower than its lower
        // one.
        tab = std::clamp(lenient_int(arg), 0, tab_count() - 1);
        focus_request = std::string("tab-") + TABS[tab].id;
        dirty = true;
    } else if (verb == "set") {
        // Split at the first equals sign, so the value may contain more of them. An argument
        // without one is ignored.
        const size_t eq = arg.find('=');
        if (eq != std::string::npos) set_value(arg.substr(0, eq), arg.substr(eq + 1));
    } else if (verb == "cycle" || verb == "next") {
        cycle_setting(arg, 1);
    } else if (verb == "prev") {
        cycle_setting(arg, -1);
    } else if (verb == "toggle") {
        // A click has no direction and passes 0, where the arrow keys pass -1 or 1.
        toggle_value(arg, 0);
    } else if (verb == "slider") {
        // A position of -1 says that the command did not come with a pointer.
        slider_act(arg, event ? event->GetParameter<float>("mouse_x", -1.0f) : -1.0f);
    } else if (verb == "mod" || verb == "modup" || verb == "moddown") {
        change_mod(verb, arg);
    } else if (verb == "open-textures") {
        open_folder(texture_pack_folder(draft.get(keys::texture_pack.name, ""), settings_folder));
    } else if (verb == "open-mods") {
        open_folder(settings_folder / "mods");
    } else if (verb == "readme") {
        const std::filesystem::path readme = fs_path(config.exe_dir) / "README.md";
        std::error_code error;
        // This overload reports failure through the error code and does not throw; a file that
        // cannot be examined counts as absent.
        const bool present = std::filesystem::exists(readme, error);
        if (!open_url(present ? file_url(readme).c_str() : PROJECT_PAGE)) {
            const std::string where = present ? path_utf8(readme) : PROJECT_PAGE;
            // Read right after the failed call, because a later SDL call could replace the
            // message.
            const char* sdl_reason = SDL_GetError();
            const std::string why = sdl_reason && *sdl_reason ? sdl_reason : "no reason given";
            std::fprintf(stderr, "launcher: cannot open the read-me %s: %s\n", where.c_str(), why.c_str());
            modal_open = true;
            modal.confirm = false;
            modal.title = "Cannot open the read-me";
            modal.text = "Nothing here opens " + where + ": " + why + ". Open it by hand to read it.";
            modal.hash.clear();
            focus_request = "modal-ok";
            dirty = true;
        }
    } else if (verb == "ctl-edit") {
        editing_profile = true;
        // The argument numbers the pads first and the keyboard after them. With two pads, 0 and 1
        // choose device 1, the gamepad, and 2 chooses device 0, the keyboard.
        device = lenient_int(arg) < int(gamepads.size()) ? 1 : 0;
        focus_request = "s-stick_up-0";
        dirty = true;
    } else if (verb == "ctl-back") {
        back();
    } else if (verb == "ctl-device") {
        device = 1 - device;
        // A capture in progress was meant for the other device, so it ends with the switch.
        capturing = false;
        focus_request = "c-dev";
        dirty = true;
    } else if (verb == "bind") {
        const size_t slot_colon = arg.find(':');
        const int control = lenient_int(arg.substr(0, slot_colon));
        // Only the fifteen controls exist; anything else would index past
        // the tables.
        if (control < 0 || control >= vk::CONTROL_COUNT) return;
        capturing = true;
        capture_control = control;
        // Each control has two slots. A missing or zero number means the first, any other number
        // the second.
        capture_slot =
            slot_colon != std::string::npos && lenient_int(arg.substr(slot_colon + 1)) != 0 ? 1 : 0;
        // The page is about to be rebuilt, so the focus is asked back to the element that has it
        // now.
        focus_request = focused_id();
        dirty = true;
    } else if (verb == "ctl-clear") {
        const int control = lenient_int(arg);
        if (control < 0 || control >= vk::CONTROL_COUNT) return;
        // Both slots are emptied, but only for the device being edited; the other device keeps its
        // bindings.
        binding_slot(bindings, device, 0, control) = vk::Binding{};
        binding_slot(bindings, device, 1, control) = vk::Binding{};
        save_bindings();
        dirty = true;
    } else if (verb == "ctl-mouse-aim") {
        bindings.mouse_aim = arg == "1" || arg == "true";
        save_bindings();
        focus_request = bindings.mouse_aim ? "o-mouse-aim-1" : "o-mouse-aim-0";
        dirty = true;
    } else if (verb == "ctl-mouse-sens") {
        bindings.mouse_sensitivity = std::clamp(lenient_int(arg), 1, 100);
        save_bindings();
        // The id is made from the limited value: an argument of 250 is stored as 100 and the focus
        // goes to "o-mouse-sens-100".
        focus_request = "o-mouse-sens-" + std::to_string(bindings.mouse_sensitivity);
        dirty = true;
    } else if (verb == "ctl-wasd-mouse") {
        const std::array<vk::BindingTable, 2> preset = vk::keyboard_mouse_preset();
        // Replaces both keyboard tables together; the gamepad's tables and the mouse sensitivity
        // stay as they are.
        bindings.keyboard = preset[0];
        bindings.keyboard2 = preset[1];
        bindings.mouse_aim = true;
        save_bindings();
        focus_request = "c-wasd-mouse";
        dirty = true;
    } else if (verb == "ctl-reset") {
        const vk::Bindings d = vk::default_bindings();
        // Only the device on show is reset. The mouse settings go with the keyboard.
        if (device == 0) {
            bindings.keyboard = d.keyboard;
            bindings.keyboard2 = d.keyboard2;
            bindings.mouse_aim = d.mouse_aim;
            bindings.mouse_sensitivity = d.mouse_sensitivity;
        } else {
            bindings.gamepad = d.gamepad;
            bindings.gamepad2 = d.gamepad2;
        }
        save_bindings();
        dirty = true;
    } else if (verb == "rebind") {
        if (callbacks.open_bindings) callbacks.open_bindings();
    } else if (verb == "apply") {
        apply();
    }
}

// Fills in one press event for a script's word, or returns false for a word it does not know. The
// event is cleared first in either case, so nothing remains of an earlier word.
bool MenuUi::script_event(const std::string& word, SDL_Event& event) {
    event = SDL_Event{};
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for the prefix.
    if (word.rfind("pad:", 0) == 0) {
        struct PadWord {
            const char* name;
            SDL_GamepadButton button;
        };
        static constexpr PadWord PAD_WORDS[] = {
            {"a", SDL_GAMEPAD_BUTTON_SOUTH},          {"b", SDL_GAMEPAD_BUTTON_EAST},
            {"x", SDL_GAMEPAD_BUTTON_WEST},           {"y", SDL_GAMEPAD_BUTTON_NORTH},
            {"lb", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER}, {"rb", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
            {"start", SDL_GAMEPAD_BUTTON_START},      {"back", SDL_GAMEPAD_BUTTON_BACK},
            {"select", SDL_GAMEPAD_BUTTON_BACK},      {"up", SDL_GAMEPAD_BUTTON_DPAD_UP},
            {"down", SDL_GAMEPAD_BUTTON_DPAD_DOWN},   {"left", SDL_GAMEPAD_BUTTON_DPAD_LEFT},
            {"right", SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
        };
        const std::string name = word.substr(4);
        for (const PadWord& p : PAD_WORDS) {
            if (name != p.name) continue;
            event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
            event.gbutton.button = uint8_t(p.button);
            event.gbutton.down = true;
            return true;
        }
        return false;
    }
    struct KeyWord {
        const char* name;
        SDL_Keycode key;
    };
    static constexpr KeyWord KEY_WORDS[] = {
        {"up", SDLK_UP},        {"down", SDLK_DOWN},   {"left", SDLK_LEFT}, {"right", SDLK_RIGHT},
        {"enter", SDLK_RETURN}, {"esc", SDLK_ESCAPE},  {"f1", SDLK_F1},     {"f2", SDLK_F2},
        {"tab", SDLK_TAB},      {"space", SDLK_SPACE}, {"s", SDLK_S},       {"p", SDLK_P},
        {"q", SDLK_Q},          {"e", SDLK_E},         {"k", SDLK_K},
    };
    for (const KeyWord& k : KEY_WORDS) {
        if (word != k.name) continue;
        event.type = SDL_EVENT_KEY_DOWN;
        event.key.key = k.key;
        // The scancode is looked up in the current keyboard layout, so code that reads it sees the
        // same key as code that reads the keycode.
        event.key.scancode = SDL_GetScancodeFromKey(k.key, nullptr);
        event.key.down = true;
        return true;
    }
    return false;
}

}  // namespace kelvara::frontend
