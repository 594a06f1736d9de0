#pragma once
// Shots of ranged units and buildings. A projectile flies every frame towards its target and, on
// arrival, reports the hit through the lords' batched hit calls on exactly one client, then goes.
// Every client flies every projectile; only the deciding client reports.
//   Arrow: follows one soldier or building and hurts only it; gives up after LIFE_TIME (soldier)
//          or BUILDING_LIFE_TIME (building).
//   EnergyBall: flies to a fixed point and hurts everything hostile within Radius there.
#include <cstdint>
#include <string>

#include "platform/math.h"
#include "platform/object.h"
#include "units/projectile_template.h"
#include "units/sprite_part.h"

namespace kravo {

class Player;
class Soldier;
class Building;

class Projectile : public Object {
public:
    // Drawn in front of units.
    static constexpr int SORTING_ORDER = 119;
    // Arrival when the squared distance to the target point falls below this.
    static constexpr float ARRIVAL_SQ = 0.5f;

    // Makes the flying copy of a held shot (Arrow or EnergyBall by the template's kind) at the
    // given world position, rotation (degrees) and scale. None for a template without a kind.
    static Projectile* Launch(const ProjectileTemplate& t, Vec2 position, float rotation, float scale);

    // Targeted launch: reported on this client when isMine; player is the lord on whose behalf
    // the hit is reported.
    void Init(bool isMine, Player* player, Soldier* targetSoldier, Building* targetBuilding, float speed,
              float damage, std::int32_t ownerId, const std::string& team);
    // Point launch: no firing lord, no target.
    void Init(Vec2 targetPos, float speed, float damage, const std::string& team);

    SpritePart Sprite;

    Vec2 TargetPosition() const { return mTargetPosition; }
    bool IsMine() const { return mIsMine; }
    float Damage() const { return mDamage; }
    float Speed() const { return mSpeed; }
    std::int32_t OwnerId() const { return mOwnerId; }
    const std::string& Team() const { return mTeam; }
    Player* FiringPlayer() const;
    bool TargetIsBuilding() const { return mTargetIsBuilding; }

protected:
    double Now() const;
    float FrameTime() const;

    double mLaunchTime = 0;
    float mSpeed = 0;
    float mDamage = 0;
    bool mIsMine = false;
    Ref<Player> mFiringPlayer;
    Vec2 mTargetPosition;
    std::int32_t mOwnerId = 0;
    std::string mTeam;
    Ref<Soldier> mTargetSoldier;
    Ref<Building> mTargetBuilding;
    bool mTargetIsBuilding = false;
};

class Arrow : public Projectile {
public:
    static constexpr float LIFE_TIME = 0.9f;
    static constexpr float BUILDING_LIFE_TIME = 5.0f;

protected:
    void Update() override;
};

class EnergyBall : public Projectile {
public:
    static constexpr int MAX_HITS = 50;

    EffectTemplate ExplosionFX;
    float Radius = 1;

protected:
    void Update() override;

private:
    void Explode();
};

// A short-lived picture (blow, explosion): destroyed after its duration.
class Effect : public Object {
public:
    static Effect* Spawn(const EffectTemplate& t, Vec2 position, float rotation = 0);
    SpritePart Sprite;
    float Duration = 0.5f;

protected:
    void Start() override;
};

}  // namespace kravo
