#pragma once
// The game's single funnel for analytics. Every event goes out twice: as a custom event (name and
// parameter record) to the backend's analytics intake, and as an app event (name, optional value to
// sum, record) to the social network's outlet. During a life it counts the soldiers bought and the
// gold spent on and earned from buildings, and reports them when the life ends (LogMoneySpent).
// It also pushes the profile's figures as user properties to the social graph service.
//
//   AnalyticsManager::Get()->LogStartMatch("normal");
//   AnalyticsManager::Get()->SoldierBought(ToInt(SoldierType::Knight));
//
// Event names and parameter keys are the game's analytics vocabulary: they are sent exactly as
// written here and the backend's report reads them back. Logging never blocks: the outlets queue
// and send between frames (see analytics_uplink.h, social_outlet.h).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/event.h"
#include "platform/object.h"
#include "units/soldier_type.h"

namespace kravo {

class AnalyticsUplink;
class ClientContext;
class SocialOutlet;

// A parameter value: text, int, 64-bit int, float or bool.
using AnalyticsValue = std::variant<std::string, int, std::int64_t, float, bool>;
// The parameter record, keys in the order they are sent.
using AnalyticsParams = std::vector<std::pair<std::string, AnalyticsValue>>;

struct AnalyticsEvent {
    std::string Name;
    AnalyticsParams Params;
    std::optional<float> ValueToSum;

    // The value of a key, or nullptr.
    const AnalyticsValue* Find(const std::string& key) const;
};

// The end-of-life record the result screen hands to LogDeath.
struct DeathRecord {
    float TimeAlive = 0;  // minutes
    bool Respawn = false;
    std::int64_t GoldSpent = 0;
    int UnitsKilled = 0;
    int UnitsLost = 0;
    int LordsKilled = 0;
    int Gems = 0;
};

class AnalyticsManager : public Object {
public:
    // "MoneySpent" labels in the order they are reported.
    static const std::array<const char*, 24> MONEY_SPENT_LABELS;
    static const std::array<const char*, BUILDING_TYPE_COUNT> BUILDING_NAMES;
    // The social application id in the user-properties path.
    static constexpr const char* SOCIAL_APP_ID = "4120736599127553";

    // Registers as the instance. With outlets the events go through them; without (tests), they
    // are only raised on Logged.
    AnalyticsManager();
    AnalyticsManager(std::unique_ptr<AnalyticsUplink> uplink, std::unique_ptr<SocialOutlet> social);
    ~AnalyticsManager() override;
    static AnalyticsManager* Get();
    // Creates the instance with the real outlets (the backend intake and the social log in the
    // device's data folder) and puts it in the current scene; the existing one when there is one.
    static AnalyticsManager* Create();

    // Raised with every event sent (tests and tools read it).
    Event<const AnalyticsEvent&> Logged;
    // Whether the current room is a private sandbox room; by default the profile links answer it
    // (the matchmaker's flag). Tests set their own.
    std::function<bool()> IsSandbox;

    // ---- sending ----
    void LogEvent(const std::string& name, std::optional<float> valueToSum, AnalyticsParams data);

    // ---- the vocabulary ----
    void LogStartMatch(const std::string& gameMode);
    void LogRespawnMatch(const std::string& respawnSource);
    void LogDeath(const DeathRecord& stats, const std::string& deathSource, int gems);
    void LogExitMatch();
    void LogShowGameOverMenu(const std::string& fromWhere);
    void LogShowPauseMenu();
    void LogShowMainMenu(const std::string& fromWhere);
    void LogOpenShop(const std::string& fromWhere);
    void LogSessionStart();
    void LogTutorialStep(int step);
    void LogDisconnect(const std::string& cause);
    void LogInvite(const std::string& inviteOrReceive);
    void LogEarnGems(int amount, const std::string& source);
    void LogSpendGems(int amount, const std::string& source);
    void LogPurchaseSkin(const std::string& skinName, int skinCost, const std::string& skinAction);
    void LogBuyCardOrChest(const std::string& id, int gems);
    void LogEquipCard(const std::string& id);
    void LogWatchVideo(const std::string& watchSource, const std::string& watchType);
    // "ApplicationQuit" goes to the custom-event outlet only.
    void LogApplicationQuit(float timeSpent);

    // ---- life counters ----
    void SoldierBought(int soldierType);
    // index: type on a purchase, 4 + type on an upgrade, 8 + type on a repair at the last level.
    void BuildingBoughtOrUpgrade(int index, int price);
    void BuildingSell(int type, int price);
    // The report: "SoldiersBought" (not in a sandbox room), the 24 "MoneySpent" lines and the four
    // "TotalMoneySpentinBuildings"; the counters are zeroed afterwards in every case.
    void LogMoneySpent();
    const std::array<int, SOLDIER_TYPE_COUNT>& SoldiersBoughtCounts() const { return mSoldiersBought; }
    const std::array<int, 12>& MoneySpentInBuildings() const { return mMoneySpentInBuildings; }
    const std::array<int, BUILDING_TYPE_COUNT>& MoneyEarnedSellingBuildings() const {
        return mMoneyEarnedSellingBuildings;
    }

    // ---- user properties ----
    // The graph request's data text for the current profile.
    std::string UserPropertiesText() const;
    void UpdateUserProperties();

    AnalyticsUplink* Uplink() const { return mUplink.get(); }
    SocialOutlet* Social() const { return mSocial.get(); }

protected:
    void OnDestroy() override;

private:
    std::string GameMode() const;
    bool InSandbox() const;
    void ResetCounters();
    ClientContext* mContext = nullptr;
    SubscriptionToken mPumpToken = 0;
    std::unique_ptr<AnalyticsUplink> mUplink;
    std::unique_ptr<SocialOutlet> mSocial;
    std::array<int, SOLDIER_TYPE_COUNT> mSoldiersBought{};
    std::array<int, 12> mMoneySpentInBuildings{};
    std::array<int, BUILDING_TYPE_COUNT> mMoneyEarnedSellingBuildings{};
};

}  // namespace kravo
