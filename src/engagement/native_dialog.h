#pragma once
// The game's own dialogs in place of the platform's native ones: a title, a message, ordered
// buttons with callbacks and a dismiss callback. One is shown at a time; others wait in order.
// The front end draws Current() and calls Press / Dismiss.
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kravo {

struct NativeDialog {
    struct Choice {
        std::string Label;
        std::function<void()> Action;
    };
    std::string Title;
    std::string Message;
    std::vector<Choice> Buttons;
    std::function<void()> OnDismiss;
};

class DialogKit {
public:
    void Show(NativeDialog dialog) { mQueue.push_back(std::move(dialog)); }
    // The dialog on screen, or nullptr.
    const NativeDialog* Current() const { return mQueue.empty() ? nullptr : &mQueue.front(); }
    // Closes the current dialog and runs the button's action; false when there is no such button.
    bool Press(std::size_t button);
    // Closes the current dialog and runs its dismiss callback (Esc, a click beside it).
    void Dismiss();
    std::size_t Waiting() const { return mQueue.size(); }

private:
    std::deque<NativeDialog> mQueue;
};

}  // namespace kravo
