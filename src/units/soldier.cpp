/*
 * Runs one unit of an army: it holds the unit in its formation slot, finds and chases targets, and
 * plays timed attacks. UpdateState is the per-frame entry; it carries the unit along with its
 * lord, drops lost targets, then runs Attack or Move according to CurrentState. Attack starts the
 * coroutine Fire and raises mAttacking, which blocks a second attack until Fire ends or is
 * stopped. Health is not changed by an attack here: blows become HitSoldiers and HitBuildings
 * calls on the lords, made on one deciding client. Free cuts a unit loose from its lord, and a
 * later contact can bring it into another army.
 */
#include "units/soldier.h"

#include <cmath>
#include <map>
#include <span>

#include "army/formation.h"
#include "army/player.h"
#include "match/game.h"
#include "match/map_objects.h"
#include "match/match_events.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/random.h"
#include "shop/card_desc.h"
#include "shop/items_manager.h"
#include "units/building.h"
#include "units/projectile.h"

namespace kravo {

namespace {

// Shortest signed difference b - a in degrees, in (-180, 180].
float DeltaAngle(float a, float b) {
    // Within a turn the remainder is the difference itself (fmod is exact), and every unit of an
    // army turns toward its lord's facing each frame.
    const float x = b - a;
    float d = x > -360.0f && x < 360.0f ? x : std::fmod(x, 360.0f);
    // Example: a = 350 and b = 10 give -340, which becomes 20, so the unit turns the short way
    // through zero. A result of exactly -180 becomes 180.
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// Rotation from a towards b by the fraction t (clamped to 0..1).
float LerpAngle(float a, float b, float t) {
    // The result is not wrapped: halfway from 350 to 10 is 360, and a rotation may grow past a
    // turn. DeltaAngle copes with that, so callers need not normalise. The clamp keeps a long
    // frame from turning past b.
    return a + DeltaAngle(a, b) * Clamp01(t);
}

// An object marked for destruction can still be reached through a pointer for a while; it counts
// as gone here, just like null.
bool Alive(const Object* o) {
    return o && !o->IsDestroying();
}

// Gives null both for an empty reference and for an object being destroyed, so one test covers
// both. Fetch it again after each co_await, since the object may have gone in between.
template <class T>
T* Live(const Ref<T>& r) {
    T* p = r.Get();
    return Alive(p) ? p : nullptr;
}

float SmoothFrameTime() {
    return CurrentTime().SmoothDeltaTime;
}

// These two shoot from their formation slot and look for targets by themselves. The ballista also
// shoots but is left out, so it walks up to its target like a melee unit.
bool IsArcherOrMage(SoldierType t) {
    return t == SoldierType::Archer || t == SoldierType::Mage;
}

}  // namespace

Soldier* Soldier::Create(const SoldierSettings& settings, Object* parent, Vec2 position) {
    Soldier* s = CurrentScene().Spawn<Soldier>(settings);
    s->Position = position;
    s->Name = std::string(SoldierTypeName(settings.Type));
    if (parent) s->SetParent(parent);
    // Without a physics world the unit has no collider, which is why later uses of Collider test
    // it first.
    if (auto* physics = PhysicsWorld::Get()) {
        ColliderDef def;
        def.Kind = BodyKind::Dynamic;
        def.Radius = settings.ColliderRadius;
        def.Layer = Layer::Soldiers;
        def.Tag = "Soldier";
        s->Collider = physics->CreateCircle(*s, def);
        // Both callbacks hold a bare pointer to the soldier, so the collider must not outlive it;
        // OnDestroy drops it.
        s->Collider->OnCollisionStart = [s](kravo::Collider& other) { s->OnCollisionStart(other.Owner()); };
        s->Collider->OnTriggerEnter = [s](kravo::Collider& other) {
            if (other.CompareTag("Coin")) s->OnTriggerEnter(other.Owner());
        };
    }
    return s;
}

Soldier::Soldier(const SoldierSettings& settings) : SoldierSettings(settings) {
    TypeInt = ToInt(Type);
    CurrentHP = HP;
    // The random shift of up to 0.02 either way spreads the target scans of units created together
    // over different frames.
    if (auto* ctx = ClientContext::Current())
        mUpdateTargetPeriod = UPDATE_TARGET_PERIOD + ctx->GetRandom().Range(-0.02f, 0.02f);
    // Taken before any attack can scale the sprite; the giant's animation multiplies this value
    // and the end of an attack restores it.
    mStartScale = BodySprite.Scale;
    if (Neutral)
        if (auto* game = Game::Get()) game->HasGiant = true;
}

Soldier::~Soldier() = default;

void Soldier::Start() {}

void Soldier::OnDestroy() {
    // Fire works on this object's members, so it has to stop before the soldier goes.
    mFireRoutine.Stop();
    Collider.reset();
}

float Soldier::Now() const {
    return static_cast<float>(Game::RealTime());
}

// In command mode the leash in Attack is off, and archers and mages walk up to their target
// instead of keeping their slot.
bool Soldier::InCommandMode() const {
    Player* owner = Owner.Get();
    return owner && (owner->Capturing || owner->FocusAttack);
}

// ---- per frame ------------------------------------------------------------------------------

void Soldier::UpdateState(Vec2 playerPos, Vec2 splitPosition, float rotation, Vec2 offset) {
    // A soldier is a child of its lord: the lord's walk carries it, so that only its offset inside
    // the formation is smoothed (without this a marching army trailed its slots by speed /
    // FORMATION_SPEED, 3.2 units at a lone lord's pace).
    // A lord placed elsewhere at once (more than a frame's walk) leaves it to glide or snap.
    const Player* carrier = Owner.Get();
    // Must be computed before mPlayerPos is overwritten below. If the lord went from x = 10 to x =
    // 10.1, the unit also shifts by 0.1 and its offset in the formation is unchanged. The test on
    // mCarrier skips the first frame under a new lord, when mPlayerPos still belongs to the
    // previous one.
    const Vec2 walked = playerPos - mPlayerPos;
    if (carrier && carrier == mCarrier && walked.SqrMagnitude() <= MAX_CARRY_STEP * MAX_CARRY_STEP)
        Position += walked;
    mCarrier = carrier;
    mPlayerPos = playerPos;
    // The slot in world space; the leash in Attack and in OnCollisionStart is measured from it.
    mDesiredPos = playerPos + splitPosition + offset;

    // The neutral giant goes on hunting the same lord when its victim dies. This has to run before
    // the next check, which would otherwise end the fight for lack of a live target.
    if (Neutral && mTargetPlayer && !Live(mTarget)) UpdateTarget(Position, mTargetPlayer.Get());

    // An attack already in progress is left to finish. A target without an owner, or one that has
    // since joined this unit's own lord, counts as lost. BackToMoving alone does not stop the
    // routine or reset the sprite, hence the two further calls.
    if (!mAttacking && CurrentState == State::Attacking && !Live(mTargetBuilding)) {
        Soldier* target = Live(mTarget);
        Player* targetOwner = target ? target->Owner.Get() : nullptr;
        if (!target || !targetOwner || targetOwner == Owner.Get() || !mTargetPlayer) {
            BackToMoving();
            mFireRoutine.Stop();
            EndAttackVisuals();
        }
    }

    Player* owner = Owner.Get();
    // An army's own units do not push each other: their slots keep them apart, and in a crowd the
    // contacts among them would cost most of the physics step. Enemies and free soldiers still touch.
    if (Collider && owner && Collider->Group() == 0)
        if (auto* physics = PhysicsWorld::Get()) Collider->SetGroup(physics->GroupOf(*owner));
    // Archers and mages scan only on their lord's client, and UpdateTarget passes the choice on
    // through the lord. Other types get their targets from contacts or orders. The time is stamped
    // before the scan, so a scan that finds nothing also waits a full period.
    if (IsArcherOrMage(Type) && owner && owner->IsMine && CurrentState == State::Moving &&
        !Live(mTargetBuilding) && Now() - mLastTargetUpdate > mUpdateTargetPeriod) {
        mLastTargetUpdate = Now();
        UpdateTarget(Position, nullptr);
    }

    // Attack comes first because it may fall back to Moving, and then Move still runs in the same
    // frame.
    if (CurrentState == State::Attacking) Attack(splitPosition, rotation, offset);
    if (CurrentState == State::Moving) Move(splitPosition, rotation, offset);
}

void Soldier::Move(Vec2 splitPosition, float rotation, Vec2 offset) {
    Vec2 slot = splitPosition + offset;
    // The gap is measured relative to the lord. Each frame closes the share dt * FORMATION_SPEED
    // of it: at a share of 0.1, a gap of 2 shrinks to 1.8, so the unit slows down as it nears its
    // slot.
    Vec2 delta = slot - (Position - mPlayerPos);
    // A gap this large is jumped rather than glided over. The body is teleported together with
    // Position so that the two agree, and its old velocity is cleared so that it does not drift
    // off the slot.
    if (delta.SqrMagnitude() > EXCESSIVE_SPEED_SQ) {
        Vec2 onSlot = mPlayerPos + slot;
        if (Collider) {
            Collider->SetVelocity({});
            Collider->Teleport(onSlot);
        }
        Position = onSlot;
        return;
    }
    const float dt = Game::DeltaTime();
    Position += delta * (dt * Player::FORMATION_SPEED);
    Rotation = LerpAngle(Rotation, rotation, ROTATION_SPEED * dt);
}

// Only the direction of v counts; the pace is the same at any distance.
void Soldier::Step(Vec2 v) {
    Position += v.Normalized() * (Game::DeltaTime() * Player::ATTACK_SPEED);
}

// Leaves a running Fire alone; a caller that wants the blow cancelled must also stop mFireRoutine
// and call EndAttackVisuals.
void Soldier::BackToMoving() {
    CurrentState = State::Moving;
    mTarget.Reset();
    mTargetPlayer.Reset();
    mTargetBuilding.Reset();
}

// Needed whenever Fire is stopped early, because it then never reaches its own clean-up. If
// mAttacking stayed raised, Attack would never start another blow.
void Soldier::EndAttackVisuals() {
    BodySprite.Scale = mStartScale;
    BodySprite.Rotation = 0;
    BreathOn = false;
    Projectile.Sprite.Visible = true;
    mAttacking = false;
}

void Soldier::Attack(Vec2 splitPosition, float rotation, Vec2 offset) {
    Soldier* target = Live(mTarget);
    Building* building = Live(mTargetBuilding);
    Vec2 targetPos;
    float width;
    if (target) {
        targetPos = target->Position;
        width = target->Width;
    } else if (building) {
        targetPos = building->Position;
        width = building->Width;
    } else {
        return;
    }
    const Vec2 v = targetPos - Position;
    // The target's width counts towards the reach: with Range 2 and width 1 the unit strikes at
    // centre distances below 3. Squares are compared, which saves the root.
    const float reach = width + Range;
    const bool inRange = v.SqrMagnitude() < reach * reach;
    const bool command = InCommandMode();

    // While a blow or reload runs, no new one starts. Archers and mages keep following their slot,
    // or close in under command; a giant keeps walking after its target; the others do not step.
    if (mAttacking) {
        if (IsArcherOrMage(Type)) {
            if (command) {
                if (!inRange) Step(v);
            } else {
                Move(splitPosition, rotation, offset);
            }
        } else if (Type == SoldierType::Giant && !inRange) {
            Step(v);
        }
        return;
    }

    if (!((target && target->Owner) || building)) return;

    // Leash: a unit does not chase far from its slot or after a target that ran off.
    if (!command) {
        // With FleeDistance 10 and a target of width 1 the limit is 11, applied both to the
        // distance from the unit's own slot and to the distance to the target. Passing either one
        // ends the chase.
        float leash = FleeDistance + width;
        if (Vec2::SqrDistance(Position, mDesiredPos) > leash * leash || v.SqrMagnitude() > leash * leash) {
            BackToMoving();
            return;
        }
    }

    if (!inRange) {
        if (!IsArcherOrMage(Type) || command)
            Step(v);
        else
            Move(splitPosition, rotation, offset);
    }

    const float angle = AngleDeg(v);
    Rotation = LerpAngle(Rotation, angle, ROTATION_SPEED * Game::DeltaTime());

    // A giant starts its blow while still out of range and walks on during the wind-up. This is
    // enough because its damage is an area around itself, measured when the blow lands.
    if (Type != SoldierType::Giant && !inRange) return;

    if (Player* owner = Owner.Get()) owner->LastFight = Game::RealTime();
    // Snaps the last of the smooth turn, since the shot and the dragon's breath take their
    // direction from Rotation.
    Rotation = angle;
    // Raised before the routine starts, because Fire lowers it at its end; the other way round, a
    // routine that finished at once would leave it raised for good.
    mAttacking = true;
    mFireRoutine = CurrentScene().GetScheduler().Start(Fire(v));
}

// ---- attack routines ------------------------------------------------------------------------

Routine Soldier::Fire(Vec2 v) {
    // The swing and the dragon's breath write this position back each frame, which undoes the
    // carrying in UpdateState: the unit stands still while its army walks on. The argument v is
    // likewise fixed at the start, so a target that steps back during the swing is still hit.
    const Vec2 p = Position;

    switch (Type) {
        case SoldierType::Barbarian: {
            for (float t = 0; t < ChargeTime;) {
                float dt = SmoothFrameTime();
                // Adds up to one full turn over ChargeTime. The last frame overshoots a little,
                // which the reset at the end of the routine removes.
                BodySprite.Rotation += 360.0f * dt / ChargeTime;
                t += dt;
                co_await NextFrame();
            }
            break;
        }
        case SoldierType::Giant: {
            for (float t = 0; t < ChargeTime;) {
                BodySprite.Scale = mStartScale * AttackAnimation.Evaluate(t / ChargeTime);
                t += SmoothFrameTime();
                co_await NextFrame();
            }
            break;
        }
        case SoldierType::Dragon:
            BreathOn = true;
            break;
        case SoldierType::Ballista:
        case SoldierType::Archer:
        case SoldierType::Mage: {
            for (float t = 0; t < ChargeTime;) {
                t += SmoothFrameTime();
                co_await NextFrame();
            }
            break;
        }
        default: {
            // Swing: back to one side for three quarters of the wind-up, then through to the other.
            const Vec2 u{-v.y, v.x};
            // u is v turned by 90 degrees. For v = (1, 0) the swing first goes to v - u = (1, -1),
            // at -45 degrees, then to v + u = (1, 1), at 45 degrees, passing over the target. r is
            // the share of ChargeTime used, and 4 * r stretches the last quarter to 0..1.
            float q0 = Rotation;
            for (float r = 0; r < 0.75f;) {
                Rotation = LerpAngle(q0, AngleDeg(v - u), r / 0.75f);
                r += SmoothFrameTime() / ChargeTime;
                Position = p;
                co_await NextFrame();
            }
            q0 = Rotation;
            for (float r = 0; r < 0.25f;) {
                Rotation = LerpAngle(q0, AngleDeg(v + u), 4 * r);
                r += SmoothFrameTime() / ChargeTime;
                Position = p;
                co_await NextFrame();
            }
            break;
        }
    }

    switch (Type) {
        case SoldierType::Ballista:
        case SoldierType::Archer:
        case SoldierType::Mage: {
            // The target may die during the wind-up. Then no shot is fired and the reload is
            // skipped, so the unit is free for a new target at once.
            if (!Live(mTarget) && !Live(mTargetBuilding)) break;
            Shoot();
            // mAttacking stays raised while reloading, so a full cycle takes ChargeTime plus
            // ReloadTime.
            for (float t = 0; t < ReloadTime;) {
                t += SmoothFrameTime();
                co_await NextFrame();
            }
            Projectile.Sprite.Visible = true;
            break;
        }
        case SoldierType::Giant:
        case SoldierType::Barbarian: {
            SpawnBlowEffect();
            MatchEvents::Raise({MatchEventKind::Blow, Position, TypeInt});
            Player* owner = Owner.Get();
            Player* me = Game::Get() ? Game::Get()->MyPlayer : nullptr;
            bool decides;
            if (Type == SoldierType::Barbarian) {
                decides = owner && owner->IsMine;
            } else {
                // One client only: the hunted lord's for the neutral giant, else the giant's lord's.
                Player* hunted = Live(mTargetPlayer);
                // If the hunted lord has gone or was cleared during the wind-up, the neutral giant
                // also falls back to its own lord's client.
                decides = Neutral && hunted ? hunted->IsMine || hunted == me : owner && owner->IsMine;
            }
            // The blow is centred on the unit and needs no live target, so it still lands on
            // whoever is near after the first victim has died.
            if (decides && owner)
                ApplyAreaDamage(Position, Range, Damage, Damage,
                                Type == SoldierType::Giant ? 0 : owner->OwnerId);
            // Recovery takes as long as the wind-up: a giant with ChargeTime 1.4 strikes once
            // every 2.8 seconds.
            for (float t = 0; t < ChargeTime;) {
                t += SmoothFrameTime();
                co_await NextFrame();
            }
            break;
        }
        case SoldierType::Dragon: {
            MatchEvents::Raise({MatchEventKind::FireBreath, Position, TypeInt});
            ApplyDragonDamage();
            float t = 0;
            float length = ChargeTime * 2.0f / 3.0f;
            while (t < 1) {
                t += SmoothFrameTime();
                Position = p;
                co_await NextFrame();
            }
            ApplyDragonDamage();
            length = ChargeTime / 3.0f;
            t = 0;
            while (t < 1) {
                t += SmoothFrameTime();
                Position = p;
                co_await NextFrame();
            }
            ApplyDragonDamage();
            BreathOn = false;
            while (t < length) {
                t += SmoothFrameTime();
                Position = p;
                co_await NextFrame();
            }
            break;
        }
        default:
            MatchEvents::Raise({MatchEventKind::Strike, Position, TypeInt});
            ApplyDamage(v);
            break;
    }

    BodySprite.Scale = mStartScale;
    BodySprite.Rotation = 0;
    // Lets Attack start the next blow. The target is kept, so the unit fights on until UpdateState
    // or the leash ends it.
    mAttacking = false;
}

void Soldier::Shoot() {
    Player* owner = Owner.Get();
    if (!owner || !Projectile.IsSet()) return;
    const SpritePart& held = Projectile.Sprite;
    // The offset turns with the unit, so the shot leaves from where the held picture was drawn.
    // That picture is then hidden until Fire has finished the reload.
    Vec2 at = Position + Rotate(held.Offset, Rotation);
    kravo::Projectile* shot = kravo::Projectile::Launch(Projectile, at, Rotation + held.Rotation, held.Scale);
    Projectile.Sprite.Visible = false;
    if (!shot) return;
    MatchEvents::Raise({MatchEventKind::Shot, at, TypeInt});
    shot->Init(owner->IsMine, owner, Live(mTarget), Live(mTargetBuilding), ProjectileSpeed, Damage,
               owner->OwnerId, owner->Team);
}

void Soldier::SpawnBlowEffect() {
    if (FireBreath.IsSet()) Effect::Spawn(FireBreath, Position);
}

// Soldier hits go to the victim's lord, because a soldier id has meaning only within one army;
// building hits go through this unit's own lord. The target is read now, not at the start of the
// swing, so a cleared target takes no damage.
void Soldier::ApplyDamage(Vec2 v) {
    Player* owner = Owner.Get();
    if (!owner || !owner->IsMine) return;
    Soldier* target = Live(mTarget);
    Player* targetPlayer = Live(mTargetPlayer);
    if (target && targetPlayer) {
        float reach = Range + target->Width;
        if (v.SqrMagnitude() < reach * reach)
            targetPlayer->HitSoldiers(Damage, {static_cast<std::int16_t>(target->Id)}, owner->OwnerId);
    }
    if (Building* b = Live(mTargetBuilding)) owner->HitBuildings(Damage, {b->ViewId()});
}

void Soldier::ApplyDragonDamage() {
    Player* owner = Owner.Get();
    if (!owner || !owner->IsMine) return;
    // The circle lies ahead of the dragon: with Range 4 its centre is 4 away and its radius 2, so
    // it covers distances from 2 to 6. Fire calls this three times per breath, each for a third of
    // the soldier damage: Damage 30 gives 10 a call.
    Vec2 centre = Position + FromAngleDeg(Rotation) * Range;
    ApplyAreaDamage(centre, Range * 0.5f, Damage / 3.0f, Damage, owner->OwnerId);
}

void Soldier::ApplyAreaDamage(Vec2 centre, float radius, float soldierDamage, float buildingDamage,
                              int killerId) {
    Player* owner = Owner.Get();
    auto* physics = PhysicsWorld::Get();
    if (!owner || !physics) return;
    // The fixed array limits how many colliders one blow can touch.
    kravo::Collider* hits[MAX_AREA_HITS];
    int n = physics->OverlapCircle(centre, radius, Layer::Soldiers | Layer::Buildings, std::span(hits));
    // Per victim lord, in order of first appearance, so each lord gets one report.
    std::vector<std::pair<Player*, std::vector<std::int16_t>>> perLord;
    std::vector<std::int32_t> buildings;
    for (int i = 0; i < n; ++i) {
        kravo::Collider* c = hits[i];
        if (c->IsTrigger()) continue;
        Object* o = c->Owner();
        if (!Alive(o)) continue;
        if (auto* s = dynamic_cast<Soldier*>(o)) {
            Player* lord = s->Owner.Get();
            // Free soldiers and units of the same team are spared.
            if (!lord || lord->Team == owner->Team) continue;
            auto it =
                std::find_if(perLord.begin(), perLord.end(), [&](const auto& e) { return e.first == lord; });
            if (it == perLord.end()) {
                perLord.emplace_back(lord, std::vector<std::int16_t>{});
                it = perLord.end() - 1;
            }
            it->second.push_back(static_cast<std::int16_t>(s->Id));
        } else if (auto* b = dynamic_cast<Building*>(o)) {
            bool enemy = b->Team != owner->Team;
            // A lord's own building can be hurt only while that lord is capturing.
            bool ownUnderCapture = owner->Capturing && b->Owner.Get() == owner;
            if (enemy || ownUnderCapture) buildings.push_back(b->ViewId());
        }
    }
    // Reports go out after the scan, so whatever they do to soldiers or colliders cannot disturb
    // the walk over hits.
    for (auto& [lord, ids] : perLord) lord->HitSoldiers(soldierDamage, ids, killerId);
    if (!buildings.empty()) owner->HitBuildings(buildingDamage, buildings);
}

// ---- orders ---------------------------------------------------------------------------------

void Soldier::StartAttack(Player* targetPlayer, Soldier* targetSoldier) {
    // A unit has either a soldier or a building as target, so each order clears the other kind. A
    // running Fire is not restarted; it reads the new target when its blow lands.
    CurrentState = State::Attacking;
    mTarget = targetSoldier;
    mTargetPlayer = targetPlayer;
    mTargetBuilding.Reset();
}

void Soldier::StartCapture(Building* targetBuilding) {
    CurrentState = State::Attacking;
    mTargetBuilding = targetBuilding;
    mTarget.Reset();
    mTargetPlayer.Reset();
}

// A blow in progress plays on. A melee strike or shot then finds no target and does nothing, but
// an area blow still lands.
void Soldier::StopAttacking() {
    BackToMoving();
}

void Soldier::Free() {
    Game* game = Game::Get();
    // Giants never become free soldiers; they are destroyed with their army.
    if (Type == SoldierType::Giant) {
        if (auto* scene = GetScene()) scene->Destroy(this);
        return;
    }
    // Free ids are the soldier id in a block of his lord's player id. A player's earlier life may
    // have left a free soldier under the same id: the next free slot of the block is taken, the
    // same on every client, since every client frees the army in the same order.
    const std::int32_t block = static_cast<std::int32_t>(OwnerId) * 100000;
    std::int32_t freeId = block + Id;
    if (game) {
        // An entry whose soldier is gone or being destroyed counts as free and is overwritten.
        auto taken = [&](std::int32_t key) {
            auto it = game->NeutralSoldiers.find(key);
            return it != game->NeutralSoldiers.end() && it->second.Get() && !it->second->IsDestroying();
        };
        // Example: owner 3 and id 12 give 300012, then 332780, then 365548. A 16-bit id is at most
        // 32767, so even the last slot stays below 98304 and within the block of 100000.
        for (std::int32_t k = 1; taken(freeId) && k < 3; ++k) freeId = block + Id + k * 32768;
        game->NeutralSoldiers[freeId] = Ref<Soldier>(this);
    }
    Id = freeId;
    Name = std::string(SoldierTypeName(Type)) + std::to_string(Id);
    if (Collider) {
        Collider->SetGroup(0);  // touches every army now, so that their units can take it
        Collider->SetEnabled(true);
    }
    SetParent(game ? game->NeutralSoldiersTransform : nullptr);
    // The empty Owner is what marks a free soldier: contacts can then recruit it, and area damage
    // passes it by.
    Owner.Reset();
    ColoredSprite.Colour = Color::White();
    BackToMoving();
    mFireRoutine.Stop();
    EndAttackVisuals();
}

void Soldier::ChangeSkin(int skinIndex) {
    // The catalogue names the pictures; an unknown index (bad network value) keeps the template's.
    auto* items = ItemsManager::Get();
    const ShopItemInfo* item = items ? items->ItemAt(skinIndex) : nullptr;
    if (!item) return;
    BodySprite.Sprite = item->Id;
    if (!item->ColoredSpriteName.empty()) ColoredSprite.Sprite = item->ColoredSpriteName;
    if (WeaponSprite && !item->WeaponSpriteName.empty()) WeaponSprite->Sprite = item->WeaponSpriteName;
}

// ---- contacts -------------------------------------------------------------------------------

void Soldier::OnCollisionStart(Object* other) {
    auto* o = dynamic_cast<Soldier*>(other);
    if (!Alive(o) || IsDestroying()) return;
    // The time is stamped only further down, after the first rejections, so touching a friend does
    // not use up the period. A full army touching a free soldier does, which limits how often the
    // limits below are checked.
    if (Game::RealTime() - mLastCollisionUpdate < mUpdateTargetPeriod) return;

    Game* game = Game::Get();
    if (Player* owner = Owner.Get()) {
        if (!owner->IsMine || CurrentState != State::Moving || Type == SoldierType::Ballista) return;
        Player* enemy = o->Owner.Get();
        if (!enemy || enemy->Team == owner->Team) return;
        mLastCollisionUpdate = Game::RealTime();
        // The same leash as in Attack; beyond it the unit would be sent back to its slot at once.
        float leash = FleeDistance + o->Width;
        if (Vec2::SqrDistance(Position, mDesiredPos) > leash * leash) return;
        StartAttack(enemy, o);
        owner->StartAttack(static_cast<std::int16_t>(Id), enemy->OwnerId, static_cast<std::int16_t>(o->Id));
        return;
    }

    // A free soldier joins the lord whose unit touched it, decided on that lord's client.
    Player* lord = o->Owner.Get();
    if (o->Neutral || !lord || !lord->IsMine || !game) return;
    mLastCollisionUpdate = Game::RealTime();
    // The smaller of the two limits applies. With MaxFood 50, MaxPop 40 and 38 food in use, a unit
    // costing 2 may join and one costing 3 stays free.
    if (std::min(lord->MaxFood, game->MaxPop) < Food + lord->Food) return;
    if (lord->SoldiersCount() >= game->MaxSoldier) return;
    if (lord->SoldierCountByType[TypeInt] >= game->MaxSoldierByType) return;
    lord->CaptureSoldier(Id, Type, Position);
}

void Soldier::OnTriggerEnter(Object* other) {
    auto* coin = dynamic_cast<Coin*>(other);
    Player* lord = Live(Owner);
    // Two units may touch one coin in the same step: only the first takes it.
    if (!coin || !coin->IsShown() || !lord || IsDestroying()) return;
    coin->Hide();
    int gold = coin->Value;
    if (auto* mm = Matchmaking::Get(); mm && mm->IsTutorial) {
        // The tutorial pays a flat amount and ignores both the coin's value and the cards.
        // Otherwise each boost is cut to a whole number before adding: a coin of 10 with two cards
        // of 2.5 pays 14.
        gold = 100;
    } else {
        for (const CardDesc& card : lord->EquippedCards)
            if (card.Type == CardType::CoinBoost) gold += static_cast<int>(card.Value);
    }
    lord->Gold += gold;
    MatchEvents::Raise({MatchEventKind::CoinPicked, coin->Position, TypeInt, -1, lord->OwnerId});
    if (Game* game = Game::Get(); game && lord == game->MyPlayer) game->UpdateGold(lord->Gold, true);
}

// ---- target choice --------------------------------------------------------------------------

void Soldier::UpdateTarget(Vec2 position, Player* targetPlayer) {
    Player* owner = Owner.Get();
    std::span<Player* const> candidates;
    // A given lord is the only candidate; otherwise the owner's target list is used, and without
    // an owner the list is empty. The span points at the parameter itself, so it is valid only
    // during this call.
    if (targetPlayer)
        candidates = std::span<Player* const>(&targetPlayer, 1);
    else if (owner)
        candidates = owner->Targets;
    Soldier* pick = ChooseGroupTarget(position, candidates, AttackDistance, Ctx().GetRandom());
    // Finding nothing leaves the present state and target as they are. A pick always has an owner,
    // checked by ChooseGroupTarget, so lord can be used without a test.
    if (!pick) return;
    Player* lord = pick->Owner.Get();
    StartAttack(lord, pick);
    if (owner)
        owner->StartAttack(static_cast<std::int16_t>(Id), lord->OwnerId, static_cast<std::int16_t>(pick->Id));
}

// Works in two stages: it takes the nearest group that has a live soldier, then looks in that
// group for a soldier on the side facing the position. Returns null when the final choice is out
// of reach.
Soldier* Soldier::ChooseGroupTarget(Vec2 position, std::span<Player* const> candidates, float reach,
                                    Random& random) {
    // Nearest group centre; the first found wins ties.
    const Player::SoldierGroup* group = nullptr;
    Vec2 centre;
    float best = 0;
    for (Player* lord : candidates) {
        if (!Alive(lord)) continue;
        // Only groups that have both a position and a soldier list are considered.
        const std::size_t groups = std::min(lord->SplitPositions.size(), lord->SoldierGroups.size());
        for (std::size_t g = 0; g < groups; ++g) {
            const auto& lists = lord->SoldierGroups[g];
            bool any = false;
            for (const auto& list : lists)
                for (const auto& s : list)
                    if (Live(s)) {
                        any = true;
                        break;
                    }
            // Without this an empty group close by would win and hide a living one farther away.
            if (!any) continue;
            Vec2 c = lord->Position + lord->SplitPositions[g];
            float d = Vec2::SqrDistance(c, position);
            if (!group || d < best) {
                group = &lists;
                centre = c;
                best = d;
            }
        }
    }
    if (!group) return nullptr;

    // The group's soldiers in slot order; destroyed entries keep their slots. Reused: scans run
    // ten times a second per unit.
    static thread_local std::vector<Soldier*> slots;
    slots.clear();
    for (const auto& list : *group)
        for (const auto& s : list) slots.push_back(Live(s));
    const int n = static_cast<int>(slots.size());
    if (n == 0) return nullptr;

    Vec2 dir = (position - centre).Normalized();
    // acos covers only 0 to PI, so bearings below the centre are mirrored: dir (0, -1) gives PI/2
    // and then 3 * PI/2. The clamp guards against rounding just past 1, for which acos has no
    // result.
    float theta = std::acos(Clamp(dir.x, -1.0f, 1.0f));
    if (dir.y < 0) theta = 2 * PI - theta;

    auto sqrDist = [&](const Soldier* s) { return Vec2::SqrDistance(s->Position, position); };
    auto total = [](int k) { return k < 0 ? 1 : formation::GetTotalUnits(k); };

    // Ring walk from the outside in, along the bearing: stop when the next ring's pick is farther.
    Soldier* pick = nullptr;
    for (int k = formation::CircleOf(n - 1); k >= 0; --k) {
        const int m = total(k) - total(k - 1);
        int s = 0;
        if (m >= 2) {
            // Rounds the bearing to the nearest of m evenly spaced slots. With m = 8, a bearing of
            // 3 * PI/2 gives step 6; one just under a full turn gives 8, which the modulo brings
            // back to 0.
            int step = static_cast<int>(std::floor(theta * m / (2 * PI) + 0.5f));
            s = total(k - 1) + ((step % m) + m) % m;
        }
        Soldier* ringPick = nullptr;
        if (s < n) {
            // If the slot's soldier is dead, up to two neighbours on each side stand in: for slot
            // 9 the order is 9, 8, 10, 7, 11.
            for (int d : {0, -1, 1, -2, 2}) {
                int i = s + d;
                if (i < 0 || i >= n) continue;
                if (slots[i]) {
                    ringPick = slots[i];
                    break;
                }
            }
        } else {
            // The outermost ring may be only partly filled, so the wanted slot can lie past the
            // last soldier; the walk then carries on inwards.
            ringPick = pick;
        }
        if (pick && ringPick && sqrDist(ringPick) > sqrDist(pick)) break;
        pick = ringPick;
    }

    auto within = [&](const Soldier* s) {
        float r = reach + s->Width;
        return sqrDist(s) < r * r;
    };
    // A lord out of reach is not worth chasing while another soldier of his group may be closer.
    // Ten random draws look for one within reach; if all fail, the last one drawn is turned down
    // by the check below.
    if (!pick || (pick->Type == SoldierType::Lord && !within(pick))) {
        Soldier* drawn = nullptr;
        for (int i = 0; i < 10; ++i) {
            drawn = slots[random.RangeInt(0, n)];
            if (drawn && within(drawn)) break;
        }
        pick = drawn;
    }
    if (!pick || !within(pick) || !pick->Owner) return nullptr;
    return pick;
}

}  // namespace kravo
