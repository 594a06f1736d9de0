#pragma once
// The shop's rewarded videos on the game's ads: AdsMobile shows them (and counts and logs them),
// the house-ad service's "completed" and "hidden" events are passed on to the shop's offers.
//
//   ctx.Own<RewardedVideos>(std::make_unique<AdsRewardedVideos>());
#include <string>

#include "platform/house_ads.h"
#include "platform/object.h"
#include "shop/rewarded_videos.h"

namespace kravo {

class AdsRewardedVideos : public RewardedVideos {
public:
    AdsRewardedVideos();
    ~AdsRewardedVideos() override;
    AdsRewardedVideos(const AdsRewardedVideos&) = delete;
    AdsRewardedVideos& operator=(const AdsRewardedVideos&) = delete;

    // False when there are no ads or no video is ready.
    bool ShowRewardedVideo(const std::string& placement) override;

private:
    void Attach();
    Ref<HouseAds> mAds;
    SubscriptionToken mCompletedToken = 0;
    SubscriptionToken mHiddenToken = 0;
};

}  // namespace kravo
