// A gamepad attached through SDL's virtual joystick driver, for tests of
// the window's input in this process (virtual joysticks exist only inside
// the process that attaches them).
#pragma once

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>
#include <gtest/gtest.h>

#include <vector>

namespace zarn::test {

// SDL gives the gamepad the standard layout: joystick button and axis n
// are gamepad button and axis n.
class VirtualPad {
public:
    explicit VirtualPad(const char* name) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = name;
        desc.userdata = this;
        desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
            static_cast<VirtualPad*>(self)->rumbles.push_back({low, high});
            return true;
        };
        id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        joystick = SDL_OpenJoystick(id);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
    }
    ~VirtualPad() {
        if (joystick) SDL_CloseJoystick(joystick);
        if (id) SDL_DetachVirtualJoystick(id);
    }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // Applied at SDL's next joystick update (the window's next poll).
    void button(SDL_GamepadButton b, bool down) {
        EXPECT_TRUE(SDL_SetJoystickVirtualButton(joystick, b, down));
    }
    void axis(SDL_GamepadAxis a, int value) {
        EXPECT_TRUE(SDL_SetJoystickVirtualAxis(joystick, a, static_cast<Sint16>(value)));
    }

    struct Rumble {
        Uint16 low, high;
        bool operator==(const Rumble&) const = default;
    };
    std::vector<Rumble> rumbles;  // every motor change SDL made

private:
    SDL_JoystickID id = 0;
    SDL_Joystick* joystick = nullptr;
};

}  // namespace zarn::test
