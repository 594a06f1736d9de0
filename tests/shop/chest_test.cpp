/*
 * Checks a chest from the draw to the screen that lays it out. The draw tests feed hand-made rules
 * and a seeded Random to backend::DrawChest, and the catalogue test breaks copies of the real data
 * and expects FromJson to throw. The screen tests run a ChestOpener over the fake backend of
 * ShopClientTest: the test fills Backend->Receipt, a click on an offer sends the request, and the
 * packs of the receipt then come out as frames are stepped. The receipt has to be set before the
 * click, because the fake answers inside it.
 */
#include <gtest/gtest.h>

#include <set>

#include "backend/player_data_profile.h"
#include "platform/data.h"
#include "server/backend/batches/card_shop.h"
#include "shop/chest_opener.h"
#include "shop_fixture.h"

namespace kravo::testing {
namespace {

using backend::CardShopRules;

// Four Common cards and one Rare, so a chest of three Common packs has enough different cards to
// draw from. No card is Epic or Legendary.
CardShopRules Rules(std::vector<ChestDesc> chests) {
    CardShopRules r;
    for (const char* id : {"C1", "C2", "C3", "C4"}) r.Cards.push_back({id, CardRarity::Common});
    r.Cards.push_back({"R1", CardRarity::Rare});
    r.Chests = std::move(chests);
    return r;
}

ChestDesc Kind(CardRarity rarity, int weight, std::vector<CardPack> packs) {
    ChestDesc c;
    c.ChestRarity = rarity;
    c.Weight = weight;
    c.Packs = std::move(packs);
    return c;
}

TEST(ChestDraw, WeightsOneAndThreeGiveTheSecondKindThreeQuartersOfTheTime) {
    // The Rare kind stands first on purpose for the check: the reported Kind is an index into the
    // whole Chests list, so the two Common kinds are 1 and 2, and the weight 5 of the Rare one
    // must not enter a Common draw.
    auto rules = Rules({Kind(CardRarity::Rare, 5, {{1, CardRarity::Rare}}),
                        Kind(CardRarity::Common, 1, {{1, CardRarity::Common}}),
                        Kind(CardRarity::Common, 3, {{2, CardRarity::Common}})});
    // The fixed seed makes each run draw the same sequence, so the tolerance below cannot fail by
    // chance from one run to the next.
    Random random(20261223);
    const int draws = 8000;
    int second = 0;
    for (int i = 0; i < draws; ++i) {
        auto d = backend::DrawChest(rules, CardRarity::Common, random);
        ASSERT_TRUE(d.Kind == 1 || d.Kind == 2);
        second += d.Kind == 2;
    }
    // 6000 expected; the binomial spread is about 39.
    EXPECT_NEAR(second, 6000, 200);
    // A single kind is always the one; a rarity without kinds draws nothing.
    EXPECT_EQ(backend::DrawChest(rules, CardRarity::Rare, random).Kind, 0);
    EXPECT_EQ(backend::DrawChest(rules, CardRarity::Epic, random).Kind, -1);
}

TEST(ChestDraw, ThreePacksOfOneRarityGiveThreeDifferentCards) {
    // The counts 4, 2 and 1 differ, so a pack that changes its place in the result is noticed: the
    // drawn packs have to keep the order of the kind's list.
    auto rules = Rules({Kind(CardRarity::Common, 1,
                             {{4, CardRarity::Common}, {2, CardRarity::Common}, {1, CardRarity::Common}})});
    Random random(7);
    for (int i = 0; i < 500; ++i) {
        auto d = backend::DrawChest(rules, CardRarity::Common, random);
        ASSERT_EQ(d.Packs.size(), 3u);
        std::set<std::string> ids;
        for (auto& [id, count] : d.Packs) {
            ids.insert(id);
            // The Rare card's id begins with R, so the first letter is enough to prove that the
            // pack drew from its own rarity.
            EXPECT_EQ(id[0], 'C');
        }
        EXPECT_EQ(ids.size(), 3u);
        EXPECT_EQ(d.Packs[0].second, 4);
        EXPECT_EQ(d.Packs[2].second, 1);
    }
}

TEST(ChestRules, TheGamesCatalogueLoadsAndBrokenOnesAreRefused) {
    const auto& rules = CardShopRules::Current();
    EXPECT_FALSE(rules.Cards.empty());
    EXPECT_FALSE(rules.SlotPrices.empty());
    for (int r = 0; r < CARD_RARITY_COUNT; ++r) EXPECT_GT(rules.CardPrices[r], 0);

    auto base = data::LoadJson(CardShopRules::DATA_FILE);
    struct Case {
        const char* What;
        std::function<void(nlohmann::json&)> Break;
    };
    // Each entry spoils one rule of an otherwise unchanged catalogue: a weight of 0, two card
    // prices where each rarity needs one, a slot price of 0, a list cut down to its first chest,
    // or an unknown rarity name. What is just the label in a failure message.
    const Case cases[] = {
        {"packs", [](nlohmann::json& j) {
             // More Legendary packs than Legendary cards.
             for (int i = 0; i < 12; ++i) j["Chests"][0]["Packs"].push_back({{"Count", 1}, {"Rarity", "Legendary"}});
         }},
        {"Weight", [](nlohmann::json& j) { j["Chests"][0]["Weight"] = 0; }},
        {"CardPrices", [](nlohmann::json& j) { j["CardPrices"] = {20, 50}; }},
        {"SlotPrices", [](nlohmann::json& j) { j["SlotPrices"] = {0, 250}; }},
        {"rarity", [](nlohmann::json& j) { j["Chests"] = nlohmann::json::array({j["Chests"][0]}); }},
        {"FreeChestRarity", [](nlohmann::json& j) { j["FreeChestRarity"] = "Mythic"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh copy for each case keeps the breaks apart. On a shared object the second case
        // would still carry the first one's fault and would throw for the wrong reason.
        auto j = base;
        c.Break(j);
        EXPECT_THROW(CardShopRules::FromJson(j, "cards.json"), data::DataError);
    }
}

class ChestOpenerTest : public ShopClientTest {
protected:
    void SetUp() override {
        ShopClientTest::SetUp();
        Install({}, {"Basic"},
                {MakeCard("C1", CardRarity::Common), MakeCard("C2", CardRarity::Common),
                 MakeCard("R1", CardRarity::Rare)});
        // The waits stepped in the tests below are matched to these two timings; change them
        // together.
        Opener = Context->GetScene().Spawn<ChestOpener>(0.5f, 1.0f);
        Step();
        // The default answer is a granted chest for a profile without cards, so the balances equal
        // the pack counts. A test that starts with cards has to set its own balances.
        Backend->Receipt.Done = true;
        Backend->Receipt.Packs = {{"C1", 4}, {"C2", 2}, {"R1", 1}};
        Backend->Receipt.Balances = {{"C1", 4}, {"C2", 2}, {"R1", 1}};
    }
    CardShop& Offer(CardRarity r) { return *Opener->Offers[static_cast<int>(r)]; }
    int Appeared() {
        int n = 0;
        for (auto& c : Opener->Containers()) n += c->Appeared;
        return n;
    }

    ChestOpener* Opener = nullptr;
};

TEST_F(ChestOpenerTest, BoughtChestLaysOutItsPacksAndRevealsThemInTurn) {
    // 100 gems less the Rare chest's price of 60 from Install leaves 40. The fake calculates
    // nothing, so the receipt's Gems must be kept in step with that price by hand.
    Profile->AddGems(100);
    Backend->Receipt.Gems = 40;
    Offer(CardRarity::Rare).OnShown();
    ASSERT_TRUE(Offer(CardRarity::Rare).BuyButton.Click());
    EXPECT_EQ(Backend->Calls, std::vector<std::string>{"OpenChest Rare Gems"});
    EXPECT_EQ(Profile->Gems, 40);
    ASSERT_TRUE(Opener->ChestCanvas.Shown);
    ASSERT_EQ(Opener->Containers().size(), 3u);
    EXPECT_FALSE(Opener->CloseButton.Visible);
    EXPECT_FALSE(Opener->OpenFasterButton.Interactable);
    // The first pack appears at once and its cards are the profile's from then on.
    Step(1, 0.01);
    EXPECT_EQ(Appeared(), 1);
    EXPECT_EQ(Profile->Cards["C1"], 4);
    // Uses count because operator[] would insert C2 with 0 and so make an entry that later checks
    // would find.
    EXPECT_EQ(Profile->Cards.count("C2"), 0u);
    // Tapping a pack and the open-faster button advance one counter.
    Opener->Containers()[0]->Tap.Click();
    Opener->Containers()[0]->Tap.Click();  // a turned tile does not count again
    EXPECT_EQ(Opener->OpenedPacks(), 1);
    // These 1.6 seconds must bring out the other two packs but not yet turn the second by itself;
    // otherwise the click on the faster button below would make the count 3 instead of 2.
    Step(16, 0.1);
    EXPECT_EQ(Appeared(), 3);
    EXPECT_EQ(Profile->Cards["R1"], 1);
    EXPECT_TRUE(Opener->OpenFasterButton.Interactable);
    Opener->OpenFasterButton.Click();
    EXPECT_EQ(Opener->OpenedPacks(), 2);
    EXPECT_FALSE(Opener->CloseButton.Visible);
    // The last one turns by itself.
    Step(15, 0.1);
    EXPECT_EQ(Opener->OpenedPacks(), 3);
    EXPECT_TRUE(Opener->CloseButton.Visible);
    EXPECT_FALSE(Opener->OpenFasterButton.Interactable);
    Opener->CloseButton.Click();
    EXPECT_FALSE(Opener->ChestCanvas.Shown);
}

TEST_F(ChestOpenerTest, ClosingEarlyLosesNothingAndShortOfGemsAsksNothing) {
    // One gem short of the price of 60, so the click stops on the client and the backend sees no
    // call. The single gem added next makes exactly 60, which has to be enough.
    Profile->AddGems(59);
    Offer(CardRarity::Rare).BuyButton.Click();
    EXPECT_TRUE(Backend->Calls.empty());
    Profile->AddGems(1);
    Offer(CardRarity::Rare).BuyButton.Click();
    ASSERT_TRUE(Opener->ChestCanvas.Shown);
    // No frame was stepped since the purchase, so the packs are still waiting. Close has to book
    // them all to the profile itself.
    Opener->Close();
    EXPECT_EQ(Profile->Cards["C1"], 4);
    EXPECT_EQ(Profile->Cards["C2"], 2);
    EXPECT_EQ(Profile->Cards["R1"], 1);
    EXPECT_TRUE(Cards->GetCard("R1")->Owned);
}

TEST_F(ChestOpenerTest, TheFifthVideoOpensTheChestAndTheCountStartsAgain) {
    CardShop& offer = Offer(CardRarity::Common);
    ASSERT_TRUE(offer.IsVideoChest());
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(offer.BuyButton.Click());
        Videos.Finish();
        EXPECT_EQ(offer.Price.Value, "Watch videos " + std::to_string(i) + "/5");
        EXPECT_FALSE(Opener->ChestCanvas.Shown);
    }
    // Four videos are counted in the profile alone; the backend hears of them with the fifth,
    // which asks for the chest. The count goes back to 0 once the receipt grants it.
    EXPECT_TRUE(Backend->Calls.empty());
    ASSERT_TRUE(offer.BuyButton.Click());
    Videos.Finish();
    EXPECT_EQ(Backend->Calls, std::vector<std::string>{"OpenChest Common Videos"});
    EXPECT_TRUE(Opener->ChestCanvas.Shown);
    EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, 0);
    EXPECT_EQ(offer.Price.Value, "Watch videos 0/5");
    EXPECT_EQ(Videos.Shown.size(), 5u);
    EXPECT_EQ(Videos.Shown[0], "FreeChest");
}

TEST_F(ChestOpenerTest, AChestVideoClosedEarlyLeavesNoListenerForTheNextVideo) {
    CardShop& offer = Offer(CardRarity::Common);
    ASSERT_TRUE(offer.BuyButton.Click());
    // Hidden without Completed is how a video closed early looks to its listeners. The offer must
    // drop both subscriptions here, or the Completed raised next for another feature would count
    // as a chest video.
    Videos.Hidden.Raise();  // closed before its end
    // The next video of another feature (the shop's video gems, the double gems) is watched.
    Videos.Completed.Raise();
    Videos.Hidden.Raise();
    EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, 0);
    EXPECT_EQ(Videos.Completed.Count(), 0u);
    EXPECT_EQ(Videos.Hidden.Count(), 0u);
    // Watched to its end, a chest video still counts.
    ASSERT_TRUE(offer.BuyButton.Click());
    Videos.Finish();
    EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, 1);
    EXPECT_EQ(Videos.Completed.Count(), 0u);
}

TEST_F(ChestOpenerTest, NoVideoLeavesTheCountAndARefusedVideoChestKeepsTheVideos) {
    CardShop& offer = Offer(CardRarity::Common);
    Videos.Available = false;
    offer.BuyButton.Click();
    EXPECT_EQ(Videos.Completed.Count(), 0u);
    EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, 0);
    Videos.Available = true;
    // Four videos already seen, so a single one reaches five and triggers the request.
    Profile->MyCookieData.VideoSeenForChest = 4;
    // Clears the granted receipt of SetUp, packs and balances included, before the refusal is
    // described.
    Backend->Receipt = {};
    Backend->Receipt.Reason = "VideoChestsSpent";
    offer.BuyButton.Click();
    Videos.Finish();
    EXPECT_FALSE(Opener->ChestCanvas.Shown);
    EXPECT_TRUE(Opener->Notice.Visible);
    // The count stays at five rather than falling to 0, so the player keeps what was watched and
    // one further video repeats the request.
    EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, 5);
    // The next video asks again.
    Backend->Receipt.Done = true;
    Backend->Receipt.Packs = {{"C2", 3}};
    offer.BuyButton.Click();
    Videos.Finish();
    EXPECT_TRUE(Opener->ChestCanvas.Shown);
    EXPECT_EQ(Profile->MyCookieData.VideoSeenForChest, 0);
}

TEST_F(ChestOpenerTest, AnAccountSwitchTakesTheScreenAwayWithoutTheAccountsPacks) {
    PlayerDataProfile& link = InstallPlayerDataProfile(*Context);
    // The opener of SetUp was spawned before the link existed, so it is replaced by one that
    // starts with the link in place.
    Context->GetScene().Destroy(Opener);
    Step();
    Opener = Context->GetScene().Spawn<ChestOpener>(0.5f, 1.0f);
    Step();
    Profile->AddGems(60);
    Offer(CardRarity::Rare).BuyButton.Click();
    Step(1, 0.01);
    EXPECT_EQ(Profile->Cards["C1"], 4);
    link.HideChestCanvas();
    EXPECT_FALSE(Opener->ChestCanvas.Shown);
    // Four seconds are more than the whole run of three packs takes. Unlike Close, HideChestCanvas
    // must drop the packs still waiting, since the profile may belong to another account by then.
    Step(40, 0.1);
    EXPECT_EQ(Profile->Cards.count("C2"), 0u);
    EXPECT_TRUE(Opener->Containers().empty());
}

TEST_F(ChestOpenerTest, NewAccountsFreeChest) {
    // The account data is delivered by hand and holds nothing, which makes the profile offer the
    // free chest. The request then names FreeChest as its payment, so no gems or videos are
    // involved.
    Backend->OnDataLoaded("Guest1", "", 0, {}, 0);
    ASSERT_TRUE(Profile->FreeChestCanvas.Shown);
    Opener->FreeChestButton.Click();
    EXPECT_EQ(Backend->Calls, std::vector<std::string>{"OpenChest Rare FreeChest"});
    EXPECT_FALSE(Profile->FreeChestCanvas.Shown);
    EXPECT_TRUE(Opener->ChestCanvas.Shown);
}

}  // namespace
}  // namespace kravo::testing
