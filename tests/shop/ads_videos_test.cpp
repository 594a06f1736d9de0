// The video chest on the game's own rewarded videos (AdsMobile over the house-ad service).
#include <gtest/gtest.h>

#include <functional>

#include "engagement/ads_mobile.h"
#include "platform/house_ads.h"
#include "shop/ads_rewarded_videos.h"
#include "shop/cards_slots.h"
#include "shop/chest_opener.h"
#include "shop/shop.h"
#include "shop_fixture.h"

namespace kravo::testing {
namespace {

// Runs the chest against AdsRewardedVideos and a HouseAds service instead of the base fixture's
// Videos, so a test passes time with Run and ends a video with Service->Close.
class AdsVideoChest : public ShopClientTest {
protected:
    void SetUp() override {
        ShopClientTest::SetUp();
        // Videos gives up its RewardedVideos registration here, so the adapter registered below is
        // the one in its place when the chest opener is spawned.
        Context->Unregister<RewardedVideos>(&Videos);
        Install({}, {"Basic"}, {MakeCard("C1", CardRarity::Common), MakeCard("C2", CardRarity::Common)});
        HouseAds::Settings s;
        s.FillRate = 1.0;
        s.LoadSeconds = 1;
        s.RewardedSeconds = 5;
        Service = &HouseAds::Install(*Context, s);
        Context->GetScene().Spawn<AdsMobile>();
        Adapter = std::make_unique<AdsRewardedVideos>();
        Context->Register<RewardedVideos>(Adapter.get());
        Opener = Context->GetScene().Spawn<ChestOpener>(0.1f, 0.1f);
        Step();
        Backend->Receipt.Done = true;
        Backend->Receipt.Packs = {{"C1", 2}};
    }
    void TearDown() override {
        // The adapter leaves the context while the context is still up, and is freed only after
        // the base teardown, so nothing taken down there is left with a dangling pointer.
        Context->Unregister<RewardedVideos>(Adapter.get());
        ShopClientTest::TearDown();
        Adapter.reset();
    }
    // Turns seconds into steps of 0.1 s. The 0.5 rounds to the nearest step: 1.2 / 0.1 comes out
    // just under 12 in doubles and would be cut to 11.
    void Run(double seconds) { Step(static_cast<int>(seconds / 0.1 + 0.5)); }

    HouseAds* Service = nullptr;
    std::unique_ptr<AdsRewardedVideos> Adapter;
    ChestOpener* Opener = nullptr;
};

TEST_F(AdsVideoChest, FiveWatchedVideosOpenTheChestAndOneClosedEarlyDoesNotCount) {
    CardShop& offer = *Opener->Offers[static_cast<int>(CardRarity::Common)];
    // 1.2 s outlasts the LoadSeconds of 1, so a video is ready for the click.
    Run(1.2);
    ASSERT_TRUE(offer.BuyButton.Click());
    Run(2);
    Service->Close();  // closed before the end: no reward
    EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, 0);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        Run(1.2);
        ASSERT_TRUE(offer.BuyButton.Click());
        // 5.2 s passes the RewardedSeconds of 5, so this close comes after the reward is earned,
        // unlike the one after 2 s above.
        Run(5.2);
        Service->Close();
        // The fifth video opens the chest and the count starts over, as the 0/5 label below shows,
        // so i is compared only up to 4.
        if (i < 5) {
            EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, i);
        }
    }
    EXPECT_EQ(Backend->Calls, std::vector<std::string>{"OpenChest Common Videos"});
    EXPECT_TRUE(Opener->ChestCanvas.Shown);
    EXPECT_EQ(offer.Price.Value, "Watch videos 0/5");
}

TEST_F(AdsVideoChest, TheBannerGoesWhileAShopScreenIsOpenAndComesBackWhenTheShopCloses) {
    auto* shop = Context->GetScene().Spawn<Shop>(ShopTuning{});
    auto* slots = Context->GetScene().Spawn<CardsSlots>();
    Step();
    AdsMobile& ads = *AdsMobile::Get();
    Profile->AddGems(1000);
    struct Row {
        const char* What;
        std::function<void()> Open;
    };
    const Row rows[] = {
        {"shop", [&] { shop->OpenShop(); }},
        {"card slot", [&] { slots->Slots[0].Button.Click(); }},
        {"inventory", [&] { slots->Inventory.Open(0, ""); }},
        {"chest", [&] { Opener->Offers[static_cast<int>(CardRarity::Rare)]->BuyButton.Click(); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        // The screen opened in the previous row has hidden the banner, so each row asks for it
        // again and waits out the load before opening its own.
        ads.ShowBanner();
        Run(1.2);
        ASSERT_TRUE(Service->BannerVisible());
        r.Open();
        EXPECT_FALSE(ads.BannerWanted());
        EXPECT_FALSE(Service->BannerVisible());
    }
    shop->CloseShop();
    EXPECT_TRUE(ads.BannerWanted());
}

}  // namespace
}  // namespace kravo::testing
