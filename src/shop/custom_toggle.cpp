/*
 * Mirrors a toggle's state into a flag through a subscription, and eases a position between 0 and
 * 1 towards that flag on each Step.
 */
#include "shop/custom_toggle.h"

#include <algorithm>

namespace kravo {

void ToggleAnimator::SetBool(const std::string& name, bool value) {
    if (name == IS_ON) mIsOn = value;
}

bool ToggleAnimator::GetBool(const std::string& name) const { return name == IS_ON && mIsOn; }

void ToggleAnimator::Step(float dt) {
    const float target = mIsOn ? 1.0f : 0.0f;
    if (Duration <= 0) {
        mPosition = target;
        return;
    }
    // With Duration 0.15 a dt of 0.03 moves 0.2, stopping at the target; a negative dt moves
    // nothing.
    const float move = std::max(0.0f, dt) / Duration;
    mPosition = mPosition < target ? std::min(target, mPosition + move) : std::max(target, mPosition - move);
}

CustomToggle::CustomToggle(ui::Toggle& toggle) : mToggle(&toggle) {
    mToken = toggle.OnValueChanged.Subscribe([this](bool on) { Anim.SetBool(ToggleAnimator::IS_ON, on); });
    Anim.SetBool(ToggleAnimator::IS_ON, toggle.IsOn);
}

// The toggle must outlive this object.
CustomToggle::~CustomToggle() { mToggle->OnValueChanged.Unsubscribe(mToken); }

void CustomToggle::OnShown() { Anim.SetBool(ToggleAnimator::IS_ON, mToggle->IsOn); }

}  // namespace kravo
