/*
 * Reads the AI personalities and difficulty levels from JSON, range-checks their numbers and
 * serves them to the brains of a match. Data runs from the two files through ParseConfigs and
 * ParseDifficulties into one manager owned by the client context, which Install or, on demand,
 * Require creates. Install lets a data error out to its caller, while Require logs it and carries
 * on with defaults. Personalities are handed out as pointers to shared records, the match's
 * difficulty as a copy.
 */
#include "ai/ai_manager.h"

#include <algorithm>
#include <utility>

#include "platform/context.h"
#include "platform/data.h"
#include "platform/device.h"
#include "platform/log.h"

namespace kravo {

namespace {

float ReadFloat(const data::Reader& r, const std::string& field, float lo, float hi) {
    float v = r.Get<float>(field);
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // rejected too.
    if (!(v >= lo && v <= hi))
        r.Fail(field, "must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
    return v;
}

std::int32_t ReadInt(const data::Reader& r, const std::string& field, std::int32_t lo, std::int32_t hi) {
    // Read as 64 bits and narrowed only after the check: 3000000000 is reported as out of range
    // instead of wrapping to a negative number that might pass.
    auto v = r.Get<std::int64_t>(field);
    if (v < lo || v > hi)
        r.Fail(field, "must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
    return static_cast<std::int32_t>(v);
}

// Fields read without a contains() test are mandatory. The optional ones further down keep the
// defaults of AIConfig when absent, so a new tuning value added that way leaves existing data
// files loadable.
AIConfig ParseConfig(const data::Reader& r) {
    AIConfig c;
    c.Name = r.Get<std::string>("Name");
    if (c.Name.empty()) r.Fail("Name", "must not be empty");
    c.BehaviourDescription = r.Get<std::string>("BehaviourDescription");
    c.Aggressiveness = ReadFloat(r, "Aggressiveness", 0, 1);
    c.FoodAvailableMin = ReadFloat(r, "FoodAvailableMin", 0, 1000);
    // A positive radius: the place search widens from it and must start somewhere.
    c.RadiusToBuild = ReadFloat(r, "RadiusToBuild", 0.5f, 1000);
    c.GoldSpentInArmyPercent = ReadFloat(r, "GoldSpentInArmyPercent", 0, 1000);
    c.RatioCastleMageTower = ReadInt(r, "RatioCastleMageTower", 0, 100);
    c.DefenseBuildingByBase = ReadInt(r, "DefenseBuildingByBase", 0, 1000);
    c.WeightMinToAttack = ReadFloat(r, "WeightMinToAttack", 0, 1e6f);
    c.WeightMinToAttackBase = ReadFloat(r, "WeightMinToAttackBase", 0, 1e6f);
    c.WeightToFlee = ReadFloat(r, "WeightToFlee", 0, 1e6f);
    c.RepairFirstPercent = ReadInt(r, "RepairFirstPercent", 0, 100);
    c.AttaquePlayerBeforeIAPercent = ReadInt(r, "AttaquePlayerBeforeIAPercent", -1, 100);
    c.RatioUpgradeBuildPercent = ReadInt(r, "RatioUpgradeBuildPercent", 0, 100);
    if (r.Json().contains("RangeToCollectCoins")) c.RangeToCollectCoins = ReadFloat(r, "RangeToCollectCoins", 0, 100);
    if (r.Json().contains("ArmyShareFloor")) c.ArmyShareFloor = ReadFloat(r, "ArmyShareFloor", 0, 100000);
    if (r.Json().contains("LookoutDistance")) c.LookoutDistance = ReadFloat(r, "LookoutDistance", 0, 200);
    if (r.Json().contains("WallInLostMine")) c.WallInLostMine = r.Get<bool>("WallInLostMine");
    if (r.Json().contains("SoldierTypeWeights")) {
        data::Reader w = r.Child("SoldierTypeWeights");
        for (const auto& [name, value] : w.Json().items()) {
            auto type = SoldierTypeFromName(name);
            // Both this test and the dereference below rely on Fail not returning: an unknown name
            // leaves type empty. Lord and Giant are known names but refused as well.
            if (!type || *type == SoldierType::Lord || *type == SoldierType::Giant)
                w.Fail(name, "is not a soldier type an AI lord buys");
            c.SoldierTypeWeights[static_cast<std::size_t>(ToInt(*type))] = ReadFloat(w, name, 0, 1000);
        }
    }
    return c;
}

AIDifficulty ParseDifficulty(const data::Reader& r) {
    AIDifficulty d;
    d.Name = r.Get<std::string>("Name");
    if (d.Name.empty()) r.Fail("Name", "must not be empty");
    d.Label = r.Get<std::string>("Label");
    // Faster than a few frames would make no difference; slower than a few seconds is no brain.
    d.SensorPeriod = ReadFloat(r, "SensorPeriod", 0.05f, 10);
    d.HumanAttackWeightFactor = ReadFloat(r, "HumanAttackWeightFactor", 0, 100);
    d.AIAttackWeightFactor = ReadFloat(r, "AIAttackWeightFactor", 0, 100);
    // The span covers the whole personality range of -1 to 100 in either direction: -1 + 101 = 100
    // and 100 - 101 = -1.
    d.HumanRaidPercentBonus = ReadInt(r, "HumanRaidPercentBonus", -101, 101);
    d.ArmySharePoints = ReadFloat(r, "ArmySharePoints", -100, 100);
    d.SoldiersPerPurchase = ReadInt(r, "SoldiersPerPurchase", 1, 50);
    d.MaxArmy = ReadInt(r, "MaxArmy", 0, 1000);
    d.PressWhenLordsLeft = ReadInt(r, "PressWhenLordsLeft", 0, 100);
    d.PressMaxArmy = ReadInt(r, "PressMaxArmy", 0, 1000);
    d.PressFleeShare = ReadFloat(r, "PressFleeShare", 0, 1);
    d.HumanGraceSeconds = ReadFloat(r, "HumanGraceSeconds", 0, 3600);
    d.MaxHumanHunters = ReadInt(r, "MaxHumanHunters", 0, 100);
    // Types not listed keep the factor 1, so a level names only the soldiers whose draw it
    // changes.
    if (r.Json().contains("SoldierTypeFactors")) {
        data::Reader f = r.Child("SoldierTypeFactors");
        for (const auto& [name, value] : f.Json().items()) {
            auto type = SoldierTypeFromName(name);
            if (!type || *type == SoldierType::Lord || *type == SoldierType::Giant)
                f.Fail(name, "is not a soldier type an AI lord buys");
            d.SoldierTypeFactors[static_cast<std::size_t>(ToInt(*type))] = ReadFloat(f, name, 0, 100);
        }
    }
    return d;
}

std::vector<AIDifficulty> DefaultDifficulties() { return {AIDifficulty{}}; }

}  // namespace

AIManager::AIManager(std::vector<AIConfig> configs, std::vector<AIDifficulty> difficulties)
    : mDifficulties(difficulties.empty() ? DefaultDifficulties() : std::move(difficulties)) {
    // Each record gets its own allocation, so the pointers GetConfig returns stay valid if the
    // Configs vector reallocates.
    for (auto& c : configs) Configs.push_back(std::make_unique<AIConfig>(std::move(c)));
}

std::vector<AIDifficulty> AIManager::ParseDifficulties(const nlohmann::json& doc, const std::string& file) {
    data::Reader root(doc, file);
    std::vector<AIDifficulty> out;
    for (const auto& r : root.Array("Levels")) {
        AIDifficulty d = ParseDifficulty(r);
        // Compared before d is appended, so a level never meets itself, and the error points at
        // the later of two records with the same name.
        for (const auto& other : out)
            if (other.Name == d.Name) r.Fail("Name", "\"" + d.Name + "\" is given twice");
        out.push_back(std::move(d));
    }
    // MatchDifficulty falls back to this level, so a file without it is refused at load.
    if (std::none_of(out.begin(), out.end(), [](const AIDifficulty& d) { return d.Name == DEFAULT_DIFFICULTY; }))
        root.Fail("Levels", std::string("needs the level \"") + DEFAULT_DIFFICULTY + "\"");
    return out;
}

const AIDifficulty* AIManager::FindDifficulty(const std::string& name) const {
    for (const auto& d : mDifficulties)
        if (d.Name == name) return &d;
    return nullptr;
}

AIDifficulty* AIManager::FindDifficulty(const std::string& name) {
    // as_const selects the const overload; without it this function would call itself without end.
    // Casting const away is sound because the manager is not const here.
    return const_cast<AIDifficulty*>(std::as_const(*this).FindDifficulty(name));
}

// An unknown name returns false and leaves the earlier choice standing.
bool AIManager::SetDifficulty(const std::string& name) {
    if (!FindDifficulty(name)) return false;
    mChosenDifficulty = name;
    return true;
}

// The name comes from SetDifficulty first, then from the saved setting. Without a client context
// it stays empty, and a setting may name a level the file no longer has; both end at the default
// level. The result is a copy, so changing a level later does not reach a brain that already took
// its values.
AIDifficulty AIManager::MatchDifficulty() const {
    std::string name = mChosenDifficulty;
    if (name.empty())
        if (ClientContext* ctx = ClientContext::Current())
            name = ctx->GetDevice().GetSettings().GetString(DIFFICULTY_SETTING, DEFAULT_DIFFICULTY);
    if (const AIDifficulty* d = FindDifficulty(name)) return *d;
    if (const AIDifficulty* d = FindDifficulty(DEFAULT_DIFFICULTY)) return *d;
    return AIDifficulty{};
}

std::vector<AIConfig> AIManager::ParseConfigs(const nlohmann::json& doc, const std::string& file) {
    data::Reader root(doc, file);
    std::vector<AIConfig> out;
    for (const auto& r : root.Array("Configs")) out.push_back(ParseConfig(r));
    if (static_cast<int>(out.size()) < MIN_CONFIGS)
        root.Fail("Configs", "needs at least " + std::to_string(MIN_CONFIGS) + " records, has " +
                                 std::to_string(out.size()));
    return out;
}

std::vector<AIConfig> AIManager::LoadConfigs() { return ParseConfigs(data::LoadJson(CONFIG_FILE), CONFIG_FILE); }

std::vector<AIDifficulty> AIManager::LoadDifficulties() {
    return ParseDifficulties(data::LoadJson(DIFFICULTY_FILE), DIFFICULTY_FILE);
}

AIManager& AIManager::Install(ClientContext& ctx) {
    // A second call returns the existing manager without reading the files again.
    if (auto* m = ctx.Find<AIManager>()) return *m;
    return ctx.Own(std::make_unique<AIManager>(LoadConfigs(), LoadDifficulties()));
}

AIManager* AIManager::Get() { return GetManager<AIManager>(); }

AIManager& AIManager::Require() {
    if (auto* m = Get()) return *m;
    auto& ctx = ClientContext::Require();
    std::vector<AIConfig> configs;
    // The two files are loaded in separate try blocks, so a broken personality file does not cost
    // the difficulty levels, or the reverse. Only DataError is handled; other exceptions pass
    // through.
    try {
        configs = LoadConfigs();
    } catch (const data::DataError& e) {
        log::Error("AI personalities not loaded, using neutral defaults: {}", e.what());
        configs = std::vector<AIConfig>(MIN_CONFIGS);
    }
    std::vector<AIDifficulty> levels;
    try {
        levels = LoadDifficulties();
    } catch (const data::DataError& e) {
        // levels stays empty here, and the constructor replaces it with the single default level.
        log::Error("AI difficulty levels not loaded, every match plays at normal: {}", e.what());
    }
    return ctx.Own(std::make_unique<AIManager>(std::move(configs), std::move(levels)));
}

AIConfig* AIManager::GetConfig(int i) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (i < 0 || i >= ConfigCount()) return nullptr;
    return Configs[static_cast<std::size_t>(i)].get();
}

AIConfig* AIManager::GetRandomConfig() {
    if (Configs.empty()) return nullptr;
    return GetConfig(mRandom.RangeInt(0, ConfigCount()));
}

// Numbers 2, 3 and 4 get personalities 0, 1 and 2, while 5 to 7 share personality 3. Everything
// else gets 0, so lord 8 plays like lord 2. Lords with the same index share one record, and a
// change to it affects them all.
int AIManager::ConfigIndexForNumber(int myNumber) {
    if (myNumber >= 2 && myNumber <= 4) return myNumber - 2;
    if (myNumber >= 5 && myNumber <= 7) return 3;
    return 0;
}

AIConfig* AIManager::ConfigForNumber(int myNumber) {
    // With only three personalities loaded, lord 5 maps to index 3, finds nothing and gets the
    // first one. The result is nullptr only when there are no personalities at all.
    if (auto* c = GetConfig(ConfigIndexForNumber(myNumber))) return c;
    return GetConfig(0);
}

}  // namespace kravo
