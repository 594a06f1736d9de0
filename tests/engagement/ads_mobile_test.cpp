// The game's ads on the house-ad service, with a manual clock: banner wanted/loaded states, the
// rewarded-video events and the ad counters of the profile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engagement/ads_mobile.h"
#include "platform/context.h"
#include "platform/house_ads.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo {
namespace {

// Each test calls Make once with its fill rate and then moves time only through Step and Run, so
// loads and videos finish at known moments without real waiting.
class Ads : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep runs side by side out of each other's folder.
        mFolder = std::filesystem::temp_directory_path() / ("kravo_ads_test_" + std::to_string(::getpid()) + "_" +
                                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(mFolder);
        Clock = std::make_shared<ManualClock>();
        Ctx = std::make_unique<ClientContext>(Clock, mFolder);
    }
    void TearDown() override {
        // The context goes before the folder it was given. Profile, Service and Mobile are
        // borrowed pointers and must not be used after this.
        Ctx.reset();
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }
    void Make(double fillRate) {
        ContextScope scope(*Ctx);
        Scene& scene = Ctx->GetScene();
        scene.Spawn<ItemsManager>();
        scene.Spawn<CardsManager>();
        Profile = scene.Spawn<PlayerData>(std::string("x"), std::string("Ann"));
        HouseAds::Settings s;
        s.FillRate = fillRate;
        // The waits in the tests follow from these values: Run(1.2) outlasts a load, Run(2) ends
        // within a video and Run(5.2) after it, and Run(2.1) passes the time before an
        // interstitial can close.
        s.LoadSeconds = 1;
        s.RewardedSeconds = 5;
        s.InterstitialCloseAfter = 2;
        Service = &HouseAds::Install(*Ctx, s);
        Mobile = scene.Spawn<AdsMobile>();
        Step();
    }
    void Step(double dt = 0.1) {
        // The clock moves first, so the step already sees the new time.
        Clock->Advance(dt);
        Ctx->Step();
    }
    void Run(double seconds) {
        // Run(1.2) makes about twelve steps. The sum in t is rounded and may add one more, so the
        // tests wait slightly longer than the times they are about.
        for (double t = 0; t < seconds; t += 0.1) Step();
    }

    std::shared_ptr<ManualClock> Clock;
    std::unique_ptr<ClientContext> Ctx;
    PlayerData* Profile = nullptr;
    HouseAds* Service = nullptr;
    AdsMobile* Mobile = nullptr;

private:
    std::filesystem::path mFolder;
};

TEST_F(Ads, ABannerWantedBeforeItLoadedShowsOnceLoadedAndOneHiddenEarlyWaits) {
    Make(1.0);
    ContextScope scope(*Ctx);
    Mobile->ShowBanner();
    // Only the single step in Make has passed, 0.1 s of the one-second load.
    EXPECT_FALSE(Service->BannerVisible());
    Run(1.2);
    EXPECT_TRUE(Service->BannerVisible());
    EXPECT_EQ(Service->BannerWidth(), 320);
    EXPECT_EQ(Service->BannerHeight(), 50);
    EXPECT_EQ(Service->BannerAt(), HouseAds::BannerPosition::Bottom);

    // Hidden: the next one loads and waits for the next ShowBanner, which shows it at once.
    Mobile->HideBanner();
    EXPECT_FALSE(Service->BannerVisible());
    Run(1.2);
    EXPECT_TRUE(Mobile->BannerWaiting());
    EXPECT_FALSE(Service->BannerVisible());
    Mobile->ShowBanner();
    EXPECT_TRUE(Service->BannerVisible());

    // Hidden again before the next load completes: it is kept loaded and waiting.
    Mobile->HideBanner();
    // No step lies between these three calls, so the last one decides what happens when the load
    // completes.
    Mobile->ShowBanner();
    Mobile->HideBanner();
    Run(1.2);
    EXPECT_FALSE(Service->BannerVisible());
    EXPECT_TRUE(Mobile->BannerWaiting());
    Mobile->ShowBanner();
    EXPECT_TRUE(Service->BannerVisible());
}

TEST_F(Ads, ARewardedVideoClosedEarlyRewardsNothingAndAWatchedOneCounts) {
    Make(1.0);
    ContextScope scope(*Ctx);
    int completed = 0, hidden = 0;
    std::vector<std::pair<std::string, std::string>> watched;
    Service->RewardedCompleted.Subscribe([&] { ++completed; });
    Service->RewardedHidden.Subscribe([&] { ++hidden; });
    Mobile->WatchVideo.Subscribe([&](const std::string& p, const std::string& k) { watched.emplace_back(p, k); });
    Run(1.2);
    ASSERT_TRUE(Mobile->ShowRewardedVideo("DoubleGems"));
    EXPECT_FALSE(Mobile->ShowRewardedVideo("Respawn")) << "one video at a time";
    // Two of the five seconds: closing now raises the hidden event but not the completed one.
    Run(2);
    Service->Close();
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(Profile->MyCookieData.RewardedAdsWatched, 0);

    // Closing fetched the next video.
    Run(1.2);
    ASSERT_TRUE(Mobile->ShowRewardedVideo("Respawn"));
    // The reward falls due when the five seconds are over, while the video is still open. The
    // Close below then adds only the hidden event and no second reward.
    Run(5.2);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(Profile->MyCookieData.RewardedAdsWatched, 1);
    Service->Close();
    EXPECT_EQ(hidden, 2);
    EXPECT_EQ(completed, 1);
    // WatchVideo tells of a video that was started, not of a reward: the one closed early is
    // listed, the one refused while another was showing is not.
    EXPECT_EQ(watched, (std::vector<std::pair<std::string, std::string>>{{"DoubleGems", "RewardedVideo"},
                                                                          {"Respawn", "RewardedVideo"}}));
}

TEST_F(Ads, EveryShownInterstitialCountsAndTheNextOneLoadsAfterTheClose) {
    Make(1.0);
    ContextScope scope(*Ctx);
    Run(1.2);
    Mobile->ShowInterstitial("EndOfGame");
    EXPECT_EQ(Service->Showing(), HouseAds::Kind::Interstitial);
    // Counted when it is shown, before anyone closes it.
    EXPECT_EQ(Profile->MyCookieData.InterstitialAdsWatched, 1);
    Service->Close();
    EXPECT_EQ(Service->Showing(), HouseAds::Kind::Interstitial) << "not closable in its first seconds";
    Run(2.1);
    Service->Close();
    EXPECT_EQ(Service->Showing(), HouseAds::Kind::None);
    Mobile->ShowInterstitial("EndOfGame");  // the next one is still loading
    // A request with nothing loaded shows nothing and so leaves the counter alone.
    EXPECT_EQ(Profile->MyCookieData.InterstitialAdsWatched, 1);
    Run(1.2);
    Mobile->ShowInterstitial("EndOfGame");
    EXPECT_EQ(Profile->MyCookieData.InterstitialAdsWatched, 2);
}

TEST_F(Ads, WithNoFillNoVideoIsReadyAndTheServiceKeepsTrying) {
    Make(0.0);
    ContextScope scope(*Ctx);
    int errors = 0;
    Service->RewardedFetchError.Subscribe([&](int code) {
        EXPECT_EQ(code, HouseAds::NO_FILL);
        ++errors;
    });
    // Leaves room for several one-second loads; two errors are enough to show that a failed fetch
    // is followed by another without being asked for.
    Run(3.5);
    EXPECT_GE(errors, 2);
    EXPECT_FALSE(Mobile->ShowRewardedVideo("Respawn"));
    Mobile->ShowInterstitial("EndOfGame");
    EXPECT_EQ(Service->Showing(), HouseAds::Kind::None);
    EXPECT_EQ(Profile->MyCookieData.InterstitialAdsWatched, 0);
}

TEST(HouseAdsKey, TheApplicationKeyIsTwentyLowerCaseHexDigits) {
    HouseAds ads(HouseAds::Settings{});
    EXPECT_TRUE(ads.SetAppKey("6b6dfb91a152cc8ea43e"));
    EXPECT_TRUE(ads.SetAppKey(HouseAds::Settings::Load().AppKey)) << "the shipped key";
    // One fault each: empty, 19 digits, upper case, and a letter beyond f.
    for (const char* bad : {"", "6b7261766f2e696f616", "6B7261766F2E696F6164", "6b7261766f2e696f616g"})
        EXPECT_FALSE(ads.SetAppKey(bad)) << bad;
}

}  // namespace
}  // namespace kravo
