// The Controls tab's profile editor: two boxes per console control, a
// capture that takes the next physical input, mouse aim and sensitivity on
// the keyboard profile, and the bindings file rewritten after every change
// (there is no Apply for controls).
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>

#include <cstdio>
#include <cstdlib>

#include "framework/frontend/controls.h"
#include "framework/frontend/markup.h"
#include "framework/frontend/menu.h"
#include "framework/port_descriptor.h"

namespace kelvara::frontend {

namespace {

namespace vk = zarn::render::vk;

// Edits one device's bindings in memory, draws them as rows of boxes and writes the file as soon
// as an input is captured. While a capture runs, capture_event() decides for each SDL event
// whether it becomes the binding, cancels, is swallowed or goes on to the menu. Both outcomes end
// in finish_capture(), which returns the focus to the box, and for a real input stores it and
// calls save_bindings(). The bindings must have been loaded before the editor is drawn or a
// capture ends, since a save writes the whole set.
constexpr int AXIS_CAPTURE = 16384;  // half of a stick's travel
constexpr int SENSITIVITIES[] = {25, 50, 75, 100};

// The option a stored sensitivity shows as selected.
int snapped_sensitivity(int s) {
    if (s > 100) return 100;
    // The limits lie halfway between the options: 37 shows as 25, 38 and 62 as 50, 63 and 87 as
    // 75, and 88 as 100. Values out of range go to the nearest end.
    if (s < 38) return 25;
    if (s < 63) return 50;
    if (s < 88) return 75;
    return 100;
}

// The part of an element id that stands for a control. The editor and finish_capture() both build
// ids from it, which is how a focus request finds its box again after a rebuild.
std::string stem(int control) {
    return id_safe(vk::control_name(control));
}

// The text is inserted as markup, so a caller has to escape anything that is not fixed.
std::string option(const std::string& id, bool selected, const std::string& act, const std::string& text) {
    return div({{"id", id}, {"class", selected ? "opt sel focusable" : "opt focusable"}, {"act", act}}, text);
}

}  // namespace

// The live window's own file comes first; without that callback, or when it gives an empty path,
// the default one is used. Loading and saving both ask here, so they agree on the file.
std::string MenuUi::bindings_file() const {
    if (callbacks.bindings_path) {
        std::string path = callbacks.bindings_path();
        if (!path.empty()) return path;
    }
    return vk::bindings_path();
}

void MenuUi::load_bindings() {
    bindings = read_bindings_file(bindings_file());
    bindings_loaded = true;
}

void MenuUi::save_bindings() {
    const std::string path = bindings_file();
    // If writing fails, the change stays in memory and on screen, but the running game is not told
    // to reload, as the file does not hold it.
    if (!vk::write_bindings_file(path, bindings)) {
        std::fprintf(stderr, "controls: cannot write %s\n", path.c_str());
        return;
    }
    std::printf("controls: saved %s\n", path.c_str());
    std::fflush(stdout);
    if (callbacks.reload_bindings) callbacks.reload_bindings();
}

// Appends the rows to out and registers their descriptions, which panel_markup() has emptied
// beforehand. Device 1 is the controller; anything else is treated as keyboard and mouse.
void MenuUi::profile_editor(std::string& out) {
    const bool pad = device == 1;
    const bool independent = config.port && config.port->independent_aim;
    std::string head;
    if (!capturing) {
        head = div({{"class", "ctitle"}},
                   std::string("Editing: ") + (pad ? "Controller profile" : "Keyboard &amp; Mouse profile")) +
               div({{"class", "pspacer"}}) +
               div({{"id", "c-back"}, {"class", "button focusable"}, {"act", "ctl-back"}}, "Go back");
    } else {
        // During a capture the heading names the control being bound and the Go back button is
        // absent.
        head = div({{"class", "ctitle rec"}}, std::string(pad ? "Press a button or move a stick for "
                                                              : "Press a key or mouse button for ") +
                                                  Rml::escape_rml(control_row_label(capture_control))) +
               div({{"class", "pspacer"}}) +
               div({{"class", "chint"}}, pad ? "Select or Esc cancels" : "Esc cancels");
    }
    out += div({{"class", "chead"}}, head);

    if (!pad) {
        out += div({{"id", "r-mouse-aim"}, {"class", "orow"}},
                   div({{"class", "oname"}}, "Mouse aim") +
                       div({{"class", "oopts"}},
                           option("o-mouse-aim-0", !bindings.mouse_aim, "ctl-mouse-aim:0", "Off") +
                               option("o-mouse-aim-1", bindings.mouse_aim, "ctl-mouse-aim:1", "On")));
        // Only the display is rounded: a stored 60 marks the 50% option, and the stored value
        // stays 60 here.
        const int selected = snapped_sensitivity(bindings.mouse_sensitivity);
        std::string options;
        for (int v : SENSITIVITIES) {
            const std::string n = std::to_string(v);
            options += option("o-mouse-sens-" + n, v == selected, "ctl-mouse-sens:" + n, n + "%");
        }
        out += div({{"id", "r-mouse-sens"}, {"class", "orow"}},
                   div({{"class", "oname"}}, "Mouse sensitivity") + div({{"class", "oopts"}}, options));
        // Keyed by the row's id, so that focus or hover on either option inside it finds this
        // text.
        descriptions["r-mouse-aim"] = {
            "Mouse aim",
            independent
                ? "When <b>On</b>, moving the mouse rotates the turret independently of chassis steering "
                  "(Right Stick also aims the turret on a controller). Press <b>Alt+M</b> in game to toggle "
                  "mouse capture (menus release it automatically)."
                : "When <b>On</b>, moving the mouse steers the console's analogue stick. Press <b>Alt+M</b> "
                  "in game to toggle mouse capture on or off (menus release it automatically).",
            true};
        descriptions["r-mouse-sens"] = {
            "Mouse sensitivity",
            independent ? "How quickly mouse movement rotates the turret when <b>Mouse aim</b> is enabled."
                        : "How quickly mouse movement turns or steers when <b>Mouse aim</b> is enabled.",
            true};
    }

    const std::string hint =
        pad ? "Click a box, or press " + glyph_span("\u21A7") +
                  " on it, then press the button or move the stick to use. Select or Escape cancels."
            : std::string(
                  "Click a box, or press Enter on it, then press the key or mouse button to use. Escape "
                  "cancels.");
    const char* note =
        pad ? "Every controller uses this profile; controller 1 plays as player 1, controller 2 as "
              "player 2."
            : "The keyboard &amp; mouse play as player 1, together with the first controller.";
    for (const ControlRow& row : CONTROL_ROWS) {
        const int c = row.control;
        const std::string n = stem(c);
        std::string slots;
        for (int slot = 0; slot < 2; ++slot) {
            // At most one box matches, as the capture is held as one control and one slot.
            const bool recording = capturing && capture_control == c && capture_slot == slot;
            const vk::Binding& b = binding_slot(bindings, device, slot, c);
            std::string content;
            if (recording) {
                content = rml_element("span", {{"class", "brec"}});
            } else if (b.kind != vk::BindingKind::none) {
                // An input without a glyph shows its escaped label instead; an unbound box stays
                // empty.
                const std::string glyph = binding_glyph(b);
                content = glyph.empty() ? rml_element("span", {{"class", "btext"}},
                                                      Rml::escape_rml(vk::binding_label(b)))
                                        : rml_element("span", {{"class", "bglyph"}}, glyph);
            }
            const std::string digit = std::to_string(slot);
            // The act carries the control's number and the slot from 0, so bind:3:1 is the second
            // box of control 3. The id uses the control's name and must keep the form
            // finish_capture() asks for.
            slots += div({{"id", "s-" + n + "-" + digit},
                          {"class", recording ? "cslot focusable rec" : "cslot focusable"},
                          {"act", "bind:" + std::to_string(c) + ":" + digit}},
                         content);
        }
        slots +=
            div({{"id", "t-" + n}, {"class", "ctrash focusable"}, {"act", "ctl-clear:" + std::to_string(c)}},
                "\u2717");
        out +=
            div({{"id", "b-" + n}, {"class", "crow"}},
                div({{"class", "clabel"}}, Rml::escape_rml(row.label)) + div({{"class", "cslots"}}, slots));
        // The label goes in unescaped here, unlike in the row above, because describe() escapes
        // titles itself. The text beside it is markup.
        descriptions["b-" + n] = {row.label,
                                  "Two boxes: either binding works.<br/><br/>" + hint + "<br/><br/>" +
                                      glyph_span("\u2717") + " clears both.<br/><br/>" + note,
                                  true};
    }
}

// Called only while the profile editor is open. Its descriptions join the same table as the rows'.
void MenuUi::profile_footer(std::string& out) {
    const bool pad = device == 1;
    out += div({{"id", "c-dev"}, {"class", "ctoggle focusable"}, {"act", "ctl-device"}},
               rml_element("span", {{"class", pad ? "tg on" : "tg"}}, "\u243C") +
                   rml_element("span", {{"class", pad ? "tg" : "tg on"}}, "\u243D"));
    // The preset button exists only for the keyboard profile. Its description is registered for
    // both, which has no effect without the button, since lookups start from an element on the
    // page.
    if (!pad) {
        out +=
            div({{"id", "c-wasd-mouse"}, {"class", "button secondary focusable"}, {"act", "ctl-wasd-mouse"}},
                "WASD + Mouse");
    }
    out += div({{"id", "c-reset"}, {"class", "button warning focusable"}, {"act", "ctl-reset"}},
               "Reset to defaults");
    const bool independent = config.port && config.port->independent_aim;
    descriptions["c-dev"] = {
        "Controller / keyboard",
        "Which profile you are editing. Both are live at once: the keyboard still works with a "
        "controller plugged in.",
        true};
    descriptions["c-wasd-mouse"] = {
        "WASD + Mouse preset",
        independent
            ? "Sets WASD chassis movement, independent mouse turret aim, Left/Right mouse buttons to fire, "
              "Space (A), and Shift (B)."
            : "Sets WASD movement, Space (A), Shift (B), mouse aim on, and Left/Right mouse clicks to "
              "triggers and fire.",
        true};
    descriptions["c-reset"] = {"Reset to defaults",
                               std::string("Puts every binding in the ") +
                                   (pad ? "controller" : "keyboard &amp; mouse") +
                                   " profile back to the original layout.",
                               true};
}

// Returns true when the event is used up and false when the menu should still handle it. An input
// that cannot be bound is swallowed and the capture goes on waiting.
bool MenuUi::capture_event(const SDL_Event& event) {
    const bool pad = device == 1;
    switch (event.type) {
        case SDL_EVENT_KEY_DOWN: {
            // A key still held from before the capture, such as the Enter that started it, keeps
            // sending repeats; without this line it would be bound at once.
            if (event.key.repeat) return true;
            // Tested before the profile, so Escape cancels on both and can never be captured as a
            // binding.
            if (event.key.key == SDLK_ESCAPE) {
                finish_capture(nullptr);
                return true;
            }
            if (pad) return true;
            // The scancode names the physical key, whatever the keyboard layout. A key without a
            // name could not be stored, so it is ignored.
            const char* name = SDL_GetScancodeName(event.key.scancode);
            if (!name || !*name) return true;
            const vk::Binding b{vk::BindingKind::key, name, 1};
            finish_capture(&b);
            return true;
        }
        // Releases are swallowed too, so letting go of the button that started the capture does
        // not act on the menu.
        case SDL_EVENT_KEY_UP:
        case SDL_EVENT_TEXT_INPUT:
        case SDL_EVENT_MOUSE_BUTTON_UP:
        case SDL_EVENT_GAMEPAD_BUTTON_UP:
            return true;
        case SDL_EVENT_MOUSE_BUTTON_DOWN: {
            if (pad) {
                // The click cancels and still acts on the menu.
                finish_capture(nullptr);
                return false;
            }
            const vk::MouseButton* button = vk::mouse_button_from_number(event.button.button);
            if (!button) return true;
            // The matching release comes after finish_capture() has ended the capture, so the
            // button's number is kept beyond it.
            captured_mouse_button = event.button.button;
            const vk::Binding b{vk::BindingKind::mouse, button->name, 1};
            finish_capture(&b);
            return true;
        }
        case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
            const int value = event.gaxis.value;
            // Small movements and drift are ignored: a value of 9000 does nothing, while -20000
            // passes and is bound with direction -1. The value is an int here, so even -32768 has
            // a proper absolute value.
            if (!pad || std::abs(value) < AXIS_CAPTURE) return true;
            const char* name = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(event.gaxis.axis));
            if (!name || !*name) return true;
            const vk::Binding b{vk::BindingKind::axis, name, value < 0 ? -1 : 1};
            finish_capture(&b);
            return true;
        }
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
            // Like Escape, this button cancels on both profiles, so it cannot be bound from this
            // editor.
            if (event.gbutton.button == SDL_GAMEPAD_BUTTON_BACK) {
                finish_capture(nullptr);
                return true;
            }
            // On the keyboard profile other gamepad buttons are swallowed, so they neither bind
            // nor move the menu.
            if (!pad) return true;
            const char* name = SDL_GetGamepadStringForButton(SDL_GamepadButton(event.gbutton.button));
            if (!name || !*name) return true;
            const vk::Binding b{vk::BindingKind::button, name, 1};
            finish_capture(&b);
            return true;
        }
        default:
            return false;
    }
}

// Null means cancelled. The binding is copied into its slot before returning, so callers may pass
// the address of a local.
void MenuUi::finish_capture(const vk::Binding* captured) {
    capturing = false;
    dirty = true;
    // Set before the early return, so a cancelled capture also puts the focus back on its box when
    // the page is rebuilt.
    focus_request = "s-" + stem(capture_control) + "-" + std::to_string(capture_slot);
    if (!captured) {
        std::printf("controls: capture cancelled\n");
        std::fflush(stdout);
        return;
    }
    // Guards the slot lookup and the label below against a control number outside the table.
    if (capture_control < 0 || capture_control >= vk::CONTROL_COUNT) return;
    // Replaces this one slot. The control's other box stays as it is, and so do other controls
    // that use the same input.
    binding_slot(bindings, device, capture_slot, capture_control) = *captured;
    // Slots count from 0 in the code and from 1 in this message.
    std::printf("controls: %s %s slot %u = %s\n", device == 1 ? "controller" : "keyboard",
                control_row_label(capture_control), unsigned(capture_slot + 1),
                vk::binding_text(*captured).c_str());
    std::fflush(stdout);
    // Comes after the assignment, because the file is written from the bindings in memory.
    save_bindings();
}

}  // namespace kelvara::frontend
