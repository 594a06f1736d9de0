#include "platform/physics.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/log.h"
#include "platform/physics_pairs.h"

namespace kravo {

namespace {

// Box2D lengths per world unit. Box2D's fixed tolerances are sized for metres; at one metre a unit,
// the broad phase's margin (0.1) was less than a frame of a lord's walk (8 units/s, 0.13 a
// frame), so every walking soldier's proxy was taken out of the tree, put back and paired anew
// every frame. At four units a metre the margin lasts three frames, and units (0.4 to 2.3 in
// radius) stay within the sizes Box2D is tuned for. The price is paid in packed fights, where
// every pair within the wider margins is a contact to check: a crowd of 1,000 bodies pressed
// together steps in about twice the time (2.5 against 1.25 ms), a full map of ten clustered
// armies in 0.8 against 0.6 ms. A power of two, so that a position survives the round trip exactly.
constexpr float B2_PER_UNIT = 0.25f;

b2Vec2 ToB2(Vec2 v) {
    return {v.x * B2_PER_UNIT, v.y * B2_PER_UNIT};
}
Vec2 FromB2(const b2Vec2& v) {
    return {v.x / B2_PER_UNIT, v.y / B2_PER_UNIT};
}

// Fixture user data: slot index in the low half, slot generation in the high half, so that a
// contact recorded during the step can be checked against colliders destroyed since.
std::uint64_t PackId(std::uint32_t slot, std::uint32_t gen) {
    return (static_cast<std::uint64_t>(gen) << 32) | slot;
}

// Slower than Box2D's sleep tolerance over a 60 Hz step (world units).
constexpr float WAKE_DISTANCE = b2_linearSleepTolerance / B2_PER_UNIT * PhysicsWorld::MAX_SUB_STEP;
// Box2D lets a body sleep below this speed (its own units).
constexpr float REST_SPEED_SQ = b2_linearSleepTolerance * b2_linearSleepTolerance;

// A body the game places ahead by at most this much a frame (per axis, Box2D lengths) gets a box
// stretched ahead of it in the broad phase; a longer jump is a teleport and gets none.
constexpr float MAX_LEAD_STEP = 0.5f * b2_aabbExtension;
// How far ahead: eight steps, at most three margins. Box2D shrinks a box reaching more than five
// margins around its body, so a steady walker leaves its box either ahead or, once it has walked
// four margins, behind; at an army's pace (a quarter margin a frame) the box then lasts twelve
// frames instead of the eight of Box2D's own lead of four steps. A longer lead gained no more
// frames (walkers turn) and kept more pairs of boxes that overlap without touching.
constexpr float LEAD_STEPS = 8.0f;
constexpr float MAX_LEAD = 3.0f * b2_aabbExtension;

// The broad-phase proxy of a fixture on an enabled body. b2Fixture keeps its proxy records to
// itself but hands out the first one's box, which is that record's first member.
static_assert(std::is_standard_layout_v<b2FixtureProxy> && offsetof(b2FixtureProxy, aabb) == 0);
int32 ProxyIdOf(const b2Fixture& f) {
    return reinterpret_cast<const b2FixtureProxy*>(&f.GetAABB(0))->proxyId;
}

// Box2D keeps fixtures apart that share a negative group index.
std::int16_t ToB2Group(std::int16_t g) {
    return g > 0 ? static_cast<std::int16_t>(-g) : g;
}

constexpr struct {
    Layer L;
    const char* Name;
} LAYER_NAMES[] = {
    {Layer::Soldiers, "Soldiers"},
    {Layer::Buildings, "Buildings"},
    {Layer::Props, "Props"},
    {Layer::Coins, "Coins"},
};

}  // namespace

const char* LayerName(Layer l) {
    for (auto& e : LAYER_NAMES)
        if (e.L == l) return e.Name;
    return "";
}

std::optional<Layer> LayerFromName(std::string_view name) {
    for (auto& e : LAYER_NAMES)
        if (name == e.Name) return e.L;
    return std::nullopt;
}

LayerMask MaskFromNames(std::initializer_list<std::string_view> names) {
    LayerMask m = NO_LAYERS;
    for (auto n : names) {
        if (auto l = LayerFromName(n))
            m = m | *l;
        else
            log::Warn("physics: unknown layer \"{}\"", std::string(n));
    }
    return m;
}

struct PhysicsWorld::Impl final : b2ContactListener {
    struct Slot {
        Collider* C = nullptr;
        std::uint32_t Gen = 1;
    };
    struct Pending {
        bool Trigger;
        std::uint64_t A, B;  // for a trigger: A is the trigger
    };
    struct PairKey {
        bool Trigger;
        std::uint64_t A, B;
        auto operator<=>(const PairKey&) const = default;
    };

    PhysicsWorld* Owner;
    b2World World{b2Vec2(0, 0)};
    std::vector<Slot> Slots;
    std::vector<std::uint32_t> FreeSlots;
    // Dense, for the per-step exchange: dynamic and kinematic bodies, and static ones apart, which
    // are only placed and switched, never read back or put to rest.
    std::vector<Collider*> Bodies;
    std::vector<Collider*> Statics;
    std::vector<Pending> Events;
    std::vector<Pending> Delivering;
    std::vector<std::pair<PairKey, std::size_t>> Order;  // reused by Deliver
    std::vector<char> Repeat;
    std::vector<b2Body*> DeadBodies;  // removed while Box2D was locked
    std::vector<b2Fixture*> DeadFixtures;
    // Every static collider is a fixture of this one body, at its place on the map: Box2D walks
    // all its bodies several times a step, and a map holds hundreds of props and coins.
    b2Body* Ground = nullptr;
    // Whether a static collider is simulated changes only with its object's activation, parent or
    // life (or SetEnabled, applied at once): they are looked at again when one of those changed,
    // and placed where their object then stands.
    std::uint64_t StaticsEpoch = ~std::uint64_t{0};
    bool StaticsPending = false;  // a SetEnabled during the step waits for the next
    // What the per-frame walks over the other bodies read, by their place in Bodies, packed two to
    // a cache line: spread over the collider (three lines apart) and its owner's control block,
    // an army of 250 units missed the first-level cache on every one in each of the three walks.
    struct BodyState {
        b2Body* Body = nullptr;
        Object* Owner = nullptr;  // alive while the body is enabled (see SyncIn)
        Vec2 Synced{};            // position last exchanged with the owner
        float MovedSq = 0;        // how far (squared) the last exchange placed the body
        bool Dynamic = false;
        // Whether the collider is simulated, asked again only when the hierarchy changed, a
        // collider came or one was switched.
        bool Simulated = false;
        bool Rested = false;  // the body went into the step asleep
        // Its placing is put off (see Defer): the Box2D body still stands where it was last
        // placed, Synced is where it is.
        bool Deferred = false;
        std::int32_t Proxy = b2BroadPhase::e_nullProxy;  // its broad-phase proxy while enabled
        float Reach = 0;                                  // its circle's radius, Box2D lengths
    };
    std::vector<BodyState> States;
    // The pairs of the proxies the placing moved, found by layer and group before any box test.
    PairFinder Pairs;
    // The layers of every dynamic or kinematic collider so far: a query of none of them sees
    // static colliders only, which the pair finder's index answers.
    LayerMask BodyLayers = NO_LAYERS;
    // Where the collider's position last exchanged with its owner is kept.
    Vec2& SyncedOf(Collider& c) { return c.mKind == BodyKind::Static ? c.mSynced : States[c.mDense].Synced; }
    std::uint64_t BodiesEpoch = ~std::uint64_t{0};
    bool BodiesPending = false;
    bool Stepping = false;
    struct GroupKey {
        std::weak_ptr<const Object> Key;
        bool Shared;
        std::int16_t Group;
    };
    std::unordered_map<const Object*, GroupKey> Groups;
    std::int16_t LastGroup = 0;
    ClientContext* Ctx = nullptr;
    SubscriptionToken FrameToken = 0;

    explicit Impl(PhysicsWorld* owner) : Owner(owner) {
        World.SetContactListener(this);
        // Walking soldiers cover a fraction of their radius per sub-step; teleports are explicit.
        // Continuous collision would only cost time.
        World.SetContinuousPhysics(false);
        b2BodyDef ground;
        Ground = World.CreateBody(&ground);
    }

    // The collider's circle on body, centred at centre (the body's own frame).
    b2Fixture* AddFixture(b2Body& body, const Collider& c, b2Vec2 centre, float density) {
        b2CircleShape shape;
        shape.m_p = centre;
        shape.m_radius = c.mRadius * B2_PER_UNIT;
        b2FixtureDef fd;
        fd.shape = &shape;
        fd.density = density;
        fd.friction = 0;
        fd.restitution = 0;
        fd.isSensor = c.mTrigger;
        fd.filter.categoryBits = MaskOf(c.mLayer);
        fd.filter.maskBits = c.mCollidesWith;
        fd.filter.groupIndex = ToB2Group(c.mGroup);
        fd.userData.pointer = static_cast<uintptr_t>(PackId(c.mSlot, Slots[c.mSlot].Gen));
        return body.CreateFixture(&fd);
    }

    static ProxyFilter FilterOf(const Collider& c) {
        return {MaskOf(c.mLayer), c.mCollidesWith, ToB2Group(c.mGroup)};
    }
    b2BroadPhase& BroadPhase() { return const_cast<b2ContactManager&>(World.GetContactManager()).m_broadPhase; }

    // A static fixture's proxy as the pair finder knows it.
    void IndexStatic(const Collider& c) {
        const int32 id = ProxyIdOf(*static_cast<b2Fixture*>(c.mFixture));
        Pairs.AddStatic(id, BroadPhase().GetFatAABB(id), FilterOf(c));
    }
    // A body's proxy as the pair finder knows it: none while the body is off.
    void IndexBody(const Collider& c) {
        const auto* body = static_cast<const b2Body*>(c.mBody);
        const bool on = body && body->IsEnabled();
        BodyState& s = States[c.mDense];
        s.Proxy = on ? ProxyIdOf(*body->GetFixtureList()) : b2BroadPhase::e_nullProxy;
        s.Reach = c.mRadius * B2_PER_UNIT;
        Pairs.SetBody(c.mDense, s.Proxy, FilterOf(c));
    }
    void SwitchBody(std::uint32_t dense, b2Body& body, bool on) {
        CatchUp(States[dense]);  // a proxy made now is made where the body stands
        body.SetEnabled(on);
        IndexBody(*Bodies[dense]);
    }

    // Most units of a walking army rest (see Settle), yet the game places every one each frame,
    // and placing a Box2D body reads its transform, fixture, shape, proxy and tree node
    // (ComputeAABB twice) to learn that its proxy may stay. For a resting body whose circle stays
    // inside its proxy's box and whose pairs are all with static colliders, nothing of that
    // placing can be seen: Box2D checks no pair of two resting sides, pairs come from the boxes,
    // and whether it must wake is asked where it is (Settle). So only its position is kept, and
    // the Box2D body is placed there when it gets a pair with another body, wakes, is asked for
    // or changed, or stops.
    // One leaving its box gets a new one led ahead of it (LeadProxy) all the same.
    bool Defer(const BodyState& s, const b2Body& body, Vec2 to) {
        if (!s.Dynamic || body.IsAwake()) return false;
        for (const b2ContactEdge* e = body.GetContactList(); e; e = e->next)
            if (e->other != Ground) return false;
        return LeadProxy(s, ToB2(to), ToB2(to - s.Synced));
    }
    static void CatchUp(BodyState& s) {
        if (!s.Deferred) return;
        s.Deferred = false;
        s.Body->SetTransform(ToB2(s.Synced), 0);
    }
    // The state of a fixture's body, none for a static one.
    const BodyState* StateOf(const b2Fixture& f) const {
        if (f.GetBody() == Ground) return nullptr;
        const Collider* c = Lookup(IdOf(const_cast<b2Fixture*>(&f)));
        return c ? &States[c->mDense] : nullptr;
    }
    BodyState* StateOf(const b2Fixture& f) { return const_cast<BodyState*>(std::as_const(*this).StateOf(f)); }

    void DropStatic(Collider& c) {
        auto* f = static_cast<b2Fixture*>(c.mFixture);
        if (!f) return;
        c.mFixture = nullptr;
        Pairs.RemoveStatic(ProxyIdOf(*f));
        if (World.IsLocked())
            DeadFixtures.push_back(f);
        else
            Ground->DestroyFixture(f);
    }

    // A static collider is in the world while simulated, where its object stands.
    void PlaceStatic(Collider& c) {
        const bool sim = c.IsSimulated();
        if (sim && !(c.mOwnerRaw->Position == c.mSynced)) {
            c.mSynced = c.mOwnerRaw->Position;
            DropStatic(c);
        }
        if (sim && !c.mFixture) {
            c.mFixture = AddFixture(*Ground, c, ToB2(c.mSynced), 0);
            IndexStatic(c);
        } else if (!sim)
            DropStatic(c);
    }

    Collider* Lookup(std::uint64_t id) const {
        auto slot = static_cast<std::uint32_t>(id);
        auto gen = static_cast<std::uint32_t>(id >> 32);
        if (slot >= Slots.size() || Slots[slot].Gen != gen) return nullptr;
        return Slots[slot].C;
    }
    static std::uint64_t IdOf(b2Fixture* f) { return f->GetUserData().pointer; }

    void BeginContact(b2Contact* contact) override {
        b2Fixture* a = contact->GetFixtureA();
        b2Fixture* b = contact->GetFixtureB();
        bool sa = a->IsSensor(), sb = b->IsSensor();
        if (sa && sb) return;  // two trigger areas do not notice each other
        if (sa || sb) {
            if (sb) std::swap(a, b);
            Events.push_back({true, IdOf(a), IdOf(b)});
        } else {
            Events.push_back({false, IdOf(a), IdOf(b)});
        }
    }

    void Add(Collider* c) {
        std::uint32_t slot;
        if (!FreeSlots.empty()) {
            slot = FreeSlots.back();
            FreeSlots.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(Slots.size());
            Slots.push_back({});
        }
        Slots[slot].C = c;
        c->mSlot = slot;
        auto& list = ListOf(*c);
        c->mDense = static_cast<std::uint32_t>(list.size());
        list.push_back(c);
        if (&list == &Bodies) {
            States.push_back({.Owner = c->mOwnerRaw, .Synced = c->mSynced, .Dynamic = c->mKind == BodyKind::Dynamic});
            Pairs.SetBody(c->mDense, b2BroadPhase::e_nullProxy, FilterOf(*c));
            BodyLayers = BodyLayers | c->mLayer;
            BodiesPending = true;
        }
    }

    std::vector<Collider*>& ListOf(const Collider& c) {
        return c.mKind == BodyKind::Static ? Statics : Bodies;
    }

    void Remove(Collider* c) {
        if (c->mKind == BodyKind::Static) {
            DropStatic(*c);
        } else {
            auto* body = static_cast<b2Body*>(c->mBody);
            if (World.IsLocked())
                DeadBodies.push_back(body);  // only reachable from a Box2D callback; freed after it
            else
                World.DestroyBody(body);
        }
        c->mBody = nullptr;
        c->mFixture = nullptr;
        Slot& s = Slots[c->mSlot];
        s.C = nullptr;
        ++s.Gen;
        FreeSlots.push_back(c->mSlot);
        auto& list = ListOf(*c);
        if (&list == &Bodies) {
            States[c->mDense] = States.back();
            States.pop_back();
            Pairs.RemoveBody(c->mDense);
        }
        Collider* last = list.back();
        list[c->mDense] = last;
        last->mDense = c->mDense;
        list.pop_back();
    }

    // Places the body of a moved object and switches simulation to follow the object's state;
    // returns the squared distance it was moved.
    float Place(std::uint32_t dense, BodyState& s) {
        b2Body* body = s.Body;
        float moved = 0;
        if (s.Simulated && !(s.Owner->Position == s.Synced)) {
            // Disabled bodies are placed before they are switched on, which is cheaper.
            const Vec2 to = s.Owner->Position;
            moved = std::max(Vec2::SqrDistance(to, s.Synced), std::numeric_limits<float>::min());
            if (body->IsEnabled() && Defer(s, *body, to)) {
                s.Deferred = true;
            } else {
                if (body->IsEnabled()) LeadProxy(s, ToB2(to), ToB2(to - s.Synced));
                s.Deferred = false;
                body->SetTransform(ToB2(to), 0);
            }
            s.Synced = to;
        } else {
            CatchUp(s);  // it stopped: it may get pairs without moving
        }
        if (s.Simulated != body->IsEnabled()) SwitchBody(dense, *body, s.Simulated);
        return moved;
    }

    // Every unit of a walking army is placed by the game each frame, and Box2D takes a proxy that
    // left its box out of the tree, puts it back and looks for its pairs anew. For a body it moves
    // itself Box2D stretches the new box ahead by four times the step, so that a steady walk keeps
    // it for longer; SetTransform gives none. So a body about to leave its box is announced to the
    // broad phase with its step first, stretched by LEAD_STEPS; SetTransform then finds the box
    // still holding it. Whether the box holds the body's circle at `at` now.
    bool LeadProxy(const BodyState& s, b2Vec2 at, b2Vec2 step) {
        b2AABB box;
        box.lowerBound = at - b2Vec2(s.Reach, s.Reach);
        box.upperBound = at + b2Vec2(s.Reach, s.Reach);
        b2BroadPhase& broadPhase = BroadPhase();
        if (broadPhase.GetFatAABB(s.Proxy).Contains(box)) return true;
        if (std::fabs(step.x) > MAX_LEAD_STEP || std::fabs(step.y) > MAX_LEAD_STEP) return false;
        if (step.x == 0 && step.y == 0) return false;  // a move too small for Box2D's lengths
        // Box2D stretches the box by b2_aabbMultiplier times the displacement it is given.
        const float stride = std::max(std::fabs(step.x), std::fabs(step.y));
        const float lead = std::min(LEAD_STEPS * stride, MAX_LEAD);
        broadPhase.MoveProxy(s.Proxy, box, (lead / (b2_aabbMultiplier * stride)) * step);
        if (!s.Body->IsAwake()) DropFarPairs(*s.Body, broadPhase);
        return true;
    }

    // Box2D ends a pair once the two boxes no longer overlap, but only in its step and only for a
    // pair with an awake side: a resting unit the game walks on would keep a pair with every prop
    // and coin it ever passed, each walked over again every frame it moves. So its new box drops
    // the pairs it left behind (none of which touches) as the step would.
    void DropFarPairs(b2Body& body, const b2BroadPhase& broadPhase) {
        auto& contacts = const_cast<b2ContactManager&>(World.GetContactManager());
        for (b2ContactEdge* e = body.GetContactList(); e;) {
            b2Contact* k = e->contact;
            e = e->next;
            if (k->IsTouching()) continue;
            if (!broadPhase.TestOverlap(ProxyIdOf(*k->GetFixtureA()), ProxyIdOf(*k->GetFixtureB()))) contacts.Destroy(k);
        }
    }

    void SyncIn() {
        // Static colliders are looked at only when something may have switched them; the game
        // moves one with Teleport. Reading every prop's and coin's position each frame to see
        // whether it moved cost as much as the moves of a whole army.
        const std::uint64_t epoch = Object::HierarchyEpoch();
        if (epoch != StaticsEpoch || StaticsPending) {
            StaticsEpoch = epoch;
            StaticsPending = false;
            for (Collider* c : Statics) PlaceStatic(*c);
        }
        if (epoch != BodiesEpoch || BodiesPending) {
            BodiesEpoch = epoch;
            BodiesPending = false;
            // A simulated collider's owner is alive: freeing a watched object moves the epoch.
            for (std::size_t i = 0; i < Bodies.size(); ++i) States[i].Simulated = Bodies[i]->IsSimulated();
        }
        for (std::uint32_t i = 0; i < States.size(); ++i) States[i].MovedSq = Place(i, States[i]);
        // The pairs the moves made, now rather than at the start of the step, so that each body
        // knows whether anything is within reach of it. New pairs go to the front of the list.
        const b2Contact* known = World.GetContactList();
        auto& contacts = const_cast<b2ContactManager&>(World.GetContactManager());
        contacts.m_broadPhase.UpdatePairs(&Pairs);
        for (auto [a, b] : Pairs.Found()) contacts.AddPair(a, b);
        for (b2Contact* k = World.GetContactList(); k && k != known; k = k->GetNext()) {
            for (const b2Fixture* f : {k->GetFixtureA(), k->GetFixtureB()})
                if (BodyState* s = StateOf(*f)) CatchUp(*s);
            WakeNewPair(*k);
        }
        for (BodyState& s : States) Settle(s);
    }

    // Box2D never checks a pair of which neither side is awake: a coin shown again under a
    // resting unit would go unnoticed.
    static void WakeNewPair(b2Contact& k) {
        b2Body* a = k.GetFixtureA()->GetBody();
        b2Body* b = k.GetFixtureB()->GetBody();
        auto active = [](const b2Body* x) { return x->IsAwake() && x->GetType() != b2_staticBody; };
        if (active(a) || active(b)) return;
        if (a->GetType() == b2_dynamicBody) a->SetAwake(true);
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
    }

    // No pair of the body touches, nor would after the placing: two circles further apart than
    // their radii and a margin. A pair that touched in the last step is left to Box2D, which
    // reports its end.
    // A body whose placing is put off is taken where it is, at.
    static bool AllApart(const b2Body& body, const b2Vec2* at = nullptr) {
        for (const b2ContactEdge* e = body.GetContactList(); e; e = e->next) {
            const b2Contact& k = *e->contact;
            if (k.IsTouching()) return false;
            const b2Fixture* a = k.GetFixtureA();
            const b2Fixture* b = k.GetFixtureB();
            const auto* ca = static_cast<const b2CircleShape*>(a->GetShape());
            const auto* cb = static_cast<const b2CircleShape*>(b->GetShape());
            const b2Vec2 pa = at && a->GetBody() == &body ? *at : b2Mul(a->GetBody()->GetTransform(), ca->m_p);
            const b2Vec2 pb = at && b->GetBody() == &body ? *at : b2Mul(b->GetBody()->GetTransform(), cb->m_p);
            const float reach = ca->m_radius + cb->m_radius + b2_linearSlop;
            if (b2DistanceSquared(pa, pb) < reach * reach) return false;
        }
        return true;
    }

    // Which dynamic bodies the step solves. One with no contact at all (nothing within the broad
    // phase's margin that it could touch) and no speed of its own has nothing to solve; Box2D would
    // still solve it as an island of its own, reading its step clock several times, until it had
    // rested half a second, which a unit the game moves every frame never does. So it rests at
    // once. One that was moved near something is woken, since a resting pair is never checked.
    // A unit easing into its slot moves slower than Box2D lets a body sleep at; waking it for that
    // would keep a whole resting army in the solver.
    // The same holds for one whose pairs are all apart, touching neither now nor after its move:
    // Box2D checks a pair only while one side is awake, and whatever comes to touch it is awake.
    static void Settle(BodyState& s) {
        b2Body* body = s.Body;
        const bool moved = s.MovedSq > WAKE_DISTANCE * WAKE_DISTANCE;
        if (s.Deferred) {  // asleep, its pairs only with static colliders
            const b2Vec2 at = ToB2(s.Synced);
            s.Rested = !moved || AllApart(*body, &at);
            if (!s.Rested) {
                CatchUp(s);
                body->SetAwake(true);
            }
            return;
        }
        if (!s.Dynamic || !body->IsEnabled()) {
            if (moved) body->SetAwake(true);
            s.Rested = !body->IsAwake();
            return;
        }
        const bool easing = body->IsAwake() && body->GetLinearVelocity().LengthSquared() <= REST_SPEED_SQ;
        if (!moved && !easing) {
            // Neither way below would change anything: its pairs need not be walked.
        } else if (AllApart(*body)) {
            if (easing) body->SetAwake(false);
        } else if (moved) {
            body->SetAwake(true);
        }
        s.Rested = !body->IsAwake();
    }

    void SyncOut() {
        for (BodyState& s : States) {
            b2Body* body = s.Body;
            // A body that slept through the step is where it was placed; an enabled one's owner
            // was simulated when the step began, so it is alive.
            if (s.Deferred || !body->IsEnabled() || (s.Rested && !body->IsAwake())) continue;
            s.Synced = FromB2(body->GetPosition());
            s.Owner->Position = s.Synced;
        }
    }

    void Deliver() {
        if (Events.empty()) return;
        Delivering.clear();
        std::swap(Delivering, Events);
        // One report per pair and frame, even if sub-steps saw the contact end and begin again:
        // a sorted list of the pairs finds the repeats, skipped in the order the step saw them.
        Order.clear();
        for (std::size_t i = 0; i < Delivering.size(); ++i) {
            const Pending& p = Delivering[i];
            PairKey k{p.Trigger, p.A, p.B};
            if (!p.Trigger && k.B < k.A) std::swap(k.A, k.B);
            Order.push_back({k, i});
        }
        std::sort(Order.begin(), Order.end());
        Repeat.assign(Delivering.size(), 0);
        for (std::size_t j = 1; j < Order.size(); ++j)
            if (Order[j].first == Order[j - 1].first) Repeat[Order[j].second] = 1;
        for (std::size_t i = 0; i < Delivering.size(); ++i) {
            if (Repeat[i]) continue;
            const Pending& p = Delivering[i];
            // Each callback may destroy or disable either side, so check before every call.
            auto live = [&](Collider*& a, Collider*& b) {
                a = Lookup(p.A);
                b = Lookup(p.B);
                return a && b && a->IsSimulated() && b->IsSimulated();
            };
            Collider *a, *b;
            if (!live(a, b)) continue;
            if (p.Trigger) {
                Owner->OnTriggerEnter.Raise(*a, *b);
                if (live(a, b) && a->OnTriggerEnter) {
                    auto fn = a->OnTriggerEnter;  // the collider may be destroyed by its own handler
                    fn(*b);
                }
                if (live(a, b) && b->OnTriggerEnter) {
                    auto fn = b->OnTriggerEnter;
                    fn(*a);
                }
            } else {
                Owner->OnCollisionStart.Raise(*a, *b);
                if (live(a, b) && a->OnCollisionStart) {
                    auto fn = a->OnCollisionStart;
                    fn(*b);
                }
                if (live(a, b) && b->OnCollisionStart) {
                    auto fn = b->OnCollisionStart;
                    fn(*a);
                }
            }
        }
        Delivering.clear();
    }

    // Collects simulated colliders whose circle is within reach of a point.
    struct OverlapCollector final : b2QueryCallback {
        const Impl* M;
        b2Vec2 Centre;
        float Reach;
        LayerMask Mask;
        std::span<Collider*> Out;
        int Count = 0;

        bool ReportFixture(b2Fixture* f) override {
            if (!(f->GetFilterData().categoryBits & Mask)) return true;
            const auto* circle = static_cast<const b2CircleShape*>(f->GetShape());
            const float r = Reach + circle->m_radius;
            b2Vec2 at = b2Mul(f->GetBody()->GetTransform(), circle->m_p);
            if (const BodyState* s = M->StateOf(*f); s && s->Deferred) at = ToB2(s->Synced);
            if (b2DistanceSquared(at, Centre) > r * r) return true;
            Collider* c = M->Lookup(f->GetUserData().pointer);
            if (!c || !c->IsSimulated()) return true;
            Out[static_cast<std::size_t>(Count++)] = c;
            return static_cast<std::size_t>(Count) < Out.size();
        }
    };
};

// --- Collider -----------------------------------------------------------------------------------

Collider::Collider(PhysicsWorld& world, Object& owner, const ColliderDef& def)
    : mWorld(&world),
      mOwnerRaw(&owner),
      mTag(def.Tag.empty() ? owner.Tag : def.Tag),
      mLayer(def.Layer),
      mKind(def.Kind),
      mTrigger(def.IsTrigger),
      mEnabled(def.Enabled),
      mRadius(def.Radius),
      mGroup(def.Group),
      mCollidesWith(def.CollidesWith),
      mSynced(owner.Position) {
    owner.WatchHierarchy();  // whether it is simulated is asked again only when the epoch moved
    auto& impl = *world.mImpl;
    impl.Add(this);
    if (def.Kind == BodyKind::Static) {
        mBody = impl.Ground;
        impl.PlaceStatic(*this);
        return;
    }

    b2BodyDef bd;
    bd.type = def.Kind == BodyKind::Dynamic     ? b2_dynamicBody
              : def.Kind == BodyKind::Kinematic ? b2_kinematicBody
                                                : b2_staticBody;
    bd.position = ToB2(owner.Position);
    bd.fixedRotation = true;  // the object's rotation is the game's; circles do not care
    bd.linearDamping = def.Kind == BodyKind::Dynamic ? def.Damping : 0.0f;
    bd.enabled = IsSimulated();
    b2Body* body = impl.World.CreateBody(&bd);
    mFixture = impl.AddFixture(*body, *this, b2Vec2_zero, def.Density);
    mBody = body;
    impl.States[mDense].Body = body;
    impl.IndexBody(*this);
}

Collider::~Collider() {
    if (mWorld) mWorld->mImpl->Remove(this);
}

Object* Collider::Owner() const {
    // Objects are freed on the game thread only, so "not expired" means mOwnerRaw is alive, and
    // reading the count is cheaper than locking.
    if (mOwnerLinked) return mOwnerWeak.expired() ? nullptr : mOwnerRaw;
    if (!mOwnerRaw) return nullptr;
    // Objects made by Scene::Spawn are shared; one still being built is linked on first use.
    auto w = mOwnerRaw->weak_from_this();
    if (!w.expired()) {
        mOwnerWeak = std::move(w);
        mOwnerLinked = true;
    }
    return mOwnerRaw;
}

bool Collider::IsSimulated() const {
    if (!mWorld || !mEnabled) return false;
    Object* o = Owner();
    return o && !o->IsDestroying() && o->ActiveInHierarchy();
}

void Collider::SetEnabled(bool enabled) {
    mEnabled = enabled;
    if (!mWorld) return;
    auto& impl = *mWorld->mImpl;
    if (!mBody || impl.World.IsLocked()) {  // the next step applies it
        (mKind == BodyKind::Static ? impl.StaticsPending : impl.BodiesPending) = true;
        return;
    }
    // Applied at once, and only to this collider: a coin hidden or shown (a few times a second in a
    // match) sends no walk over the others.
    if (mKind == BodyKind::Static) {
        impl.PlaceStatic(*this);
        return;
    }
    auto* body = static_cast<b2Body*>(mBody);
    bool sim = IsSimulated();
    PhysicsWorld::Impl::BodyState& state = impl.States[mDense];
    state.Simulated = sim;
    if (sim && !(mOwnerRaw->Position == state.Synced)) {
        state.Synced = mOwnerRaw->Position;
        state.Deferred = false;
        body->SetTransform(ToB2(state.Synced), 0);
    }
    PhysicsWorld::Impl::CatchUp(state);
    if (body->IsEnabled() != sim) impl.SwitchBody(mDense, *body, sim);
}

void Collider::SetGroup(std::int16_t group) {
    if (group == mGroup) return;
    mGroup = group;
    auto* f = static_cast<b2Fixture*>(mFixture);
    if (!f) return;  // a static collider out of the world takes its group when it comes back
    b2Filter filter = f->GetFilterData();
    filter.groupIndex = ToB2Group(group);
    f->SetFilterData(filter);  // contacts with the old group's members end in the next step
    auto& impl = *mWorld->mImpl;
    if (mKind == BodyKind::Static) {
        impl.IndexStatic(*this);
        return;  // its proxy is looked at again in the next step
    }
    impl.Pairs.SetBodyGroup(mDense, filter.groupIndex);
    auto* body = static_cast<b2Body*>(mBody);
    // Placing the body where it is makes the next step look for the pairs the old group hid, and
    // a resting body must be awake to notice them.
    if (!impl.World.IsLocked()) {
        PhysicsWorld::Impl::CatchUp(impl.States[mDense]);
        body->SetTransform(body->GetPosition(), 0);
    }
    body->SetAwake(true);
}

bool Collider::IsAwake() const {
    return mBody && static_cast<b2Body*>(mBody)->IsAwake();
}

Vec2 Collider::Velocity() const {
    return mBody ? FromB2(static_cast<b2Body*>(mBody)->GetLinearVelocity()) : Vec2{};
}

void Collider::SetVelocity(Vec2 v) {
    if (!mBody || mKind == BodyKind::Static) return;
    // A body set going is solved from where it is.
    if (!(v == Vec2{}) && !mWorld->mImpl->World.IsLocked()) PhysicsWorld::Impl::CatchUp(mWorld->mImpl->States[mDense]);
    static_cast<b2Body*>(mBody)->SetLinearVelocity(ToB2(v));
}

Vec2 Collider::Position() const {
    if (!mBody || mKind == BodyKind::Static) return mSynced;
    const PhysicsWorld::Impl::BodyState& s = mWorld->mImpl->States[mDense];
    return s.Deferred ? s.Synced : FromB2(static_cast<b2Body*>(mBody)->GetPosition());
}

void Collider::Teleport(Vec2 p) {
    if (Object* o = Owner()) o->Position = p;
    if (!mBody || mWorld->mImpl->World.IsLocked()) {
        (mWorld ? mWorld->mImpl->SyncedOf(*this) : mSynced) = p;
        return;
    }
    if (mKind == BodyKind::Static) {
        mWorld->mImpl->PlaceStatic(*this);
        return;
    }
    PhysicsWorld::Impl::BodyState& state = mWorld->mImpl->States[mDense];
    state.Synced = p;
    state.Deferred = false;
    auto* body = static_cast<b2Body*>(mBody);
    body->SetTransform(ToB2(p), 0);
    body->SetAwake(true);
}

// --- PhysicsWorld -------------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld() : mImpl(std::make_unique<Impl>(this)) {}

PhysicsWorld::~PhysicsWorld() {
    if (mImpl->Ctx) mImpl->Ctx->OnEarlyFrame.Unsubscribe(mImpl->FrameToken);
    // Colliders that outlive the world turn inert instead of dangling.
    for (auto* list : {&mImpl->Bodies, &mImpl->Statics})
        for (Collider* c : *list) {
            c->mWorld = nullptr;
            c->mBody = nullptr;
            c->mFixture = nullptr;
        }
}

PhysicsWorld& PhysicsWorld::Install(ClientContext& ctx) {
    if (PhysicsWorld* existing = ctx.Find<PhysicsWorld>()) return *existing;  // one per client
    PhysicsWorld& w = ctx.Own(std::make_unique<PhysicsWorld>());
    w.mImpl->Ctx = &ctx;
    w.mImpl->FrameToken = ctx.OnEarlyFrame.Subscribe([&w, &ctx] { w.Step(ctx.GetTime().DeltaTime); });
    return w;
}

PhysicsWorld* PhysicsWorld::Get() {
    return GetManager<PhysicsWorld>();
}

std::unique_ptr<Collider> PhysicsWorld::CreateCircle(Object& owner, const ColliderDef& def) {
    if (mImpl->World.IsLocked()) {
        log::Error("physics: collider created during the step; ignored");
        return nullptr;
    }
    return std::unique_ptr<Collider>(new Collider(*this, owner, def));
}

void PhysicsWorld::Step(float dt) {
    Impl& m = *mImpl;
    if (m.Stepping) return;  // a callback stepping the world again would reorder everything
    m.Stepping = true;
    m.SyncIn();
    if (dt > 0) {
        int n = static_cast<int>(std::ceil(dt / MAX_SUB_STEP - 1e-4f));
        n = std::max(n, 1);
        float h = dt / static_cast<float>(n);
        // Box2D finds pairs after each sub-step and solves them in the next: a body whose placing
        // was put off must be where it is by then.
        if (n > 1)
            for (Impl::BodyState& s : m.States) Impl::CatchUp(s);
        for (int i = 0; i < n; ++i) m.World.Step(h, VELOCITY_ITERATIONS, POSITION_ITERATIONS);
    }
    for (b2Body* b : m.DeadBodies) m.World.DestroyBody(b);
    m.DeadBodies.clear();
    for (b2Fixture* f : m.DeadFixtures) m.Ground->DestroyFixture(f);
    m.DeadFixtures.clear();
    m.SyncOut();
    m.Deliver();
    m.Stepping = false;
}

void PhysicsWorld::SyncTransforms() {
    mImpl->SyncIn();
}

int PhysicsWorld::OverlapCircle(Vec2 centre, float radius, LayerMask mask,
                                std::span<Collider*> results) const {
    if (results.empty() || radius < 0) return 0;
    Impl::OverlapCollector q;
    q.M = mImpl.get();
    q.Centre = ToB2(centre);
    q.Reach = radius * B2_PER_UNIT;
    q.Mask = mask;
    q.Out = results;
    b2AABB box;
    box.lowerBound = q.Centre - b2Vec2(q.Reach, q.Reach);
    box.upperBound = q.Centre + b2Vec2(q.Reach, q.Reach);
    if (!(mask & mImpl->BodyLayers)) {
        // Buildings across half the map, props under a building site: Box2D's tree would walk
        // every unit and prop on the way.
        const b2BroadPhase& broadPhase = mImpl->BroadPhase();
        const bool answered = mImpl->Pairs.ForStatics(mask, box, [&](std::int32_t id) {
            return q.ReportFixture(static_cast<b2FixtureProxy*>(broadPhase.GetUserData(id))->fixture);
        });
        if (answered) return q.Count;
    }
    mImpl->World.QueryAABB(&q, box);
    return q.Count;
}

int PhysicsWorld::OverlapPoint(Vec2 point, LayerMask mask, std::span<Collider*> results) const {
    return OverlapCircle(point, 0, mask, results);
}

std::int16_t PhysicsWorld::GroupOf(const Object& key) {
    auto& groups = mImpl->Groups;
    auto live = [](const Impl::GroupKey& e) { return !e.Shared || !e.Key.expired(); };
    auto it = groups.find(&key);
    if (it != groups.end() && live(it->second)) return it->second.Group;
    // Forget keys that are gone, then take the next number no live key holds.
    std::erase_if(groups, [&](const auto& e) { return !live(e.second); });
    std::unordered_set<std::int16_t> used;
    for (const auto& e : groups) used.insert(e.second.Group);
    constexpr int LAST = std::numeric_limits<std::int16_t>::max();
    int g = mImpl->LastGroup;
    for (int tries = 0; tries < LAST; ++tries) {
        g = g >= LAST ? 1 : g + 1;
        if (!used.contains(static_cast<std::int16_t>(g))) break;
    }
    mImpl->LastGroup = static_cast<std::int16_t>(g);
    std::weak_ptr<const Object> weak = key.weak_from_this();
    const bool shared = !weak.expired();  // an object outside a scene is taken to live as long as the world
    groups[&key] = {std::move(weak), shared, mImpl->LastGroup};
    return mImpl->LastGroup;
}

std::size_t PhysicsWorld::ColliderCount() const {
    return mImpl->Bodies.size() + mImpl->Statics.size();
}

bool PhysicsWorld::IsStepping() const {
    return mImpl->Stepping;
}

}  // namespace kravo
