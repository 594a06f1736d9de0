/*
 * Shows rewarded videos, interstitials and a banner through HouseAds, and reports video and
 * interstitial showings to analytics and to WatchVideo listeners. Start subscribes to the
 * service's events and requests the first video; OnDestroy takes the subscriptions back. A new
 * video is fetched whenever one is hidden or a fetch fails. The banner calls and the load event
 * share two flags: mBannerShown says whether the game wants a banner, mBannerReady whether a
 * loaded one is waiting.
 */
#include "engagement/ads_mobile.h"

#include "engagement/analytics_manager.h"
#include "platform/context.h"
#include "platform/log.h"
#include "profile/player_data.h"

namespace kravo {

AdsMobile::AdsMobile() {
    mContext = ClientContext::Current();
    if (mContext) mContext->Register<AdsMobile>(this);
    mAds = Ref<HouseAds>(HouseAds::Get());
}

AdsMobile::~AdsMobile() {
    // Unregisters only while the context still points here, so another instance registered since
    // then keeps its place.
    if (mContext && mContext->Find<AdsMobile>() == this) mContext->Unregister<AdsMobile>(this);
}

AdsMobile* AdsMobile::Get() { return GetManager<AdsMobile>(); }

void AdsMobile::Start() {
    HouseAds* ads = mAds.Get();
    if (!ads) {
        log::Warn("ads: no advertising service; no ad will be shown");
        return;
    }
    mStarted = true;
    ads->SetAppKey(ads->Config.AppKey);
    // Each subscription leaves an undo entry holding the event's member pointer and token. The
    // service is passed in when the entry runs, so no pointer to it is stored.
    auto listen = [this](auto& event, auto member, auto handler) {
        auto token = event.Subscribe(handler);
        mUnsubscribe.push_back([member, token](HouseAds& a) { (a.*member).Unsubscribe(token); });
    };
    // A rewarded video counts as watched on completion, whereas an interstitial is counted as soon
    // as it is shown.
    listen(ads->RewardedCompleted, &HouseAds::RewardedCompleted, [] {
        log::Info("Add Completed. ");
        if (auto* p = PlayerData::Get()) p->UpdateRewardedAdsWatched();
    });
    listen(ads->RewardedHidden, &HouseAds::RewardedHidden, [this] {
        if (auto* a = mAds.Get()) a->FetchRewarded();
        log::Info("Add hidden. ");
    });
    listen(ads->RewardedFetched, &HouseAds::RewardedFetched, [this] {
        VideoFetched.Raise();
        log::Info("A rewarded ad has been fetched and is now ready to be shown. ");
    });
    listen(ads->RewardedFetchError, &HouseAds::RewardedFetchError, [this](int code) {
        log::Info("No ad could be fetched after a Fetch() call. Error : {}", code);
        // The next video is asked for at once, so one is always being fetched or ready.
        if (auto* a = mAds.Get()) a->FetchRewarded();
    });
    listen(ads->RewardedShowError, &HouseAds::RewardedShowError,
           [](int code) { log::Info("No ad could be shown after a Show() call. Error : {}", code); });
    listen(ads->BannerLoaded, &HouseAds::BannerLoaded, [this] { OnBannerLoaded(); });
    listen(ads->BannerShown, &HouseAds::BannerShown, [] { log::Info("a banner is shown"); });
    listen(ads->BannerClicked, &HouseAds::BannerClicked, [] { log::Info("Banner Clicked"); });
    listen(ads->BannerError, &HouseAds::BannerError,
           [](int code) { log::Info("No Banner could be shown after Show() call. Error : {}", code); });
    // Requests come after the subscriptions, so an early result still finds its handler.
    ads->InitInterstitials();
    ads->FetchRewarded();
    mBannerPosition = HouseAds::BannerPosition::Bottom;
}

void AdsMobile::OnDestroy() {
    // Several handlers capture this and must not outlive it. If the service is already gone, the
    // entries are just dropped.
    if (HouseAds* ads = mAds.Get())
        for (auto& undo : mUnsubscribe) undo(*ads);
    mUnsubscribe.clear();
}

// True means a ready video was asked to show, not that it was watched to the end.
bool AdsMobile::ShowRewardedVideo(const std::string& watchSource) {
    HouseAds* ads = mAds.Get();
    if (!ads || !ads->IsRewardedReady()) {
        log::Info("video wasn't ready");
        return false;
    }
    log::Info("video Ready");
    ads->ShowRewarded();
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogWatchVideo(watchSource, "RewardedVideo");
    WatchVideo.Raise(watchSource, "RewardedVideo");
    return true;
}

void AdsMobile::ShowInterstitial(const std::string& watchSource) {
    HouseAds* ads = mAds.Get();
    if (!ads || !ads->IsInterstitialReady()) return;
    ads->ShowInterstitial();
    if (auto* p = PlayerData::Get()) p->UpdateInterstitialAdsWatched();
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogWatchVideo(watchSource, "interstitial");
    WatchVideo.Raise(watchSource, "interstitial");
}

void AdsMobile::ShowBanner() {
    // Recorded before the service and readiness checks, so a banner that finishes loading later is
    // shown by OnBannerLoaded.
    mBannerShown = true;
    log::Info("show banner");
    HouseAds* ads = mAds.Get();
    if (!ads) return;
    if (mBannerReady) {
        ads->ShowBanner(BANNER_WIDTH, BANNER_HEIGHT, mBannerPosition);
        // The loaded banner is now used up; the next ShowBanner has to load another unless one has
        // arrived by then.
        mBannerReady = false;
    } else {
        LoadBanner();
    }
}

void AdsMobile::HideBanner() {
    log::Info("hide Banner");
    // Cleared before LoadBanner, so the replacement is kept for the next ShowBanner instead of
    // appearing at once.
    mBannerShown = false;
    HouseAds* ads = mAds.Get();
    if (!ads) return;
    ads->HideBanner();
    LoadBanner();
}

void AdsMobile::LoadBanner() {
    log::Info("loading a banner");
    if (HouseAds* ads = mAds.Get()) ads->LoadBanner(BANNER_WIDTH, BANNER_HEIGHT, mBannerPosition);
}

void AdsMobile::OnBannerLoaded() {
    log::Info("A Banner ad has been Loaded and is now ready to be shown. ");
    if (mBannerShown) {
        if (HouseAds* ads = mAds.Get()) ads->ShowBanner(BANNER_WIDTH, BANNER_HEIGHT, mBannerPosition);
        mBannerReady = false;
    } else {
        mBannerReady = true;
    }
}

}  // namespace kravo
