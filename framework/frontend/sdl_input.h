// SDL's input values turned into the user-interface library's: key codes,
// modifier state and mouse buttons. Every host that feeds SDL events to a
// context uses these, the launcher and the in-game overlay alike.
#pragma once

#include <SDL3/SDL_keycode.h>

#include "rml/types.h"

namespace kelvara::frontend {

// KI_UNKNOWN for every key the table does not list, the equals key, the
// apostrophe, print screen and the application key among them; '+' and '"'
// are listed, which only layouts with keys of their own for them give.
Rml::Input::KeyIdentifier convert_key(SDL_Keycode key);

// Ctrl, Shift and Alt (either side), caps lock and num lock from SDL's
// present modifier state; the GUI keys and scroll lock set nothing.
int key_modifier_state();

// Left 0, right 1, middle 2, any other button 3.
int convert_mouse_button(int button);

}  // namespace kelvara::frontend
