// The conversions from SDL's keys, modifiers and mouse buttons.
#include "framework/frontend/sdl_input.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>
#include <gtest/gtest.h>

#include <map>

namespace kelvara::frontend {
namespace {

using namespace Rml::Input;

// The whole table, written out independently of the conversion.
std::map<SDL_Keycode, KeyIdentifier> key_table() {
    // The plus and double quote keys stand here in their shifted form. Their unshifted partners,
    // equals and apostrophe, are left out on purpose, and a later test expects both to be unknown.
    std::map<SDL_Keycode, KeyIdentifier> t = {
        {SDLK_SPACE, KI_SPACE},
        {';', KI_OEM_1},
        {'+', KI_OEM_PLUS},
        {',', KI_OEM_COMMA},
        {'-', KI_OEM_MINUS},
        {'.', KI_OEM_PERIOD},
        {'/', KI_OEM_2},
        {'`', KI_OEM_3},
        {'[', KI_OEM_4},
        {'\\', KI_OEM_5},
        {']', KI_OEM_6},
        {'"', KI_OEM_7},
        {SDLK_BACKSPACE, KI_BACK},
        {SDLK_TAB, KI_TAB},
        {SDLK_RETURN, KI_RETURN},
        {SDLK_ESCAPE, KI_ESCAPE},
        {SDLK_DELETE, KI_DELETE},
        {SDLK_CAPSLOCK, KI_CAPITAL},
        {SDLK_SCROLLLOCK, KI_SCROLL},
        {SDLK_NUMLOCKCLEAR, KI_NUMLOCK},
        {SDLK_PAUSE, KI_PAUSE},
        {SDLK_INSERT, KI_INSERT},
        {SDLK_HELP, KI_HELP},
        {SDLK_CLEAR, KI_CLEAR},
        {SDLK_HOME, KI_HOME},
        {SDLK_END, KI_END},
        {SDLK_PAGEUP, KI_PRIOR},
        {SDLK_PAGEDOWN, KI_NEXT},
        {SDLK_LEFT, KI_LEFT},
        {SDLK_UP, KI_UP},
        {SDLK_RIGHT, KI_RIGHT},
        {SDLK_DOWN, KI_DOWN},
        {SDLK_KP_0, KI_NUMPAD0},
        {SDLK_KP_1, KI_NUMPAD1},
        {SDLK_KP_2, KI_NUMPAD2},
        {SDLK_KP_3, KI_NUMPAD3},
        {SDLK_KP_4, KI_NUMPAD4},
        {SDLK_KP_5, KI_NUMPAD5},
        {SDLK_KP_6, KI_NUMPAD6},
        {SDLK_KP_7, KI_NUMPAD7},
        {SDLK_KP_8, KI_NUMPAD8},
        {SDLK_KP_9, KI_NUMPAD9},
        {SDLK_KP_DIVIDE, KI_DIVIDE},
        {SDLK_KP_MULTIPLY, KI_MULTIPLY},
        {SDLK_KP_MINUS, KI_SUBTRACT},
        {SDLK_KP_PLUS, KI_ADD},
        {SDLK_KP_ENTER, KI_NUMPADENTER},
        {SDLK_KP_PERIOD, KI_DECIMAL},
        {SDLK_KP_EQUALS, KI_OEM_NEC_EQUAL},
        {SDLK_LCTRL, KI_LCONTROL},
        {SDLK_RCTRL, KI_RCONTROL},
        {SDLK_LSHIFT, KI_LSHIFT},
        {SDLK_RSHIFT, KI_RSHIFT},
        {SDLK_LALT, KI_LMENU},
        {SDLK_RALT, KI_RMENU},
        {SDLK_LGUI, KI_LMETA},
        {SDLK_RGUI, KI_RMETA},
    };
    // This needs the ten digits to be consecutive in both enumerations, so i = 7 pairs '7' with
    // KI_0 + 7.
    for (int i = 0; i < 10; ++i) t[SDL_Keycode('0' + i)] = KeyIdentifier(KI_0 + i);
    // Only lower-case letters go in, since SDL names a letter key by its unshifted character. 'A'
    // to 'Z' therefore count as unlisted.
    for (int i = 0; i < 26; ++i) t[SDL_Keycode('a' + i)] = KeyIdentifier(KI_A + i);
    // SDL's codes for the function keys are not one unbroken run: F13 does not follow directly on
    // F12. Adding an offset to SDLK_F1 would go wrong from there on, so the codes are listed by
    // name.
    const SDL_Keycode f_keys[15] = {SDLK_F1,  SDLK_F2,  SDLK_F3,  SDLK_F4,  SDLK_F5,
                                    SDLK_F6,  SDLK_F7,  SDLK_F8,  SDLK_F9,  SDLK_F10,
                                    SDLK_F11, SDLK_F12, SDLK_F13, SDLK_F14, SDLK_F15};
    for (int i = 0; i < 15; ++i) t[f_keys[i]] = KeyIdentifier(KI_F1 + i);
    return t;
}

// The table is checked in both directions: first that each entry converts as listed, then that a
// wider sweep of keys finds no conversion beyond it.
TEST(ConvertKey, GivesTheTableForEveryKeyCodeAndUnknownOutsideIt) {
    const auto table = key_table();
    for (const auto& [key, expected] : table)
        EXPECT_EQ(convert_key(key), expected) << "key 0x" << std::hex << key;

    // Every key code of SDL's default key map and every printable character:
    // what the table does not list is unknown.
    std::map<SDL_Keycode, bool> keys;
    // With no modifiers this yields the unshifted key of each scancode. Many scancodes share
    // SDLK_UNKNOWN, and the map folds such duplicates into one entry.
    for (int sc = 0; sc < SDL_SCANCODE_COUNT; ++sc)
        keys[SDL_GetKeyFromScancode(SDL_Scancode(sc), 0, false)] = true;
    // Adds the characters that need Shift, such as '+', '"' and the capitals. The range stops
    // before 0x7F, which is the delete key and not printable.
    for (SDL_Keycode c = 0x20; c < 0x7F; ++c) keys[c] = true;
    int unknown = 0;
    for (const auto& [key, _] : keys) {
        const auto found = table.find(key);
        const KeyIdentifier expected = found == table.end() ? KI_UNKNOWN : found->second;
        EXPECT_EQ(convert_key(key), expected) << "key 0x" << std::hex << key;
        unknown += expected == KI_UNKNOWN;
    }
    // Keeps the sweep meaningful: if it shrank to little more than the listed keys, the loop would
    // still pass while hardly testing the unknown case.
    EXPECT_GT(unknown, 100);
}

// These expectations are fixed by name and do not use the table, so a wrong entry added to both
// table and conversion still fails here. F16 is the first key past the F1 to F15 run.
TEST(ConvertKey, LeavesOutTheKeysTheTableDoesNotName) {
    for (SDL_Keycode key : {SDLK_EQUALS, SDLK_APOSTROPHE, SDLK_PRINTSCREEN, SDLK_APPLICATION, SDLK_F16,
                            SDLK_KP_00, SDLK_MODE, SDLK_UNKNOWN, SDL_Keycode('A'), SDL_Keycode('Z')}) {
        EXPECT_EQ(convert_key(key), KI_UNKNOWN) << "key 0x" << std::hex << key;
    }
}

// Left and right keys must give the same flag. The last case sets everything at once: GUI and
// scroll lock add nothing, leaving 1 + 2 + 4 + 16 + 32 = 55.
TEST(KeyModifierState, TakesEitherSideAndTheLocksButNotGuiOrScrollLock) {
    const struct {
        SDL_Keymod mods;
        int expected;
    } cases[] = {
        {SDL_KMOD_NONE, 0},
        {SDL_KMOD_LCTRL, KM_CTRL},
        {SDL_KMOD_RCTRL, KM_CTRL},
        {SDL_KMOD_LSHIFT, KM_SHIFT},
        {SDL_KMOD_RSHIFT, KM_SHIFT},
        {SDL_KMOD_LALT, KM_ALT},
        {SDL_KMOD_RALT, KM_ALT},
        {SDL_KMOD_CAPS, KM_CAPSLOCK},
        {SDL_KMOD_NUM, KM_NUMLOCK},
        {SDL_KMOD_LGUI, 0},
        {SDL_KMOD_RGUI, 0},
        {SDL_KMOD_SCROLL, 0},
        {SDL_KMOD_MODE, 0},
        {SDL_Keymod(SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT | SDL_KMOD_LALT | SDL_KMOD_CAPS | SDL_KMOD_NUM |
                    SDL_KMOD_GUI | SDL_KMOD_SCROLL),
         KM_CTRL | KM_SHIFT | KM_ALT | KM_CAPSLOCK | KM_NUMLOCK},
    };
    // Pins the flag values at build time, because the comparison below is between plain integers.
    static_assert(KM_CTRL == 1 && KM_SHIFT == 2 && KM_ALT == 4 && KM_CAPSLOCK == 16 && KM_NUMLOCK == 32);
    for (const auto& c : cases) {
        // The function under test takes no argument, so each case is passed to it through SDL's
        // global modifier state.
        SDL_SetModState(c.mods);
        EXPECT_EQ(key_modifier_state(), c.expected) << "mods 0x" << std::hex << c.mods;
    }
    // That state outlives the test, so it is cleared for whatever runs next in the process.
    SDL_SetModState(SDL_KMOD_NONE);
}

TEST(ConvertMouseButton, NumbersLeftRightMiddleAndTheRestAsThree) {
    // SDL counts middle as 2 and right as 3, while the result has right as 1 and middle as 2, so
    // subtracting one would not do. Buttons 0 and 6 lie just outside SDL's named range of 1 to 5
    // and share the result 3 with the side buttons.
    const int cases[][2] = {{SDL_BUTTON_LEFT, 0},
                            {SDL_BUTTON_RIGHT, 1},
                            {SDL_BUTTON_MIDDLE, 2},
                            {SDL_BUTTON_X1, 3},
                            {SDL_BUTTON_X2, 3},
                            {0, 3},
                            {6, 3}};
    for (const auto& c : cases) EXPECT_EQ(convert_mouse_button(c[0]), c[1]) << "button " << c[0];
}

}  // namespace
}  // namespace kelvara::frontend
