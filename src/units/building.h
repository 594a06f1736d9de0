#pragma once
// A structure a lord places on the map: pays gold to its owner, raises his food limit, shoots at
// enemy soldiers in reach, and can be captured (hit points to zero), upgraded, repaired at the top
// level or sold. A networked object: created and destroyed by its owner's client; every client holds
// its hit points and lowers them from the lords' batched building hits.
//
// ---- Needs of match/army (read by the Game/Player side) ---------------------------------------
// Game: Buildings (this file adds and removes itself), BuildingsTransform (Object*), MyPlayer,
//   Players, FindPlayerById(int), UpdateGold(int, bool animate), UpdateFood(int food, int maxFood),
//   ShowGoldOnKillBuilding(Vec2 position, int gold), PlayersAI.
// Player: MaxFood, BuildingCount, MyBuildings[4], Gold, Team, OwnerId, Nickname, IsIA, IsMine,
//   GoldOnKillBuildingFactor, IsWaitingForBuildingCompletion, EquippedCards (MineBoost),
//   SplitPositions, SoldierGroups, MyNetView (network id), static GetColor(int id).
// Hud::ShowGoldOnKillBuilding(Vec2, int); Teams::GetTeamNameById(int) (until it exists the team
//   prefix is read from the lord's Team here). The renderer reports each frame whether the picture
//   is on screen through PictureVisibility.ReportOnScreen(bool).
// Spawning: the room client's factories come from Building::RegisterFactories(room) (or call
//   Building::FromSpawn from the match's own factory).
// The lord's "StopCapture" call on the killing client's own lord (sent from DestroyBuilding).
// A lord that is not an AI lord adopts standing buildings of his id with SetOwner (his side).
// Building::Create(template, ownerViewId, ownerName, createdHere) for a live building,
// Building::CreatePreview(template) for the placement preview.
// ----------------------------------------------------------------------------------------------
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/math.h"
#include "platform/net/net_view.h"
#include "platform/object.h"
#include "platform/physics.h"
#include "platform/scheduler.h"
#include "platform/ui.h"
#include "units/projectile_template.h"
#include "units/soldier_type.h"
#include "units/sprite_part.h"

namespace kravo {

class Player;
class Soldier;
class RoomClient;
struct SpawnInfo;

// Template settings of one building type (data/units/buildings.json).
struct BuildingSettings {
    BuildingType Type = BuildingType::Village;
    std::string TemplateName;    // network spawn name, e.g. "CastleMobile"
    float GoldPerSec = 0;        // 0: no production
    float GoldPerSecPeriod = 5;  // seconds between payouts
    float MaxHP = 100;
    float Width = 2;  // radius in reach tests and the site check
    int Food = 0;     // food limit added to the owner
    int Price = 0;
    std::vector<SpritePart> Archers;         // shooter positions; none for a building that does not shoot
    float DetectionDistance = 0;             // enemy groups this near make their lord a target
    float Range = 0;                         // shooting reach (added to the target's width)
    float Damage = 0;                        // per shot; 0: never looks for targets
    std::vector<ProjectileTemplate> Arrows;  // per shooter, the shot it holds
    std::vector<SpritePart> Feathers;        // per shooter, a part in the owner's colour
    float ArrowSpeed = 0;
    float AttackSpeed = 1;  // shots per second of the whole building
    SpritePart BuildingSprite;
    int FoodUpgrade = 0;             // food added per level
    float DamageUpgrade = 0;         // percent of base damage added per level
    float GoldUpgrade = 0;           // gold per payout added per level step
    float HPUpgrade = 0;             // percent of base hit points added per level
    std::vector<int> PricesUpgrade;  // price of each upgrade; last entry = repair at the top
    std::string UpgradeInfoImage;
    std::vector<std::string> UpgradeSpriteName;  // picture per level
    float ColliderRadius = 2;
};

class Building;

// Sits on a building's picture: the renderer reports each frame whether the picture is on screen,
// and its coming on screen is forwarded to the building (OnSpriteBecameVisible), which then counts
// as seen and shows its minimap icon.
class OnBuildingBecameVisible {
public:
    explicit OnBuildingBecameVisible(Building& building) : mBuilding(&building) {}
    void ReportOnScreen(bool onScreen);
    bool OnScreen() const { return mOnScreen; }

private:
    Building* mBuilding;
    bool mOnScreen = false;
};

class Building : public Object, public BuildingSettings {
public:
    static constexpr float UPDATE_TARGET_PERIOD = 0.5f;
    static constexpr float FLASH_DURATION = 1.0f;  // minimap blinking after a hit seen by the owner

    // A live building: creation values [owner lord's network id, owner's display name].
    // createdHere: this client spawned it (answers "AskForSync"); otherwise it asks its creator.
    static Building* Create(const BuildingSettings& settings, Vec2 position, int ownerViewId,
                            const std::string& ownerName, bool createdHere);
    // Spawn factory of the room client for every building template of Game::BuildingsTemplates
    // (matched by TemplateName); returns the new building's NetView, nullptr for bad values.
    static NetView* FromSpawn(const SpawnInfo& info);
    static void RegisterFactories(RoomClient& room);
    // The inert, translucent placement preview (no creation values).
    static Building* CreatePreview(const BuildingSettings& settings, Vec2 position);

    explicit Building(const BuildingSettings& settings);
    ~Building() override;

    // ---- state ----
    std::string Team;  // empty while no owner is known here
    std::int32_t OwnerId = 0;
    float HP = 0;
    Ref<Player> Owner;
    NetView MyNetView{this};
    std::vector<Ref<Player>> Targets;
    ui::Text OwnerName;
    ui::Image CaptureFill;
    SpritePart MinimapIcon;
    std::unique_ptr<kravo::Collider> Collider;  // none for a preview or without a physics world
    // The picture's visibility component (fed by the renderer).
    OnBuildingBecameVisible PictureVisibility{*this};

    // ---- operations ----
    void SetOwner(Player* player);
    void UpdateCapture(float damage, std::int32_t ownerId);
    void UpgradeBuilding(std::int16_t ownerId);
    void SellBuilding(std::int16_t ownerId);
    void DestroyBuilding();
    void UpdateTeam(const std::string& teamName, const std::string& nickname);
    void OnSpriteBecameVisible();

    int GetPriceOnDestroy() const;
    int GetUpgradePrice() const;
    int GetLevel() const { return mLevel; }
    bool CanUpgrade() const;
    std::string GetUpgradeInfoText() const;

    // The building's network id (0 for a preview or without a network endpoint).
    std::int32_t ViewId() const;
    bool IsPreview() const { return mPreview; }
    bool IsSwitchedOff() const { return mSwitchedOff; }

    // ---- remote calls on the building's NetView; senderId is the sending player's id ----
    void AskForSyncRPC(std::int16_t askingPlayerId);
    void SyncRPC(float hp, std::int16_t ownerId, std::int16_t level);
    void SellBuildingRPC(std::int16_t ownerId, int senderId);
    void UpgradeBuildingRPC(std::int16_t ownerId, int senderId);

    // ---- inspection ----
    Soldier* CurrentTarget() const;
    int CurrentArcher() const { return mCurrentArcher; }
    bool IsShooting() const { return mAttacking; }
    bool IsFlashing() const { return mFlashing; }
    bool WasSeen() const { return mVisible; }
    int KillerId() const { return mKillerId; }
    int Bonus() const { return mBonus; }
    float BaseDamage() const { return mBaseDamage; }
    // Banners, feathers and the minimap icon in the owner's colour (he may be repainted).
    void ApplyColour(const Color& c);

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    void BindCalls();
    void InitCommon();
    void InitLive(int ownerViewId, const std::string& ownerName, bool createdHere);
    void ShowShooters();
    void RefreshTargets();
    Routine Fire(int shooter, Vec2 v, Ref<Soldier> target);
    float Now() const;

    bool mPreview = true;
    bool mCreatedHere = false;
    bool mSwitchedOff = false;
    bool mDestroyed = false;
    bool mRegistered = false;
    double mLastTick = 0;
    bool mAttacking = false;
    double mLastHit = -1e9;
    bool mFlashing = false;
    bool mVisible = false;
    Ref<Soldier> mTarget;
    float mUpdateTargetPeriod = UPDATE_TARGET_PERIOD;
    double mLastTargetUpdate = -1e9;
    int mCurrentArcher = 0;
    int mKillerId = 0;
    int mLevel = 0;
    int mBaseFood = 0;
    float mBaseDamage = 0;
    float mBaseHP = 0;
    int mBonus = 0;
    RoutineHandle mFireRoutine;
};

// Popup shown over a selected building by the match screen: the screen fills the widgets and
// handles the two actions (sale, and upgrade or repair).
class SellBuilding : public Object {
public:
    ui::Button UpgradeButton;
    ui::Button RepairButton;
    ui::Text UpgradePrice;
    ui::Text RepairPrice;
    ui::Text UpgradeInfo;
    ui::Image UpgradeImage;
    Ref<Building> Target;

    Event<> SellPressed;
    Event<> UpgradePressed;

    // Fills the widgets from the building: upgrade below the top level, repair at the top.
    void Fill(const Building& b);
    void Sell() { SellPressed.Raise(); }
    void Upgrade() { UpgradePressed.Raise(); }
};

// Simulates a physics body only while its picture is on screen (sits on the picture; the body is
// its parent's). The renderer reports visibility changes.
class RigidbodyCulling {
public:
    explicit RigidbodyCulling(kravo::Collider* body = nullptr) : Body(body) {}
    kravo::Collider* Body;

    // Creation: simulated only when visible.
    void Init(bool visibleAtStart) { Apply(visibleAtStart); }
    void OnBecameVisible() { Apply(true); }
    void OnBecameInvisible() { Apply(false); }
    bool Simulated() const { return mSimulated; }

private:
    void Apply(bool on) {
        mSimulated = on;
        if (Body) Body->SetEnabled(on);
    }
    bool mSimulated = false;
};

}  // namespace kravo
