#pragma once
// The UI model: widgets as plain data. The game writes them, the front end draws them and feeds
// clicks back through the Click/Set helpers, tests read them.
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/math.h"

namespace kravo::ui {

struct Text {
    std::string Value;
    Color Colour = Color::White();
    bool Visible = true;
};

struct Image {
    std::string Sprite;
    Color Colour = Color::White();
    float Fill = 1.0f;  // fill amount in [0, 1] (radial or horizontal, as the screen draws it)
    bool Visible = true;
};

struct Button {
    std::string Label;
    bool Visible = true;
    bool Interactable = true;
    Event<> OnClick;
    // Press and release, for buttons that act while held.
    Event<> OnPress;
    Event<> OnRelease;
    bool Held = false;
    // Returns false (and does nothing) when hidden or not interactable.
    bool Click() {
        if (!Visible || !Interactable) return false;
        OnClick.Raise();
        return true;
    }
    void Press() {
        if (!Visible || !Interactable || Held) return;
        Held = true;
        OnPress.Raise();
    }
    void Release() {
        if (!Held) return;
        Held = false;
        OnRelease.Raise();
    }
};

struct Toggle {
    std::string Label;
    bool IsOn = false;
    bool Visible = true;
    bool Interactable = true;
    Event<bool> OnValueChanged;
    void Set(bool on) {
        if (IsOn == on) return;
        IsOn = on;
        OnValueChanged.Raise(on);
    }
    // Sets without raising the event, as the game does when it mirrors state.
    void SetWithoutNotify(bool on) { IsOn = on; }
};

struct InputField {
    std::string Value;
    std::string Placeholder;
    std::size_t CharacterLimit = 0;  // 0: no limit
    bool Visible = true;
    bool Interactable = true;
    Event<const std::string&> OnValueChanged;
    Event<const std::string&> OnEndEdit;
    void Set(const std::string& v) {
        Value = CharacterLimit && v.size() > CharacterLimit ? v.substr(0, CharacterLimit) : v;
        OnValueChanged.Raise(Value);
    }
    void EndEdit() { OnEndEdit.Raise(Value); }
};

struct Dropdown {
    std::vector<std::string> Options;
    int Value = 0;
    bool Visible = true;
    bool Interactable = true;
    Event<int> OnValueChanged;
    void Set(int v) {
        if (v < 0 || v >= static_cast<int>(Options.size()) || v == Value) return;
        Value = v;
        OnValueChanged.Raise(v);
    }
    void SetWithoutNotify(int v) { Value = v; }
};

// A layer or panel that is shown and hidden (open/close animations are the front end's business).
struct Layer {
    bool Shown = false;
    Event<> OnShown;
    Event<> OnHidden;
    void Show() {
        if (Shown) return;
        Shown = true;
        OnShown.Raise();
    }
    void Hide() {
        if (!Shown) return;
        Shown = false;
        OnHidden.Raise();
    }
    void SetShown(bool s) { s ? Show() : Hide(); }
};

// A popup with a title, a message and up to two buttons.
struct Popup {
    Layer Panel;
    Text Title;
    Text Message;
    Button Ok;
    Button Cancel;
};

}  // namespace kravo::ui
