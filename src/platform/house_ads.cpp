/*
 * Runs a simulated ad service on the context's real-time clock. Load requests store a due time;
 * Update() turns each due request into a ready ad or a failure, depending on the key check and a
 * random draw against the fill rate. Showing a full-screen ad uses up its ready flag and starts
 * the time that SecondsLeft(), Progress() and CanClose() measure from mShownAt. Close() ends that
 * display, and after an interstitial it also requests the next one. Interstitials and rewarded
 * videos share one slot, mShowing, while the banner has its own state.
 */
#include "platform/house_ads.h"

#include <algorithm>
#include <cctype>

#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"

namespace kravo {

namespace {
constexpr int CREATIVES = 4;  // house ads the front end knows how to draw
}

HouseAds::Settings HouseAds::Settings::Load() {
    const auto j = data::LoadJson("engagement/ads.json");
    data::Reader r(j, "engagement/ads.json");
    Settings s;
    s.AppKey = r.Get<std::string>("AppKey");
    s.FillRate = r.Get<double>("FillRate");
    s.LoadSeconds = r.Get<float>("LoadSeconds");
    s.InterstitialSeconds = r.Get<float>("InterstitialSeconds");
    s.InterstitialCloseAfter = r.Get<float>("InterstitialCloseAfter");
    s.RewardedSeconds = r.Get<float>("RewardedSeconds");
    s.Seed = r.Get<std::int32_t>("Seed", 0);
    if (s.FillRate < 0 || s.FillRate > 1) r.Fail("FillRate", "must be within 0 .. 1");
    for (float v : {s.LoadSeconds, s.InterstitialSeconds, s.InterstitialCloseAfter, s.RewardedSeconds})
        if (v < 0 || v > 120) r.Fail("LoadSeconds", "ad times must be within 0 .. 120 seconds");
    return s;
}

HouseAds::HouseAds(Settings settings) : Config(std::move(settings)) {
    mContext = ClientContext::Current();
    if (mContext) mContext->Register<HouseAds>(this);
    mRandom.Seed(Config.Seed);
}

HouseAds::~HouseAds() {
    // Another instance may have registered since, and its entry must stay.
    if (mContext && mContext->Find<HouseAds>() == this) mContext->Unregister<HouseAds>(this);
}

HouseAds* HouseAds::Get() { return GetManager<HouseAds>(); }

HouseAds& HouseAds::Install(ClientContext& ctx, Settings settings) {
    // The constructor reads ClientContext::Current(), so the scope has to be in place before the
    // spawn.
    ContextScope scope(ctx);
    return *ctx.GetScene().Spawn<HouseAds>(std::move(settings));
}

double HouseAds::Now() const { return (mContext ? *mContext : Ctx()).GetTime().RealTime(); }

// Draws from the generator that also picks the creatives, so an extra draw here changes later
// choices for the same seed.
bool HouseAds::Filled() { return mRandom.Value01() < Config.FillRate; }

bool HouseAds::SetAppKey(const std::string& key) {
    mKeyOk = key.size() == 20 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
                 return std::isdigit(c) || (c >= 'a' && c <= 'f');
             });
    if (!mKeyOk) log::Error("ads: the application key must be 20 lower-case hexadecimal characters");
    return mKeyOk;
}

void HouseAds::InitInterstitials() {
    // A load in flight keeps its deadline: with LoadSeconds 1, a call at 10.0 sets 11.0 and
    // another at 10.5 changes nothing.
    if (!mInterstitialReady && mInterstitialDue < 0) mInterstitialDue = Now() + Config.LoadSeconds;
}

void HouseAds::FetchRewarded() {
    if (!mRewardedReady && mRewardedDue < 0) mRewardedDue = Now() + Config.LoadSeconds;
}

void HouseAds::LoadBanner(int width, int height, BannerPosition position) {
    // Taken over even when no new load starts because one is waiting or a banner is ready.
    mBannerWidth = width;
    mBannerHeight = height;
    mBannerPosition = position;
    if (!mBannerReady && mBannerDue < 0) mBannerDue = Now() + Config.LoadSeconds;
}

void HouseAds::Update() {
    const double now = Now();
    if (mRewardedDue >= 0 && now >= mRewardedDue) {
        // Cleared before the events, so a RewardedFetchError handler can call FetchRewarded() and
        // start a new wait.
        mRewardedDue = -1;
        if (mKeyOk && Filled()) {
            mRewardedReady = true;
            RewardedFetched.Raise();
        } else {
            RewardedFetchError.Raise(mKeyOk ? NO_FILL : BAD_KEY);
        }
    }
    if (mInterstitialDue >= 0 && now >= mInterstitialDue) {
        mInterstitialDue = -1;
        // An interstitial that did not fill is tried again after the same wait.
        if (mKeyOk && Filled()) {
            mInterstitialReady = true;
            InterstitialLoaded.Raise();
        } else if (mKeyOk) {
            mInterstitialDue = now + Config.LoadSeconds;
        }
    }
    if (mBannerDue >= 0 && now >= mBannerDue) {
        mBannerDue = -1;
        if (mKeyOk && Filled()) {
            mBannerReady = true;
            BannerLoaded.Raise();
        } else {
            BannerError.Raise(mKeyOk ? NO_FILL : BAD_KEY);
        }
    }
    // mCompleted keeps this from being raised again each frame; the video stays on screen until
    // Close().
    if (mShowing == Kind::Rewarded && !mCompleted && SecondsLeft() <= 0) {
        mCompleted = true;
        RewardedCompleted.Raise();
    }
}

void HouseAds::ShowInterstitial() {
    if (!mInterstitialReady || mShowing != Kind::None) return;
    mInterstitialReady = false;
    mShowing = Kind::Interstitial;
    mShownAt = Now();
    mCreative = static_cast<int>(mRandom.Next() % CREATIVES);
}

void HouseAds::ShowRewarded() {
    // A loaded video is also refused while another full-screen ad is showing, and it stays ready
    // for later.
    if (!mRewardedReady || mShowing != Kind::None) {
        RewardedShowError.Raise(NOT_READY);
        return;
    }
    mRewardedReady = false;
    mShowing = Kind::Rewarded;
    mShownAt = Now();
    mCompleted = false;
    mCreative = static_cast<int>(mRandom.Next() % CREATIVES);
}

float HouseAds::SecondsLeft() const {
    if (mShowing == Kind::None) return 0;
    // Interstitials count down to the close button, not to their end: with 3 and 5 seconds
    // configured, 2 seconds in gives 1 second left here and 0.4 from Progress().
    const float length = mShowing == Kind::Rewarded ? Config.RewardedSeconds : Config.InterstitialCloseAfter;
    return std::max(0.0f, length - static_cast<float>(Now() - mShownAt));
}

float HouseAds::Progress() const {
    if (mShowing == Kind::None) return 0;
    const float length = mShowing == Kind::Rewarded ? Config.RewardedSeconds : Config.InterstitialSeconds;
    // A zero length counts as fully played and avoids the division below.
    if (length <= 0) return 1;
    return std::clamp(static_cast<float>(Now() - mShownAt) / length, 0.0f, 1.0f);
}

bool HouseAds::CanClose() const {
    // A rewarded video may be closed at any time (forfeiting the reward); an interstitial only
    // after its first seconds.
    return mShowing == Kind::Rewarded || (mShowing == Kind::Interstitial && SecondsLeft() <= 0);
}

void HouseAds::Close() {
    if (!CanClose()) return;
    const Kind was = mShowing;
    // The countdown may have run out since the last frame: the reward is earned before the close.
    if (was == Kind::Rewarded && !mCompleted && SecondsLeft() <= 0) {
        mCompleted = true;
        RewardedCompleted.Raise();
    }
    // Cleared before the hidden events, so their handlers can show another ad.
    mShowing = Kind::None;
    if (was == Kind::Rewarded) {
        RewardedHidden.Raise();
    } else {
        InterstitialHidden.Raise();
        InitInterstitials();
    }
}

void HouseAds::ShowBanner(int width, int height, BannerPosition position) {
    mBannerWidth = width;
    mBannerHeight = height;
    mBannerPosition = position;
    if (!mBannerReady) {
        BannerError.Raise(NOT_READY);
        return;
    }
    mBannerVisible = true;
    BannerShown.Raise();
}

// A banner that loaded but was not shown stays ready; one that was shown needs another
// LoadBanner().
void HouseAds::HideBanner() {
    if (mBannerVisible) mBannerReady = false;  // a shown banner is used up
    mBannerVisible = false;
}

void HouseAds::ClickBanner() {
    if (mBannerVisible) BannerClicked.Raise();
}

}  // namespace kravo
