/*
 * Passes the house-ad service's completed and hidden events on as its own, attaching at
 * construction and again before each video in case the service has changed.
 */
#include "shop/ads_rewarded_videos.h"

#include "engagement/ads_mobile.h"

namespace kravo {

AdsRewardedVideos::AdsRewardedVideos() { Attach(); }

AdsRewardedVideos::~AdsRewardedVideos() {
    // The service is a scene object and may be gone already.
    if (HouseAds* ads = mAds.Get()) {
        ads->RewardedCompleted.Unsubscribe(mCompletedToken);
        ads->RewardedHidden.Unsubscribe(mHiddenToken);
    }
}

void AdsRewardedVideos::Attach() {
    HouseAds* ads = HouseAds::Get();
    // Subscribing twice to the same service would raise each event twice for the shop.
    if (!ads || mAds.Get() == ads) return;
    mAds = ads;
    mCompletedToken = ads->RewardedCompleted.Subscribe([this] { Completed.Raise(); });
    mHiddenToken = ads->RewardedHidden.Subscribe([this] { Hidden.Raise(); });
}

bool AdsRewardedVideos::ShowRewardedVideo(const std::string& placement) {
    Attach();
    AdsMobile* ads = AdsMobile::Get();
    // Without the house-ad service no video is started, as its end could not be reported.
    return ads && mAds && ads->ShowRewardedVideo(placement);
}

}  // namespace kravo
