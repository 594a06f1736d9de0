#pragma once
// The owner of the map's roaming giant: a lord without a human behind it, controlled by the master
// client (a room object, so a new master client takes it over). One group holding one neutral
// giant, which wanders around the map centre, fights units that run into it, hunts whoever hurts
// it, regenerates while not fighting and, when killed, gives its killer a giant of his own.
//
// Reuses the lord's data and batches (hits, attack starts, removals travel on this object's
// NetView exactly as for a lord). Replaces the lord's creation, frame step, network stream and
// late-join calls: "AskForSync" / "Sync", and a stream of the walking direction. Copies follow the
// owner's position through the lord's "ReceivePosition" call.
//
// Spawning: the match manager spawns the room object "NeutralPlayer" on the master client; the
// room client needs NeutralPlayer::RegisterFactory(room) for it. Tuning: data/units/neutral.json.
#include <cstdint>
#include <string>
#include <vector>

#include "army/player.h"
#include "platform/math.h"
#include "platform/net/net_value.h"

namespace kravo {

class Game;
class RoomClient;
struct SpawnInfo;
struct SoldierSettings;
struct NetCallInfo;
namespace data {
class Reader;
}

// Tuning of the neutral player and of its giant (data/units/neutral.json).
struct NeutralSettings {
    float Speed = 2;
    float WeightSpeedFactor = 150;
    float RegenSpeed = 15;
    float DetectionDistance = 12;
    // The walk: the giant heads for WanderPoint and turns back once farther than WanderRadius from
    // the origin, so it keeps crossing the centre of its territory.
    float WanderRadius = 5.477f;
    Vec2 WanderPoint{1, 0};
    // Overrides of the bought giant's record for the neutral one.
    float GiantHP = 2500;
    float GiantDamage = 45;
    float GiantRange = 2.6f;
    float GiantAttackDistance = 4;
    float GiantFleeDistance = 10;
    float GiantChargeTime = 1.4f;

    static NeutralSettings Load(const data::Reader& r);
    static NeutralSettings LoadFile(const std::string& file = "units/neutral.json");
    // The neutral templates: the soldier templates with the giant's record overridden and marked
    // neutral.
    std::vector<SoldierSettings> MakeTemplates(const std::vector<SoldierSettings>& soldierTemplates) const;
};

class NeutralPlayer : public Player {
public:
    static constexpr const char* TEMPLATE_NAME = "NeutralPlayer";
    static constexpr const char* TEAM = "Neutral";
    // UI units along the bar's up axis; the bar sits 120 units above the giant.
    static constexpr float LIFE_BAR_OFFSET = -120;

    // Registers the "NeutralPlayer" spawn with the room client.
    static void RegisterFactory(RoomClient& room);
    // The factory: creates and sets up the neutral player of a spawn (nullptr on broken data).
    static NetView* FromSpawn(const SpawnInfo& info);

    // Creation on every client; the creating client gives it its giant, the others ask the
    // controller for it once the endpoint is bound.
    void CreateNeutral(const NeutralSettings& settings, bool createdHere, int viewId);

    // World position of the life bar's holder (the giant's position); the bar is drawn
    // LIFE_BAR_OFFSET UI units above it.
    Vec2 LifeBarTransform;

    Soldier* Giant() const { return Lord(); }
    const NeutralSettings& Settings() const { return mNeutral; }

    std::int16_t AddSoldier(int soldierType, std::int16_t id, int group, std::int16_t skinIndex,
                            float currentHp) override;
    void _RemoveSoldier(std::int16_t id, std::int16_t killerId) override;

    // ---- late join ----
    struct SyncState {
        std::vector<std::int16_t> Types, Ids, Groups;
        std::vector<float> Hp;
    };
    // The soldiers as "Sync" carries them, in dictionary order; type -1 for a soldier gone.
    SyncState MakeSyncState() const;
    // "AskForSync": answered by the controller only, to an asker still in the room that sent it.
    void AskForSync(std::int16_t playerId, int senderId);
    // "Sync": adds each listed soldier (honoured from the controller only).
    void Sync(const std::vector<std::int16_t>& types, const std::vector<std::int16_t>& ids,
              const std::vector<std::int16_t>& groups, const std::vector<float>& hp, int senderId);

    // The streamed direction: three floats (x, y, 0).
    void WriteDirection(NetArgs& out) const;
    void ReadDirection(const NetArgs& in);
    void SetDirection(Vec2 dir) { mDir = dir; }

protected:
    void Update() override;
    void OnDestroy() override;

private:
    void BindNeutral();
    void UpdateNeutralTargets();
    void Wander();
    void SendNeutralPosition();
    bool CanTakePrize(const Player& killer, int type) const;

    NeutralSettings mNeutral;
    double mLastPositionSent = -1e9;
    Vec2 mLastSentPosition{1e9f, 1e9f};
};

}  // namespace kravo
