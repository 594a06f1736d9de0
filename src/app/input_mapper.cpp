/*
 * Keeps which keys and mouse buttons are held between SDL events and turns that into the game's
 * axes, buttons and pointer. Handle takes one event at a time and sets the axes when a key
 * changes; Apply runs once per frame afterwards and sets them from the mouse when no direction key
 * is held, so the keyboard wins over walking with the right button. Losing the window's focus lets
 * go of everything held.
 */
#include "app/input_mapper.h"

namespace kravo::app {

// Letters, digits and F1 to F12 have consecutive SDL codes, so the distance from the first gives
// the name: SDLK_F11 is 10 past SDLK_F1 and becomes "f11". The two Shift keys share a name, as do
// the two Enter keys.
std::string KeyName(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return std::string(1, static_cast<char>('a' + (key - SDLK_a)));
    if (key >= SDLK_0 && key <= SDLK_9) return std::string(1, static_cast<char>('0' + (key - SDLK_0)));
    if (key >= SDLK_F1 && key <= SDLK_F12) return "f" + std::to_string(1 + (key - SDLK_F1));
    switch (key) {
        case SDLK_SPACE: return "space";
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return "return";
        case SDLK_ESCAPE: return "escape";
        case SDLK_LEFT: return "left";
        case SDLK_RIGHT: return "right";
        case SDLK_UP: return "up";
        case SDLK_DOWN: return "down";
        case SDLK_TAB: return "tab";
        case SDLK_BACKSPACE: return "backspace";
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return "shift";
        default: return "";
    }
}

void InputMapper::Handle(const SDL_Event& e, Input& input, Device& device, bool uiWantsKeyboard, bool uiWantsMouse) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = e.type == SDL_KEYDOWN;
            // Releases always go through, so a key held when a text field takes focus is let go.
            if (down && (uiWantsKeyboard || e.key.repeat)) return;
            SDL_Keycode k = e.key.keysym.sym;
            std::string name = KeyName(k);
            if (!name.empty()) input.SetKey(name, down);
            // The arrows and W, A, S, D set the same four flags, which UpdateAxes and Apply read.
            if (k == SDLK_LEFT || k == SDLK_a) mLeft = down;
            if (k == SDLK_RIGHT || k == SDLK_d) mRight = down;
            if (k == SDLK_UP || k == SDLK_w) mUp = down;
            if (k == SDLK_DOWN || k == SDLK_s) mDown = down;
            if (k == SDLK_SPACE) input.SetButton("Split", down);
            UpdateAxes(input);
            break;
        }
        case SDL_MOUSEMOTION:
            mMouseX = e.motion.x;
            mMouseY = e.motion.y;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            mMouseX = e.button.x;
            mMouseY = e.button.y;
            // A release makes this false wherever the pointer is; a press starts the walk only off
            // the widgets.
            if (e.button.button == SDL_BUTTON_RIGHT) mWalkButton = e.type == SDL_MOUSEBUTTONDOWN && !uiWantsMouse;
            if (e.button.button == SDL_BUTTON_LEFT) {
                bool down = e.type == SDL_MOUSEBUTTONDOWN;
                // Only the press is dropped over a widget. The release goes through, so a tap
                // begun on the map and ended over a panel does not stay down.
                if (down && uiWantsMouse) break;
                input.SetButton("Tap", down);
            }
            break;
        case SDL_MOUSEWHEEL:
            // With a flipped wheel SDL reports the opposite sign; turning it back keeps up
            // positive. The steps add up until TakeWheel collects them.
            if (!uiWantsMouse) mWheel += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED: device.SetFocus(true); break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // Both records must be cleared: a direction flag left set here would bring its
                    // axis back at the next UpdateAxes.
                    input.ReleaseAll();
                    mLeft = mRight = mUp = mDown = mWalkButton = false;
                    device.SetFocus(false);
                    break;
                case SDL_WINDOWEVENT_MINIMIZED: device.SetPaused(true); break;
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    if (device.IsPaused()) device.SetPaused(false);
                    break;
                default: break;
            }
            break;
        default: break;
    }
}

void InputMapper::UpdateAxes(Input& input) {
    // Opposite keys cancel out to 0. Right and up give (1, 1), whose squared length 2 is over 1,
    // so it is shortened to about (0.71, 0.71).
    Vec2 d{static_cast<float>(mRight) - static_cast<float>(mLeft), static_cast<float>(mUp) - static_cast<float>(mDown)};
    // Two keys at once walk diagonally at the same speed as one key, as the mouse does.
    if (d.SqrMagnitude() > 1) d = d.Normalized();
    input.SetAxis("Horizontal", d.x);
    input.SetAxis("Vertical", d.y);
}

void InputMapper::Apply(Input& input, int windowWidth, int windowHeight, bool uiWantsMouse) {
    // SDL counts y from the top and the game from the bottom: in a window 720 high, a mouse y of
    // 100 becomes 620.
    input.PointerPosition = {static_cast<float>(mMouseX), static_cast<float>(windowHeight - mMouseY)};
    if (!(mLeft || mRight || mUp || mDown)) {
        Vec2 d{0, 0};
        if (mWalkButton) {
            // The camera keeps the lord near the middle of the window: walk toward the pointer.
            d = Vec2{mMouseX - windowWidth * 0.5f, windowHeight * 0.5f - mMouseY};
            // Within 20 pixels of the centre the lord stands still, which also keeps a zero vector
            // from being normalized. An offset of (10, 10) has a squared length of 200, under 400,
            // so it gives no walk.
            d = d.SqrMagnitude() < 20 * 20 ? Vec2{} : d.Normalized();
        }
        input.SetAxis("Horizontal", d.x);
        input.SetAxis("Vertical", d.y);
    }
    input.PointerOverUI = uiWantsMouse;
}

}  // namespace kravo::app
