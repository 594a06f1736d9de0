#pragma once
// One unit on the map: a member of a lord's army (the lord himself is the unit of type Lord), the
// neutral giant, or a free soldier left behind by a dead lord. Its lord calls UpdateState once per
// frame with the unit's formation slot; the unit walks there (Moving) or fights (Attacking).
//
// Every client runs every unit; what changes the game is decided on one client and reported through
// the lord's batched calls: target choice, melee and area hits and captures on the client of the
// unit's lord (Player::IsMine), projectile hits on the shooter's lord's client.
//
// ---- Needs of match/army (read by the Game/Player side) ---------------------------------------
// Game (src/match/game.h), reached through Game::Get():
//   MyPlayer (Player* or Ref<Player>), Players (lords in creation order), NeutralSoldiers (map id ->
//   soldier; Free() inserts), NeutralSoldiersTransform (Object*; parent of free soldiers),
//   MaxPop, MaxSoldier, MaxSoldierByType, HasGiant, UpdateGold(int gold, bool animate).
// Player (src/army/player.h), an Object whose Position is the lord object's position:
//   IsMine, IsIA, Team, OwnerId, Food, MaxFood, Gold, SoldierCountByType[9], LastFight (real s),
//   Capturing, FocusAttack, Targets (enemy lords), SplitPositions[g], SoldierGroups[g][type] (lists
//   of soldiers in slot order, entries may be destroyed), SoldiersCount(), EquippedCards (CardDesc
//   with Type and Value; CoinBoost read here),
//   StartAttack(short soldierId, int targetPlayerId, short targetSoldierId),
//   HitSoldiers(float damage, const std::vector<std::int16_t>& ids, int killerId),
//   HitBuildings(float damage, const std::vector<std::int32_t>& viewIds),
//   CaptureSoldier(int id, SoldierType type, Vec2 position).
// Templates: LoadSoldierTemplates() of units/unit_data.h reads data/units/soldiers.json.
// The lord creates a unit with Soldier::Create(template, lord object, position), then sets Owner,
// OwnerId, Id, CurrentHP and Damage as its AddSoldier says; it destroys it through the scene.
// ----------------------------------------------------------------------------------------------
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/physics.h"
#include "platform/scheduler.h"
#include "units/projectile_template.h"
#include "units/soldier_type.h"
#include "units/sprite_part.h"

namespace kravo {

class Player;
class Building;
class Random;

// Per-type settings of a unit; one record per SoldierType comes from data/units/soldiers.json.
struct SoldierSettings {
    SoldierType Type = SoldierType::Soldier;
    int Price = 0;
    int Food = 0;
    float Weight = 0;
    float Width = 0.5f;           // radius used in every reach test against this unit
    float Range = 1;              // attack reach (added to the target's width); radius of area blows
    float AttackDistance = 3;     // reach of target choice (added to the target's width)
    float FleeDistance = 6;       // leash from its slot and from its target
    float ChargeTime = 0.5f;      // wind-up of an attack
    float ReloadTime = 0;         // after a shot, before the next attack
    float Damage = 0;             // per blow, times the lord's attack boost
    float HP = 1;                 // full hit points
    float ProjectileSpeed = 0;    // ranged types
    bool Neutral = false;         // the roaming neutral giant
    float ColliderRadius = 0.5f;  // physical body
    SpritePart BodySprite;
    SpritePart ColoredSprite;
    std::optional<SpritePart> WeaponSprite;
    ProjectileTemplate Projectile;   // ranged types: the shot held by the unit
    EffectTemplate FireBreath;       // dragon breath, or the blow effect of giants and barbarians
    AnimationCurve AttackAnimation;  // giant body pulse: scale factor over the wind-up (0..1)
    std::string TemplateName;        // object name of the template ("ArcherMobile")
};

class Soldier : public Object, public SoldierSettings {
public:
    // Longest move of the lord in one frame that carries his soldiers along; a longer one is a jump.
    static constexpr float MAX_CARRY_STEP = 4;
    using State = SoldierState;

    static constexpr float UPDATE_TARGET_PERIOD = 0.1f;
    static constexpr float ROTATION_SPEED = 5;
    // Beyond this squared distance from its slot a unit is put on it at once.
    static constexpr float EXCESSIVE_SPEED_SQ = 3000;
    // Area queries gather at most this many bodies.
    static constexpr int MAX_AREA_HITS = 50;

    // Spawns a unit from its template as a child of parent (the lord object, or none).
    static Soldier* Create(const SoldierSettings& settings, Object* parent, Vec2 position);

    explicit Soldier(const SoldierSettings& settings);
    ~Soldier() override;

    // ---- state read by everybody ----
    // What every frame's UpdateState reads comes first, with the private part of it below, so
    // that a marching army's units cost the fewest cache lines.
    Ref<Player> Owner;  // none for a free soldier
    State CurrentState = State::Moving;
    std::unique_ptr<kravo::Collider> Collider;  // none without a physics world

private:
    // The lord whose position mPlayerPos is (compared only, never read): his moves carry the soldier.
    const Player* mCarrier = nullptr;
    Vec2 mPlayerPos;
    Vec2 mDesiredPos;
    bool mAttacking = false;
    Ref<Building> mTargetBuilding;
    Ref<Soldier> mTarget;
    Ref<Player> mTargetPlayer;
    double mLastTargetUpdate = -1e9;

public:
    std::int16_t OwnerId = 0;  // the lord's player id
    std::int32_t Id = 0;       // unique in the army (16 bits) or among free soldiers
    float CurrentHP = 0;
    int TypeInt = 0;
    bool BreathOn = false;  // the breath object (dragon) is switched on

    // ---- called by the lord / the neutral owner ----
    // Once per frame: playerPos the lord's position, splitPosition the group's offset, rotation the
    // army's facing (degrees), offset the slot inside the group.
    void UpdateState(Vec2 playerPos, Vec2 splitPosition, float rotation, Vec2 offset);
    void StartAttack(Player* targetPlayer, Soldier* targetSoldier);
    void StartCapture(Building* targetBuilding);
    void StopAttacking();
    void Free();
    void ChangeSkin(int skinIndex);

    // Group target choice from position against targetPlayer alone, or the lord's Targets when
    // none; on a pick within reach the unit attacks it and reports the attack start.
    void UpdateTarget(Vec2 position, Player* targetPlayer);

    // Physics callbacks (delivered after the step).
    void OnCollisionStart(Object* other);
    void OnTriggerEnter(Object* other);

    // ---- inspection ----
    Soldier* Target() const { return mTarget.Get(); }
    Player* TargetPlayer() const { return mTargetPlayer.Get(); }
    Building* TargetBuilding() const { return mTargetBuilding.Get(); }
    bool IsAttackRunning() const { return mAttacking; }
    Vec2 DesiredPos() const { return mDesiredPos; }
    bool IsFree() const { return !Owner; }
    float StartScale() const { return mStartScale; }

    // The pick of the group target choice shared with buildings: the nearest group of the
    // candidate lords, walked ring by ring from the outside along the bearing from position.
    // Returns none when nothing lies within reach + the pick's width. Lords missing here are
    // skipped.
    static Soldier* ChooseGroupTarget(Vec2 position, std::span<Player* const> candidates, float reach,
                                      Random& random);

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void Attack(Vec2 splitPosition, float rotation, Vec2 offset);
    void Move(Vec2 splitPosition, float rotation, Vec2 offset);
    void Step(Vec2 v);
    void BackToMoving();
    void EndAttackVisuals();
    bool InCommandMode() const;  // the lord captures or focus-attacks
    Routine Fire(Vec2 v);
    void ApplyDamage(Vec2 v);
    void ApplyAreaDamage(Vec2 centre, float radius, float soldierDamage, float buildingDamage, int killerId);
    void ApplyDragonDamage();
    void Shoot();
    void SpawnBlowEffect();
    float Now() const;

    double mLastCollisionUpdate = -1e9;
    float mUpdateTargetPeriod = UPDATE_TARGET_PERIOD;
    RoutineHandle mFireRoutine;
    float mStartScale = 1;
};

}  // namespace kravo
