#pragma once
// Room chat: the part the match calls. Messages, smileys and the rate limit extend it.
#include "platform/object.h"

namespace kravo {

class Chat : public Object {
public:
    Chat();
    ~Chat() override;
    static Chat* Get();

    bool IsOpen = false;
    // Forgets the shown messages (end of a life).
    void Clear() { mCleared++; }
    int ClearCount() const { return mCleared; }

private:
    int mCleared = 0;
};

}  // namespace kravo
