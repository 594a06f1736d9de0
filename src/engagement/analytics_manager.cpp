/*
 * Turns moments of the game into named analytics events, hands them to the outlets given at
 * construction and raises them on Logged. The Log methods build a parameter record and pass it to
 * LogEvent, except the quit event, which takes its own path to reach the disk at once. Purchases
 * and sales are only counted as they happen; LogDeath reports and clears those counters through
 * LogMoneySpent just before its own event. The uplink is pumped by a late-frame subscription that
 * lasts from construction to OnDestroy. Profile figures are read at the moment of logging, with
 * zero or empty text when there is no profile.
 */
#include "engagement/analytics_manager.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "backend/back_end.h"
#include "engagement/analytics_uplink.h"
#include "engagement/social_outlet.h"
#include "platform/context.h"
#include "platform/log.h"
#include "profile/player_data.h"
#include "profile/profile_links.h"

namespace kravo {

namespace {

using ordered = nlohmann::ordered_json;

// Prices of the "MoneySpent" soldier lines, in label order: Soldier, Knight, Mage, Archer, Dragon,
// Ballista, Barbarian; the Giant line is the plain count.
struct SoldierLine {
    SoldierType Type;
    int Factor;
};
// The order must match the first eight MONEY_SPENT_LABELS: LogMoneySpent pairs lines and labels by
// position alone, so a swapped row would report its amount under another soldier's name.
constexpr std::array<SoldierLine, 8> SOLDIER_LINES = {{{SoldierType::Soldier, 30},
                                                      {SoldierType::Knight, 75},
                                                      {SoldierType::Mage, 550},
                                                      {SoldierType::Archer, 125},
                                                      {SoldierType::Dragon, 5000},
                                                      {SoldierType::Ballista, 1000},
                                                      {SoldierType::Barbarian, 450},
                                                      {SoldierType::Giant, 1}}};

// J decides the key order: nlohmann::json sorts keys by name, while ordered_json keeps the order
// of params. The visit stores each value with its own JSON type, so a bool stays a bool and an int
// stays a number. If a key occurs twice, the later value wins.
template <class J>
J ToJson(const AnalyticsParams& params) {
    J out = J::object();
    for (auto& [key, value] : params)
        std::visit([&out, &key](const auto& v) { out[key] = v; }, value);
    return out;
}

// Wall-clock time, stored with each event so that one delivered in a later run still carries the
// time it was logged. Pump works on the context's real time instead, and the two are not compared.
double EpochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Null while there is no PlayerData. The pointer leads into the live profile, so the helpers below
// read it at once and do not keep it.
const CookieData* Cookie() {
    auto* pd = PlayerData::Get();
    return pd ? &pd->MyCookieData : nullptr;
}

int PreviousMatches() {
    auto* c = Cookie();
    return c ? c->PreviousMatches : 0;
}

// Empty when there is no profile or its region is unset; the parameter is still sent, so the event
// keeps the same keys.
std::string GeoServer() {
    auto* c = Cookie();
    return c && c->Region ? *c->Region : std::string();
}

}  // namespace

// LogMoneySpent walks this table once from start to end: eight soldier labels, then four per
// building type in the order bought, upgraded, repaired, sold. That makes 8 + 4 * 4 = 24, and a
// new line needs its label at the matching place.
const std::array<const char*, 24> AnalyticsManager::MONEY_SPENT_LABELS = {
    "Soldier",   "Knight",         "Mage",         "Archer",      "Dragon",    "Ballista",
    "Barbarian", "Giant",          "Village",      "UpgradeVillage", "RepairVillage", "SellVillage",
    "Castle",    "UpgradeCastle",  "RepairCastle", "SellCastle",  "MageTower", "UpgradeMageTower",
    "RepairMageTower", "SellMageTower", "GoldMine", "UpgradeGoldMine", "RepairGoldMine", "SellGoldMine"};

// Indexed by building type, in the same order as the building blocks of MONEY_SPENT_LABELS.
const std::array<const char*, BUILDING_TYPE_COUNT> AnalyticsManager::BUILDING_NAMES = {"Village", "Castle",
                                                                                      "MageTower", "GoldMine"};

// A linear search that returns the first match. The pointer leads into Params and holds only until
// that vector is changed or destroyed.
const AnalyticsValue* AnalyticsEvent::Find(const std::string& key) const {
    for (auto& [k, v] : Params)
        if (k == key) return &v;
    return nullptr;
}

AnalyticsManager::AnalyticsManager() : AnalyticsManager(nullptr, nullptr) {}

AnalyticsManager::AnalyticsManager(std::unique_ptr<AnalyticsUplink> uplink, std::unique_ptr<SocialOutlet> social)
    : mUplink(std::move(uplink)), mSocial(std::move(social)) {
    mContext = &Ctx();
    mContext->Register<AnalyticsManager>(this);
    if (mSocial) mSocial->ActivateApp();
    if (mUplink) {
        // The callback holds a bare this, so OnDestroy has to unsubscribe it before the manager
        // goes away.
        mPumpToken = mContext->OnLateFrame.Subscribe([this] { mUplink->Pump(mContext->GetTime().RealTime()); });
    }
    ResetCounters();
}

AnalyticsManager::~AnalyticsManager() {
    OnDestroy();
}

// Also called by the destructor, so it may run twice; the cleared mContext turns the second call
// into a no-op. Pumping stops before the queue is saved, so no later frame starts another batch.
void AnalyticsManager::OnDestroy() {
    if (!mContext) return;
    if (mPumpToken) mContext->OnLateFrame.Unsubscribe(mPumpToken);
    mPumpToken = 0;
    mContext->Unregister<AnalyticsManager>(this);
    if (mUplink) mUplink->Save();
    mContext = nullptr;
}

AnalyticsManager* AnalyticsManager::Get() {
    return GetManager<AnalyticsManager>();
}

AnalyticsManager* AnalyticsManager::Create() {
    // A second call must not build new outlets, since two uplinks would load and write the same
    // queue file.
    if (auto* existing = Get()) return existing;
    auto& device = Ctx().GetDevice();
    return CurrentScene().Spawn<AnalyticsManager>(
        std::make_unique<AnalyticsUplink>(device.DataFolder() / AnalyticsUplink::QUEUE_FILE,
                                          AnalyticsUplink::BackendSender()),
        std::make_unique<SocialOutlet>(device.DataFolder() / SocialOutlet::LOG_FILE));
}

// ---- sending --------------------------------------------------------------------------------

void AnalyticsManager::LogEvent(const std::string& name, std::optional<float> valueToSum, AnalyticsParams data) {
    // Both outlets get their own JSON copy of the record, and listeners of Logged run last, when
    // the event is already queued. The value to sum goes to the social outlet and to listeners but
    // not to the uplink.
    AnalyticsEvent e{name, std::move(data), valueToSum};
    if (mUplink) mUplink->Add(e.Name, ToJson<nlohmann::json>(e.Params), EpochSeconds());
    if (mSocial) mSocial->LogAppEvent(e.Name, e.ValueToSum, ToJson<ordered>(e.Params));
    Logged.Raise(e);
}

bool AnalyticsManager::InSandbox() const {
    // A test's own answer takes precedence. Without one and without profile links the room counts
    // as normal.
    if (IsSandbox) return IsSandbox();
    auto* links = GetManager<ProfileLinks>();
    return links && links->IsSandbox();
}

std::string AnalyticsManager::GameMode() const {
    return InSandbox() ? "sandbox" : "normal";
}

// ---- the vocabulary -------------------------------------------------------------------------

void AnalyticsManager::LogStartMatch(const std::string& gameMode) {
    // The mode comes from the caller here, whereas the respawn, death and exit events work it out
    // through GameMode().
    LogEvent("StartMatch", std::nullopt,
             {{"gameMode", gameMode}, {"previousMatches", PreviousMatches()}, {"geoServer", GeoServer()}});
}

void AnalyticsManager::LogRespawnMatch(const std::string& respawnSource) {
    LogEvent("RespawnMatch", std::nullopt,
             {{"gameMode", GameMode()}, {"previousMatches", PreviousMatches()}, {"respawnSource", respawnSource}});
}

void AnalyticsManager::LogDeath(const DeathRecord& stats, const std::string& deathSource, int gems) {
    AnalyticsParams p = {{"gameMode", GameMode()},
                         {"previousMatches", PreviousMatches()},
                         {"timeAlive", stats.TimeAlive},
                         {"hasRespawn", stats.Respawn},
                         {"geoServer", GeoServer()},
                         {"rewardGems", stats.Gems},
                         {"deathSource", deathSource},
                         {"GoldSpent", stats.GoldSpent},
                         {"UnitsKilled", stats.UnitsKilled},
                         {"UnitsLost", stats.UnitsLost},
                         {"LordsKilled", stats.LordsKilled}};
    // Sent first, so the spending lines of this life precede its deathMatch event. This call also
    // zeroes the counters, so a second death report would show no purchases unless new ones were
    // counted.
    LogMoneySpent();
    LogEvent("deathMatch", static_cast<float>(gems), std::move(p));
}

void AnalyticsManager::LogExitMatch() {
    LogEvent("ExitMatch", std::nullopt, {{"gameMode", GameMode()}, {"previousMatches", PreviousMatches()}});
}

void AnalyticsManager::LogShowGameOverMenu(const std::string& fromWhere) {
    LogEvent("GameOverMenu", std::nullopt, {{"fromWhere", fromWhere}});
}

void AnalyticsManager::LogShowPauseMenu() {
    LogEvent("PauseMenu", std::nullopt, {{"fromWhere", std::string()}});
}

void AnalyticsManager::LogShowMainMenu(const std::string& fromWhere) {
    LogEvent("ShowMainMenu", std::nullopt, {{"fromWhere", fromWhere}});
}

void AnalyticsManager::LogOpenShop(const std::string& fromWhere) {
    LogEvent("OpenShop", std::nullopt, {{"fromWhere", fromWhere}});
}

void AnalyticsManager::LogSessionStart() {
    auto* pd = PlayerData::Get();
    LogEvent("SessionStart", std::nullopt,
             {{"previousMatches", PreviousMatches()},
              {"gemsAmount", pd ? pd->Gems : 0},
              {"skinsPurchased", pd ? pd->MyCookieData.SkinsPurchased : 0}});
}

void AnalyticsManager::LogTutorialStep(int step) {
    LogEvent("tutorialStep", std::nullopt, {{"step", step}, {"geoServer", GeoServer()}});
}

void AnalyticsManager::LogDisconnect(const std::string& cause) {
    LogEvent("Disconnection", std::nullopt, {{"cause", cause}});
}

void AnalyticsManager::LogInvite(const std::string& inviteOrReceive) {
    LogEvent("Invite", std::nullopt, {{"inviteOrReceive", inviteOrReceive}});
}

void AnalyticsManager::LogEarnGems(int amount, const std::string& source) {
    // The amount is repeated in the record because the uplink is not given the value to sum;
    // without the parameter the backend would not learn it.
    LogEvent("EarnGems", static_cast<float>(amount), {{"amount", amount}, {"source", source}});
}

void AnalyticsManager::LogSpendGems(int amount, const std::string& source) {
    LogEvent("SpendGems", static_cast<float>(amount), {{"amount", amount}, {"source", source}});
}

void AnalyticsManager::LogPurchaseSkin(const std::string& skinName, int skinCost, const std::string& skinAction) {
    LogEvent("PurchaseSkin", static_cast<float>(skinCost),
             {{"skinName", skinName}, {"skinCost", skinCost}, {"skinAction", skinAction}});
}

void AnalyticsManager::LogBuyCardOrChest(const std::string& id, int gems) {
    LogEvent("BuyCardOrChest", static_cast<float>(gems), {{"id", id}, {"gems", gems}});
}

void AnalyticsManager::LogEquipCard(const std::string& id) {
    LogEvent("EquipCard", std::nullopt, {{"id", id}});
}

void AnalyticsManager::LogWatchVideo(const std::string& watchSource, const std::string& watchType) {
    LogEvent("WatchVideo", std::nullopt, {{"watchSource", watchSource}, {"WatchType", watchType}});
}

void AnalyticsManager::LogApplicationQuit(float timeSpent) {
    AnalyticsEvent e{"ApplicationQuit", {{"TimeSpent", timeSpent}}, std::nullopt};
    if (mUplink) {
        // Add has to come before Save, or the file would lack this event. The next run loads it
        // from there and sends it.
        mUplink->Add(e.Name, ToJson<nlohmann::json>(e.Params), EpochSeconds());
        mUplink->Save();  // the page is closing: no frame will send it
    }
    Logged.Raise(e);
}

// ---- life counters --------------------------------------------------------------------------

void AnalyticsManager::SoldierBought(int soldierType) {
    // An invalid type is ignored, which keeps the array access in bounds.
    if (IsValidSoldierType(soldierType)) ++mSoldiersBought[soldierType];
}

void AnalyticsManager::BuildingBoughtOrUpgrade(int index, int price) {
    // Twelve slots form three groups of four. An upgrade of type 1 for 200 gold arrives as index 4
    // + 1 = 5 and adds 200 to slot 5; an index outside 0 to 11 is ignored.
    if (index >= 0 && index < static_cast<int>(mMoneySpentInBuildings.size())) mMoneySpentInBuildings[index] += price;
}

void AnalyticsManager::BuildingSell(int type, int price) {
    // Income is kept as a positive sum apart from the spending; LogMoneySpent subtracts it for the
    // net figure.
    if (IsValidBuildingType(type)) mMoneyEarnedSellingBuildings[type] += price;
}

void AnalyticsManager::ResetCounters() {
    mSoldiersBought = {};
    mMoneySpentInBuildings = {};
    mMoneyEarnedSellingBuildings = {};
}

void AnalyticsManager::LogMoneySpent() {
    auto count = [this](SoldierType t) { return mSoldiersBought[ToInt(t)]; };
    if (!InSandbox()) {
        LogEvent("SoldiersBought", std::nullopt,
                 {{"soldier", count(SoldierType::Soldier)},
                  {"Knight", count(SoldierType::Knight)},
                  {"Barbarian", count(SoldierType::Barbarian)},
                  {"Mage", count(SoldierType::Mage)},
                  {"Archer", count(SoldierType::Archer)},
                  {"Dragon", count(SoldierType::Dragon)},
                  {"Giant", count(SoldierType::Giant)},
                  {"Ballista", count(SoldierType::Ballista)}});
        // Shared by all the line() calls below and advanced by each, so a call skipped or moved
        // would shift every label after it.
        std::size_t label = 0;
        auto line = [&](int amount) {
            // The explicit std::string makes the variant hold text; under the earlier C++17
            // conversion rules a bare const char* could select the bool alternative.
            LogEvent("MoneySpent", static_cast<float>(amount),
                     {{"Type", std::string(MONEY_SPENT_LABELS[label++])}});
        };
        // Three Knights give 3 * 75 = 225. A type that was not bought still sends a line with 0,
        // which keeps the labels in step.
        for (auto& s : SOLDIER_LINES) line(count(s.Type) * s.Factor);
        for (int t = 0; t < BUILDING_TYPE_COUNT; ++t) {
            line(mMoneySpentInBuildings[t]);
            line(mMoneySpentInBuildings[4 + t]);
            line(mMoneySpentInBuildings[8 + t]);
            line(mMoneyEarnedSellingBuildings[t]);
        }
        for (int t = 0; t < BUILDING_TYPE_COUNT; ++t) {
            // Purchases, upgrades and repairs less sales: 500 + 200 + 50 - 300 reports 450. The
            // result is negative when sales brought in more than was spent.
            int net = mMoneySpentInBuildings[t] + mMoneySpentInBuildings[4 + t] + mMoneySpentInBuildings[8 + t] -
                      mMoneyEarnedSellingBuildings[t];
            LogEvent("TotalMoneySpentinBuildings", static_cast<float>(net),
                     {{"TotalByType", std::string(BUILDING_NAMES[t])}});
        }
    }
    // Outside the sandbox check, so purchases made in a sandbox room do not leak into the report
    // of the next normal life.
    ResetCounters();
}

// ---- user properties ------------------------------------------------------------------------

std::string AnalyticsManager::UserPropertiesText() const {
    auto* pd = PlayerData::Get();
    // A copy, so a missing profile can be replaced by default figures and the text below needs no
    // null checks for them.
    CookieData c = pd ? pd->MyCookieData : CookieData{};
    auto* backend = BackEnd::Get();
    long long days = 0;
    // Days stay 0 when no previous day is recorded. The integer division drops a part of a day: a
    // gap of 2.5 days gives 2.
    if (c.PreviousDay.Ticks > 0) days = (DateTime::Today().Ticks - c.PreviousDay.Ticks) / DateTime::TICKS_PER_DAY;
    // Numbers travel as single-quoted text, so 12 matches become previousMatches: '12'. With its
    // bare keys and single quotes the result is not strict JSON, which is why it is joined by
    // hand.
    auto q = [](auto v) { return "'" + std::to_string(v) + "'"; };
    return "[{user_unique_id: '" + (backend ? backend->GamerId : std::string()) +
           "', custom_data : {skinsPurchased: " + q(c.SkinsPurchased) + ", previousMatches: " + q(c.PreviousMatches) +
           ", previousDays: " + q(days) + ", rewardedAdsWatched: " + q(c.RewardedAdsWatched) +
           ", interstitialAdsWatched: " + q(c.InterstitialAdsWatched) + ", lordsKilled: " + q(c.LordsKilled) +
           ", gemsAmount: " + q(pd ? pd->Gems : 0) + ", maxArmySize: " + q(c.MaxArmySize) + "}}]";
}

void AnalyticsManager::UpdateUserProperties() {
    std::string text = UserPropertiesText();
    log::Info("{}", text);
    if (!mSocial) return;
    // The answer is only logged, and the callback captures nothing, so it does not depend on this
    // manager still being alive.
    mSocial->GraphRequest("POST", std::string("/") + SOCIAL_APP_ID + "/user_properties", "data", text,
                          [](const std::string& error, const std::string& raw) { log::Info("{} {}", error, raw); });
}

}  // namespace kravo
