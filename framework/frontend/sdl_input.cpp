/*
 * Translates SDL key codes, the current modifier state and mouse button numbers into the values
 * RmlUi expects. Keys that run consecutively in both libraries are shifted by arithmetic through
 * offset, and the other listed keys go through a switch. The functions keep no state of their own
 * and need no order of calls.
 */
#include "framework/frontend/sdl_input.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>

namespace kelvara::frontend {

using namespace Rml::Input;

namespace {

// Carries the key's distance from the start of its range over to RmlUi's numbering, so both
// enumerations must run consecutively across the range the caller has checked. SDLK_C lies 2 past
// SDLK_A, which gives KI_A + 2, or KI_C.
KeyIdentifier offset(KeyIdentifier first, SDL_Keycode key, SDL_Keycode first_key) {
    return KeyIdentifier(first + (key - first_key));
}

}  // namespace

KeyIdentifier convert_key(SDL_Keycode key) {
    if (key >= SDLK_0 && key <= SDLK_9) return offset(KI_0, key, SDLK_0);
    if (key >= SDLK_A && key <= SDLK_Z) return offset(KI_A, key, SDLK_A);
    if (key >= SDLK_F1 && key <= SDLK_F12) return offset(KI_F1, key, SDLK_F1);
    // SDL's codes for F12 and F13 are not adjacent, so a single range from F1 would take in
    // unrelated keys between them. F16 and above match no range and end as KI_UNKNOWN.
    if (key >= SDLK_F13 && key <= SDLK_F15) return offset(KI_F13, key, SDLK_F13);
    // SDL numbers the keypad's digits 1 to 9 and then 0.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return offset(KI_NUMPAD1, key, SDLK_KP_1);
    switch (key) {
        case SDLK_SPACE:
            return KI_SPACE;
        case SDLK_SEMICOLON:
            return KI_OEM_1;
        case SDLK_PLUS:
            return KI_OEM_PLUS;
        case SDLK_COMMA:
            return KI_OEM_COMMA;
        case SDLK_MINUS:
            return KI_OEM_MINUS;
        case SDLK_PERIOD:
            return KI_OEM_PERIOD;
        case SDLK_SLASH:
            return KI_OEM_2;
        case SDLK_GRAVE:
            return KI_OEM_3;
        case SDLK_LEFTBRACKET:
            return KI_OEM_4;
        case SDLK_BACKSLASH:
            return KI_OEM_5;
        case SDLK_RIGHTBRACKET:
            return KI_OEM_6;
        case SDLK_DBLAPOSTROPHE:
            return KI_OEM_7;
        case SDLK_BACKSPACE:
            return KI_BACK;
        case SDLK_TAB:
            return KI_TAB;
        case SDLK_RETURN:
            return KI_RETURN;
        case SDLK_ESCAPE:
            return KI_ESCAPE;
        case SDLK_DELETE:
            return KI_DELETE;
        case SDLK_CAPSLOCK:
            return KI_CAPITAL;
        case SDLK_SCROLLLOCK:
            return KI_SCROLL;
        case SDLK_NUMLOCKCLEAR:
            return KI_NUMLOCK;
        case SDLK_PAUSE:
            return KI_PAUSE;
        case SDLK_INSERT:
            return KI_INSERT;
        case SDLK_HELP:
            return KI_HELP;
        case SDLK_CLEAR:
            return KI_CLEAR;
        case SDLK_HOME:
            return KI_HOME;
        case SDLK_END:
            return KI_END;
        // RmlUi follows the Windows virtual-key names, in which Page Up is PRIOR, Page Down is
        // NEXT and Alt is MENU.
        case SDLK_PAGEUP:
            return KI_PRIOR;
        case SDLK_PAGEDOWN:
            return KI_NEXT;
        case SDLK_LEFT:
            return KI_LEFT;
        case SDLK_UP:
            return KI_UP;
        case SDLK_RIGHT:
            return KI_RIGHT;
        case SDLK_DOWN:
            return KI_DOWN;
        // KI_NUMPAD0 comes before KI_NUMPAD1, so the keypad range above cannot be stretched to
        // reach it.
        case SDLK_KP_0:
            return KI_NUMPAD0;
        case SDLK_KP_DIVIDE:
            return KI_DIVIDE;
        case SDLK_KP_MULTIPLY:
            return KI_MULTIPLY;
        case SDLK_KP_MINUS:
            return KI_SUBTRACT;
        case SDLK_KP_PLUS:
            return KI_ADD;
        case SDLK_KP_ENTER:
            return KI_NUMPADENTER;
        case SDLK_KP_PERIOD:
            return KI_DECIMAL;
        case SDLK_KP_EQUALS:
            return KI_OEM_NEC_EQUAL;
        case SDLK_LCTRL:
            return KI_LCONTROL;
        case SDLK_RCTRL:
            return KI_RCONTROL;
        case SDLK_LSHIFT:
            return KI_LSHIFT;
        case SDLK_RSHIFT:
            return KI_RSHIFT;
        case SDLK_LALT:
            return KI_LMENU;
        case SDLK_RALT:
            return KI_RMENU;
        case SDLK_LGUI:
            return KI_LMETA;
        case SDLK_RGUI:
            return KI_RMETA;
        default:
            return KI_UNKNOWN;
    }
}

int key_modifier_state() {
    const SDL_Keymod mods = SDL_GetModState();
    int state = 0;
    // The masks for Ctrl, Shift and Alt each hold a left and a right bit, so a nonzero result
    // means that either side is down.
    if (mods & SDL_KMOD_CTRL) state |= KM_CTRL;
    if (mods & SDL_KMOD_SHIFT) state |= KM_SHIFT;
    if (mods & SDL_KMOD_ALT) state |= KM_ALT;
    if (mods & SDL_KMOD_CAPS) state |= KM_CAPSLOCK;
    if (mods & SDL_KMOD_NUM) state |= KM_NUMLOCK;
    return state;
}

// SDL numbers left, middle and right 1, 2 and 3, so subtracting one would swap middle and right.
// The side buttons, 4 and 5 in SDL, both become 3 and cannot be told apart afterwards.
int convert_mouse_button(int button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        default:
            return 3;
    }
}

}  // namespace kelvara::frontend
