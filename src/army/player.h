#pragma once
// A lord and his army. One networked object per lord in the room, created by its owner's client and
// copied on every other client; the same class serves the local human lord, the copies of remote
// lords, AI lords and (through NeutralPlayer) the owner of the roaming giant.
//
// Everything that changes shared state is decided on one client and replayed by remote calls on the
// lord's NetView (also in an offline room, so the same code runs online): purchases and removals by
// the owner, hits and attack starts by the attacker's client, captures by the capturer's client.
// Frequent combat events are collected in per-lord batches and flushed every HitRPCDelay seconds.
//
// ---- Needs of units (read by Soldier / Building / NeutralPlayer) ------------------------------
// Position is the lord object's position; soldiers are children of the lord object.
// Targets: enemy lords in reach, rebuilt every frame (raw pointers, valid for the frame).
// SoldierGroups[g][type]: Ref<Soldier> lists in slot order; entries may read empty (destroyed).
// AddSoldier/_RemoveSoldier are virtual for NeutralPlayer; so are the frame-step pieces it replaces
// (UpdateLord, UpdateSoldiers). NeutralPlayer may call the protected helpers.
// ----------------------------------------------------------------------------------------------
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "army/formation.h"
#include "platform/event.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/scheduler.h"
#include "platform/ui.h"
#include "shop/card_desc.h"
#include "units/soldier_type.h"

namespace kravo {

class Soldier;
class Building;
class NetView;
namespace data {
class Reader;
}

// Tuning of the lord template "PlayerMobile" (data/army/player.json).
struct PlayerSettings {
    float RegenSpeed = 2;
    float AllowedOutsideTime = 5;
    float HitRPCDelay = 0.2f;
    float InvincibilityTime = 5;
    float WeightSpeedFactor = 40;
    std::array<float, SOLDIER_TYPE_COUNT> UnitSizes{};
    float GoldOnKillFactor = 0.5f;
    float GoldOnKillBuildingFactor = 0.5f;
    float FightCoolDown = 2;
    float DetectionDistance = 12;
    float DetectionDistAddBySplit = 0.2f;
    float Speed = 6;
    Color YesBuild{0.4f, 1, 0.4f, 0.6f};
    Color NoBuild{1, 0.3f, 0.3f, 0.6f};
    float LerpSpeed = 8;
    bool ExtrapolateIncludingRoundTripTime = false;

    static PlayerSettings Load(const data::Reader& r);
};

// Batched remote-call entries.
struct CaptureSoldierRPCInfo {
    std::int32_t Id = 0;
    std::int32_t ShortPosition = 0;
};
struct StartAttackInfo {
    std::int16_t SoldierId = 0;
    std::int16_t TargetSoldierId = 0;
};
struct RemoveSoldierRPCInfo {
    std::int16_t Id = 0;
    std::int16_t KillerId = 0;
};

class Player : public Object, public PlayerSettings {
public:
    // One group: a list of soldiers per SoldierType value, in slot order.
    using SoldierGroup = std::array<std::vector<Ref<Soldier>>, SOLDIER_TYPE_COUNT>;

    static constexpr int MAX_BUILD_DISTANCE_SQ = 900;
    static constexpr float FORMATION_SPEED = 2.5f;
    static constexpr float ATTACK_SPEED = 6;
    static constexpr float REPOSITION_PERIOD = 0.1f;
    static constexpr float BUILDTIMER = 2;
    static constexpr float SQRT3ON2 = formation::SQRT3ON2;
    static constexpr int sTypesCount = SOLDIER_TYPE_COUNT;
    // Squared distance beyond which a map-boundary or dash step is not applied twice.
    static constexpr float DASH_END_SQ = 0.1f;
    // Damage per second of a lord outside the map after the grace time.
    static constexpr float OUTSIDE_DAMAGE_PER_SEC = 20;

    static int GetTotalUnits(int c) { return formation::GetTotalUnits(c); }
    // The lord colour of a player id: 21 hues, ids 21 apart share one.
    static kravo::Color GetColor(int id);
    // Lords of one room never share a colour: ids 21 apart would (GetColor), so a later lord of
    // the pair takes the next free hue. Every client sees the same lords and picks the same.
    static void KeepColoursApart(const std::vector<Player*>& lords);
    // Repaints the lord, his army and his buildings.
    void SetColour(kravo::Color c);
    // Sorts in place by squared distance to pos, ascending, missing objects last.
    static void SortByDistance(Vec2 pos, std::vector<Object*>& objects);

    Player();
    ~Player() override;

    // Creation on every client, from the spawn's creation values: [nickname] for a human lord,
    // [nickname, true] for an AI lord. ownerPlayerId is the room player id of the creating client,
    // viewId the object's network id. Runs once.
    void Create(const std::string& nickname, bool isAI, int ownerPlayerId, bool isMine, int viewId);
    bool IsCreated() const { return mCreated; }

    // ---- state (Part of the lord model; read by everybody) ----
    Event<> SoldierBought;
    // The lord's own soldier was removed; the argument is the killer id (0: nobody's kill).
    Event<int> LordKilled;
    Vec2 AveragePosition;
    NetView* MyNetView = nullptr;
    std::vector<Player*> Targets;
    std::vector<int> NearPlayers, FarPlayers;
    kravo::Color Color = kravo::Color::White();
    int Gold = 0;
    int Food = 0;
    int MaxFood = 0;
    int BuildingCount = 0;
    double LastFight = -1e9;
    bool InAFight = false;
    bool OutsideMap = false;
    std::string Team;
    bool IsMine = false;
    std::vector<CardDesc> EquippedCards;
    std::vector<Vec2> SplitPositions;
    std::vector<SoldierGroup> SoldierGroups;
    std::array<int, SOLDIER_TYPE_COUNT> SoldierCountByType{};
    float Weight = 0;
    std::string Nickname;
    bool Capturing = false;
    bool FocusAttack = false;
    bool IsWaitingForBuildingCompletion = false;
    bool IsIA = false;
    int OwnerId = 0;
    // The AI number of an offline AI lord (2, 3, ...); 0 otherwise. The AI brain reads it.
    int AINumber = 0;
    std::array<int, BUILDING_TYPE_COUNT> MyBuildings{};

    // Widgets over the lord.
    ui::Text NicknameText;
    ui::Image MinimapIcon;
    float MinimapIconScale = 1;
    ui::Image LifeBar;
    bool CanvasShown = true;
    Vec2 CanvasPosition;
    bool TeamLeaderShown = false;
    ui::Image DirectionArrow;
    float DirectionArrowAngle = 0;  // degrees about the view axis
    // The lord soldier's picture, hidden on the odd half-steps of the invincibility blink.
    bool LordPictureShown = true;
    // The smiley over the lord and the one on the minimap (allies only), and the running display.
    ui::Layer SmileyCanvas, SmileyMinimapCanvas;
    ui::Image SmileyImage, SmileyMinimapImage;
    RoutineHandle SmileyDisplay;

    // ---- read by others ----
    Soldier* Lord() const;
    int SoldiersCount() const { return static_cast<int>(mSoldiers.size()); }
    bool HasBuildingGhost() const { return mBuildingGhost != nullptr; }
    float DirSq() const { return mDir.SqrMagnitude(); }
    Vec2 Dir() const { return mDir; }
    float Angle() const { return mAngle; }
    Vec2 LastNotNullDir() const { return mLastNotNullDir; }
    Soldier* FindSoldier(int id) const;
    const std::map<std::int16_t, Ref<Soldier>>& AllSoldiers() const { return mSoldiers; }
    double StartTime() const { return mStartTime; }
    void SetStartTime(double t) { mStartTime = t; }
    bool IsInvincible() const;
    int NetworkId() const;
    std::int16_t CreatedSoldiersCount() const { return mCreatedSoldiersCount; }
    std::int16_t FoodFreeUpToId() const { return mFoodFreeUpToId; }
    float HpBoost(int type) const { return IsValidSoldierType(type) ? mHPBoost[type] : 1.0f; }
    bool NeedToReposition() const { return mNeedToReposition; }
    double OutsideTime() const { return mOutsideTime; }

    // ---- soldiers (every client) ----
    virtual std::int16_t AddSoldier(int soldierType, std::int16_t id, int group, std::int16_t skinIndex,
                                    float currentHp);
    virtual void _RemoveSoldier(std::int16_t id, std::int16_t killerId);
    // Owner side: creates up to count soldiers in the last group; with sendRPC the other clients
    // learn of them through "AddSoldiers". Returns the new ids (0 where none was made).
    std::vector<std::int16_t> AddSoldiers(int type, int count, bool sendRPC, std::int16_t skinIndex);
    void FreeSoldiers();
    void ApplyCards();
    void QuitGame();

    // ---- movement and formation ----
    bool CanSplit() const;
    void AddSplitPosition(std::int32_t shortDir, std::int32_t shortPosition);
    void UpdateNotNullDir(Vec2 dir);
    Vec2 GetCameraPosition() const;
    void Reposition();
    // Sends "AddSplitPosition" to all with the given direction from the current position.
    void RequestSplit(Vec2 dir);

    // ---- buying ----
    void BuySoldier(int type, bool firstSoldier);
    void BuyBuilding(int type);
    void DestroyBuildingGhost();
    bool CanBuild(Vec2 p, float width, bool isGoldMine, int viewId) const;
    // The master client's re-check of a building request on its copy of this lord, which follows
    // the builder at the far rate: the distance rule allows the walk the copy may lag behind.
    bool MasterAcceptsSite(int type, Vec2 site, int viewId) const;
    bool DoBuild(int type);
    Building* BuildingGhost() const;
    int BuildingGhostType() const { return mBuildingGhostType; }

    // ---- batch fill operations (deciding client) ----
    void HitSoldiers(float damage, const std::vector<std::int16_t>& ids, int killerId);
    void HitBuildings(float damage, const std::vector<std::int32_t>& viewIds);
    void StartAttack(std::int16_t soldierId, int targetPlayerId, std::int16_t targetSoldierId);
    void CaptureSoldier(int id, SoldierType type, Vec2 position);
    void RemoveSoldier(std::int16_t id, int killerId);
    // Sends the batches that are due (all of them with flush).
    void UpdateDelayedRPC(bool flush);

    // ---- remote-call handlers (every client) ----
    void AddSoldiersRPC(std::int16_t soldierType, std::int16_t count, const std::vector<std::int16_t>& ids,
                        std::int16_t skinIndex);
    void StartCapture(std::int32_t buildingViewId, std::int32_t shortClickedPos);
    void StopCapture();
    void StartAttackAllRPC(std::int16_t viewId, std::int16_t targetId, std::int32_t clickedPos);
    void GroupStartAttackRPC(std::int16_t targetPlayerId, const std::vector<std::int16_t>& soldierIds,
                             const std::vector<std::int16_t>& targetIds);
    void GroupCaptureSoldierRPC(const std::vector<std::int32_t>& ids,
                                const std::vector<std::int32_t>& shortPositions);
    bool _CaptureSoldier(int id, Vec2 position);
    void GroupHitSoldiersRPC(std::int16_t damage, const std::vector<std::int16_t>& idList,
                             std::int16_t killerId);
    void GroupHitBuildingsRPC(const std::vector<std::int32_t>& viewIdList,
                              const std::vector<std::int16_t>& damage);
    void GroupRemoveSoldiersRPC(const std::vector<std::int16_t>& ids,
                                const std::vector<std::int16_t>& killerIds);
    void ReceivePosition(std::int32_t shortPos, std::uint8_t byteAngle);
    void BuildByMasterClient(std::int16_t type, std::int32_t shortPos, std::int16_t playerId,
                             std::int32_t viewId, int senderId);
    void RefundBuilding(std::int16_t price, std::int16_t playerId, std::int32_t viewId, int senderId);

    // ---- late join ----
    // The army as "Sync" carries it (the owner's answer), walking the soldier registry once; a
    // soldier already destroyed goes with type -1.
    struct SyncState {
        std::vector<std::int16_t> Types, Ids, Groups;
        std::int16_t GroupCount = 1;
        std::vector<std::int16_t> SkinIndices;
        std::vector<std::int32_t> ShortSplitPositions;
        float SplitDuration = 0, TimeAlive = 0;
        std::string Team;
        bool IsLeader = false;
        std::vector<float> Hp;
        std::int16_t CreatedSoldiersCount = 0;
        // Soldiers with ids up to this one (the lord and the card soldiers) use no food.
        std::int16_t FoodFreeUpToId = 0;
        // The card multipliers of hit points per soldier type, so later purchases agree.
        std::vector<float> HpBoost;
    };
    SyncState MakeSyncState() const;
    // "AskForSync" on the owner's client: answered to a player of the room that asks for himself.
    void AskForSyncRPC(std::int16_t playerId, int senderId);
    // "Sync" on a copy: rebuilds the army (honoured from the lord's owner only).
    void SyncRPC(const SyncState& state, int senderId);

    // Position code and heading byte of the current map.
    static std::int32_t GetShortPosition(Vec2 position);
    static Vec2 ReadShortPosition(std::int32_t shortPos);

    // Outgoing batches, for inspection.
    const std::map<std::int16_t, std::map<std::int16_t, std::int16_t>>& PendingUnitDamage() const {
        return mUnitDamagePerKiller;
    }
    const std::map<std::int32_t, std::int16_t>& PendingBuildingDamage() const { return mBuildingDamage; }
    const std::vector<RemoveSoldierRPCInfo>& PendingRemovals() const { return mRemoveSoldiersRPCInfos; }
    const std::vector<CaptureSoldierRPCInfo>& PendingCaptures() const { return mCaptureSoldierRPCInfos; }
    const std::map<std::int16_t, std::vector<StartAttackInfo>>& PendingAttackStarts() const {
        return mStartAttackByTargetPlayer;
    }

protected:
    void Update() override;
    void OnDestroy() override;

    // Frame-step pieces (NeutralPlayer replaces the lord's).
    virtual void UpdateLord();
    virtual void UpdateSoldiers();
    void UpdateTargetsAndReceivers();
    void PlaceSoldiers();
    void UpdateSplitBookkeeping();
    void UpdateMapBoundary();
    void ReadInputAndMove();
    void SmoothRemote();
    void SendPosition();
    void UpdateBuildingGhost();
    float SpeedFactor() const;
    void _HitSoldier(float damage, std::int16_t id, std::int16_t killerId);
    int FoodOf(const Soldier& s) const;
    int LiveCountOfType(int type) const;
    bool CanBuildWithin(Vec2 p, float width, bool isGoldMine, int viewId, float maxDistanceSq) const;
    bool LocalPlayerIsKiller(int killerId) const;
    void PayKillReward(int killerId, int price);
    void DestroyOverNetwork();
    Routine Dash();

    Ref<Soldier> mLord;
    std::map<std::int16_t, Ref<Soldier>> mSoldiers;
    double mLastSplit = -1e9;
    double mStartTime = 0;
    Vec2 mDir;
    Vec2 mLastNotNullDir{1, 0};
    Vec2 mClickedPos;
    float mAngle = 0;
    bool mWasFar = true;
    double mOutsideTime = 0;
    bool mNeedToReposition = false;
    double mLastRepositionUpdate = -1e9;
    bool mDestroyRequested = false;

    std::vector<CaptureSoldierRPCInfo> mCaptureSoldierRPCInfos;
    std::vector<RemoveSoldierRPCInfo> mRemoveSoldiersRPCInfos;
    std::map<std::int16_t, std::map<std::int16_t, std::int16_t>> mUnitDamagePerKiller;
    // Insertion order of soldier ids per killer: the hit batch groups them in order of first
    // appearance.
    std::map<std::int16_t, std::vector<std::int16_t>> mUnitDamageOrder;
    std::map<std::int32_t, std::int16_t> mBuildingDamage;
    std::map<std::int16_t, std::vector<StartAttackInfo>> mStartAttackByTargetPlayer;
    double mFirstHitRPCInfo = 0, mFirstCaptureRPCInfo = 0, mFirstStartAttackRPCInfo = 0,
           mFirstHitBuildingRPCInfo = 0, mFirstRemoveSoldierRPCInfo = 0;

    Ref<Building> mBuildingGhost;
    int mBuildingGhostType = -1;
    double mLastSpawnTime = -1e9;
    double mFirstSoldierBoughtTime = -1e9;
    double mLastAskForBuildingTime = -1e9;

    Vec2 mNetworkPosition, mPreviousNetworkPosition;
    double mLastSerializeTime = 0;
    double mLastTimeSentNearPosition = -1e9, mLastTimeSentOtherPosition = -1e9;

    std::int16_t mCreatedSoldiersCount = 0;
    // The lord and the soldiers of his cards (ids up to this one) use no food, on every client.
    std::int16_t mFoodFreeUpToId = 0;
    // The id the lord's colour comes from (his player id, or an AI lord's number).
    int mColourId = 0;
    std::array<float, SOLDIER_TYPE_COUNT> mAttackBoost{};
    std::array<float, SOLDIER_TYPE_COUNT> mHPBoost{};

    RoutineHandle mDashRoutine;
    bool mDashing = false;

    std::unique_ptr<NetView> mNetView;
    int mViewId = 0;
    bool mCreated = false;
};

}  // namespace kravo
