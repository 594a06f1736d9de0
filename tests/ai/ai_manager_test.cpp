/*
 * Checks how AI personality records are parsed, chosen and shared. Most cases build a JSON
 * document in memory from one valid record, pass it through ParseConfigs and hand the result to a
 * manager, so they don't depend on the shipped data. The first case loads the shipped records
 * instead, and the last one points the data root at a broken file to see what Install leaves
 * behind.
 */
#include "ai/ai_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/context.h"
#include "platform/data.h"

using namespace kravo;

namespace {

// The bad-data cases each spoil one field of this record, so it must stay valid itself or they
// would report the wrong error.
nlohmann::json OneRecord() {
    return nlohmann::json::parse(R"({
      "Name": "x", "BehaviourDescription": "x", "Aggressiveness": 0.5, "FoodAvailableMin": 5, "RadiusToBuild": 8,
      "GoldSpentInArmyPercent": 50, "RatioCastleMageTower": 50, "DefenseBuildingByBase": 2,
      "WeightMinToAttack": 5, "WeightMinToAttackBase": 10, "WeightToFlee": 2, "RepairFirstPercent": 50,
      "AttaquePlayerBeforeIAPercent": 50, "RatioUpgradeBuildPercent": 50})");
}

// The records are equal in content, so tests built on them tell one from another by address only.
nlohmann::json Doc(int records) {
    nlohmann::json doc;
    doc["Configs"] = nlohmann::json::array();
    for (int i = 0; i < records; ++i) doc["Configs"].push_back(OneRecord());
    return doc;
}

// Returns an empty string when parsing succeeds. Searching that for an expected message finds
// nothing, so bad data that slips through fails the test. Exceptions other than DataError pass
// through.
std::string ParseError(const nlohmann::json& doc) {
    try {
        AIManager::ParseConfigs(doc, "ai/configs.json");
    } catch (const data::DataError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(AIManager, ShippedPersonalitiesLoadAndReallyDiffer) {
    auto configs = AIManager::LoadConfigs();
    // Stops the test here on a short list, because the checks below index up to configs[3].
    ASSERT_GE(configs.size(), 4u);
    // Sets drop duplicates, so their sizes count distinct values across the records.
    std::set<float> armyShares, aggressiveness;
    for (const auto& c : configs) {
        EXPECT_FALSE(c.BehaviourDescription.empty());
        armyShares.insert(c.GoldSpentInArmyPercent);
        aggressiveness.insert(c.Aggressiveness);
    }
    EXPECT_GE(armyShares.size(), 4u);
    EXPECT_GE(aggressiveness.size(), 3u);
    // Records 1 to 3 are the rusher, the turtle and the economist: the number rule gives each to an AI.
    EXPECT_GT(configs[1].GoldSpentInArmyPercent, configs[2].GoldSpentInArmyPercent);
    EXPECT_GT(configs[2].DefenseBuildingByBase, configs[3].DefenseBuildingByBase);
    EXPECT_LT(configs[1].WeightMinToAttack, configs[2].WeightMinToAttack);
}

// Numbers 2 to 7 map to number minus 2, capped at index 3, so 4 gives 2 and 7 gives 3. Numbers 8
// and 9 take indices 4 and 5 if those records exist, otherwise 0. With five records, 8 gives 4 but
// 9 gives 0. The other numbers listed give 0.
TEST(AIManager, RecordChoiceByNumber) {
    struct Case {
        int Number, Records, Index;
    } cases[] = {{2, 4, 0}, {3, 4, 1}, {4, 4, 2}, {5, 4, 3}, {6, 4, 3}, {7, 4, 3}, {8, 4, 0}, {10, 4, 0},
                 {1, 4, 0},  {0, 4, 0},  {8, 5, 4},  {9, 5, 0},  {10, 5, 0}, {8, 6, 4}, {9, 6, 5}, {10, 6, 0},
                 {4, 6, 2}};
    for (auto c : cases)
        EXPECT_EQ(AIManager::ConfigIndexForNumber(c.Number, c.Records), c.Index) << c.Number << " of " << c.Records;

    AIManager m(AIManager::ParseConfigs(Doc(4), "t"));
    EXPECT_EQ(m.ConfigForNumber(5), m.GetConfig(3));
    EXPECT_EQ(m.ConfigForNumber(9), m.GetConfig(0));
}

TEST(AIManager, GetConfigOutsideTheArrayIsNone) {
    AIManager m(AIManager::ParseConfigs(Doc(4), "t"));
    EXPECT_NE(m.GetConfig(3), nullptr);
    EXPECT_EQ(m.GetConfig(4), nullptr);
    EXPECT_EQ(m.GetConfig(-1), nullptr);
}

TEST(AIManager, RandomConfigDrawsEveryRecord) {
    AIManager m(AIManager::ParseConfigs(Doc(5), "t"));
    // A fixed seed keeps the draws the same from run to run.
    m.SeedRandom(7);
    std::set<AIConfig*> seen;
    for (int i = 0; i < 200; ++i) {
        AIConfig* c = m.GetRandomConfig();
        ASSERT_NE(c, nullptr);
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 5u);
}

TEST(AIManager, RecordsAreSharedObjects) {
    AIManager m(AIManager::ParseConfigs(Doc(4), "t"));
    // With four records, numbers 8 and 2 both resolve to index 0. The change made through one
    // pointer must show through the other: 2 + 2 = 4.
    AIConfig* a = m.ConfigForNumber(8);
    m.ConfigForNumber(2)->DefenseBuildingByBase += 2;
    EXPECT_EQ(a->DefenseBuildingByBase, 4);
}

TEST(AIManager, BadDataNamesFileAndField) {
    auto missing = Doc(4);
    missing["Configs"][2].erase("WeightToFlee");
    auto wrongType = Doc(4);
    wrongType["Configs"][0]["RepairFirstPercent"] = "often";
    auto outOfRange = Doc(4);
    outOfRange["Configs"][1]["Aggressiveness"] = 3;
    auto fractional = Doc(4);
    fractional["Configs"][3]["RatioCastleMageTower"] = 40.5;
    auto giantWeight = Doc(4);
    // Knight is an accepted type, so the error must name Giant alone.
    giantWeight["Configs"][0]["SoldierTypeWeights"] = {{"Knight", 2}, {"Giant", 1}};
    auto unknownWeight = Doc(4);
    unknownWeight["Configs"][1]["SoldierTypeWeights"] = {{"Wizard", 1}};
    auto negativeWeight = Doc(4);
    negativeWeight["Configs"][2]["SoldierTypeWeights"] = {{"Archer", -1}};
    auto negativeLookout = Doc(4);
    negativeLookout["Configs"][3]["LookoutDistance"] = -5;
    auto wallInNumber = Doc(4);
    wallInNumber["Configs"][2]["WallInLostMine"] = 1;
    struct Case {
        nlohmann::json Doc;
        const char* Expected;
    } cases[] = {
        {missing, "ai/configs.json: field 'Configs[2].WeightToFlee': missing field"},
        {wrongType, "Configs[0].RepairFirstPercent': expected a number"},
        {outOfRange, "Configs[1].Aggressiveness': must lie between"},
        {fractional, "Configs[3].RatioCastleMageTower': expected a whole number"},
        {giantWeight, "Configs[0].SoldierTypeWeights.Giant': is not a soldier type an AI lord buys"},
        {unknownWeight, "Configs[1].SoldierTypeWeights.Wizard': is not a soldier type an AI lord buys"},
        {negativeWeight, "Configs[2].SoldierTypeWeights.Archer': must lie between"},
        {negativeLookout, "Configs[3].LookoutDistance': must lie between"},
        {wallInNumber, "Configs[2].WallInLostMine': expected true or false"},
        {Doc(3), "needs at least 4 records, has 3"},
        {nlohmann::json::object(), "field 'Configs': missing field"},
    };
    // Expected holds only part of the message, hence a substring search.
    for (const auto& c : cases) EXPECT_NE(ParseError(c.Doc).find(c.Expected), std::string::npos) << ParseError(c.Doc);
}

TEST(AIManager, BrokenDataFileNeverStopsTheMatch) {
    // Kept so that later tests in this process get the original data root back.
    auto root = data::Root();
    auto dir = std::filesystem::temp_directory_path() / ("kravo-ai-manager-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "ai");
    {
        // The temporary stream closes at the end of this statement, so the truncated JSON is on
        // disk before Install reads it.
        std::ofstream(dir / "ai" / "configs.json") << "{ \"Configs\": [ ";
    }
    data::SetRoot(dir);
    auto clock = std::make_shared<ManualClock>();
    {
        ClientContext ctx{clock, dir / "device"};
        ContextScope scope(ctx);
        // Install reports the bad file by throwing, yet a usable manager must already be in place
        // for Require below.
        EXPECT_THROW(AIManager::Install(ctx), data::DataError);
        AIManager& m = AIManager::Require();
        EXPECT_EQ(&m, AIManager::Get());
        EXPECT_EQ(m.ConfigCount(), AIManager::MIN_CONFIGS);
        // Number 5 needs index 3, the last of four records.
        EXPECT_NE(m.ConfigForNumber(5), nullptr);
    }
    data::SetRoot(root);
    std::filesystem::remove_all(dir);
}
