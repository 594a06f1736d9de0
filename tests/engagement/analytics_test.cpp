/*
 * Checks which events AnalyticsManager raises for matches, purchases and menus, down to key order
 * and the value to sum. The fixture builds items, cards and the profile before the manager, then
 * subscribes to Logged so that raised events are copied into Events. Tests call logging operations
 * and read Events back through Named, MoneyLines, Keys and Text. Purchases first collect in the
 * manager's counters and become events when LogMoneySpent or LogDeath runs, so those tests must
 * buy before they report. The two social tests read the outlet's log file instead.
 */
#include "engagement/analytics_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engagement/analytics_uplink.h"
#include "engagement/social_outlet.h"
#include "profile/player_data.h"
#include "profile/profile_fixture.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo {
namespace {

using nlohmann::json;

// Flattens the variant to text so that tests can compare without knowing the stored type. Floats
// go through std::to_string and get six decimals (1.5 becomes "1.500000"), so a test that cares
// about the type or exact value uses std::get instead.
std::string Text(const AnalyticsValue& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // The branch must be chosen at compile time because std::to_string has no overload for
            // a string. The bool case has to come before the last branch, which would turn true
            // into "1".
            if constexpr (std::is_same_v<T, std::string>)
                return x;
            else if constexpr (std::is_same_v<T, bool>)
                return x ? "true" : "false";
            else
                return std::to_string(x);
        },
        v);
}

// Keeps the order of Params, so comparing the result with a vector checks the order of the keys as
// well as their presence.
std::vector<std::string> Keys(const AnalyticsEvent& e) {
    std::vector<std::string> out;
    for (auto& [k, v] : e.Params) out.push_back(k);
    return out;
}

class AnalyticsTest : public testing::ProfileTest {
protected:
    // The profile objects exist before the manager is built. Subscribing comes last, so Events
    // holds what is logged after construction and nothing raised during it.
    void SetUp() override {
        ProfileTest::SetUp();
        Items = std::make_unique<ItemsManager>();
        Cards = std::make_unique<CardsManager>();
        Profile = std::make_unique<PlayerData>("", "Ann\n");
        Manager = std::make_unique<AnalyticsManager>();
        // Stores a copy, which lets tests inspect the event long after the logging call has
        // returned. The lambda holds the fixture's address, and TearDown destroys the manager
        // while the fixture is still alive.
        Manager->Logged.Subscribe([this](const AnalyticsEvent& e) { Events.push_back(e); });
    }
    void TearDown() override {
        // Reverse order of SetUp: the manager goes before the profile, cards and items it was
        // built on, and the base fixture is taken down last.
        Manager.reset();
        Profile.reset();
        Cards.reset();
        Items.reset();
        ProfileTest::TearDown();
    }
    // Returns copies in sending order, or an empty vector if no event has that name. The result
    // stays valid when a test clears Events.
    std::vector<AnalyticsEvent> Named(const std::string& name) const {
        std::vector<AnalyticsEvent> out;
        for (auto& e : Events)
            if (e.Name == name) out.push_back(e);
        return out;
    }
    // "MoneySpent" label -> amount, in the order sent.
    std::vector<std::pair<std::string, float>> MoneyLines() const {
        std::vector<std::pair<std::string, float>> out;
        // A missing value becomes -1, so it can't be mistaken for a real amount of 0. Find is
        // dereferenced unchecked, which makes "Type" a required key of each "MoneySpent" event.
        for (auto& e : Named("MoneySpent")) out.emplace_back(Text(*e.Find("Type")), e.ValueToSum.value_or(-1));
        return out;
    }

    std::unique_ptr<ItemsManager> Items;
    std::unique_ptr<CardsManager> Cards;
    std::unique_ptr<PlayerData> Profile;
    std::unique_ptr<AnalyticsManager> Manager;
    std::vector<AnalyticsEvent> Events;
};

// Counts turn into money at report time: three soldiers at 30 each give 90 and one Knight gives
// 75. The other 22 labels are still sent, with 0.
TEST_F(AnalyticsTest, ReportSendsAllTwentyFourMoneyLinesInOrderAndZeroesTheCounters) {
    for (int i = 0; i < 3; ++i) Manager->SoldierBought(ToInt(SoldierType::Soldier));
    Manager->SoldierBought(ToInt(SoldierType::Knight));
    Manager->LogMoneySpent();

    auto lines = MoneyLines();
    ASSERT_EQ(lines.size(), 24u);
    // The loop ties the order to the manager's own label table, while the two checks below spell
    // out the first labels and so would notice a renamed entry.
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(lines[i].first, AnalyticsManager::MONEY_SPENT_LABELS[i]);
    EXPECT_EQ(lines[0], (std::pair<std::string, float>{"Soldier", 90}));
    EXPECT_EQ(lines[1], (std::pair<std::string, float>{"Knight", 75}));
    for (std::size_t i = 2; i < 24; ++i) EXPECT_EQ(lines[i].second, 0) << lines[i].first;

    auto bought = Named("SoldiersBought");
    ASSERT_EQ(bought.size(), 1u);
    // Case matters here: the key is "soldier", although the money line for the same unit is
    // labelled "Soldier".
    EXPECT_EQ(Keys(bought[0]), (std::vector<std::string>{"soldier", "Knight", "Barbarian", "Mage", "Archer", "Dragon",
                                                          "Giant", "Ballista"}));
    EXPECT_EQ(Text(*bought[0].Find("soldier")), "3");
    EXPECT_EQ(Text(*bought[0].Find("Knight")), "1");

    for (int c : Manager->SoldiersBoughtCounts()) EXPECT_EQ(c, 0);
    // Drops the recorded events but leaves the manager alone, so the second report shows what its
    // counters really hold.
    Events.clear();
    Manager->LogMoneySpent();
    for (auto& [label, amount] : MoneyLines()) EXPECT_EQ(amount, 0) << label << " after a report";
}

// The index carries both the action and the type: the plain type means bought, type + 4 upgraded
// and type + 8 repaired. Sales go through their own call with the plain type.
TEST_F(AnalyticsTest, VillageBoughtUpgradedAndSoldNetsOneHundredFifty) {
    const int village = ToInt(BuildingType::Village);
    Manager->BuildingBoughtOrUpgrade(village, 100);
    Manager->BuildingBoughtOrUpgrade(4 + village, 200);
    Manager->BuildingSell(village, 150);
    Manager->BuildingBoughtOrUpgrade(8 + ToInt(BuildingType::GoldMine), 40);  // a repair at the last level
    Manager->LogMoneySpent();

    std::map<std::string, float> amount;
    // Going through a map makes the checks independent of position. A label that was never sent
    // would read as 0 and fail, since the amounts looked up are all nonzero.
    for (auto& [label, v] : MoneyLines()) amount[label] = v;
    EXPECT_EQ(amount["Village"], 100);
    EXPECT_EQ(amount["UpgradeVillage"], 200);
    EXPECT_EQ(amount["SellVillage"], 150);
    EXPECT_EQ(amount["RepairGoldMine"], 40);

    auto totals = Named("TotalMoneySpentinBuildings");
    ASSERT_EQ(totals.size(), 4u);
    std::vector<std::pair<std::string, float>> got;
    for (auto& e : totals) got.emplace_back(Text(*e.Find("TotalByType")), *e.ValueToSum);
    // Each total is bought plus upgraded plus repaired minus sold. Village gives 100 + 200 - 150 =
    // 150 and GoldMine gives 40 from its repair alone. Types without any spending still send a 0
    // line.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, float>>{
                       {"Village", 150}, {"Castle", 0}, {"MageTower", 0}, {"GoldMine", 40}}));
}

TEST_F(AnalyticsTest, SandboxReportSendsNothingButStillResetsAndTheNextLifeCountsAfresh) {
    bool sandbox = true;
    // The manager asks through this callback, which reads the local by reference, so changing the
    // variable later switches the mode without touching the manager.
    Manager->IsSandbox = [&] { return sandbox; };
    Manager->SoldierBought(ToInt(SoldierType::Archer));
    Manager->BuildingBoughtOrUpgrade(ToInt(BuildingType::Castle), 300);
    Manager->LogMoneySpent();
    EXPECT_TRUE(Events.empty());
    // Suppressing the events must not skip the reset, or sandbox spending would leak into the next
    // real report.
    for (int c : Manager->SoldiersBoughtCounts()) EXPECT_EQ(c, 0);
    for (int c : Manager->MoneySpentInBuildings()) EXPECT_EQ(c, 0);

    sandbox = false;
    Manager->SoldierBought(ToInt(SoldierType::Archer));
    Manager->LogMoneySpent();
    auto lines = MoneyLines();
    ASSERT_EQ(lines.size(), 24u);
    // 125 is the price of a single Archer. Had the sandbox purchase survived, the line would count
    // two and show 250.
    EXPECT_EQ(lines[3], (std::pair<std::string, float>{"Archer", 125}));
    EXPECT_EQ(lines[12].second, 0) << "the sandbox castle was left behind with its life";
}

// LogDeath sends the spending report itself before its own event, so "SoldiersBought" comes first
// and "deathMatch" last. A caller has no need to call LogMoneySpent beforehand.
TEST_F(AnalyticsTest, DeathRunsTheReportFirstAndCarriesTheLifeRecord) {
    Profile->MyCookieData.Region = "us";
    Profile->MyCookieData.PreviousMatches = 4;
    Manager->SoldierBought(ToInt(SoldierType::Mage));
    // The gold figure is far above 2147483647, the largest 32-bit int, so it would arrive changed
    // if any step on the way narrowed it.
    Manager->LogDeath({1.5f, true, 1234567890123LL, 7, 3, 1, 12}, "Killed", 12);

    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.front().Name, "SoldiersBought");
    // Refers to an element of Events, so nothing may be logged while it is in use: another
    // push_back could move the vector's storage.
    const AnalyticsEvent& death = Events.back();
    EXPECT_EQ(death.Name, "deathMatch");
    EXPECT_EQ(death.ValueToSum, 12.0f);
    EXPECT_EQ(Keys(death), (std::vector<std::string>{"gameMode", "previousMatches", "timeAlive", "hasRespawn",
                                                      "geoServer", "rewardGems", "deathSource", "GoldSpent",
                                                      "UnitsKilled", "UnitsLost", "LordsKilled"}));
    // std::get throws if the variant holds another type, so these lines pin the stored type along
    // with the value. An int sent as a float would fail here.
    EXPECT_EQ(std::get<std::string>(*death.Find("gameMode")), "normal");
    EXPECT_EQ(std::get<int>(*death.Find("previousMatches")), 4);
    EXPECT_EQ(std::get<float>(*death.Find("timeAlive")), 1.5f);
    EXPECT_EQ(std::get<bool>(*death.Find("hasRespawn")), true);
    EXPECT_EQ(std::get<std::string>(*death.Find("geoServer")), "us");
    EXPECT_EQ(std::get<std::int64_t>(*death.Find("GoldSpent")), 1234567890123LL);
    EXPECT_EQ(std::get<int>(*death.Find("UnitsKilled")), 7);
    EXPECT_EQ(std::get<int>(*death.Find("LordsKilled")), 1);
}

// Every logging operation: its event name, its keys in order and its value to sum.
TEST_F(AnalyticsTest, VocabularyNamesKeysAndValues) {
    struct Case {
        std::function<void(AnalyticsManager&)> Call;
        std::string Name;
        std::vector<std::string> Keys;
        // Empty means that the event carries no value to sum, which is different from 0:
        // "BuyCardOrChest" with 0 gems must still send 0.
        std::optional<float> Value;
    };
    const std::vector<Case> cases = {
        {[](auto& m) { m.LogStartMatch("Offline"); }, "StartMatch", {"gameMode", "previousMatches", "geoServer"}, {}},
        {[](auto& m) { m.LogRespawnMatch("RespawnVideo"); }, "RespawnMatch",
         {"gameMode", "previousMatches", "respawnSource"}, {}},
        {[](auto& m) { m.LogExitMatch(); }, "ExitMatch", {"gameMode", "previousMatches"}, {}},
        {[](auto& m) { m.LogShowGameOverMenu("Killed"); }, "GameOverMenu", {"fromWhere"}, {}},
        {[](auto& m) { m.LogShowPauseMenu(); }, "PauseMenu", {"fromWhere"}, {}},
        {[](auto& m) { m.LogShowMainMenu("resultScreen"); }, "ShowMainMenu", {"fromWhere"}, {}},
        {[](auto& m) { m.LogOpenShop("MainMenu"); }, "OpenShop", {"fromWhere"}, {}},
        {[](auto& m) { m.LogSessionStart(); }, "SessionStart", {"previousMatches", "gemsAmount", "skinsPurchased"}, {}},
        {[](auto& m) { m.LogTutorialStep(3); }, "tutorialStep", {"step", "geoServer"}, {}},
        {[](auto& m) { m.LogDisconnect("Timeout"); }, "Disconnection", {"cause"}, {}},
        {[](auto& m) { m.LogInvite("Invite"); }, "Invite", {"inviteOrReceive"}, {}},
        {[](auto& m) { m.LogEarnGems(20, "MatchResult"); }, "EarnGems", {"amount", "source"}, 20.0f},
        {[](auto& m) { m.LogSpendGems(300, "buySkin"); }, "SpendGems", {"amount", "source"}, 300.0f},
        {[](auto& m) { m.LogPurchaseSkin("Knight_Gold", 300, "Buy"); }, "PurchaseSkin",
         {"skinName", "skinCost", "skinAction"}, 300.0f},
        {[](auto& m) { m.LogBuyCardOrChest("Chest_Rare", 0); }, "BuyCardOrChest", {"id", "gems"}, 0.0f},
        {[](auto& m) { m.LogEquipCard("GoldBoost1"); }, "EquipCard", {"id"}, {}},
        {[](auto& m) { m.LogWatchVideo("Respawn", "RewardedVideo"); }, "WatchVideo", {"watchSource", "WatchType"}, {}},
        {[](auto& m) { m.LogApplicationQuit(12.5f); }, "ApplicationQuit", {"TimeSpent"}, {}},
    };
    // One manager serves the whole table, so Events is emptied before each call. The size is
    // asserted before Events[0] is read, and a wrong count ends the test with the remaining cases
    // not run.
    for (auto& c : cases) {
        Events.clear();
        c.Call(*Manager);
        ASSERT_EQ(Events.size(), 1u) << c.Name;
        EXPECT_EQ(Events[0].Name, c.Name);
        EXPECT_EQ(Keys(Events[0]), c.Keys) << c.Name;
        EXPECT_EQ(Events[0].ValueToSum, c.Value) << c.Name;
    }
}

TEST_F(AnalyticsTest, TutorialStepCarriesAnEmptyGeoServerUntilARegionIsKnown) {
    // Region is optional. Without one the key is still sent, with empty text, so the event has the
    // same keys either way.
    Profile->MyCookieData.Region.reset();
    Manager->LogTutorialStep(0);
    Profile->MyCookieData.Region = "eu";
    Manager->LogTutorialStep(1);
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_EQ(std::get<std::string>(*Events[0].Find("geoServer")), "");
    EXPECT_EQ(std::get<int>(*Events[0].Find("step")), 0);
    EXPECT_EQ(std::get<std::string>(*Events[1].Find("geoServer")), "eu");
}

TEST_F(AnalyticsTest, UserPropertiesTextAndGraphRequest) {
    auto& c = Profile->MyCookieData;
    c.SkinsPurchased = 2;
    c.PreviousMatches = 5;
    // Exactly three days of ticks before the start of today, which the text below reports as
    // previousDays '3'.
    c.PreviousDay = DateTime{DateTime::Today().Ticks - 3 * DateTime::TICKS_PER_DAY, DateTime::Kind::Local};
    c.RewardedAdsWatched = 4;
    c.InterstitialAdsWatched = 1;
    c.LordsKilled = 9;
    c.MaxArmySize = 40;
    Profile->Gems = 77;
    // Compared as plain text because it isn't strict JSON: the keys are unquoted and the values,
    // numbers included, stand in single quotes.
    EXPECT_EQ(Manager->UserPropertiesText(),
              "[{user_unique_id: '', custom_data : {skinsPurchased: '2', previousMatches: '5', previousDays: '3', "
              "rewardedAdsWatched: '4', interstitialAdsWatched: '1', lordsKilled: '9', gemsAmount: '77', "
              "maxArmySize: '40'}}]");

    // Through the social outlet the request is one line of its log.
    SocialOutlet social(Folder / SocialOutlet::LOG_FILE);
    auto path = std::string("/") + AnalyticsManager::SOCIAL_APP_ID + "/user_properties";
    // Starts with a value that differs from success, so the empty string checked afterwards proves
    // that the callback ran before GraphRequest returned.
    std::string error = "unset";
    social.GraphRequest("POST", path, "data", Manager->UserPropertiesText(),
                        [&](const std::string& e, const std::string&) { error = e; });
    EXPECT_EQ(error, "");
    // Parsing the whole file as one JSON value also shows that a single line was written, since a
    // second one would make the parse throw.
    json line = json::parse(testing::ReadFile(Folder / SocialOutlet::LOG_FILE));
    EXPECT_EQ(line["graph"]["path"], path);
    EXPECT_EQ(line["graph"]["query"]["data"], Manager->UserPropertiesText());
}

TEST_F(AnalyticsTest, AppEventsGoToTheSocialLogWithTheirValue) {
    // Destroys the fixture's manager before its replacement is built, so two are never alive
    // together. The new one has no subscription to Events, and the test relies on the log file
    // alone.
    Manager.reset();
    auto path = Folder / SocialOutlet::LOG_FILE;
    Manager = std::make_unique<AnalyticsManager>(nullptr, std::make_unique<SocialOutlet>(path));
    Manager->LogEarnGems(15, "MatchResult");
    std::vector<json> lines;
    // The manager and its outlet are still alive at this point, so each line must have reached the
    // file by the time the logging call returns.
    std::istringstream in(testing::ReadFile(path));
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    ASSERT_EQ(lines.size(), 2u);  // the activation, then the event
    EXPECT_EQ(lines[0]["activate"], true);
    EXPECT_EQ(lines[1]["event"], "EarnGems");
    EXPECT_EQ(lines[1]["valueToSum"], 15.0);
    EXPECT_EQ(lines[1]["params"].dump(), R"({"amount":15,"source":"MatchResult"})");
}

}  // namespace
}  // namespace kravo
