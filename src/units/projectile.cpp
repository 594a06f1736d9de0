/*
 * Flies shots to their targets and turns an arrival into hit reports, then removes the shot.
 * Launch builds the flying object and one of the two Init calls gives it speed, damage and target,
 * so Init has to follow Launch before the first Update. An arrow refreshes its target point every
 * frame while the target lives, whereas an energy ball keeps the point taken at Init and searches
 * a circle there. Soldier hits go through the victim's lord, building hits through the firing
 * lord. Effect is the picture left by a blast.
 */
#include "units/projectile.h"

#include <algorithm>
#include <span>
#include <vector>

#include "army/player.h"
#include "match/game.h"
#include "platform/context.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

namespace {
// Treats an object already marked for destruction like a missing one, so that no hit is reported
// on it.
template <class T>
T* Live(const Ref<T>& r) {
    T* p = r.Get();
    return p && !p->IsDestroying() ? p : nullptr;
}
}  // namespace

Projectile* Projectile::Launch(const ProjectileTemplate& t, Vec2 position, float rotation, float scale) {
    Projectile* p = nullptr;
    if (t.Kind == ProjectileKind::Arrow) {
        p = CurrentScene().Spawn<Arrow>();
    } else if (t.Kind == ProjectileKind::EnergyBall) {
        auto* ball = CurrentScene().Spawn<EnergyBall>();
        ball->Radius = t.Radius;
        ball->ExplosionFX = t.ExplosionFX;
        p = ball;
    } else {
        return nullptr;
    }
    p->Name = t.Kind == ProjectileKind::Arrow ? "Arrow" : "EnergyBall";
    p->Sprite = t.Sprite;
    // The flying copy carries the template's scale as the object's own.
    p->Sprite.Offset = {};
    // Soldier::Shoot has already added the held sprite's rotation and scale to the arguments;
    // keeping them here as well would apply them twice.
    p->Sprite.Rotation = 0;
    p->Sprite.Scale = 1;
    p->Sprite.Visible = true;
    p->Position = position;
    p->Rotation = rotation;
    p->Scale = scale;
    return p;
}

// The target's position is copied once here, which is all an energy ball uses. If both targets are
// given, the building wins.
void Projectile::Init(bool isMine, Player* player, Soldier* targetSoldier, Building* targetBuilding,
                      float speed, float damage, std::int32_t ownerId, const std::string& team) {
    Sprite.Order = SORTING_ORDER;
    mIsMine = isMine;
    mFiringPlayer = player;
    mTargetSoldier = targetSoldier;
    mTargetBuilding = targetBuilding;
    mSpeed = speed;
    mDamage = damage;
    mOwnerId = ownerId;
    mTeam = team;
    mTargetIsBuilding = targetBuilding != nullptr;
    if (targetBuilding)
        mTargetPosition = targetBuilding->Position;
    else if (targetSoldier)
        mTargetPosition = targetSoldier->Position;
    else
        mTargetPosition = Position;
    mLaunchTime = Now();
}

// With no firing lord, an arrow launched this way reports nothing, while an energy ball is
// reported for each victim's own lord.
void Projectile::Init(Vec2 targetPos, float speed, float damage, const std::string& team) {
    Sprite.Order = SORTING_ORDER;
    mSpeed = speed;
    mDamage = damage;
    mTargetPosition = targetPos;
    mTeam = team;
    mLaunchTime = Now();
    mFiringPlayer.Reset();
    mTargetSoldier.Reset();
    mTargetBuilding.Reset();
    mIsMine = false;
    mTargetIsBuilding = false;
}

Player* Projectile::FiringPlayer() const {
    return mFiringPlayer.Get();
}

double Projectile::Now() const {
    return Game::RealTime();
}

float Projectile::FrameTime() const {
    return CurrentTime().FrameTime;
}

// ---- arrow ----------------------------------------------------------------------------------

void Arrow::Update() {
    // The flag outlives the target: after a building is destroyed the arrow still flies to its
    // last position and keeps the building life time.
    Soldier* soldier = mTargetIsBuilding ? nullptr : Live(mTargetSoldier);
    Building* building = mTargetIsBuilding ? Live(mTargetBuilding) : nullptr;
    if (building)
        mTargetPosition = building->Position;
    else if (soldier)
        mTargetPosition = soldier->Position;

    // Taken before the move, because on the target point the direction would be zero. A zero
    // direction leaves the rotation as it was.
    Vec2 dir = (mTargetPosition - Position).Normalized();
    // The step ends on the target point: a long frame must not carry the arrow past it, where it
    // would swing back and forth around the point and never arrive.
    Position = Vec2::MoveTowards(Position, mTargetPosition, mSpeed * FrameTime());
    if (dir.SqrMagnitude() > 0) Rotation = AngleDeg(dir);

    if (Vec2::SqrDistance(Position, mTargetPosition) < ARRIVAL_SQ) {
        Player* firing = Live(mFiringPlayer);
        // A building hit needs the firing lord to be still there; a soldier hit needs the victim's
        // lord instead and carries the shooter's owner id.
        if (building && mIsMine && firing) firing->HitBuildings(mDamage, {building->ViewId()});
        if (soldier && mIsMine)
            if (Player* lord = Live(soldier->Owner))
                lord->HitSoldiers(mDamage, {static_cast<std::int16_t>(soldier->Id)}, mOwnerId);
        GetScene()->Destroy(this);
        return;
    }

    // Bounds the chase of a fleeing target: at speed 10 an arrow covers about 9 units in 0.9
    // seconds and then vanishes without a hit.
    const float life = mTargetIsBuilding ? BUILDING_LIFE_TIME : LIFE_TIME;
    if (Now() - mLaunchTime > life) GetScene()->Destroy(this);
}

// ---- energy ball ----------------------------------------------------------------------------

void EnergyBall::Update() {
    Position = Vec2::MoveTowards(Position, mTargetPosition, mSpeed * FrameTime());
    if (Vec2::SqrDistance(Position, mTargetPosition) < ARRIVAL_SQ) Explode();
}

void EnergyBall::Explode() {
    Game* game = Game::Get();
    Player* me = game ? game->MyPlayer : nullptr;
    auto* physics = PhysicsWorld::Get();
    // Without a local lord or a physics world no damage is worked out, but the effect still shows
    // and the ball still goes.
    if (me && physics) {
        Player* firing = Live(mFiringPlayer);
        // A ball with a firing lord is reported where that lord is local (every client for an AI
        // lord's); a building's ball by the client of each hit soldier's own lord.
        auto decidesFor = [&](Player* lord) { return lord == me || lord->IsIA; };
        Collider* hits[MAX_HITS];
        int n = physics->OverlapCircle(Position, Radius, Layer::Soldiers | Layer::Buildings, std::span(hits));
        // Victims are grouped by lord, so each lord gets one call with all its hit ids.
        std::vector<std::pair<Player*, std::vector<std::int16_t>>> perLord;
        std::vector<std::int32_t> buildings;
        for (int i = 0; i < n; ++i) {
            if (hits[i]->IsTrigger()) continue;
            Object* o = hits[i]->Owner();
            if (!o || o->IsDestroying()) continue;
            if (auto* s = dynamic_cast<Soldier*>(o)) {
                Player* lord = Live(s->Owner);
                if (!lord || lord->Team == mTeam) continue;
                if (!(firing ? decidesFor(firing) : decidesFor(lord))) continue;
                auto it = std::find_if(perLord.begin(), perLord.end(),
                                       [&](const auto& e) { return e.first == lord; });
                if (it == perLord.end()) {
                    perLord.emplace_back(lord, std::vector<std::int16_t>{});
                    it = perLord.end() - 1;
                }
                it->second.push_back(static_cast<std::int16_t>(s->Id));
            } else if (auto* b = dynamic_cast<Building*>(o)) {
                // Buildings are hurt only by a ball that has a firing lord, since that lord makes
                // the report.
                if (b->Team != mTeam && firing && decidesFor(firing)) buildings.push_back(b->ViewId());
            }
        }
        // 0 stands for no firing lord.
        const int killer = firing ? firing->OwnerId : 0;
        for (auto& [lord, ids] : perLord) lord->HitSoldiers(mDamage, ids, killer);
        if (!buildings.empty() && firing) firing->HitBuildings(mDamage, buildings);
    }
    if (ExplosionFX.IsSet()) Effect::Spawn(ExplosionFX, Position);
    GetScene()->Destroy(this);
}

// ---- effect ---------------------------------------------------------------------------------

Effect* Effect::Spawn(const EffectTemplate& t, Vec2 position, float rotation) {
    auto* e = CurrentScene().Spawn<Effect>();
    e->Name = "Effect";
    e->Sprite = t.Sprite;
    e->Duration = t.Duration;
    e->Position = position;
    e->Rotation = rotation;
    return e;
}

void Effect::Start() {
    // A negative duration counts as zero. Start reads Duration, so it has to be set before Start
    // runs.
    Invoke([this] { GetScene()->Destroy(this); }, std::max(0.0f, Duration));
}

}  // namespace kravo
