#pragma once
// The rewarded videos the shop offers (gems for a video, the video chest). The ads provider
// registers its implementation in the client context (ctx.Register<RewardedVideos>(&ads)); with
// none registered no video is ever available.
#include <string>

#include "platform/context.h"
#include "platform/event.h"

namespace kravo {

class RewardedVideos {
public:
    virtual ~RewardedVideos() = default;
    // Starts a rewarded video for the placement; false when none can be shown now.
    virtual bool ShowRewardedVideo(const std::string& placement) = 0;
    // Raised when a video was watched to its end, and when a video screen closed.
    Event<> Completed;
    Event<> Hidden;

    static RewardedVideos* Get() { return GetManager<RewardedVideos>(); }
};

}  // namespace kravo
