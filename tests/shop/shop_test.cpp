/*
 * Runs the shop screen against the fake backend: paging and tabs, purchases for gems, social
 * unlocks, the timed gem gifts and the tabs' light. ShopTest::SetUp installs a catalogue shaped
 * for these checks, gives the shop and the device lambdas that read the fixture's fields, and
 * opens the shop. A test then clicks tiles and buttons and compares the screen with the profile
 * and the calls the backend recorded. After a change of NowTicks or of the prices it calls the
 * matching Update method, which brings the screen up to date.
 */
#include <gtest/gtest.h>

#include "army/profile_link.h"
#include "profile/date_time.h"
#include "shop/owned_skins.h"
#include "shop/shop.h"
#include "shop_fixture.h"

namespace kravo::testing {
namespace {

// Fixed values, so the tests do not depend on the data folder. Four tiles against seven knights
// give the paging its rows, and the two periods are one hour and one day.
ShopTuning Tuning() {
    ShopTuning t;
    t.PageSize = 4;
    t.LikeUrl = "https://example.test/like";
    t.ShareUrl = "https://example.test/share";
    t.VideoGems = 10;
    t.DailyGemsInChest = 15;
    t.SecondsBetweenVideoGems = 3600;
    t.SecondsBetweenGemChests = 86400;
    return t;
}

class ShopTest : public ShopClientTest {
protected:
    // Category 1 holds seven knights (one hidden besides), category 2 only a hidden one.
    void SetUp() override {
        ShopClientTest::SetUp();
        std::vector<ShopItemInfo> extra;
        // K0 is sold for gems and K1 to K6 are unlocked by a like, so tile 0 of the first page
        // serves the purchase tests and tile 1 the social one.
        for (int i = 0; i < 7; ++i)
            extra.push_back(Skin("Knight_K" + std::to_string(i) + "_Body", SoldierType::Knight, 1,
                                 i == 0 ? UnlockCondition::Buy : UnlockCondition::Like));
        extra.push_back(Skin("Knight_Hidden_Body", SoldierType::Knight, 1, UnlockCondition::Buy, true));
        extra.push_back(Skin("Mage_Hidden_Body", SoldierType::Mage, 2, UnlockCondition::Buy, true));
        Install(extra, {"Basic", "Knights", "Secret"});
        TheShop = Context->GetScene().Spawn<Shop>(Tuning());
        // The shop reads NowTicks at each call, so a test moves its time by changing the field.
        // This is apart from the manual clock that Step advances.
        TheShop->Now = [this] { return NowTicks; };
        Opened.clear();
        // Records the address instead of opening it and reports success or failure as OpenerWorks
        // says.
        Context->GetDevice().Opener = [this](const std::string& url) {
            Opened.push_back(url);
            return OpenerWorks;
        };
        Step();
        TheShop->OpenShop();
    }

    void ShowKnights() { TheShop->Tabs[1]->Toggle.Set(true); }
    // The index is the place on the page, not in the category: after one click on the right arrow,
    // Tile(0) holds the second item.
    ShopItem& Tile(int i) { return *TheShop->Items[i]; }
    std::string Owned() { return Profile->MyCookieData.OwnedSkins.value_or(""); }

    Shop* TheShop = nullptr;
    std::vector<std::string> Opened;
    bool OpenerWorks = true;
    // Day 1000 leaves room behind it, so a stored time of 0 is longer ago than either waiting
    // period.
    std::int64_t NowTicks = 1000 * DateTime::TICKS_PER_DAY;
};

TEST_F(ShopTest, SevenItemsOnFourTilesPageOneAtATime) {
    ShowKnights();
    EXPECT_EQ(TheShop->CategoryIndex(), 1);
    // (start, left shown, right shown, first tile's id, tiles shown)
    struct Row {
        int Start;
        bool Left, Right;
        const char* First;
        int Shown;
    };
    // Seven items on four tiles allow the starts 0 to 3, since 7 - 4 = 3. The left arrow is
    // missing at the first start and the right one at the last, and all four tiles stay filled.
    const Row rows[] = {{0, false, true, "Knight_K0_Body", 4},
                        {1, true, true, "Knight_K1_Body", 4},
                        {2, true, true, "Knight_K2_Body", 4},
                        {3, true, false, "Knight_K3_Body", 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Start);
        ASSERT_EQ(TheShop->StartIndex(), row.Start);
        EXPECT_EQ(TheShop->LeftArrow.Visible, row.Left);
        EXPECT_EQ(TheShop->RightArrow.Visible, row.Right);
        EXPECT_EQ(Tile(0).ItemInfo.Id, row.First);
        int shown = 0;
        for (auto& t : TheShop->Items) shown += t->Visible;
        EXPECT_EQ(shown, row.Shown);
        // No click on the last row, where the arrow is hidden and the start has to stay at 3.
        if (row.Right) {
            EXPECT_TRUE(TheShop->RightArrow.Click());
        }
    }
    EXPECT_EQ(Tile(3).ItemInfo.Id, "Knight_K6_Body");
    EXPECT_TRUE(TheShop->LeftArrow.Click());
    EXPECT_EQ(TheShop->StartIndex(), 2);
    // Another tab starts at its first item again.
    TheShop->Tabs[0]->Toggle.Set(true);
    EXPECT_EQ(TheShop->StartIndex(), 0);
    EXPECT_FALSE(TheShop->Tabs[1]->Toggle.IsOn);
}

TEST_F(ShopTest, HiddenItemsNeverShowAndAnAllHiddenCategoryHasNoTab) {
    ASSERT_EQ(TheShop->Tabs.size(), 3u);
    EXPECT_TRUE(TheShop->Tabs[0]->Toggle.IsOn);
    EXPECT_TRUE(TheShop->Tabs[1]->Toggle.Visible);
    EXPECT_FALSE(TheShop->Tabs[2]->Toggle.Visible);
    ShowKnights();
    // Four rounds show the starts 0 to 3, which is every view of the seven visible knights.
    for (int page = 0; page < 4; ++page) {
        for (auto& t : TheShop->Items)
            if (t->Visible) {
                EXPECT_NE(t->ItemInfo.Id, "Knight_Hidden_Body");
            }
        TheShop->RightArrow.Click();
    }
}

TEST_F(ShopTest, PriceIsZeroBeforeTheCatalogueArrivesAndTheRequestCarriesIt) {
    Profile->AddGems(500);
    ShowKnights();
    EXPECT_EQ(Tile(0).ItemPrice, 0u);
    EXPECT_EQ(Tile(0).Price.Value, "0");
    Backend->BuyItemSucceeds = false;  // a server that checks its own price refuses
    ASSERT_TRUE(Tile(0).Buttons[1].Click());
    ASSERT_EQ(Backend->BuyItems.size(), 1u);
    // The request carries the price the tile showed, here 0, so it is up to the server to refuse.
    // After the refusal the gems, the skins and the blocking canvas must be as before.
    EXPECT_EQ(Backend->BuyItems[0].second, 0u);
    EXPECT_EQ(Profile->Gems, 500);
    EXPECT_FALSE(SkinListHolds(Owned(), "Knight_K0_Body"));
    EXPECT_FALSE(Profile->BlockCanvas.Shown);

    // With the catalogue the tile shows the backend's price; a purchase takes it and equips.
    Backend->SetPrices({{"Knight_K0_Body", 120}});
    Backend->BuyItemSucceeds = true;
    // The tiles keep the price they were filled with, so they have to be filled again after the
    // list arrives.
    TheShop->UpdateCategory();
    EXPECT_EQ(Tile(0).Price.Value, "120");
    ASSERT_TRUE(Tile(0).Buttons[1].Click());
    EXPECT_EQ(Backend->BuyItems.back(), (std::pair<std::string, std::uint32_t>{"Knight_K0_Body", 120}));
    // 500 less 120. The fake just reports success, so the deduction, the entry in the owned list
    // and the equipping are the client's own work.
    EXPECT_EQ(Profile->Gems, 380);
    EXPECT_EQ(TheShop->HardCurrency.Value, "380");
    EXPECT_TRUE(SkinListHolds(Owned(), "Knight_K0_Body"));
    EXPECT_EQ(Profile->EquippedSkin(SoldierType::Knight), "Knight_K0_Body");
    EXPECT_TRUE(Tile(0).Equipped.Visible);
    EXPECT_FALSE(Tile(0).Buttons[1].Visible);
}

TEST_F(ShopTest, BuyingNeedsGemsTheNetworkAndALogin) {
    Backend->SetPrices({{"Knight_K0_Body", 120}});
    ShowKnights();
    // One gem below the price of 120. The button still takes the click, so the proof of the
    // refusal is that no request went out. The next gem makes exactly 120, leaving the network as
    // the one obstacle.
    Profile->AddGems(119);
    EXPECT_TRUE(Tile(0).Buttons[1].Click());
    EXPECT_TRUE(Backend->BuyItems.empty());
    Profile->AddGems(1);
    Context->GetDevice().SetReachable(false);
    EXPECT_TRUE(Tile(0).Buttons[1].Click());
    EXPECT_TRUE(Backend->BuyItems.empty());
    EXPECT_TRUE(TheShop->PanelNoConnection.Shown);
    Context->GetDevice().SetReachable(true);
    Backend->LoggedIn = false;
    // The tiles take up the changed login when they are filled again: the login hint then stands
    // in place of the purchase button.
    TheShop->UpdateCategory();
    EXPECT_TRUE(Tile(0).LoginToBuy.Visible);
    EXPECT_FALSE(Tile(0).Buttons[1].Visible);
}

TEST_F(ShopTest, OwnershipIsByWholeEntryNotBySubstring) {
    // The profile owns a longer id that begins with the tile's id: the tile is not owned by it.
    Profile->MyCookieData.OwnedSkins = "Knight_K1_Body_Gold;Knight_K2_Body;";
    ShowKnights();
    // A plain substring search would find Knight_K1_Body inside the entry Knight_K1_Body_Gold and
    // hand out the skin. Entries are separated by semicolons and compared whole.
    EXPECT_FALSE(Tile(1).IsOwned());
    EXPECT_TRUE(Tile(1).Buttons[2].Visible);  // still offered by its social action
    EXPECT_TRUE(Tile(2).IsOwned());
    EXPECT_TRUE(Tile(2).Buttons[0].Visible);
    EXPECT_FALSE(SkinListHolds("Knight_K2_Body", "Knight_K2"));
    EXPECT_FALSE(SkinListHolds("", ""));
}

TEST_F(ShopTest, SocialUnlockEquipsAtOnceEvenWhenThePageDoesNotOpen) {
    OpenerWorks = false;
    ShowKnights();
    ASSERT_TRUE(Tile(1).Buttons[2].Click());
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], "https://example.test/like");
    ASSERT_EQ(Backend->BuyItems.size(), 1u);
    // A social unlock is reported through the same call as a purchase, at price 0, and is sent
    // although the page failed to open.
    EXPECT_EQ(Backend->BuyItems[0], (std::pair<std::string, std::uint32_t>{"Knight_K1_Body", 0}));
    EXPECT_TRUE(SkinListHolds(Owned(), "Knight_K1_Body"));
    EXPECT_EQ(Profile->EquippedSkin(SoldierType::Knight), "Knight_K1_Body");
    EXPECT_TRUE(Tile(1).Equipped.Visible);
    EXPECT_EQ(Profile->MyCookieData.SkinsPurchased, 1);
    // The next lord's knights wear it: the army sends the skin's catalogue index.
    EXPECT_EQ(profile_link::EquippedSkinIndex(ToInt(SoldierType::Knight)), Items->GetItemIndex("Knight_K1_Body"));
    // Equipping another owned skin moves the marker; the choice is stored.
    TheShop->Tabs[0]->Toggle.Set(true);
    bool clicked = false;
    // Looks through the first tab for the knight's default skin, one item further each round, and
    // stops once its equip button took the click. Nine rounds bound the search; the assertion
    // after it fails if the skin was not reached.
    for (int page = 0; page < 9 && !clicked; ++page) {
        for (auto& t : TheShop->Items)
            if (t->Visible && t->ItemInfo.Id == "Knight_Body") clicked = t->Buttons[0].Click();
        TheShop->RightArrow.Click();
    }
    ASSERT_TRUE(clicked);
    EXPECT_EQ(Profile->EquippedSkin(SoldierType::Knight), "Knight_Body");
}

TEST_F(ShopTest, VideoGemsWithoutAVideoComeAtOnceAndWithOneAfterIt) {
    Videos.Available = false;
    TheShop->DailyGemsPanel.Show();
    ASSERT_TRUE(TheShop->VideoGemsButton.Click());
    // With no video to show, the 10 gems are paid at once and the time is stored, so this path
    // starts the waiting period too.
    EXPECT_EQ(Profile->Gems, 10);
    EXPECT_EQ(Backend->GemsAdded, std::vector<int>{10});
    EXPECT_FALSE(TheShop->DailyGemsPanel.Shown);
    EXPECT_EQ(Profile->MyCookieData.TicksLastTimeDailyGemsEarned, NowTicks);
    // The offer comes back only after its cool-down.
    NowTicks += 3599 * DateTime::TICKS_PER_SECOND;
    // 3599 seconds have passed, one short of the 3600 in Tuning. Two more make 3601, and the panel
    // returns.
    TheShop->UpdatePanelVideoGems();
    EXPECT_FALSE(TheShop->DailyGemsPanel.Shown);
    NowTicks += 2 * DateTime::TICKS_PER_SECOND;
    TheShop->UpdatePanelVideoGems();
    EXPECT_TRUE(TheShop->DailyGemsPanel.Shown);

    Videos.Available = true;
    ASSERT_TRUE(TheShop->VideoGemsButton.Click());
    EXPECT_EQ(Videos.Shown, std::vector<std::string>{"VideoDailyGems"});
    // Still 10 while the video runs; the gems wait for its completion.
    EXPECT_EQ(Profile->Gems, 10);
    Videos.Finish();
    EXPECT_EQ(Profile->Gems, 20);
    // A second completion of the same video pays nothing.
    Videos.Completed.Raise();
    // The listener must be gone after the first completion, otherwise this one would pay another
    // 10.
    EXPECT_EQ(Profile->Gems, 20);
}

TEST_F(ShopTest, GemChestOncePerPeriod) {
    EXPECT_TRUE(TheShop->ChestGemsButton.Interactable);
    ASSERT_TRUE(TheShop->ChestGemsButton.Click());
    EXPECT_EQ(Profile->Gems, 15);
    EXPECT_FALSE(TheShop->ChestGemsButton.Interactable);
    EXPECT_EQ(TheShop->TextChestGems.Value, "Come back later: your chest opens in 24:00:00");
    EXPECT_FLOAT_EQ(TheShop->FillToOpenChest.Fill, 0);
    // One tick more than 12:00:59 has passed, so the rest is one tick less than 11:59:01. Rounding
    // up shows 11:59:01, where cutting off would show 11:59:00.
    NowTicks += (12 * 3600 + 59) * DateTime::TICKS_PER_SECOND + 1;
    TheShop->UpdateGemChest();
    EXPECT_EQ(TheShop->TextChestGems.Value, "Come back later: your chest opens in 11:59:01") << "counts down, rounded up";
    // Takes back the 59 seconds and the tick, which leaves exactly 12 of 24 hours and a bar half
    // full.
    NowTicks -= 59 * DateTime::TICKS_PER_SECOND + 1;
    TheShop->UpdateGemChest();
    EXPECT_FALSE(TheShop->ChestGemsButton.Interactable);
    EXPECT_NEAR(TheShop->FillToOpenChest.Fill, 0.5f, 1e-4);
    // Exactly 24 hours since the first chest: the end of the period itself already counts as open.
    NowTicks += 12 * 3600 * DateTime::TICKS_PER_SECOND;
    TheShop->UpdateGemChest();
    EXPECT_TRUE(TheShop->ChestGemsButton.Click());
    EXPECT_EQ(Profile->Gems, 30);
    EXPECT_EQ(Backend->GemsAdded, (std::vector<int>{15, 15}));
}

TEST_F(ShopTest, ATabsAnimationFollowsItsToggleAndCatchesUpWhenShown) {
    ShopCategory& basic = *TheShop->Tabs[0];
    ShopCategory& knights = *TheShop->Tabs[1];
    EXPECT_TRUE(basic.Animated.Anim.GetBool(ToggleAnimator::IS_ON)) << "the first tab is on at the first opening";
    // Tabs form a group, so switching one on switches the other off, and the animation has to
    // follow both changes.
    ShowKnights();
    EXPECT_TRUE(knights.Animated.Anim.GetBool(ToggleAnimator::IS_ON));
    EXPECT_FALSE(basic.Animated.Anim.GetBool(ToggleAnimator::IS_ON)) << "the group switched it off";
    // Changed without notice while hidden: shown again, the flag catches up.
    basic.Toggle.SetWithoutNotify(true);
    TheShop->OpenShop();
    // SetWithoutNotify raises no event, so the flag can be right here just because opening the
    // shop copies the toggle's state again.
    EXPECT_TRUE(basic.Animated.Anim.GetBool(ToggleAnimator::IS_ON));
    // The light eases in over its duration.
    ToggleAnimator& a = knights.Animated.Anim;
    a.Step(a.Duration / 2);
    EXPECT_NEAR(a.Position(), 0.5f, 1e-4f);
    // Half a duration was already done, so this step ends at one and a half. The position must
    // stop at 1.
    a.Step(a.Duration);
    EXPECT_FLOAT_EQ(a.Position(), 1.0f);
}

TEST(ShopTuningData, LoadsFromTheDataFolder) {
    ShopTuning t = ShopTuning::Load();
    EXPECT_GE(t.PageSize, 1);
    // rfind with start 0 tests for a prefix: it gives 0 when the address begins with https and
    // cannot match further in.
    EXPECT_EQ(t.LikeUrl.rfind("https://", 0), 0u);
    EXPECT_GT(t.VideoGems, 0);
}

}  // namespace
}  // namespace kravo::testing
