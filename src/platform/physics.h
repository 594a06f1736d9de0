#pragma once
// Top-down 2D physics over Box2D: circle colliders owned by map objects, layers, overlap queries
// into caller buffers, and trigger-enter / collision-start callbacks delivered after the step.
//
//   PhysicsWorld& physics = PhysicsWorld::Install(ctx);   // stepped every frame by ctx
//   mCollider = physics.CreateCircle(*this, {.Kind = BodyKind::Dynamic, .Radius = 0.4f,
//                                            .Layer = Layer::Soldiers, .Tag = "Soldier"});
//   mCollider->OnTriggerEnter = [this](Collider& other) { if (other.CompareTag("Coin")) ... };
//   Collider* hits[30];
//   int n = physics.OverlapCircle(p, r, Layer::Buildings | Layer::Props, hits);
//
// Positions. Object::Position is the truth the game writes. At the start of every step a dynamic or
// kinematic collider whose object moved since the last exchange is placed there (velocity kept).
// Static colliders (buildings, props, coins) stay where they were created: move one with Teleport
// (its object's position is also read again whenever the hierarchy changes, never every frame). A dynamic body with
// nothing within reach and no speed of its own rests through the step, however far it was moved;
// one moved near something is woken unless it crept slower than Box2D lets a body sleep, as a
// unit settling into its slot does. After the step the body's position is written back to the
// object (dynamic and kinematic bodies). So the
// game may move a soldier by setting its Position each frame (physics then only pushes touching
// bodies apart) or by setting its velocity and reading Position back. Moving circles are dynamic
// bodies: only they touch static bodies and triggers in Box2D.
//
// Lifetime. A Collider belongs to its object (keep the unique_ptr as a member): destroying it
// removes the body at once, also from inside a callback. A collider is simulated only while it is
// enabled and its object is active in the hierarchy and not being destroyed.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/event.h"
#include "platform/math.h"
#include "platform/object.h"

namespace kravo {

class ClientContext;
class PhysicsWorld;

// Collision layers as category bits.
enum class Layer : std::uint16_t {
    Soldiers = 1 << 0,
    Buildings = 1 << 1,
    Props = 1 << 2,
    Coins = 1 << 3,
};

// A set of layers: which layers a collider touches, or which a query sees.
using LayerMask = std::uint16_t;
constexpr LayerMask ALL_LAYERS = 0xFFFF;
constexpr LayerMask NO_LAYERS = 0;

constexpr LayerMask MaskOf(Layer l) {
    return static_cast<LayerMask>(l);
}
constexpr LayerMask operator|(Layer a, Layer b) {
    return MaskOf(a) | MaskOf(b);
}
constexpr LayerMask operator|(LayerMask a, Layer b) {
    return a | MaskOf(b);
}

// "Soldiers", "Buildings", "Props", "Coins".
const char* LayerName(Layer l);
std::optional<Layer> LayerFromName(std::string_view name);
// Mask of the named layers; an unknown name is logged and adds nothing.
LayerMask MaskFromNames(std::initializer_list<std::string_view> names);

enum class BodyKind {
    Static,     // buildings, props, coins: never moved by physics
    Dynamic,    // soldiers: pushed apart by contacts, touch statics and triggers
    Kinematic,  // moved only by its velocity or the game; touches dynamic bodies only
};

struct ColliderDef {
    BodyKind Kind = BodyKind::Static;
    float Radius = 0.5f;
    kravo::Layer Layer = kravo::Layer::Props;
    LayerMask CollidesWith = ALL_LAYERS;  // layers this collider touches (both sides must agree)
    bool IsTrigger = false;               // a sensor: reports trigger-enter, never pushes
    bool Enabled = true;
    std::string Tag{};     // empty: the owner's Tag
    // Nonzero: never touches colliders of the same group, e.g. the units of one army, whose
    // formation already keeps them apart; touching bodies of other groups is all that matters.
    std::int16_t Group = 0;
    float Density = 1.0f;  // dynamic bodies: heavier ones push lighter ones
    float Damping = 8.0f;  // dynamic bodies: linear damping so a pushed body comes to rest
};

class Collider {
public:
    ~Collider();
    Collider(const Collider&) = delete;
    Collider& operator=(const Collider&) = delete;

    // The owning object; nullptr once it is freed.
    Object* Owner() const;
    template <class T>
    T* OwnerAs() const {
        return dynamic_cast<T*>(Owner());
    }

    const std::string& Tag() const { return mTag; }
    void SetTag(std::string tag) { mTag = std::move(tag); }
    bool CompareTag(std::string_view tag) const { return mTag == tag; }
    kravo::Layer GetLayer() const { return mLayer; }
    bool IsTrigger() const { return mTrigger; }
    BodyKind Kind() const { return mKind; }
    float Radius() const { return mRadius; }
    std::int16_t Group() const { return mGroup; }
    // Takes effect at once; contacts with the new group's members end without a report.
    void SetGroup(std::int16_t group);

    // Switches simulation on or off at once: a disabled collider neither touches anything nor is
    // found by queries.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return mEnabled; }
    // Enabled, its object active and alive, and its world still there.
    bool IsSimulated() const;

    // False while Box2D lets the body rest (no velocity for a while, nothing moving it).
    bool IsAwake() const;

    Vec2 Velocity() const;
    void SetVelocity(Vec2 v);
    // The body's position (the object's position as of the last exchange).
    Vec2 Position() const;
    // Places body and object at once, e.g. to snap a soldier onto its slot.
    void Teleport(Vec2 p);

    PhysicsWorld* World() const { return mWorld; }

    // Called after the step with the other collider. Triggers and the bodies touching them get
    // OnTriggerEnter; two solid bodies that begin touching get OnCollisionStart.
    std::function<void(Collider& other)> OnTriggerEnter;
    std::function<void(Collider& other)> OnCollisionStart;

private:
    friend class PhysicsWorld;
    struct Private;
    Collider(PhysicsWorld& world, Object& owner, const ColliderDef& def);

    PhysicsWorld* mWorld;
    void* mBody = nullptr;     // b2Body*, kept opaque so that users need not include Box2D
    void* mFixture = nullptr;  // b2Fixture*: its circle; none while a static collider is off
    Object* mOwnerRaw;
    mutable std::weak_ptr<Object> mOwnerWeak;
    mutable bool mOwnerLinked = false;
    std::string mTag;
    kravo::Layer mLayer;
    BodyKind mKind;
    bool mTrigger;
    bool mEnabled;
    float mRadius;
    std::int16_t mGroup;
    LayerMask mCollidesWith;
    Vec2 mSynced;  // position last exchanged with the owner (a static collider; bodies keep theirs in the world)
    std::uint32_t mSlot = 0;
    std::uint32_t mDense = 0;  // place in the world's list of its kind
};

class PhysicsWorld {
public:
    // Longest Box2D step. A frame's clamped delta is split into equal sub-steps no longer than this,
    // so the simulation is as stable at 10 fps as at 60 and still ends exactly at the frame's time
    // (no accumulator, so positions written back need no interpolation).
    static constexpr float MAX_SUB_STEP = 1.0f / 60.0f;
    // Crowds of circles only need to be pushed apart, not stacked precisely; fewer solver passes
    // than Box2D's default 8/3 keep 1,000 touching soldiers near a millisecond per step.
    static constexpr int VELOCITY_ITERATIONS = 4;
    static constexpr int POSITION_ITERATIONS = 2;

    PhysicsWorld();
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // Creates the world of a client context: owned and registered by it and stepped from its
    // OnEarlyFrame with the frame's clamped DeltaTime. Installing again returns the same world.
    static PhysicsWorld& Install(ClientContext& ctx);
    // The world of the current context, or nullptr.
    static PhysicsWorld* Get();

    std::unique_ptr<Collider> CreateCircle(Object& owner, const ColliderDef& def);

    // Moves bodies of moved objects, advances dt seconds, writes positions back, then delivers the
    // callbacks collected during the step.
    void Step(float dt);
    // Moves bodies of objects the game moved since the last step, so that queries see them now.
    void SyncTransforms();

    // Simulated colliders on the mask whose circle overlaps the disc / contains the point, written
    // into results (triggers included; callers skip them). Returns how many were written: at most
    // results.size(); further hits are dropped.
    int OverlapCircle(Vec2 centre, float radius, LayerMask mask, std::span<Collider*> results) const;
    // Top-down, a ray from the camera through the pointer meets the ground at one point, so a tap
    // picks with OverlapPoint at that ground point.
    int OverlapPoint(Vec2 point, LayerMask mask, std::span<Collider*> results) const;

    // World-wide callbacks, raised before the colliders' own.
    Event<Collider& /*trigger*/, Collider& /*other*/> OnTriggerEnter;
    Event<Collider&, Collider&> OnCollisionStart;

    // A collision group of its own for key (e.g. a lord whose units should not push each other),
    // the same for as long as key lives; a new key never gets the group of a live one.
    std::int16_t GroupOf(const Object& key);

    std::size_t ColliderCount() const;
    bool IsStepping() const;

private:
    friend class Collider;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace kravo
