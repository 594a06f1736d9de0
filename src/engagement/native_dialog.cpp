#include "engagement/native_dialog.h"

namespace kravo {

bool DialogKit::Press(std::size_t button) {
    if (mQueue.empty() || button >= mQueue.front().Buttons.size()) return false;
    // Taken off first: the action may show the next dialog.
    auto action = std::move(mQueue.front().Buttons[button].Action);
    mQueue.pop_front();
    if (action) action();
    return true;
}

void DialogKit::Dismiss() {
    if (mQueue.empty()) return;
    auto dismiss = std::move(mQueue.front().OnDismiss);
    mQueue.pop_front();
    if (dismiss) dismiss();
}

}  // namespace kravo
