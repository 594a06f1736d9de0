// The result screen on a headless match client: statistics, gems, cards, the respawn offer, the
// video placements and the interstitial rule, with the house-ad service and a recording backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "backend/back_end.h"
#include "engagement/ads_mobile.h"
#include "match/match_fixture.h"
#include "platform/house_ads.h"
#include "profile/player_data.h"
#include "engagement/analytics_manager.h"
#include "results/result_screen.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"
#include "units/building.h"

namespace kravo::testing {
namespace {

// Stands in for the server side and keeps each call in order, so a test can compare the exact
// sequence of amounts. The amounts are changes rather than totals: doubling 35 gems shows up as
// 35, 35.
class RecordingBackEnd : public BackEnd {
public:
    std::vector<int> Gems;
    std::vector<std::pair<std::string, int>> Cards;
    void AddGems(int amount) override { Gems.push_back(amount); }
    // The completion callback is dropped uncalled, so a test here can't rely on code that waits
    // for the reply.
    void AddCards(const std::string& id, int amount, std::function<void(bool)>) override {
        Cards.emplace_back(id, amount);
    }
};

// The analytics events the screen sends, as "name:source:gems" lines.
std::string Line(const AnalyticsEvent& e) {
    // Reads one event value as text: a missing key gives an empty string, and a type other than
    // string or int gives "?". Floats and 64-bit integers such as timeAlive and GoldSpent must
    // therefore be read from the event itself.
    auto text = [&](const char* key) -> std::string {
        const AnalyticsValue* v = e.Find(key);
        if (!v) return "";
        if (auto* s = std::get_if<std::string>(v)) return *s;
        if (auto* i = std::get_if<int>(v)) return std::to_string(*i);
        return "?";
    };
    if (e.Name == "deathMatch") return e.Name + ":" + text("deathSource") + ":" + text("rewardGems");
    if (e.Name == "EarnGems") return e.Name + ":" + text("source") + ":" + text("amount");
    if (e.Name == "GameOverMenu") return e.Name + ":" + text("fromWhere");
    if (e.Name == "RespawnMatch") return e.Name + ":" + text("respawnSource");
    return e.Name;
}

// A match in a normal room (unless told otherwise) with the meta game around it.
class Results {
public:
    // Spawns the services and the screen inside a context scope that ends with the constructor, so
    // each test opens its own scope right after creating a Results. A fill rate of 0 gives the
    // tests a client with no video ready.
    explicit Results(MatchOptions o = {false, false, false, true}, double fillRate = 1.0) : M(o) {
        ContextScope scope(*M.Ctx);
        Scene& scene = M.Ctx->GetScene();
        scene.Spawn<ItemsManager>();
        Cards = scene.Spawn<CardsManager>();
        Profile = scene.Spawn<PlayerData>(std::string("x"), std::string("Ann"));
        M.Ctx->Register<BackEnd>(&Backend);
        Analytics = scene.Spawn<AnalyticsManager>();
        // Asks the match on each call instead of copying the flag, so the answer follows the
        // match's current state.
        Analytics->IsSandbox = [this] { return M.MM->IsSandbox; };
        // Keeps just the five events these tests compare; others would upset the exact lists and
        // the checks on the last entry. The whole death event is kept as well, because its text
        // line leaves out the time alive and the gold.
        Analytics->Logged.Subscribe([this](const AnalyticsEvent& e) {
            if (e.Name == "deathMatch" || e.Name == "EarnGems" || e.Name == "GameOverMenu" ||
                e.Name == "RespawnMatch" || e.Name == "ExitMatch") {
                Events.push_back(Line(e));
                if (e.Name == "deathMatch") LastDeath = e;
            }
        });
        HouseAds::Settings ads;
        ads.FillRate = fillRate;
        // The half second of loading fits within the one second run at the end of the constructor,
        // so with a full fill rate the ads are ready when a test starts.
        ads.LoadSeconds = 0.5f;
        ads.RewardedSeconds = 4;
        ads.InterstitialCloseAfter = 1;
        Ads = &HouseAds::Install(*M.Ctx, ads);
        scene.Spawn<AdsMobile>();
        Screen = scene.Spawn<ResultScreen>();
        // Short times that the tests count on: at 2.5 s the offer still runs and "no thanks" is
        // already visible, and at 6.5 s the offer is over.
        Screen->TimeToRespawn = 6;
        Screen->ShowNoThanksDelay = 2;
        M.Step();
        M.Run(1, 0.05);  // the first ads load
    }
    // Backend is declared after M and so is destroyed before it. Unregistering here keeps the
    // context from holding a pointer to a dead object, and it needs its own scope because the
    // test's scope has already ended.
    ~Results() {
        ContextScope scope(*M.Ctx);
        M.Ctx->Unregister<BackEnd>(&Backend);
    }

    // Starts a life and ends it after `seconds` with the given figures.
    void Life(double seconds, int maxPop = 57, int lordsKilled = 3, bool respawn = false, bool offerRespawn = true) {
        // A lord already in play is kept, so a test can respawn first and then let this end that
        // life.
        if (!M.G->MyPlayer) respawn ? M.G->AddPlayer(true) : M.G->AddPlayer(false);
        M.Step();
        M.G->Stats.MaxPop = maxPop;
        M.G->Stats.LordsKilled = lordsKilled;
        M.G->Stats.UnitsKilled = 12;
        M.G->Stats.UnitsLost = 4;
        M.G->Stats.GoldSpent = 1234;
        // A whole clock reading, so that the float start time holds the life's length exactly.
        M.Clock->Set(std::ceil(Game::RealTime()) + 1);
        M.Ctx->Step();
        // Moves the start back instead of running the clock, so an hour-long life costs no
        // simulated time. The start may be negative, for example -3713 for 3723 seconds at a clock
        // reading of 10.
        M.G->Stats.StartTime = static_cast<float>(Game::RealTime() - seconds);
        Die(offerRespawn);
    }
    // Needs a living lord, since MyPlayer is dereferenced. The final step lets the screen react
    // before the test looks at it; the disconnection test makes the first two calls itself to stay
    // within one frame.
    void Die(bool offerRespawn = true) {
        M.G->MyPlayer->QuitGame();
        M.G->GameOver(offerRespawn, "killed");
        M.Step();
    }
    // Sets the copies, the profile's first two slots and the manager's equipped flags together,
    // because the card test checks that all three change when a card runs out.
    void Equip(const std::string& slot0, int copies0, const std::string& slot1, int copies1) {
        Profile->Cards[slot0] = copies0;
        Profile->Cards[slot1] = copies1;
        (*Profile->MyCookieData.Slots)[0] = slot0;
        (*Profile->MyCookieData.Slots)[1] = slot1;
        Cards->SetCardEquipped(slot0, true);
        Cards->SetCardEquipped(slot1, true);
    }

    // Declared first so that it is built before the other members and destroyed after them; the
    // constructor needs its context and scene for everything it spawns.
    MatchClient M;
    RecordingBackEnd Backend;
    AnalyticsManager* Analytics = nullptr;
    std::vector<std::string> Events;
    AnalyticsEvent LastDeath;
    CardsManager* Cards = nullptr;
    PlayerData* Profile = nullptr;
    HouseAds* Ads = nullptr;
    ResultScreen* Screen = nullptr;
};

// Fractions are cut off, not rounded: 59.9 gives 00:59 and 3599.5 stays at 59:59. Hours appear
// from 3600 seconds on and don't wrap into days, so 100 hours and a second is 100:00:01.
TEST(ResultScreen, TimeAliveIsMinutesAndSecondsOrHoursToo) {
    struct Case {
        double Seconds;
        const char* Shown;
    } cases[] = {{0, "00:00"}, {59.9, "00:59"}, {59 * 60 + 5, "59:05"}, {3599.5, "59:59"},
                 {3600, "01:00:00"}, {3600 + 2 * 60 + 3, "01:02:03"}, {100 * 3600 + 1, "100:00:01"}};
    for (auto& c : cases) EXPECT_EQ(ResultScreen::FormatTimeAlive(c.Seconds), c.Shown) << c.Seconds;

    Results r;
    ContextScope s(*r.M.Ctx);
    r.Life(3600 + 2 * 60 + 3);
    EXPECT_EQ(r.Screen->TimeAlive.Value, "01:02:03");
    EXPECT_EQ(r.Screen->GoldSpent.Value, "1234");
    EXPECT_EQ(r.Screen->UnitsKilled.Value, "12");
    EXPECT_EQ(r.Screen->UnitsLost.Value, "4");
    EXPECT_EQ(r.Screen->LordsKilled.Value, "3");
}

TEST(ResultScreen, ALifesGemsArePaidAndDoubledOnceByVideo) {
    Results r;
    ContextScope s(*r.M.Ctx);
    r.Life(120, 57, 3, false, /*offerRespawn=*/false);
    EXPECT_EQ(r.Screen->Gems.Value, "35");
    EXPECT_FALSE(r.Screen->GemsNote.Visible) << "a normal room pays: nothing to explain";
    EXPECT_EQ(r.Profile->Gems, 35);
    EXPECT_EQ(r.Backend.Gems, (std::vector<int>{35}));
    EXPECT_EQ(r.Profile->MyCookieData.LordsKilled, 3);
    EXPECT_EQ(r.Profile->MyCookieData.MaxArmySize, 57);
    ASSERT_TRUE(r.Screen->DoubleGemButton.Visible);
    EXPECT_FALSE(r.Screen->RespawnButton.Visible);

    ASSERT_TRUE(r.Screen->DoubleGemButton.Click());
    ASSERT_EQ(r.Ads->Showing(), HouseAds::Kind::Rewarded);
    // Runs 4.2 s against a 4 s video, so it has been watched to the end before it is closed.
    r.M.Run(r.Ads->Config.RewardedSeconds + 0.2, 0.05);
    r.Ads->Close();
    r.M.Step();
    EXPECT_EQ(r.Screen->Gems.Value, "70");
    EXPECT_EQ(r.Profile->Gems, 70);
    EXPECT_EQ(r.Backend.Gems, (std::vector<int>{35, 35}));
    EXPECT_FALSE(r.Screen->DoubleGemButton.Click()) << "the button hides after success";
    EXPECT_EQ(r.Profile->MyCookieData.RewardedAdsWatched, 1);
    // The match's gems are reported before the death, and the doubling adds a second EarnGems with
    // its own source but no second death.
    EXPECT_EQ(r.Events,
              (std::vector<std::string>{"EarnGems:MatchResult:35", "deathMatch:killed:35", "GameOverMenu:killed",
                                        "EarnGems:VideoDoubleGem:35"}));
    ASSERT_NE(r.LastDeath.Find("timeAlive"), nullptr);
    // The time alive is sent in minutes: the 120 second life gives 2.0.
    EXPECT_NEAR(std::get<float>(*r.LastDeath.Find("timeAlive")), 2.0f, 1e-3f);
    EXPECT_EQ(std::get<std::int64_t>(*r.LastDeath.Find("GoldSpent")), 1234);
}

TEST(ResultScreen, DoublingWithoutAVideoReadyIsGrantedAtOnceAndAClosedVideoGrantsNothing) {
    {
        Results r({false, false, false, true}, /*fillRate=*/0.0);
        ContextScope s(*r.M.Ctx);
        r.Life(60, 57, 3, false, false);
        ASSERT_TRUE(r.Screen->DoubleGemButton.Click());
        // Checked straight after the click, with no step between, so the grant has to happen
        // inside the click itself. No video was shown, so the watched count stays at 0.
        EXPECT_EQ(r.Screen->Gems.Value, "70");
        EXPECT_EQ(r.Profile->Gems, 70);
        EXPECT_EQ(r.Profile->MyCookieData.RewardedAdsWatched, 0);
    }
    Results r;
    ContextScope s(*r.M.Ctx);
    r.Life(60, 57, 3, false, false);
    ASSERT_TRUE(r.Screen->DoubleGemButton.Click());
    r.M.Run(1, 0.05);
    r.Ads->Close();  // before the end
    r.M.Step();
    EXPECT_EQ(r.Screen->Gems.Value, "35");
    EXPECT_EQ(r.Profile->Gems, 35);
    EXPECT_EQ(r.Profile->MyCookieData.RewardedAdsWatched, 0);
    EXPECT_TRUE(r.Screen->RecapCanvas.Shown);
    EXPECT_TRUE(r.Screen->DoubleGemButton.Visible) << "may be tried again";
}

TEST(ResultScreen, CardsAreUsedUpOnlyAfterALifeOfMoreThanThirtySeconds) {
    struct Case {
        double Seconds;
        // The first card starts with one copy and the second with three. At exactly 30 seconds
        // both are untouched; at 31 each loses one, leaving 0 and 2, and only the card at 0 is
        // unequipped.
        int LeftOfFirst, LeftOfSecond;
    } cases[] = {{30, 1, 3}, {31, 0, 2}};
    for (auto& c : cases) {
        Results r;
        ContextScope s(*r.M.Ctx);
        r.Equip("SoldierAtk1", 1, "Gold2", 3);
        r.Life(c.Seconds);
        EXPECT_EQ(r.Profile->Cards["SoldierAtk1"], c.LeftOfFirst) << c.Seconds;
        EXPECT_EQ(r.Profile->Cards["Gold2"], c.LeftOfSecond) << c.Seconds;
        auto& slots = *r.Profile->MyCookieData.Slots;
        if (c.LeftOfFirst == 0) {
            EXPECT_EQ(slots[0], std::string()) << "a card at 0 leaves its slot";
            EXPECT_FALSE(r.Cards->GetCard("SoldierAtk1")->Equipped);
            EXPECT_EQ(slots[1], std::string("Gold2"));
            EXPECT_EQ(r.Backend.Cards, (std::vector<std::pair<std::string, int>>{{"SoldierAtk1", -1}, {"Gold2", -1}}));
        } else {
            EXPECT_EQ(slots[0], std::string("SoldierAtk1"));
            EXPECT_TRUE(r.Backend.Cards.empty());
        }
    }
}

TEST(ResultScreen, SandboxAndOfflineMatchesPayNothingAndSendNoDeath) {
    for (MatchOptions o : {MatchOptions{false, true, false, true}, MatchOptions{true, false, false, true}}) {
        Results r(o);
        ContextScope s(*r.M.Ctx);
        r.Equip("SoldierAtk1", 1, "Gold2", 3);
        r.Life(120, 57, 3, false, false);
        EXPECT_EQ(r.Screen->Gems.Value, "0");
        EXPECT_TRUE(r.Screen->GemsNote.Visible) << "the recap says why";
        EXPECT_EQ(r.Screen->GemsNote.Value, o.Sandbox ? "Sandbox matches earn no gems." : "Offline matches earn no gems.");
        EXPECT_EQ(r.Profile->Gems, 0);
        EXPECT_FALSE(r.Screen->DoubleGemButton.Visible);
        // The life lasted 120 seconds, well over the 30 second limit, so it is the kind of match
        // that spares the card here.
        EXPECT_EQ(r.Profile->Cards["SoldierAtk1"], 1);
        EXPECT_TRUE(r.Backend.Gems.empty());
        // The filter also lets GameOverMenu and EarnGems through, so an empty list means that none
        // of the five recorded events was sent.
        EXPECT_TRUE(r.Events.empty());
        EXPECT_EQ(r.Profile->MyCookieData.MaxArmySize, 57) << "the profile's statistics still count";
    }
}

TEST(ResultScreen, TheOfferCountsDownShowsNoThanksLateAndEndsOnTheRecap) {
    Results r;
    ContextScope s(*r.M.Ctx);
    r.Life(40);
    ASSERT_TRUE(r.Screen->CountingDown());
    EXPECT_TRUE(r.Screen->RespawnCanvas.Shown);
    EXPECT_FALSE(r.Screen->RecapCanvas.Shown);
    EXPECT_FALSE(r.Screen->NoThanks.Visible);
    EXPECT_EQ(r.Screen->AlertToRespawn.Value, "6");
    r.M.Run(2.5, 0.05);
    EXPECT_TRUE(r.Screen->NoThanks.Visible);
    // After 2.5 of the 6 seconds, 3.5 are left and the text shows 4, while the bar shows the
    // unrounded share, about 0.58. The bar's tolerance of 0.02 allows for 0.12 s, a little over
    // two steps.
    EXPECT_EQ(r.Screen->AlertToRespawn.Value, "4");
    EXPECT_NEAR(r.Screen->FillToRespawn.Fill, 3.5f / 6, 0.02f);
    r.M.Run(4, 0.05);
    EXPECT_FALSE(r.Screen->CountingDown());
    EXPECT_TRUE(r.Screen->RecapCanvas.Shown);
    EXPECT_FALSE(r.Screen->RespawnCanvas.Shown);
    EXPECT_TRUE(r.Screen->RespawnButton.Visible);
}

TEST(ResultScreen, NoThanksGoesToTheRecapAndTakesTheBuildingsAway) {
    Results r;
    ContextScope s(*r.M.Ctx);
    r.M.G->AddPlayer(false);
    r.M.Step();
    Player* me = r.M.G->MyPlayer;
    Building::Create(r.M.G->BuildingsTemplates[ToInt(BuildingType::Village)], me->Position + Vec2{8, 0},
                     me->NetworkId(), me->Nickname, true);
    r.M.Step();
    r.Die();
    ASSERT_EQ(r.M.G->Buildings.size(), 1u) << "the offer keeps the buildings for a video respawn";
    r.M.Run(2.5, 0.05);
    ASSERT_TRUE(r.Screen->NoThanks.Click());
    // The buildings are checked after a few more steps instead of at once, so their removal has
    // time to take effect.
    r.M.Run(0.3, 0.05);
    EXPECT_TRUE(r.Screen->RecapCanvas.Shown);
    EXPECT_FALSE(r.Screen->RespawnCanvas.Shown);
    EXPECT_FALSE(r.Screen->CountingDown());
    EXPECT_TRUE(r.M.G->Buildings.empty());
}

TEST(ResultScreen, AVideoRespawnTakesBackTheBuildingsAndItsDeathOffersNoSecondVideo) {
    Results r;
    ContextScope s(*r.M.Ctx);
    r.M.G->AddPlayer(false);
    r.M.Step();
    Player* me = r.M.G->MyPlayer;
    // The pointer is used again after the respawn, which is valid only because the offer keeps
    // this building alive through the death.
    Building* village = Building::Create(r.M.G->BuildingsTemplates[ToInt(BuildingType::Village)],
                                         me->Position + Vec2{8, 0}, me->NetworkId(), me->Nickname, true);
    r.M.Step();
    r.M.G->Stats.LordsKilled = 2;
    r.Die();
    ASSERT_TRUE(r.Screen->CountingDown());

    r.Screen->OnClickRespawn();
    ASSERT_EQ(r.Ads->Showing(), HouseAds::Kind::Rewarded);
    r.M.Run(r.Ads->Config.RewardedSeconds + 0.2, 0.05);
    // Checked before the ad is closed: the respawn comes when the video completes, not when it is
    // dismissed.
    ASSERT_NE(r.M.G->MyPlayer, nullptr) << "the completed video respawns the lord";
    r.Ads->Close();
    r.M.Step();
    EXPECT_EQ(r.M.G->MyPlayer->BuildingCount, 1);
    EXPECT_EQ(village->Owner.Get(), r.M.G->MyPlayer);
    EXPECT_EQ(r.M.G->Stats.LordsKilled, 2) << "the statistics of the life go on";
    EXPECT_FALSE(r.Screen->RecapCanvas.Shown);
    EXPECT_TRUE(r.Screen->AlreadyRespawned());

    // This death does ask for an offer, as the default argument is true; it is the earlier video
    // respawn that holds the offer back.
    r.Die();
    EXPECT_FALSE(r.Screen->CountingDown()) << "one video respawn per chain of lives";
    EXPECT_TRUE(r.Screen->RecapCanvas.Shown);
    EXPECT_TRUE(r.Screen->RespawnButton.Visible);
    r.M.Run(0.3, 0.05);
    EXPECT_TRUE(r.M.G->Buildings.empty());
    EXPECT_EQ(r.Events.back(), "GameOverMenu:killed");

    // A plain respawn ends the chain: the next death offers the video again.
    ASSERT_TRUE(r.Screen->RespawnButton.Click());
    r.M.Step();
    ASSERT_NE(r.M.G->MyPlayer, nullptr);
    EXPECT_EQ(r.M.G->Stats.LordsKilled, 0) << "fresh statistics";
    r.Die();
    EXPECT_TRUE(r.Screen->CountingDown());
}

TEST(ResultScreen, ARespawnWithoutAVideoReadyIsGrantedAtOnceAndAClosedVideoEndsTheOffer) {
    {
        Results r({false, false, false, true}, 0.0);
        ContextScope s(*r.M.Ctx);
        r.Life(40);
        r.Screen->OnClickRespawn();
        r.M.Step();
        EXPECT_NE(r.M.G->MyPlayer, nullptr);
        EXPECT_EQ(r.Events.back(), "RespawnMatch:RespawnVideo");
    }
    Results r;
    ContextScope s(*r.M.Ctx);
    r.Life(40);
    r.Screen->OnClickRespawn();
    r.M.Run(1, 0.05);
    r.Ads->Close();
    // Runs on past the moment the closed video would have finished, so a reward granted late would
    // be caught.
    r.M.Run(r.Ads->Config.RewardedSeconds, 0.05);
    EXPECT_EQ(r.M.G->MyPlayer, nullptr) << "nothing granted";
    EXPECT_TRUE(r.Screen->RecapCanvas.Shown);
    EXPECT_FALSE(r.Screen->CountingDown());
}

// The buildings of a life wait for a video respawn only: however the offer ends without one, the
// next life starts without them.
TEST(ResultScreen, AnOfferEndedWithoutAVideoRespawnTakesTheBuildingsAway) {
    enum class End { TimedOut, VideoClosedEarly };
    for (End end : {End::TimedOut, End::VideoClosedEarly}) {
        SCOPED_TRACE(static_cast<int>(end));
        Results r;
        ContextScope s(*r.M.Ctx);
        r.M.G->AddPlayer(false);
        r.M.Step();
        Player* me = r.M.G->MyPlayer;
        Building::Create(r.M.G->BuildingsTemplates[ToInt(BuildingType::Village)], me->Position + Vec2{8, 0},
                         me->NetworkId(), me->Nickname, true);
        r.M.Step();
        r.Die();
        ASSERT_TRUE(r.Screen->CountingDown());
        if (end == End::TimedOut) {
            r.M.Run(r.Screen->TimeToRespawn + 0.5, 0.05);
        } else {
            r.Screen->OnClickRespawn();
            r.M.Run(1, 0.05);
            r.Ads->Close();
            r.M.Step();
            EXPECT_FALSE(r.Screen->AlreadyRespawned()) << "no respawn came of it";
        }
        ASSERT_TRUE(r.Screen->RecapCanvas.Shown);
        r.M.Run(0.3, 0.05);
        EXPECT_TRUE(r.M.G->Buildings.empty());
        ASSERT_TRUE(r.Screen->RespawnButton.Click());
        r.M.Run(0.3, 0.05);
        ASSERT_NE(r.M.G->MyPlayer, nullptr);
        // Checks the new lord as well as the empty list, so that no building is carried over to
        // the next life.
        EXPECT_EQ(r.M.G->MyPlayer->BuildingCount, 0);
    }
}

TEST(ResultScreen, ADisconnectionInTheFrameOfTheDeathPaysTheLifeOnce) {
    Results r;
    ContextScope s(*r.M.Ctx);
    r.M.G->AddPlayer(false);
    r.M.Step();
    r.M.G->Stats.MaxPop = 57;
    r.M.G->Stats.LordsKilled = 3;
    // The death, then the lost connection's panel answered before any new life.
    r.M.G->MyPlayer->QuitGame();
    r.M.G->GameOver(true, "killed");
    // Follows the game over with no step between, so both ends reach the screen in the same frame.
    // The gems and the death event must come once, still under "killed", while the screen's own
    // source changes to "disconnected".
    r.M.G->HandleDisconnection();
    r.M.Step();
    EXPECT_EQ(r.Profile->Gems, 35);
    EXPECT_EQ(r.Backend.Gems, std::vector<int>{35});
    EXPECT_EQ(r.Screen->DeathCount(), 1);
    EXPECT_EQ(std::count(r.Events.begin(), r.Events.end(), "deathMatch:killed:35"), 1);
    // Disconnected, the offer is gone: the recap with the gems to double, no respawn.
    EXPECT_FALSE(r.Screen->CountingDown());
    EXPECT_TRUE(r.Screen->RecapCanvas.Shown);
    EXPECT_FALSE(r.Screen->RespawnButton.Visible);
    EXPECT_TRUE(r.Screen->DoubleGemButton.Visible);
    EXPECT_EQ(r.Screen->DeathSource(), "disconnected");
    // The next life's end is paid again.
    r.Life(60, 20, 0, false, false);
    // The second life, with an army of 20 and no lords killed, adds 2 gems to the 35.
    EXPECT_EQ(r.Profile->Gems, 37);
    EXPECT_EQ(r.Screen->DeathCount(), 2);
}

// The interstitial needs an odd death count and undoubled gems: the first and third results show
// it, the second doesn't, and a doubled first doesn't either.
TEST(ResultScreen, TheMainMenuShowsTheInterstitialAfterOddResultsUnlessGemsWereDoubled) {
    struct Case {
        int Deaths;
        bool Doubled;
        int Interstitials;
    } cases[] = {{1, false, 1}, {2, false, 0}, {1, true, 0}, {3, false, 1}};
    for (auto& c : cases) {
        Results r;
        ContextScope s(*r.M.Ctx);
        // Plays all lives but the last, each followed by a plain respawn; with one death the loop
        // doesn't run. The last life makes no offer, so the recap with its exit button comes up
        // directly.
        for (int i = 1; i < c.Deaths; ++i) {
            r.Life(40);
            r.Screen->OnClickRespawnWithoutBuilding();
        }
        r.Life(40, 57, 3, false, false);
        ASSERT_EQ(r.Screen->DeathCount(), c.Deaths);
        if (c.Doubled) {
            r.Screen->DoubleGemButton.Click();
            r.M.Run(r.Ads->Config.RewardedSeconds + 0.2, 0.05);
            r.Ads->Close();
            r.M.Run(r.Ads->Config.LoadSeconds + 0.2, 0.05);  // the next ads load
        }
        // Makes sure an ad is ready in each case, so that a missing interstitial is down to the
        // rule and not to an empty ad slot.
        ASSERT_TRUE(r.Ads->IsInterstitialReady());
        ASSERT_TRUE(r.Screen->ExitButton.Click());
        EXPECT_EQ(r.Profile->MyCookieData.InterstitialAdsWatched, c.Interstitials) << c.Deaths << c.Doubled;
        EXPECT_EQ(r.Ads->Showing() == HouseAds::Kind::Interstitial, c.Interstitials == 1);
        EXPECT_EQ(r.Events.back(), "ExitMatch");
        EXPECT_FALSE(r.Screen->RecapCanvas.Shown);
    }
}

}  // namespace
}  // namespace kravo::testing
