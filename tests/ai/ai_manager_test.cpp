/*
 * Checks how AI personalities and difficulty levels are parsed, chosen and replaced when their
 * data is broken. Small builders make valid JSON documents in memory; the error tests spoil one
 * detail of such a document and compare the message of the thrown DataError. Selection tests build
 * an AIManager straight from parsed records, without a context, and compare record addresses,
 * because the built records have equal contents. The tests that need the installed manager or
 * stored settings open a ClientContext and a ContextScope over a temporary folder, and close both
 * before that folder is deleted.
 */
#include "ai/ai_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/context.h"
#include "platform/data.h"
#include "platform/device.h"

using namespace kravo;

namespace {

// A record that parses without error, so a test that changes one field knows which field caused
// the failure. The optional SoldierTypeWeights, LookoutDistance and WallInLostMine are left out.
nlohmann::json OneRecord() {
    return nlohmann::json::parse(R"({
      "Name": "x", "BehaviourDescription": "x", "Aggressiveness": 0.5, "FoodAvailableMin": 5, "RadiusToBuild": 8,
      "GoldSpentInArmyPercent": 50, "RatioCastleMageTower": 50, "DefenseBuildingByBase": 2,
      "WeightMinToAttack": 5, "WeightMinToAttackBase": 10, "WeightToFlee": 2, "RepairFirstPercent": 50,
      "AttaquePlayerBeforeIAPercent": 50, "RatioUpgradeBuildPercent": 50})");
}

// Repeats the same record, so records can be told apart only by index or address. Parsing needs at
// least 4 of them; Doc(3) is used below to provoke that error.
nlohmann::json Doc(int records) {
    nlohmann::json doc;
    doc["Configs"] = nlohmann::json::array();
    for (int i = 0; i < records; ++i) doc["Configs"].push_back(OneRecord());
    return doc;
}

// An empty result means the document was accepted. Searching it for an expected text then finds
// nothing, so a missing error fails the test too. Exceptions of other types pass through and fail
// the test by themselves.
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
    // Stops the test here if records are lacking, since the comparisons below index up to
    // configs[3].
    ASSERT_GE(configs.size(), 4u);
    // Sets drop equal values, so their sizes count distinct settings, not records.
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

TEST(AIManager, RecordChoiceByNumber) {
    // The seventh AI lord (number 8) and those after him take record 0, however many records there are.
    struct Case {
        // Numbers 2 to 7 give the number minus 2, capped at 3: 4 gives 2, while 7 would give 5 and
        // is held at 3. Numbers 0 and 1 fall back to record 0.
        int Number, Index;
    } cases[] = {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 3}, {7, 3}, {8, 0}, {9, 0}, {10, 0}, {1, 0}, {0, 0}};
    for (auto c : cases) EXPECT_EQ(AIManager::ConfigIndexForNumber(c.Number), c.Index) << c.Number;

    // Six records show that the cap and the return to 0 don't depend on the array size: number 5
    // still gets record 3, and number 8 gets record 0.
    AIManager m(AIManager::ParseConfigs(Doc(6), "t"));
    EXPECT_EQ(m.ConfigForNumber(5), m.GetConfig(3));
    EXPECT_EQ(m.ConfigForNumber(8), m.GetConfig(0));
    EXPECT_EQ(m.ConfigForNumber(9), m.GetConfig(0));
}

TEST(AIManager, GetConfigOutsideTheArrayIsNone) {
    // Four records make 3 the last valid index, so 4 and -1 test the first step past either end.
    AIManager m(AIManager::ParseConfigs(Doc(4), "t"));
    EXPECT_NE(m.GetConfig(3), nullptr);
    EXPECT_EQ(m.GetConfig(4), nullptr);
    EXPECT_EQ(m.GetConfig(-1), nullptr);
}

TEST(AIManager, RandomConfigDrawsEveryRecord) {
    AIManager m(AIManager::ParseConfigs(Doc(5), "t"));
    // A fixed seed makes the draws repeatable. With even draws over five records, 200 tries miss
    // one of them with a chance far below one in a billion.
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
    // Numbers 8 and 2 both map to record 0. The pointer is taken before the change and still sees
    // it: 2 + 2 = 4. Changing one lord's record therefore changes it for every lord who shares it.
    AIConfig* a = m.ConfigForNumber(8);
    m.ConfigForNumber(2)->DefenseBuildingByBase += 2;
    EXPECT_EQ(a->DefenseBuildingByBase, 4);
}

TEST(AIManager, BadDataNamesFileAndField) {
    // Each document starts with four valid records, so the check on the record count passes and
    // the single spoiled field is what gets reported.
    auto missing = Doc(4);
    missing["Configs"][2].erase("WeightToFlee");
    auto wrongType = Doc(4);
    wrongType["Configs"][0]["RepairFirstPercent"] = "often";
    auto outOfRange = Doc(4);
    // A valid number, so the type check passes and the range check has to reject it.
    outOfRange["Configs"][1]["Aggressiveness"] = 3;
    auto fractional = Doc(4);
    fractional["Configs"][3]["RatioCastleMageTower"] = 40.5;
    auto giantWeight = Doc(4);
    // The JSON library turns a list of pairs that start with a string into an object, here with
    // the keys Knight and Giant. The error must name Giant, not the accepted Knight.
    giantWeight["Configs"][0]["SoldierTypeWeights"] = {{"Knight", 2}, {"Giant", 1}};
    auto unknownWeight = Doc(4);
    unknownWeight["Configs"][1]["SoldierTypeWeights"] = {{"Wizard", 1}};
    auto negativeWeight = Doc(4);
    negativeWeight["Configs"][2]["SoldierTypeWeights"] = {{"Archer", -1}};
    auto negativeLookout = Doc(4);
    negativeLookout["Configs"][3]["LookoutDistance"] = -5;
    auto wallInNumber = Doc(4);
    // The number 1 is not taken as true; the field needs a real JSON boolean.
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
    // The expected text may be any part of the message, so most cases leave out the file name and
    // the first one checks it.
    for (const auto& c : cases) EXPECT_NE(ParseError(c.Doc).find(c.Expected), std::string::npos) << ParseError(c.Doc);
}

TEST(AIManager, BrokenDataFileNeverStopsTheMatch) {
    // The data root outlives this test's context, so it is kept here and put back at the end for
    // later tests in the same process.
    auto root = data::Root();
    auto dir = std::filesystem::temp_directory_path() / ("kravo-ai-manager-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "ai");
    {
        // The temporary stream closes at the end of this statement, so the cut-off JSON is on disk
        // before Install reads it.
        std::ofstream(dir / "ai" / "configs.json") << "{ \"Configs\": [ ";
    }
    data::SetRoot(dir);
    auto clock = std::make_shared<ManualClock>();
    {
        ClientContext ctx{clock, dir / "device"};
        ContextScope scope(ctx);
        // Install reports the error by throwing, yet leaves a usable manager behind. A caller can
        // catch the error and carry on with the built-in records.
        EXPECT_THROW(AIManager::Install(ctx), data::DataError);
        AIManager& m = AIManager::Require();
        EXPECT_EQ(&m, AIManager::Get());
        EXPECT_EQ(m.ConfigCount(), AIManager::MIN_CONFIGS);
        // Number 5 maps to index 3, so the fallback must hold at least four records.
        EXPECT_NE(m.ConfigForNumber(5), nullptr);
        // No difficulty file there either: every match plays at normal.
        EXPECT_EQ(m.MatchDifficulty().Name, "normal");
    }
    data::SetRoot(root);
    std::filesystem::remove_all(dir);
}

namespace {

// A complete level without SoldierTypeFactors, which is optional. The name is set afterwards, so
// one template serves every level.
nlohmann::json Level(const std::string& name) {
    auto j = nlohmann::json::parse(R"({
      "Label": "L", "SensorPeriod": 0.5, "HumanAttackWeightFactor": 1, "AIAttackWeightFactor": 1, "HumanRaidPercentBonus": 0,
      "ArmySharePoints": 0, "SoldiersPerPurchase": 5, "MaxArmy": 0, "PressWhenLordsLeft": 4, "PressMaxArmy": 0, "PressFleeShare": 0.7, "HumanGraceSeconds": 0, "MaxHumanHunters": 0})");
    j["Name"] = name;
    return j;
}

std::string DifficultyError(const nlohmann::json& doc) {
    try {
        AIManager::ParseDifficulties(doc, "ai/difficulty.json");
    } catch (const data::DataError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(AIManager, ShippedDifficultiesLoadWithNormalChangingNothing) {
    // Parsed directly, so an error in the shipped file throws here instead of being hidden by a
    // fallback to normal.
    auto levels = AIManager::ParseDifficulties(data::LoadJson(AIManager::DIFFICULTY_FILE), AIManager::DIFFICULTY_FILE);
    std::set<std::string> names;
    for (const auto& d : levels) names.insert(d.Name);
    EXPECT_EQ(names, (std::set<std::string>{"easy", "normal", "hard"}));
    AIManager m({}, levels);
    const AIDifficulty* normal = m.FindDifficulty("normal");
    ASSERT_NE(normal, nullptr);
    // A default-constructed level is the yardstick: comparing with it keeps the shipped "normal"
    // and the defaults in code equal. For the factors neutral is 1, for the bonuses and limits
    // checked here it is 0.
    const AIDifficulty neutral;
    EXPECT_EQ(normal->SensorPeriod, neutral.SensorPeriod);
    EXPECT_EQ(normal->HumanAttackWeightFactor, 1);
    EXPECT_EQ(normal->AIAttackWeightFactor, 1);
    EXPECT_EQ(normal->HumanRaidPercentBonus, 0);
    EXPECT_EQ(normal->ArmySharePoints, 0);
    EXPECT_EQ(normal->SoldiersPerPurchase, neutral.SoldiersPerPurchase);
    EXPECT_EQ(normal->SoldierTypeFactors, neutral.SoldierTypeFactors);
    EXPECT_EQ(normal->MaxArmy, 0);
    EXPECT_EQ(normal->PressMaxArmy, 0);
    EXPECT_EQ(normal->HumanGraceSeconds, 0);
    EXPECT_EQ(normal->MaxHumanHunters, 0);
    // Easy waits longer and reacts slower than hard.
    EXPECT_GT(m.FindDifficulty("easy")->SensorPeriod, m.FindDifficulty("hard")->SensorPeriod);
    EXPECT_GT(m.FindDifficulty("easy")->HumanGraceSeconds, m.FindDifficulty("hard")->HumanGraceSeconds);
}

TEST(AIManager, DifficultyComesFromTheChoiceElseTheStoredSettingElseNormal) {
    auto dir = std::filesystem::temp_directory_path() / ("kravo-ai-difficulty-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto clock = std::make_shared<ManualClock>();
    {
        // The device storage lies in a folder named after the process, so no stored difficulty
        // exists at first and the first check gets "normal".
        ClientContext ctx{clock, dir};
        ContextScope scope(ctx);
        nlohmann::json levels;
        levels["Levels"] = {Level("easy"), Level("normal"), Level("hard")};
        AIManager m(AIManager::ParseConfigs(Doc(4), "t"), AIManager::ParseDifficulties(levels, "t"));
        EXPECT_EQ(m.MatchDifficulty().Name, "normal");
        Settings& settings = ctx.GetDevice().GetSettings();
        // The setting is looked up on each call to MatchDifficulty, so a change takes effect
        // without rebuilding the manager.
        settings.SetString(AIManager::DIFFICULTY_SETTING, "easy");
        EXPECT_EQ(m.MatchDifficulty().Name, "easy");
        settings.SetString(AIManager::DIFFICULTY_SETTING, "nightmare");
        EXPECT_EQ(m.MatchDifficulty().Name, "normal");
        // An unknown name is refused and returns false, whereas an unknown stored name quietly
        // gives "normal".
        EXPECT_FALSE(m.SetDifficulty("nightmare"));
        EXPECT_TRUE(m.SetDifficulty("hard"));
        // Stored after the choice of "hard" on purpose: the explicit choice wins even over a newer
        // setting.
        settings.SetString(AIManager::DIFFICULTY_SETTING, "easy");
        EXPECT_EQ(m.MatchDifficulty().Name, "hard");
    }
    std::filesystem::remove_all(dir);
}

TEST(AIManager, BadDifficultyDataNamesFileAndField) {
    auto doc = [](std::vector<nlohmann::json> levels) {
        nlohmann::json d;
        d["Levels"] = levels;
        return d;
    };
    auto slow = Level("normal");
    // Zero is already out of range for the period, as it is for the purchase size below.
    slow["SensorPeriod"] = 0;
    auto noPurchase = Level("normal");
    noPurchase["SoldiersPerPurchase"] = 0;
    auto dragonFactor = Level("normal");
    dragonFactor["SoldierTypeFactors"] = {{"Lord", 1}};
    auto missing = Level("normal");
    missing.erase("MaxHumanHunters");
    struct Case {
        nlohmann::json Doc;
        const char* Expected;
    } cases[] = {
        {doc({Level("easy"), Level("hard")}), "ai/difficulty.json: field 'Levels': needs the level \"normal\""},
        {doc({Level("normal"), Level("normal")}), "Levels[1].Name': \"normal\" is given twice"},
        {doc({slow}), "Levels[0].SensorPeriod': must lie between"},
        {doc({noPurchase}), "Levels[0].SoldiersPerPurchase': must lie between"},
        {doc({dragonFactor}), "Levels[0].SoldierTypeFactors.Lord': is not a soldier type an AI lord buys"},
        {doc({missing}), "Levels[0].MaxHumanHunters': missing field"},
    };
    // For a repeated name the message points to the second entry, Levels[1], not to the first.
    for (const auto& c : cases)
        EXPECT_NE(DifficultyError(c.Doc).find(c.Expected), std::string::npos) << DifficultyError(c.Doc);
}
