#pragma once
// Virtual axes and buttons, keys and the pointer. The front end (or a test, or a bot brain) fills
// the state before a frame; the game reads it during the frame; EndFrame() clears the edges.
#include <map>
#include <set>
#include <string>

#include "platform/math.h"

namespace kravo {

// Key names are plain strings: "a".."z", "0".."9", "space", "return", "escape", "f11", "left",
// "right", "up", "down", "tab", "backspace".
class Input {
public:
    // Axes "Horizontal" and "Vertical", in [-1, 1].
    float GetAxis(const std::string& name) const;
    void SetAxis(const std::string& name, float value);

    // Buttons "Split" and "Tap".
    bool GetButton(const std::string& name) const { return mButtons.count(name) > 0; }
    bool GetButtonDown(const std::string& name) const { return mButtonsDown.count(name) > 0; }
    bool GetButtonUp(const std::string& name) const { return mButtonsUp.count(name) > 0; }
    void SetButton(const std::string& name, bool pressed);

    bool GetKey(const std::string& key) const { return mKeys.count(key) > 0; }
    bool GetKeyDown(const std::string& key) const { return mKeysDown.count(key) > 0; }
    bool GetKeyUp(const std::string& key) const { return mKeysUp.count(key) > 0; }
    void SetKey(const std::string& key, bool pressed);

    // Pointer position in screen pixels, origin at the bottom-left (as the game's tap rules
    // measure "the lowest 100 pixels").
    Vec2 PointerPosition;
    // Set by the front end when the pointer is over a UI widget, so taps do not reach the map.
    bool PointerOverUI = false;

    // Clears the pressed-this-frame and released-this-frame edges.
    void EndFrame();
    // Releases everything (focus loss).
    void ReleaseAll();

private:
    std::map<std::string, float> mAxes;
    std::set<std::string> mButtons, mButtonsDown, mButtonsUp;
    std::set<std::string> mKeys, mKeysDown, mKeysUp;
};

}  // namespace kravo
