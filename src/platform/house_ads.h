#pragma once
// The advertising service: a local house-ad provider with the operations and events of an ad SDK.
// It serves the game's own ads: a 320 x 50 banner, full-screen interstitials and rewarded videos
// that the front end draws from code (a countdown and a close button). Loading takes a moment and
// fails now and then (the fill rate), so "no video ready" happens as it does with a real network.
//
//   HouseAds& ads = HouseAds::Install(ctx, HouseAds::Settings::Load());
//   ads.RewardedCompleted.Subscribe(...);  ads.FetchRewarded();  ...  if (ads.IsRewardedReady()) ads.ShowRewarded();
//
// Events are raised on the main thread, from Update() (loads) or from the call that caused them.
// A rewarded video raises "completed" when its countdown has run out and "hidden" when it is
// closed, so a video closed early raises "hidden" alone.
#include <cstdint>
#include <string>

#include "platform/event.h"
#include "platform/object.h"
#include "platform/random.h"

namespace kravo {

class ClientContext;

class HouseAds : public Object {
public:
    struct Settings {
        // The service's application key: 20 lower-case hexadecimal characters.
        std::string AppKey = "00000000000000000000";
        // Chance that a load finds an ad, in [0, 1].
        double FillRate = 1.0;
        float LoadSeconds = 1.0f;
        float InterstitialSeconds = 5.0f;
        // An interstitial may be closed after this many seconds.
        float InterstitialCloseAfter = 3.0f;
        float RewardedSeconds = 15.0f;
        std::int32_t Seed = 0;
        // data/engagement/ads.json; throws data::DataError naming the field.
        static Settings Load();
    };

    enum class Kind { None, Interstitial, Rewarded };
    enum class BannerPosition { Top, Bottom };
    // Error codes of the events.
    static constexpr int NO_FILL = 3;
    static constexpr int NOT_READY = 4;
    static constexpr int BAD_KEY = 5;

    explicit HouseAds(Settings settings);
    ~HouseAds() override;
    static HouseAds* Get();
    // Spawns the service in the context's scene.
    static HouseAds& Install(ClientContext& ctx, Settings settings);

    // ---- the SDK's operations ----
    // False (and an error event on every later load) when the key is not 20 lower-case hex digits.
    bool SetAppKey(const std::string& key);
    void InitInterstitials();
    bool IsInterstitialReady() const { return mInterstitialReady; }
    void ShowInterstitial();
    void FetchRewarded();
    bool IsRewardedReady() const { return mRewardedReady; }
    void ShowRewarded();
    void LoadBanner(int width, int height, BannerPosition position);
    void ShowBanner(int width, int height, BannerPosition position);
    void HideBanner();

    // ---- what the front end draws and feeds back ----
    Kind Showing() const { return mShowing; }
    // Seconds until a rewarded video is earned / an interstitial may be closed (0 when reached).
    float SecondsLeft() const;
    // Fraction of the ad played, in [0, 1].
    float Progress() const;
    bool CanClose() const;
    // The close button: ends the full-screen ad ("hidden"); ignored while it may not be closed.
    void Close();
    bool BannerVisible() const { return mBannerVisible; }
    int BannerWidth() const { return mBannerWidth; }
    int BannerHeight() const { return mBannerHeight; }
    BannerPosition BannerAt() const { return mBannerPosition; }
    void ClickBanner();
    // Which of the house ads is on screen (the front end picks a picture from it).
    int Creative() const { return mCreative; }

    Settings Config;

    // ---- the SDK's events ----
    Event<> RewardedFetched;
    Event<> RewardedCompleted;
    Event<> RewardedHidden;
    Event<int> RewardedFetchError;
    Event<int> RewardedShowError;
    Event<> InterstitialLoaded;
    Event<> InterstitialHidden;
    Event<> BannerLoaded;
    Event<> BannerShown;
    Event<int> BannerError;
    Event<> BannerClicked;

protected:
    void Update() override;

private:
    double Now() const;
    bool Filled();
    bool mKeyOk = true;
    Random mRandom;
    ClientContext* mContext = nullptr;
    // Loads in flight: the real time at which each completes (negative: none).
    double mRewardedDue = -1, mInterstitialDue = -1, mBannerDue = -1;
    bool mRewardedReady = false, mInterstitialReady = false, mBannerReady = false;
    bool mBannerVisible = false;
    int mBannerWidth = 320, mBannerHeight = 50;
    BannerPosition mBannerPosition = BannerPosition::Bottom;
    Kind mShowing = Kind::None;
    double mShownAt = 0;
    bool mCompleted = false;
    int mCreative = 0;
};

}  // namespace kravo
