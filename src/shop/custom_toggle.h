#pragma once
// A toggle drawn with an animation: its animator's flag "IsOn" follows the toggle's state, and the
// animation eases towards it (the shop's category tabs light up and fade out rather than blink).
//
//   CustomToggle animated(tab.Toggle);   // follows every change of the toggle
//   animated.OnShown();                  // each time it is shown: the flag takes the toggle's state
//   animated.Anim.Step(dt);  draw with animated.Anim.Position()
#include <string>

#include "platform/event.h"
#include "platform/ui.h"

namespace kravo {

// The animation controller of a toggle: named flags, of which "IsOn" drives a position that moves
// from 0 (off) to 1 (on) over Duration seconds.
class ToggleAnimator {
public:
    static constexpr const char* IS_ON = "IsOn";
    float Duration = 0.15f;

    void SetBool(const std::string& name, bool value);
    bool GetBool(const std::string& name) const;
    void Step(float dt);
    float Position() const { return mPosition; }

private:
    bool mIsOn = false;
    float mPosition = 0;
};

class CustomToggle {
public:
    explicit CustomToggle(ui::Toggle& toggle);
    ~CustomToggle();
    CustomToggle(const CustomToggle&) = delete;
    CustomToggle& operator=(const CustomToggle&) = delete;

    ToggleAnimator Anim;
    // The toggle was shown: the flag takes its current state (it may have changed while hidden
    // without notice).
    void OnShown();

private:
    ui::Toggle* mToggle;
    SubscriptionToken mToken = 0;
};

}  // namespace kravo
