#pragma once
// The brain of an AI lord in the offline match. It lives as a child object of its lord, runs on
// the local client only and drives the lord through his normal operations: it moves him, splits
// the army, buys soldiers and buildings, upgrades and repairs its buildings and orders captures.
// A state machine of six states, re-evaluated by a sensor every SensorPeriod and by building
// events; all tuning comes from one shared AIConfig record.
//
// ---- Needs of ai (for the match / army / units helpers) ---------------------------------------
// 1. Attaching: an AI lord of an offline match calls AIController::Attach(*this) once he is in
//    the scene (not from his constructor: the brain keeps a Ref to him), after he has set his
//    AINumber. The lord counts the AI lords (Game::IaNumber); the brain takes lord.AINumber as
//    MyNumber. (A lord with AINumber 0 gets one counted by the brain.)
// 2. Events: the brain listens to Game::BuildingAttacked itself. Building::DestroyBuilding calls
//    ai->BuildingDestroyed(this) on every brain: please walk a copy of Game::PlayersAI there; a
//    brain may rebuild a mine at once (spawning a building) from inside that call.
// 3. Buildings are spawned through RoomClient::Spawn(template name, creation values [lord network
//    id, nickname]) when in a room (Building::RegisterFactories must have run), else with
//    Building::Create.
// 4. Game::WinOffline is called by the last brain to go while the local lord lives; Game::Clear
//    should leave MyPlayer empty (or destroy the local lord first) before destroying the AI lords.
// 5. (seen while driving the local lord headless) Player::UpdateBuildingGhost takes the screen
//    height from a camera without a screen as 0, so with ScreenWidth/Height 0 a preview released
//    at a negative world y counts as "over the button bar" and is dropped; kravo-bot gives its
//    camera a 1920 x 1080 screen meanwhile.
// ----------------------------------------------------------------------------------------------
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ai/ai_config.h"
#include "ai/ai_difficulty.h"
#include "platform/math.h"
#include "platform/object.h"
#include "units/soldier_type.h"

namespace kravo {

class Player;
class Building;
class Game;
class Random;
struct AIControllerTestAccess;

class AIController : public Object {
public:
    enum class State : std::int32_t {
        Idle = 0,
        Attack = 1,
        Flee = 2,
        Defend = 3,
        Build = 4,
        AttackBase = 5,
    };

    // A mine spot candidate.
    struct PosByDistance {
        float DistanceSqr = 0;
        Vec2 Pos;
    };

    static constexpr int sSoldierTypesCount = SOLDIER_TYPE_COUNT;
    static constexpr int sBuildingTypesCount = BUILDING_TYPE_COUNT;
    static constexpr int LEVELS = BUILDING_LEVELS;
    static constexpr float SensorPeriod = 0.5f;
    static constexpr float RangeToCollectCoins = 8;
    static constexpr float DistanceFactor = 2;
    // Compared with the squared distance, like every Move threshold.
    static constexpr float RangeToAttackBuilding = 15;
    static constexpr float DetectionDistanceBuilding = 40;
    // Weight above which the sensor raids nearby economic buildings.
    static constexpr float WEIGHT_TO_RAID = 10;
    // Own buildings below this share of their hit points may be repaired.
    static constexpr float REPAIR_RATIO = 0.8f;
    // Caps of the physics queries.
    static constexpr int MAX_DANGER_BODIES = 50;
    static constexpr int MAX_COIN_BODIES = 10;
    static constexpr int MAX_MINE_PROPS = 10;
    static constexpr int MAX_MINE_BUILDINGS = 30;
    static constexpr int MAX_PLACE_BODIES = 20;
    static constexpr int PLACE_TRIES = 5;
    static constexpr float PLACE_WIDENING = 2;
    static constexpr float IDLE_ARRIVAL_SQ = 0.1f;
    static constexpr float FLEE_ARRIVAL_SQ = 1;
    // A flight turns along the edge rather than run into a strip this wide along it.
    static constexpr float FLEE_EDGE_MARGIN = 8;
    // Player::MAX_BUILD_DISTANCE_SQ / 4.
    static constexpr float BUILD_ARRIVAL_SQ = 225;
    // A coin or free soldier this near a point the lord already stood on is out of the army's
    // reach (behind a rock, say): the idle walk looks elsewhere instead of circling it.
    static constexpr float REACHED_RADIUS = 1;
    // A chase that comes to no blow for this long is given up, and that prey left alone for a while.
    static constexpr double CHASE_GIVE_UP_S = 10;
    static constexpr double CHASE_IGNORE_S = 20;
    // The lookout for stronger lords (AIConfig::LookoutDistance) is kept while the own weight is at
    // most this many times WeightMinToAttack: a lord with a real army meets the others as before.
    static constexpr float LOOKOUT_WEIGHT_FACTOR = 1.5f;
    // Soldiers bought at most per purchase decision at the normal difficulty
    // (AIDifficulty::SoldiersPerPurchase).
    static constexpr int SOLDIERS_PER_PURCHASE = 5;
    // A food limit this high never counts as short.
    static constexpr int FOOD_NEVER_SHORT = 1000;

    // Creates the brain as a child of the lord (offline AI lords).
    static AIController* Attach(Player& lord);

    explicit AIController(Player& lord);
    ~AIController() override;

    // Half side of the square map.
    static float sMapRadius();

    // ---- read by others ----
    State PlayerState = State::Idle;
    int MyNumber = 0;
    float Speed = 0;

    Player* Lord() const { return mPlayer.Get(); }
    AIConfig* Config() const { return mConfig; }
    // The difficulty this brain plays at, taken from AIManager::MatchDifficulty at its creation.
    const AIDifficulty& Difficulty() const { return mDifficulty; }
    void SetDifficulty(const AIDifficulty& d) { mDifficulty = d; }
    // True while this brain presses the attack of the match's end: at most the difficulty's
    // PressWhenLordsLeft lords are left and its lord is the heaviest AI lord among them.
    bool PressesTheAttack() const;
    // At most the difficulty's PressWhenLordsLeft lords (and two or more) are alive.
    bool FewLordsLeft() const;
    // True while this brain attacks the human lord or raids one of his buildings.
    bool HuntsAHuman() const;

    // ---- events ----
    // Any lord started the capture of building.
    void BuildingAttacked(Building* building);
    // Building is being destroyed (still readable).
    void BuildingDestroyed(Building* building);

    // ---- the state machine (public so that the bot's own brain and tests can drive it) ----
    void ChangeState(State state);
    void ChooseNextState();
    void DetectPlayersAndBuildings();
    void DangerAlert();
    // Walks towards the target point; true while still travelling.
    bool Move(float sqrDist);
    void SetTargetPosition(Vec2 p);
    Vec2 TargetPosition() const { return mTargetPosition; }

    // One soldier of a drawn type; true when one was bought.
    bool BuySoldier();
    // Up to SOLDIERS_PER_PURCHASE soldiers while the army share is short.
    void BuySoldiers();
    // True while soldiers have at most percent of all the gold spent.
    bool ArmyShareShort(float percent) const;
    // The personality's army share with the difficulty's points added.
    float ArmyPercent() const;
    // The army has the difficulty's most soldiers (AIDifficulty::MaxArmy, or PressMaxArmy for a
    // press against AI lords).
    bool ArmyAtCap(bool pressingAI = false) const;
    // Where a lord at pos runs to from a threat at threat: straight away from it, turned along
    // the edge of the map when that point would lie off the map.
    static Vec2 FleePoint(Vec2 pos, Vec2 threat);
    void FindNextPos();
    void FindNearestBuilding();
    void ChooseNextBuilding();
    bool NeedMoreFood() const;
    // A village to repair, upgrade or (mayBuild) build near the base; false when there is none.
    bool ChooseVillage(bool mayBuild);
    bool WantUpgrade();
    Building* ChooseBuildingToRepair(BuildingType type);
    Vec2 SearchBase() const;
    bool SearchMine();
    bool CheckMineFree(Vec2 pos) const;
    void Build(int type);
    bool BuildNearBase(int type);
    bool CheckPosFree(Vec2 pos, int type) const;
    void BuyBuilding(int type);
    void UpgradeRepairBuilding(Building* building);

    // The buildings this brain placed, by type and level (live ones only).
    int BuildingCount(BuildingType type, int level) const;
    Building* TargetBuilding() const;
    Player* TargetPlayer() const;
    int GoldGoal() const { return mGoldGoal; }
    int NextType() const { return mNextType; }

protected:
    void Update() override;
    void OnDestroy() override;

private:
    friend struct AIControllerTestAccess;
    using BuildingList = std::vector<Ref<Building>>;

    // State handlers.
    void UpdateIdle();
    void UpdateAttack();
    void UpdateFlee();
    void UpdateDefend();
    void UpdateBuild();
    void UpdateAttackBase();

    // Build, or raid / wander when there is nothing to build.
    void EnterBuild();
    void NothingToBuild();
    // The nearest enemy castle or mage tower within DetectionDistanceBuilding, or none.
    Building* FindDangerousBuilding() const;
    // raid: only buildings this brain may raid now (a human's only when MayHuntHuman allows).
    Building* FindNearestEnemyBuilding(bool (*accept)(const Building&), float maxDistance, bool raid) const;
    // Whether this brain may go for the human lord or his buildings now: the difficulty's grace
    // after the match start has passed and fewer than its most hunters are at him already.
    bool MayHuntHuman() const;
    // The lord the end of the match sends this brain after, anywhere on the map: the nearest AI
    // lord, else the nearest human one it may hunt; nullptr when it does not press the attack.
    Player* PressPrey() const;
    // The standing building of owner nearest to this lord, or nullptr.
    Building* NearestBuildingOf(const Player& owner) const;
    // Buys what the purse and the food allow without leaving the chase (againstAI: up to the
    // difficulty's PressMaxArmy rather than MaxArmy).
    void BuyWhilePressing(bool againstAI);
    // Nearest enemy mine or village of the side the AI/human draw prefers, else of the other side,
    // else the same for castles and mage towers; nullptr when none stands.
    Building* ChooseEnemyBuilding();
    // The first own building of the type at level 0, else 1, else 2.
    Building* FirstUpgradable(BuildingType type);
    void SetTargetBuilding(Building* b);
    int Points(BuildingType type);
    void Prune();
    void RemoveFromLists(Building* b);
    bool InRepairList(const Building* b) const;
    bool IsMine(const Building* b) const;
    Vec2 Position() const;
    float OwnWeight() const;
    // Own lord soldier's hit points / full hit points; 0 without a lord soldier.
    float LordHealth() const;
    Random& Rng() const;
    // A soldier type the lord can pay and feed now, drawn uniformly; -1 when none.
    int DrawAffordableType();
    // A buyable soldier type among those accept(type, template) takes, by the personality's
    // weights (uniformly without them); -1 when none.
    template <class Accept>
    int DrawType(Accept&& accept);
    bool HasTypeWeights() const;
    int CheapestSoldierPrice() const;
    void StopCapture();
    void RememberReached(Vec2 p);
    bool ReachedBefore(Vec2 p) const;

    Ref<Player> mPlayer;
    Ref<Player> mTargetPlayer;
    Vec2 mTargetPosition;
    Vec2 mLastPositionDetected;
    Vec2 mDir;
    double mLastDetection = -1e9;
    std::array<std::array<BuildingList, LEVELS>, sBuildingTypesCount> mBuildings;
    std::array<BuildingList, sBuildingTypesCount> mBuildingToRepair;
    double mLastCheckTime = 0;
    Ref<Building> mTargetBuilding;
    // The building the lord's capture was ordered for.
    Ref<Building> mCaptureTarget;
    int mGoldSpentInArmy = 0;
    int mGoldSpentInBuildings = 0;
    // Gold spent on mines, villages and their upgrades (not part of mGoldSpentInBuildings).
    int mGoldSpentInEconomy = 0;
    int mGoldGoal = 0;
    int mNextType = -1;
    float mPreviousWeight = 0;
    float mTimeToReachPoint = 3;
    double mTimeWhenPointSetted = 0;
    AIConfig* mConfig = nullptr;
    AIDifficulty mDifficulty;
    bool mNeedMoreFood = false;
    // The running chase is the end of the match's press (never given up).
    bool mPressing = false;
    // Where the last of this brain's mines was taken, for a personality that walls in a lost
    // mine (AIConfig::WallInLostMine).
    std::optional<Vec2> mLostMine;
    // The last idle points reached.
    std::array<Vec2, 4> mReached{};
    std::size_t mReachedNext = 0;
    std::size_t mReachedCount = 0;
    // The prey of the running chase and when it began; a prey given up and until when.
    Ref<Player> mChasedPrey;
    double mChaseStart = 0;
    Ref<Player> mGivenUpPrey;
    double mGivenUpUntil = 0;
    bool mRegistered = false;
    std::uint64_t mAttackedToken = 0;
};

}  // namespace kravo
