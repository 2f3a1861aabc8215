// The window's input: gamepads, bindings, polling, binding capture, aim and
// rumble. Keys and gamepads are read from SDL's device state at each poll,
// together with the presses whose down event came in that poll; events also
// bring mouse buttons and motion, hot-plug, the window's own key combinations
// and the inputs a capture takes.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>

#include "engine/render/vk/window.h"
#include "engine/switches.h"

namespace zarn::render::vk {

namespace {

// Marks a row that no gamepad button holds. read_ui_keys tests for it before the value is used,
// since -1 would be a bad shift count in pad_tapped_anywhere.
constexpr int NO_BUTTON = -1;

// The user-interface keys by index, each with the gamepad button that also
// holds it. Index 14 (F1) takes its button only while back_is_f1 is set.
struct UiKey {
    SDL_Scancode key;
    int gamepad_button;
};

// Must stay the position of the F1 row in UI_KEYS: read_ui_keys compares the row index with it to
// apply back_is_f1.
constexpr int UI_KEY_F1 = 14;

// Row order is the index that ui_key_held and ui_key_pressed take, so moving a row changes what
// callers read. The east button stands in two rows, so one press of it shows as both X and Escape.
constexpr UiKey UI_KEYS[Window::ui_key_count] = {
    {SDL_SCANCODE_UP, SDL_GAMEPAD_BUTTON_DPAD_UP},
    {SDL_SCANCODE_DOWN, SDL_GAMEPAD_BUTTON_DPAD_DOWN},
    {SDL_SCANCODE_LEFT, SDL_GAMEPAD_BUTTON_DPAD_LEFT},
    {SDL_SCANCODE_RIGHT, SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
    {SDL_SCANCODE_Z, SDL_GAMEPAD_BUTTON_SOUTH},
    {SDL_SCANCODE_X, SDL_GAMEPAD_BUTTON_EAST},
    {SDL_SCANCODE_A, NO_BUTTON},
    {SDL_SCANCODE_S, NO_BUTTON},
    {SDL_SCANCODE_RETURN, SDL_GAMEPAD_BUTTON_START},
    {SDL_SCANCODE_Q, NO_BUTTON},
    {SDL_SCANCODE_W, NO_BUTTON},
    {SDL_SCANCODE_F12, NO_BUTTON},
    {SDL_SCANCODE_F11, NO_BUTTON},
    {SDL_SCANCODE_F10, NO_BUTTON},
    {SDL_SCANCODE_F1, SDL_GAMEPAD_BUTTON_BACK},
    {SDL_SCANCODE_ESCAPE, SDL_GAMEPAD_BUTTON_EAST},
};

// The tables of `resolved`.
constexpr int KEYBOARD = 0;
constexpr int KEYBOARD2 = 1;
// These four numbers must follow the order of the table list in apply_bindings, which fills
// `resolved` by the same index.
constexpr int GAMEPAD = 2;
constexpr int GAMEPAD2 = 3;

// Control indices within a port's row, compared with k in read_ports. The four stick directions
// must stay consecutive, because they are recognised by the range from STICK_UP to STICK_RIGHT.
constexpr int LTRIGGER = 9;
constexpr int RTRIGGER = 10;
constexpr int STICK_UP = 11;
constexpr int STICK_DOWN = 12;
constexpr int STICK_LEFT = 13;
constexpr int STICK_RIGHT = 14;

// A digital input takes this long to press a ramped trigger fully.
constexpr float TRIGGER_RAMP_SECONDS = 0.15f;
// Polls further apart than this count as this far apart.
constexpr float LONGEST_STEP_SECONDS = 0.25f;
// A capture takes a gamepad axis only when it is moved beyond this.
constexpr int CAPTURE_AXIS_THRESHOLD = 20000;
// How fast the mouse's virtual stick returns to rest, per second.
constexpr float MOUSE_STICK_DECAY = 18.0f;

int clamped_sensitivity(const Bindings& bindings) {
    return std::clamp(bindings.mouse_sensitivity, 1, 100);
}

// One component of the aim stick: the dead zone c cut off and the rest
// stretched back to 0-1.
float aim_component(float v, float c) {
    const float magnitude = std::fabs(v);
    // The second test keeps the divisor below from reaching zero: a dead zone of 0.99 or more
    // turns the stick off altogether.
    if (magnitude <= c || c >= 0.99f) return 0.0f;
    // With c = 0.2, a value of -0.6 gives (0.6 - 0.2) / 0.8 = 0.5, and the sign is put back to
    // make -0.5. Stretching lets the output start at 0 at the dead zone's edge instead of jumping
    // to c.
    return std::copysign(std::min(1.0f, (magnitude - c) / (1.0f - c)), v);
}

// Scales SDL's 16-bit axis value to about -1 to 1. The lowest value, -32768, lands slightly below
// -1, so callers still cap the magnitude at 1.
float gamepad_axis(SDL_Gamepad* gamepad, int axis) {
    return static_cast<float>(SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(axis))) / 32767.0f;
}

// Repeats are refused so that holding the combination toggles its setting once, not over and over.
bool alt_combination(const SDL_KeyboardEvent& key, SDL_Keycode code) {
    return key.key == code && (key.mod & SDL_KMOD_ALT) && !key.repeat;
}

// A key of the window's own Alt combinations (full screen, mouse aim).
bool alt_combination_key(const SDL_KeyboardEvent& key) {
    // Repeats count here, unlike in alt_combination: when Alt joins a Return that is already held,
    // the next repeat is enough for note_presses to take the key away from the controls.
    return (key.key == SDLK_RETURN || key.key == SDLK_M) && (key.mod & SDL_KMOD_ALT);
}

// Guards every use of an event's or a binding's scancode as an index into the key bit sets.
bool valid_scancode(int code) {
    return code >= 0 && code < SDL_SCANCODE_COUNT;
}

}  // namespace

// Rebuilds the whole list, so gamepad pointers taken earlier are no longer valid. The position in
// `gamepads` is the port number, and a removal can move later gamepads to a lower port.
void Window::open_gamepads() {
    for (SDL_Gamepad* gamepad : gamepads) SDL_CloseGamepad(gamepad);
    gamepads.clear();
    // The keyboard takes entry 0, so the gamepad at position i has its name at i + 1.
    device_names.assign(1, "KEYBOARD");
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    for (int i = 0; ids && i < count; ++i) {
        SDL_Gamepad* gamepad = SDL_OpenGamepad(ids[i]);
        // A gamepad that fails to open leaves no gap: the next one takes its port, and names and
        // gamepads stay in step.
        if (!gamepad) continue;
        gamepads.push_back(gamepad);
        const char* name = SDL_GetGamepadName(gamepad);
        device_names.emplace_back(name && *name ? name : "GAMEPAD");
    }
    SDL_free(ids);
}

// Turns binding names into SDL codes once, so that read_ports can work from numbers at each poll
// without looking up names.
void Window::apply_bindings(const Bindings& applied) {
    // Compares with the old bindings, so it has to come before the assignment. Only a change from
    // off to on engages mouse aim; applying bindings again with it already on keeps what Alt+M
    // last chose.
    if (!bindings.mouse_aim && applied.mouse_aim) mouse_aim_engaged = true;
    bindings = applied;
    const BindingTable* const tables[4] = {&bindings.keyboard, &bindings.keyboard2, &bindings.gamepad,
                                           &bindings.gamepad2};
    for (int t = 0; t < 4; ++t) {
        const bool keyboard = t == KEYBOARD || t == KEYBOARD2;
        for (int k = 0; k < CONTROL_COUNT; ++k) {
            const Binding& binding = (*tables[t])[k];
            ResolvedBinding& out = resolved[t][k];
            // Resetting first means that an unknown name, or a kind that does not fit the table,
            // such as an axis in a keyboard table, leaves a default entry and not the previous
            // binding.
            out = ResolvedBinding{};
            const char* name = binding.name.c_str();
            if (keyboard && binding.kind == BindingKind::key) {
                const SDL_Scancode code = SDL_GetScancodeFromName(name);
                if (code != SDL_SCANCODE_UNKNOWN) out = {BindingKind::key, code, 1};
            } else if (keyboard && binding.kind == BindingKind::mouse) {
                if (const MouseButton* button = mouse_button_from_name(binding.name))
                    out = {BindingKind::mouse, button->button, 1};
            } else if (!keyboard && binding.kind == BindingKind::button) {
                const SDL_GamepadButton code = SDL_GetGamepadButtonFromString(name);
                if (code != SDL_GAMEPAD_BUTTON_INVALID) out = {BindingKind::button, code, 1};
            } else if (!keyboard && binding.kind == BindingKind::axis) {
                const SDL_GamepadAxis code = SDL_GetGamepadAxisFromString(name);
                if (code != SDL_GAMEPAD_AXIS_INVALID) out = {BindingKind::axis, code, binding.sign};
            }
        }
    }
    // Names SDL did not know leave errors behind that would mislead a later report.
    SDL_ClearError();
}

// Returns true when the event ended the capture, by a choice or by cancelling. On false the
// capture goes on, and poll then decides whether the event may reach handle_event.
bool Window::capture_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_EVENT_KEY_DOWN: {
            // The key that started the capture may still be held: its
            // repeats, and its own down event when it comes late, are not a
            // new choice.
            const int code = event.key.scancode;
            if (event.key.repeat || (valid_scancode(code) && capture_held_keys_[static_cast<size_t>(code)]))
                return false;
            const char* name = SDL_GetScancodeName(event.key.scancode);
            // Escape cancels. So does a key without a name, because a binding is stored by name
            // and apply_bindings could not find the key again.
            if (event.key.key == SDLK_ESCAPE || !name || !*name) {
                capture_cancelled = true;
            } else {
                captured = {BindingKind::key, name, 1};
            }
            break;
        }
        case SDL_EVENT_MOUSE_BUTTON_DOWN: {
            const MouseButton* button = mouse_button_from_number(event.button.button);
            if (!button) return false;
            captured = {BindingKind::mouse, button->name, 1};
            break;
        }
        case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
            const int value = event.gaxis.value;
            const char* name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(event.gaxis.axis));
            // The threshold is about 61% of full travel, so a drifting stick or a light touch does
            // not end the capture.
            if ((value <= CAPTURE_AXIS_THRESHOLD && value >= -CAPTURE_AXIS_THRESHOLD) || !name || !*name)
                return false;
            // The sign keeps the direction: a stick at -25000 is stored with -1, and read_ports
            // later flips the axis so that this direction counts as positive.
            captured = {BindingKind::axis, name, value < 0 ? -1 : 1};
            break;
        }
        // Once let go, a key that was held at the start becomes a valid choice, and its next down
        // event is captured.
        case SDL_EVENT_KEY_UP:
            if (valid_scancode(event.key.scancode))
                capture_held_keys_.reset(static_cast<size_t>(event.key.scancode));
            return false;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
            const char* name =
                SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(event.gbutton.button));
            if (!name || !*name || capture_held_pad(event.gbutton.which, event.gbutton.button, false))
                return false;
            captured = {BindingKind::button, name, 1};
            break;
        }
        case SDL_EVENT_GAMEPAD_BUTTON_UP:
            capture_held_pad(event.gbutton.which, event.gbutton.button, true);
            return false;
        default:
            return false;
    }
    capturing = false;
    capture_ready = true;
    return true;
}

// Tells whether the button was down when begin_capture ran and has not been let go since. With
// release set it also clears the bit, after reading it. A gamepad absent from the snapshot counts
// as holding nothing. Buttons from 32 up are refused because they do not fit the 32-bit mask.
bool Window::capture_held_pad(SDL_JoystickID id, unsigned button, bool release) {
    if (button >= 32) return false;
    for (size_t i = 0; i < capture_held_pad_count_; ++i) {
        PadTap& pad = capture_held_pads_[i];
        if (pad.id != id) continue;
        const bool held = (pad.buttons >> button) & 1;
        if (release) pad.buttons &= ~(1u << button);
        return held;
    }
    return false;
}

// Drops motion not yet polled, the virtual stick and motion not yet taken by take_aim_input, so
// that nothing from before aiming stopped moves the aim when it starts again.
void Window::zero_mouse_input() {
    mouse_motion_x = mouse_motion_y = 0;
    mouse_stick_x = mouse_stick_y = 0;
    aim_motion_x = aim_motion_y = 0;
}

// Records down events so that a press and release falling between two polls is still seen, though
// the device state already shows the input as up. poll clears the tap records each time; alt_keys_
// lasts until the key is let go.
void Window::note_presses(const SDL_Event& event) {
    switch (event.type) {
        case SDL_EVENT_KEY_DOWN: {
            const int code = event.key.scancode;
            if (!valid_scancode(code)) break;
            const auto at = static_cast<size_t>(code);
            // key_taps_ feeds the user-interface keys and includes Alt combinations; control_taps_
            // below leaves them out, so Alt+Return does not press a control bound to Return.
            if (!event.key.repeat) key_taps_.set(at);
            if (alt_combination_key(event.key)) {
                alt_keys_.set(at);
            } else if (!event.key.repeat) {
                control_taps_.set(at);
            }
            break;
        }
        case SDL_EVENT_KEY_UP:
            if (valid_scancode(event.key.scancode)) alt_keys_.reset(static_cast<size_t>(event.key.scancode));
            break;
        case SDL_EVENT_GAMEPAD_BUTTON_DOWN: {
            const unsigned button = event.gbutton.button;
            if (button >= 32) break;
            size_t i = 0;
            while (i < pad_tap_count_ && pad_taps_[i].id != event.gbutton.which) ++i;
            // More gamepads than that pressing within one poll: the rest are
            // read by their state alone.
            if (i == pad_taps_.size()) break;
            // The first press from a gamepad in this poll claims a new slot. Its mask starts
            // empty, and the line below adds the button, for example bit 3 (value 8) for button 3.
            if (i == pad_tap_count_) pad_taps_[pad_tap_count_++] = {event.gbutton.which, 0};
            pad_taps_[i].buttons |= 1u << button;
            break;
        }
        default:
            break;
    }
}

// The button must be from 0 to 31, or the shift is undefined; read_ports checks this before
// calling.
bool Window::pad_tapped(SDL_JoystickID id, int button) const {
    for (size_t i = 0; i < pad_tap_count_; ++i) {
        if (pad_taps_[i].id == id) return (pad_taps_[i].buttons >> button) & 1;
    }
    return false;
}

// Looks across all recorded gamepads, because user-interface keys are not tied to a port.
bool Window::pad_tapped_anywhere(int button) const {
    for (size_t i = 0; i < pad_tap_count_; ++i) {
        if ((pad_taps_[i].buttons >> button) & 1) return true;
    }
    return false;
}

// Needs a code that is valid both for the key state and for the bit sets; read_ports checks both.
bool Window::control_key_down(const bool* keys, int code, bool alt_held, int m_code) const {
    const auto at = static_cast<size_t>(code);
    // Covers Alt being let go before the other key: Return stays marked until its own release, so
    // the end of Alt+Return does not turn into a control press.
    if (alt_keys_[at]) return false;
    // While Alt is held, Return and M belong to the window's combinations.
    if (alt_held && (code == SDL_SCANCODE_RETURN || code == m_code)) return false;
    return keys[code] || control_taps_[at];
}

// Receives only events that neither the listener nor a capture has taken.
void Window::handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_EVENT_QUIT:
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
            running = false;
            break;
        // Mouse buttons are tracked from events, so a button whose up event never arrives would
        // stay down; its bits are cleared here. Keys need no such step, as they are read from
        // SDL's state.
        case SDL_EVENT_WINDOW_FOCUS_LOST:
            mouse_aim_active = false;
            mouse_buttons = 0;
            mouse_taps_ = 0;
            zero_mouse_input();
            aim_stick_x = aim_stick_y = 0;
            break;
        case SDL_EVENT_KEY_DOWN:
            if (alt_combination(event.key, SDLK_RETURN)) {
                set_fullscreen(!fullscreen);
            } else if (alt_combination(event.key, SDLK_M)) {
                // Changes only the wish to aim. read_mouse_aim, later in the same poll, switches
                // the window's relative mode to match.
                if (bindings.mouse_aim) mouse_aim_engaged = !mouse_aim_engaged;
            } else if (event.key.key == SDLK_ESCAPE && escape_quits) {
                running = false;
            }
            break;
        case SDL_EVENT_MOUSE_MOTION:
            if (bindings.mouse_aim && mouse_aim_engaged && !input_suspended && !capturing) {
                // Sums all motion of one poll: events of 3 and -1 leave 2. read_mouse_aim consumes
                // the sum.
                mouse_motion_x += event.motion.xrel;
                mouse_motion_y += event.motion.yrel;
            }
            break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
            mouse_buttons |= mouse_button_bit(event.button.button);
            // The tap bit outlives an up event in the same poll, so read_ports still sees a quick
            // click.
            mouse_taps_ |= mouse_button_bit(event.button.button);
            break;
        case SDL_EVENT_MOUSE_BUTTON_UP:
            mouse_buttons &= ~mouse_button_bit(event.button.button);
            break;
        case SDL_EVENT_GAMEPAD_ADDED:
        case SDL_EVENT_GAMEPAD_REMOVED:
            open_gamepads();
            // Reopening may have moved gamepads to other ports, so the old state of every port is
            // dropped. The fills treat each two-dimensional array as one run of port_count *
            // CONTROL_COUNT elements. A held digital trigger starts its ramp again from 0.
            std::fill(&held[0][0], &held[0][0] + port_count * CONTROL_COUNT, false);
            std::fill(&values[0][0], &values[0][0] + port_count * CONTROL_COUNT, 0.0f);
            std::fill(&ramp[0][0], &ramp[0][0] + port_count * CONTROL_COUNT, 0.0f);
            break;
        default:
            break;
    }
}

void Window::read_ui_keys(const bool* keys) {
    for (int i = 0; i < ui_key_count; ++i) {
        bool state = keys[UI_KEYS[i].key];
        bool tapped = key_taps_[UI_KEYS[i].key];
        const int button = UI_KEYS[i].gamepad_button;
        // The F1 row skips both the state and the tap of its gamepad button unless back_is_f1 is
        // set.
        if (button != NO_BUTTON && (i != UI_KEY_F1 || back_is_f1)) {
            for (SDL_Gamepad* gamepad : gamepads)
                state = state || SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(button));
            tapped = tapped || pad_tapped_anywhere(button);
        }
        const bool down = state || tapped;
        // Held through the last poll is one press; after a tap that was over
        // by then, a new down event is the next one.
        ui_pressed[i] = down && (!ui_held[i] || (tapped && ui_tapped_[i]));
        // Both records are for the next poll and must be written after ui_pressed, which needs the
        // old values. A key tapped and over within poll 1 is marked here; a second tap in poll 2
        // then counts as a new press although ui_held is still set.
        ui_tapped_[i] = down && !state;
        ui_held[i] = down;
    }
}

void Window::read_mouse_aim(float dt) {
    const bool active = bindings.mouse_aim && mouse_aim_engaged && !input_suspended && !capturing && window &&
                        (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
    // Calls SDL only when the wanted mode differs from the current one, not at every poll.
    if (active != relative_mode && window)
        set_window_state(SDL_SetWindowRelativeMouseMode, active, relative_mode);
    if (!active) {
        mouse_aim_active = false;
        zero_mouse_input();
        return;
    }
    // Adds up over several polls until take_aim_input collects it, so a caller that takes less
    // often than it polls loses no motion.
    aim_motion_x += mouse_motion_x;
    aim_motion_y += mouse_motion_y;
    mouse_aim_active = true;
    if (mouse_steers_stick) {
        // Exponential decay makes the return independent of the poll rate: at 1/60 s the factor is
        // exp(-0.3), about 0.74, and two polls of 1/120 s multiply to the same.
        const float decay = std::exp(-MOUSE_STICK_DECAY * dt);
        // Sensitivity 1 gives a gain of about 0.0084 and 100 gives 0.05, so at the top setting 20
        // units of motion in one poll push the stick all the way.
        const float gain = static_cast<float>(clamped_sensitivity(bindings)) / 100.0f * 0.042f + 0.008f;
        mouse_stick_x = std::clamp(mouse_motion_x * gain + mouse_stick_x * decay, -1.0f, 1.0f);
        mouse_stick_y = std::clamp(mouse_motion_y * gain + mouse_stick_y * decay, -1.0f, 1.0f);
    } else {
        mouse_stick_x = mouse_stick_y = 0;
    }
    // The motion is used up; left in place, it would be counted again at the next poll.
    mouse_motion_x = mouse_motion_y = 0;
}

void Window::read_aim_stick(float c) {
    // Forgets held mouse buttons while input is suspended, so one held across the pause must be
    // pressed again to count. This has to run before read_ports reads the bits.
    if (input_suspended) mouse_buttons = mouse_taps_ = 0;
    if (input_suspended || capturing || gamepads.empty()) {
        aim_stick_x = aim_stick_y = 0;
        return;
    }
    // Only the first gamepad's right stick aims.
    aim_stick_x = aim_component(gamepad_axis(gamepads[0], SDL_GAMEPAD_AXIS_RIGHTX), c);
    aim_stick_y = aim_component(gamepad_axis(gamepads[0], SDL_GAMEPAD_AXIS_RIGHTY), c);
}

// Works out each control of each port from scratch: digital sources are joined by "or", analog
// ones by the largest value, and a digital press then counts as 1 or feeds the trigger ramp.
// During a capture no binding is read.
void Window::read_ports(const bool* keys, int key_count, float dt, float c) {
    const bool alt_held = keys[SDL_SCANCODE_LALT] || keys[SDL_SCANCODE_RALT];
    // M by the keyboard's layout, as the window's Alt+M reads it.
    const int m_code = alt_held ? SDL_GetScancodeFromKey(SDLK_M, nullptr) : SDL_SCANCODE_UNKNOWN;
    const uint32_t mouse = mouse_buttons | mouse_taps_;
    for (int p = 0; p < port_count; ++p) {
        // Gamepad p serves port p. A port without one gets a null pointer, and its gamepad
        // bindings are passed over.
        SDL_Gamepad* gamepad = p < static_cast<int>(gamepads.size()) ? gamepads[p] : nullptr;
        const SDL_JoystickID pad_id = gamepad ? SDL_GetGamepadID(gamepad) : 0;
        for (int k = 0; k < CONTROL_COUNT; ++k) {
            bool digital = false;
            float analog = 0.0f;
            // The keyboard and mouse drive port 0 only, where they combine with the first gamepad.
            if (!capturing && p == 0) {
                for (int t : {KEYBOARD, KEYBOARD2}) {
                    const ResolvedBinding& r = resolved[t][k];
                    if (r.kind == BindingKind::key && r.code >= 0 && r.code < key_count &&
                        valid_scancode(r.code))
                        digital = digital || control_key_down(keys, r.code, alt_held, m_code);
                    if (r.kind == BindingKind::mouse)
                        digital = digital || (mouse & mouse_button_bit(static_cast<unsigned>(r.code)));
                }
            }
            if (!capturing && gamepad) {
                for (int t : {GAMEPAD, GAMEPAD2}) {
                    const ResolvedBinding& r = resolved[t][k];
                    if (r.kind == BindingKind::button) {
                        digital = digital ||
                                  SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(r.code)) ||
                                  (r.code >= 0 && r.code < 32 && pad_tapped(pad_id, r.code));
                    } else if (r.kind == BindingKind::axis) {
                        const float v = gamepad_axis(gamepad, r.code) * (r.sign < 0 ? -1.0f : 1.0f);
                        // The dead zone is cut off and the rest stretched: with c = 0.2, a value
                        // of 0.6 gives 0.5. Travel against the bound direction is negative here
                        // and adds nothing.
                        if (v > c) analog = std::max(analog, std::min(1.0f, (v - c) / (1.0f - c)));
                    }
                }
            }

            const bool stick = k >= STICK_UP && k <= STICK_RIGHT;
            if (p == 0 && stick && mouse_aim_active && mouse_steers_stick) {
                const float along = k == STICK_UP || k == STICK_DOWN ? mouse_stick_y : mouse_stick_x;
                // Up and left take negative stick values, down and right positive ones. A
                // mouse_stick_x of -0.4 gives STICK_LEFT 0.4 and adds nothing to STICK_RIGHT.
                const bool toward = k == STICK_UP || k == STICK_LEFT ? along < 0 : along > 0;
                if (toward) analog = std::max(analog, std::fabs(along));
                ramp[p][k] = 0;
                if (digital) analog = 1.0f;
            } else if ((k == LTRIGGER || k == RTRIGGER) && bindings.trigger_ramp) {
                // A key held over polls 0.05 s apart gives about 0.33, 0.67 and then 1. Letting go
                // drops the ramp to 0 at once.
                const float r = digital ? std::min(1.0f, ramp[p][k] + dt / TRIGGER_RAMP_SECONDS) : 0.0f;
                ramp[p][k] = r;
                // A real trigger pulled further than the ramp has come wins, so mixing both inputs
                // never lowers the value.
                analog = std::max(analog, r);
            } else {
                ramp[p][k] = 0;
                if (digital) analog = 1.0f;
            }
            // Any value above 0 counts as held. The dead zone has already been removed, so a
            // gamepad axis at rest within it does not press the control.
            held[p][k] = analog > 0;
            values[p][k] = analog;
        }
    }
}

// The order matters: events first, as they fill the taps and mouse sums, then the keys, mouse aim,
// aim stick and ports built on them. Returns false once the window is to close.
bool Window::poll() {
    if (threaded && event_queue) {
        event_queue->take(polled_, polled_strings_);
    } else {
        polled_.clear();
        polled_strings_.clear();
        SDL_Event event;
        // SDL frees an event's strings at its next poll: copy them before that.
        while (SDL_PollEvent(&event)) {
            polled_strings_.own(event);
            polled_.push_back(event);
        }
    }
    // Taps belong to one poll only, so they are cleared before this poll's events are noted.
    key_taps_.reset();
    control_taps_.reset();
    mouse_taps_ = 0;
    pad_tap_count_ = 0;
    for (const SDL_Event& event : polled_) {
        // Keys and gamepad buttons count as the device state counts them,
        // whoever takes their events.
        note_presses(event);
        // Quit and close requests bypass the listener, so it cannot swallow them.
        const bool quit = event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED;
        if (!quit && event_listener && event_listener(&event)) continue;
        if (capturing && capture_event(event)) continue;
        // Until a capture ends, its presses reach nothing else.
        if (capturing && (event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_MOUSE_BUTTON_DOWN))
            continue;
        handle_event(event);
    }

    int key_count = 0;
    const bool* keys = SDL_GetKeyboardState(&key_count);
    ++polls;
    if (switches::input_trace()) trace_input(keys, key_count);
    read_ui_keys(keys);

    const uint64_t now = SDL_GetTicksNS();
    float dt = 0.0f;
    // The first poll has no earlier time to compare with and keeps a step of 0, so neither the
    // ramp nor the decay moves.
    if (last_poll_ns != 0 && now > last_poll_ns) {
        dt =
            std::min(static_cast<float>(static_cast<double>(now - last_poll_ns) / 1e9), LONGEST_STEP_SECONDS);
    }
    last_poll_ns = now;

    // Must come before read_ports, which uses the mouse_aim_active flag and the virtual stick set
    // here.
    read_mouse_aim(dt);
    // The dead zone is stored in percent: 20 becomes 0.2.
    const float c = static_cast<float>(bindings.deadzone) / 100.0f;
    read_aim_stick(c);
    read_ports(keys, key_count, dt, c);
    // An Alt combination's key drives controls again once it is let go: its
    // up event says so, and the state here catches an up event never sent.
    if (alt_keys_.any()) {
        for (size_t code = 0; code < alt_keys_.size(); ++code) {
            if (alt_keys_[code] && (code >= static_cast<size_t>(key_count) || !keys[code]))
                alt_keys_.reset(code);
        }
    }
    return running;
}

// Takes a snapshot of the keys and gamepad buttons now down, which capture_event ignores until
// they are let go. The input that opened the capture therefore cannot become its result.
void Window::begin_capture() {
    int key_count = 0;
    const bool* keys = SDL_GetKeyboardState(&key_count);
    capture_held_keys_.reset();
    for (int code = 0; code < key_count && valid_scancode(code); ++code) {
        if (keys[code]) capture_held_keys_.set(static_cast<size_t>(code));
    }
    capture_held_pad_count_ = 0;
    for (SDL_Gamepad* gamepad : gamepads) {
        // Gamepads beyond the snapshot's size are left out, so buttons held on them are not
        // recognised as held.
        if (capture_held_pad_count_ == capture_held_pads_.size()) break;
        uint32_t buttons = 0;
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT && b < 32; ++b) {
            if (SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(b))) buttons |= 1u << b;
        }
        if (buttons) capture_held_pads_[capture_held_pad_count_++] = {SDL_GetGamepadID(gamepad), buttons};
    }
    capturing = true;
    // Clears any result left uncollected from an earlier capture, so poll_capture cannot hand it
    // out for this one.
    capture_ready = false;
    capture_cancelled = false;
    captured = Binding{};
}

// Unlike Escape during a capture, this does not set capture_ready, so poll_capture reports no
// cancellation for it.
void Window::cancel_capture() {
    capturing = false;
}

// Hands out each result once. While it returns false, both arguments are left untouched. After a
// cancelled capture the binding is the empty one from begin_capture, so check the flag before
// using it.
bool Window::poll_capture(Binding& binding, bool& cancelled) {
    if (!capture_ready) return false;
    capture_ready = false;
    binding = captured;
    cancelled = capture_cancelled;
    return true;
}

host::AimInput Window::take_aim_input() {
    host::AimInput aim;
    aim.sensitivity = clamped_sensitivity(bindings);
    if (!input_suspended && !capturing) {
        aim.mouse_dx = aim_motion_x;
        aim.mouse_dy = aim_motion_y;
        aim.aim_x = aim_stick_x;
        aim.aim_y = aim_stick_y;
        aim.mouse = mouse_aim_active;
    }
    // Motion is cleared even when it was withheld, so movement during a pause is not delivered
    // afterwards. The stick values stay, as they are a position and not a sum.
    aim_motion_x = aim_motion_y = 0;
    return aim;
}

// Suspension is applied on reading: read_ports keeps updating `held`, so a key still down when
// input resumes reads as held at once.
bool Window::button(unsigned port, unsigned control) const {
    if (port >= port_count || control >= CONTROL_COUNT || input_suspended) return false;
    return held[port][control];
}

float Window::axis(unsigned port, unsigned control) const {
    if (port >= port_count || control >= CONTROL_COUNT || input_suspended) return 0.0f;
    return values[port][control];
}

// Suspended input does not silence the user-interface keys, unlike button and axis.
bool Window::ui_key_held(unsigned key) const {
    return key < ui_key_count && ui_held[key];
}

bool Window::ui_key_pressed(unsigned key) const {
    return key < ui_key_count && ui_pressed[key];
}

// The port is an index into `gamepads`. One without a gamepad is ignored.
void Window::rumble(unsigned port, float strength, unsigned duration_ms) {
    if (port >= gamepads.size()) return;
    float s = strength * rumble_strength;
    // Also takes a NaN to 0: it must not reach the integer conversion.
    s = s > 0 ? std::min(s, 1.0f) : 0.0f;
    // A strength of 0.5 gives 32767, sent to both motors alike. At 0 the duration is 0 as well,
    // which stops a running rumble.
    const auto level = static_cast<Uint16>(65535.0f * s);
    SDL_RumbleGamepad(gamepads[port], level, level, s > 0 ? duration_ms : 0);
}

}  // namespace zarn::render::vk
