/*
 * Stores named axes, buttons and keys, and derives the pressed and released edges by comparing
 * each new state with the held set.
 */
#include "platform/input.h"

namespace kravo {

float Input::GetAxis(const std::string& name) const {
    auto it = mAxes.find(name);
    return it == mAxes.end() ? 0.0f : it->second;
}

void Input::SetAxis(const std::string& name, float value) { mAxes[name] = Clamp(value, -1.0f, 1.0f); }

void Input::SetButton(const std::string& name, bool pressed) {
    // Repeating the current state adds no edge, so a held button counts as one press.
    bool was = mButtons.count(name) > 0;
    if (pressed && !was) {
        mButtons.insert(name);
        mButtonsDown.insert(name);
    } else if (!pressed && was) {
        mButtons.erase(name);
        mButtonsUp.insert(name);
    }
}

void Input::SetKey(const std::string& key, bool pressed) {
    bool was = mKeys.count(key) > 0;
    if (pressed && !was) {
        mKeys.insert(key);
        mKeysDown.insert(key);
    } else if (!pressed && was) {
        mKeys.erase(key);
        mKeysUp.insert(key);
    }
}

void Input::EndFrame() {
    mButtonsDown.clear();
    mButtonsUp.clear();
    mKeysDown.clear();
    mKeysUp.clear();
}

void Input::ReleaseAll() {
    // Names are copied before the held sets are cleared, so the game still sees the releases until
    // EndFrame().
    for (auto& b : mButtons) mButtonsUp.insert(b);
    for (auto& k : mKeys) mKeysUp.insert(k);
    mButtons.clear();
    mKeys.clear();
    mAxes.clear();
}

}  // namespace kravo
