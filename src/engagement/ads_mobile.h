#pragma once
// The game's ads: a banner at the bottom of the menus and results, interstitials at chosen moments
// and rewarded videos that buy advantages, on the advertising service (HouseAds). It counts the ads
// seen in the profile and logs each one.
//
// A feature that grants a reward subscribes to the service's RewardedCompleted / RewardedHidden
// just before ShowRewardedVideo and unsubscribes in its handler, so a video rewards only the
// feature that asked for it. Placements and what each does when no video is ready:
//   "Respawn", "DoubleGems", "VideoDailyGems": granted at once anyway; "FreeChest": nothing;
//   "EndOfGame" (interstitial): nothing shown.
#include <functional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/house_ads.h"
#include "platform/object.h"

namespace kravo {

class AdsMobile : public Object {
public:
    static constexpr int BANNER_WIDTH = 320;
    static constexpr int BANNER_HEIGHT = 50;

    AdsMobile();
    ~AdsMobile() override;
    static AdsMobile* Get();

    void ShowBanner();
    void HideBanner();
    void ShowInterstitial(const std::string& watchSource);
    // True when a video is shown; the reward comes with the service's "completed" event.
    bool ShowRewardedVideo(const std::string& watchSource);

    // The service this works on (found in the context at creation).
    HouseAds* Service() const { return mAds.Get(); }
    bool BannerWanted() const { return mBannerShown; }
    bool BannerWaiting() const { return mBannerReady; }

    // Raised with (watchSource, "RewardedVideo" | "interstitial") for every ad shown, after the
    // analytics event "WatchVideo".
    Event<const std::string&, const std::string&> WatchVideo;
    // A rewarded video is ready (the shop refreshes its video-gems panel).
    Event<> VideoFetched;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void LoadBanner();
    void OnBannerLoaded();
    void Unsubscribe();
    ClientContext* mContext = nullptr;
    Ref<HouseAds> mAds;
    HouseAds::BannerPosition mBannerPosition = HouseAds::BannerPosition::Bottom;
    bool mBannerShown = false;
    bool mBannerReady = false;
    bool mStarted = false;
    // Undo the service subscriptions (run only while the service lives).
    std::vector<std::function<void(HouseAds&)>> mUnsubscribe;
};

}  // namespace kravo
