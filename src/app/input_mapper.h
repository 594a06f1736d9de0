#pragma once
// Turns SDL keyboard, mouse and window events into the game's Input and Device state.
#include <SDL.h>

#include <string>

#include "platform/device.h"
#include "platform/input.h"

namespace kravo::app {

// The game's name of an SDL key ("a", "space", "f11", "left"...), empty for keys it does not use.
std::string KeyName(SDL_Keycode key);

class InputMapper {
public:
    // uiWantsKeyboard / uiWantsMouse: ImGui is typing or the pointer is over a widget, so the map
    // does not see those events.
    void Handle(const SDL_Event& e, Input& input, Device& device, bool uiWantsKeyboard, bool uiWantsMouse);
    // Once per frame after the events: axes from held keys (or, while the right button is held
    // and no key is, toward the pointer from the window's centre), pointer position (origin
    // bottom-left).
    void Apply(Input& input, int windowWidth, int windowHeight, bool uiWantsMouse);
    // Mouse-wheel steps over the map since the last call (up positive); the screen that zooms
    // takes them.
    int TakeWheel() {
        const int w = mWheel;
        mWheel = 0;
        return w;
    }

private:
    void UpdateAxes(Input& input);
    bool mLeft = false, mRight = false, mUp = false, mDown = false;
    bool mWalkButton = false;
    int mMouseX = 0, mMouseY = 0;
    int mWheel = 0;
};

}  // namespace kravo::app
