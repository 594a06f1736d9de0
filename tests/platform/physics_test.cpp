#include "platform/physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/context.h"

using namespace kravo;

namespace {

struct Thing : Object {
    std::unique_ptr<Collider> C;
};

ColliderDef Soldier() {
    return {.Kind = BodyKind::Dynamic, .Radius = 0.5f, .Layer = Layer::Soldiers, .Tag = "Soldier"};
}
ColliderDef Building(float r = 1.0f) {
    return {.Radius = r, .Layer = Layer::Buildings, .Tag = "Building"};
}
ColliderDef Coin() {
    return {.Radius = 0.5f, .Layer = Layer::Coins, .IsTrigger = true, .Tag = "Coin"};
}

struct Rig {
    ManualClock clock;
    Time time{clock};
    Scheduler sched{time};
    PhysicsWorld world;
    Scene scene{sched};  // after the world: objects and their colliders go first

    Thing* Add(Vec2 p, const ColliderDef& def, const char* name = "") {
        auto* t = scene.Spawn<Thing>();
        t->Name = name;
        t->Position = p;
        t->C = world.CreateCircle(*t, def);
        return t;
    }
    std::vector<std::string> Circle(Vec2 c, float r, LayerMask mask, std::size_t max = 16) {
        std::vector<Collider*> buf(max);
        int n = world.OverlapCircle(c, r, mask, buf);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back(buf[static_cast<std::size_t>(i)]->Owner()->Name);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Point(Vec2 p, LayerMask mask) {
        Collider* buf[8];
        int n = world.OverlapPoint(p, mask, buf);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back(buf[i]->Owner()->Name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(Physics, OverlapCircleSeesOnlyTheMaskedLayersAndTouchingCircles) {
    Rig r;
    r.Add({0, 0}, Soldier(), "s0");
    r.Add({1.4f, 0}, Soldier(), "s1");   // edge at 0.9: inside a disc of radius 1
    r.Add({1.6f, 0}, Soldier(), "s2");   // edge at 1.1: outside
    r.Add({0, 2.5f}, Building(2), "b");  // edge at 0.5
    r.Add({-1, 0}, Coin(), "coin");
    r.Add({0, -1}, {.Radius = 0.5f, .Layer = Layer::Props}, "tree");

    EXPECT_EQ(r.Circle({0, 0}, 1, MaskOf(Layer::Soldiers)), (Names{"s0", "s1"}));
    EXPECT_EQ(r.Circle({0, 0}, 1, Layer::Buildings | Layer::Props), (Names{"b", "tree"}));
    EXPECT_EQ(r.Circle({0, 0}, 1, MaskFromNames({"Coins"})), (Names{"coin"}));  // triggers are seen
    EXPECT_EQ(r.Circle({0, 0}, 1, ALL_LAYERS).size(), 5u);
    EXPECT_TRUE(r.Circle({0, 0}, 1, NO_LAYERS).empty());
    EXPECT_EQ(MaskFromNames({"Buildings", "Nope", "Props"}), Layer::Buildings | Layer::Props);
}

TEST(Physics, OverlapStopsAtTheBufferSize) {
    Rig r;
    for (int i = 0; i < 12; ++i) r.Add({0.01f * static_cast<float>(i), 0}, Building(), "b");
    std::vector<Collider*> buf(10, nullptr);
    Collider* guard[11];
    std::fill(std::begin(guard), std::end(guard), nullptr);
    EXPECT_EQ(r.world.OverlapCircle({0, 0}, 0.1f, ALL_LAYERS, buf), 10);
    EXPECT_TRUE(std::none_of(buf.begin(), buf.end(), [](Collider* c) { return c == nullptr; }));
    // A smaller view of a bigger array: nothing written past it.
    EXPECT_EQ(r.world.OverlapPoint({0, 0}, ALL_LAYERS, std::span<Collider*>(guard, 3)), 3);
    EXPECT_EQ(guard[3], nullptr);
    EXPECT_EQ(r.world.OverlapPoint({0, 0}, ALL_LAYERS, std::span<Collider*>()), 0);
}

TEST(Physics, PointPickFindsTheCollidersUnderThePoint) {
    Rig r;
    r.Add({0, 0}, Building(2), "castle");
    r.Add({1, 0}, Soldier(), "guard");
    r.Add({10, 0}, Building(), "far");
    EXPECT_EQ(r.Point({1.2f, 0}, ALL_LAYERS), (Names{"castle", "guard"}));
    EXPECT_EQ(r.Point({1.2f, 0}, MaskOf(Layer::Buildings)), (Names{"castle"}));
    EXPECT_EQ(r.Point({-1.9f, 0}, ALL_LAYERS), (Names{"castle"}));
    EXPECT_TRUE(r.Point({5, 5}, ALL_LAYERS).empty());
}

TEST(Physics, TriggerEnterComesAfterTheStepOncePerContact) {
    Rig r;
    Thing* coin = r.Add({0, 0}, Coin(), "coin");
    Thing* s = r.Add({5, 0}, Soldier(), "s");
    int world = 0, onCoin = 0, onSoldier = 0;
    r.world.OnTriggerEnter.Subscribe([&](Collider& trigger, Collider& other) {
        EXPECT_EQ(trigger.Owner(), coin);
        EXPECT_EQ(other.Owner(), s);
        EXPECT_FALSE(r.world.CreateCircle(*coin, Building()) == nullptr);  // Box2D is not locked
        ++world;
    });
    coin->C->OnTriggerEnter = [&](Collider& other) { onCoin += other.CompareTag("Soldier"); };
    s->C->OnTriggerEnter = [&](Collider& other) { onSoldier += other.CompareTag("Coin"); };

    r.world.Step(1 / 60.f);
    EXPECT_EQ(world, 0);
    s->Position = {0.3f, 0};  // the game moves the soldier onto the coin
    for (int i = 0; i < 5; ++i) r.world.Step(1 / 60.f);
    EXPECT_EQ(world, 1);
    EXPECT_EQ(onCoin, 1);
    EXPECT_EQ(onSoldier, 1);

    // Leaving and entering again is a new contact; so is the coin coming back while touched.
    s->Position = {5, 0};
    r.world.Step(1 / 60.f);
    s->Position = {0.3f, 0};
    r.world.Step(1 / 60.f);
    EXPECT_EQ(world, 2);
    coin->C->SetEnabled(false);
    r.world.Step(1 / 60.f);
    coin->C->SetEnabled(true);
    r.world.Step(1 / 60.f);
    EXPECT_EQ(world, 3);
    EXPECT_EQ(onSoldier, 3);
}

TEST(Physics, TwoMovingCirclesStartColliding) {
    Rig r;
    Thing* a = r.Add({-2, 0}, Soldier(), "a");
    Thing* b = r.Add({2, 0}, Soldier(), "b");
    ColliderDef ghost = Soldier();
    ghost.CollidesWith = MaskOf(Layer::Buildings);  // soldiers pass through it
    Thing* g = r.Add({10, 3}, ghost, "ghost");
    Thing* h = r.Add({10, -3}, Soldier(), "h");
    int starts = 0, onA = 0, onB = 0;
    r.world.OnCollisionStart.Subscribe([&](Collider& x, Collider& y) {
        EXPECT_TRUE((x.Owner() == a && y.Owner() == b) || (x.Owner() == b && y.Owner() == a));
        ++starts;
    });
    a->C->OnCollisionStart = [&](Collider& other) { onA += other.Owner() == b; };
    b->C->OnCollisionStart = [&](Collider& other) { onB += other.Owner() == a; };
    for (int i = 0; i < 60; ++i) {
        a->C->SetVelocity({4, 0});
        b->C->SetVelocity({-4, 0});
        g->C->SetVelocity({0, -6});
        h->C->SetVelocity({0, 6});
        r.world.Step(1 / 60.f);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(onA, 1);
    EXPECT_EQ(onB, 1);
    // Positions were written back, and the pair was held apart while it pushed.
    EXPECT_GT(b->Position.x - a->Position.x, 0.95f);
    EXPECT_LT(b->Position.x - a->Position.x, 1.05f);
    EXPECT_LT(g->Position.y, h->Position.y);  // the ghost went through
}

TEST(Physics, ADisabledColliderNeitherTouchesNorIsFound) {
    Rig r;
    Thing* wall = r.Add({0, 0}, Building(), "wall");
    Thing* s = r.Add({-3, 0}, Soldier(), "s");
    int hits = 0;
    r.world.OnCollisionStart.Subscribe([&](Collider&, Collider&) { ++hits; });
    wall->C->SetEnabled(false);
    EXPECT_TRUE(r.Point({0, 0}, ALL_LAYERS).empty());
    for (int i = 0; i < 60; ++i) {
        s->C->SetVelocity({5, 0});
        r.world.Step(1 / 60.f);
    }
    EXPECT_EQ(hits, 0);
    EXPECT_GT(s->Position.x, 0.0f);  // walked through the wall (it would stop at -1.5)

    wall->C->SetEnabled(true);
    EXPECT_EQ(r.Point({0, 0}, ALL_LAYERS), (Names{"wall"}));
    // An inactive object's collider is off as well.
    wall->SetActive(false);
    EXPECT_FALSE(wall->C->IsSimulated());
    EXPECT_TRUE(r.Point({0, 0}, ALL_LAYERS).empty());
    s->Position = {0, 0};
    r.world.Step(1 / 60.f);
    EXPECT_EQ(hits, 0);
    wall->SetActive(true);
    r.world.Step(1 / 60.f);
    EXPECT_EQ(hits, 1);
}

TEST(Physics, DestroyingInsideACallbackIsSafeAndSkipsTheRest) {
    Rig r;
    r.Add({0, 0}, Coin(), "coin");
    std::vector<Thing*> soldiers;
    for (int i = 0; i < 3; ++i) soldiers.push_back(r.Add({10.f + 3.f * static_cast<float>(i), 0}, Soldier()));
    int credited = 0;
    for (Thing* s : soldiers)
        s->C->OnTriggerEnter = [&, s](Collider& other) {
            ++credited;
            other.SetEnabled(false);  // the coin hides: nobody else may take it this frame
            s->C.reset();             // and the collector drops its own collider mid-callback
        };
    // Three soldiers land on the coin in the same frame.
    for (Thing* s : soldiers) s->Position = {0, 0.1f};
    r.world.Step(1 / 60.f);
    EXPECT_EQ(credited, 1);
    EXPECT_EQ(r.world.ColliderCount(), 3u);

    // A building destroyed by the first of two collisions is not reported again; freed, it is gone.
    Thing* b = r.Add({20, 0}, Building(), "b");
    Thing* x = r.Add({18.6f, 0}, Soldier(), "x");
    Thing* y = r.Add({21.4f, 0}, Soldier(), "y");
    int reports = 0;
    b->C->OnCollisionStart = [&](Collider&) {
        ++reports;
        r.scene.Destroy(b);
    };
    r.world.Step(1 / 60.f);
    EXPECT_EQ(reports, 1);
    r.scene.EndFrame();
    EXPECT_EQ(r.world.ColliderCount(), 5u);
    EXPECT_TRUE(r.Point({20, 0}, ALL_LAYERS).empty());
    r.world.Step(1 / 60.f);
    EXPECT_EQ(reports, 1);
    (void)x;
    (void)y;
}

TEST(Physics, AColliderOutlivingItsObjectOrWorldTurnsInert) {
    auto world = std::make_unique<PhysicsWorld>();
    ManualClock clock;
    Time time{clock};
    Scheduler sched{time};
    Scene scene{sched};
    auto* t = scene.Spawn<Thing>();
    std::unique_ptr<Collider> c = world->CreateCircle(*t, Building());
    scene.Destroy(t);
    Collider* buf[4];
    EXPECT_EQ(world->OverlapPoint({0, 0}, ALL_LAYERS, buf), 0);  // destroying: not found any more
    scene.EndFrame();
    EXPECT_EQ(c->Owner(), nullptr);
    world->Step(0.1f);
    world.reset();
    EXPECT_EQ(c->World(), nullptr);
    c->SetEnabled(true);
    c->SetVelocity({1, 1});
    EXPECT_FALSE(c->IsSimulated());
}

TEST(Physics, TheContextStepsItsWorldWithTheClampedDelta) {
    auto clock = std::make_shared<ManualClock>();
    ClientContext ctx{clock, std::filesystem::temp_directory_path() / "kravo-physics-test"};
    PhysicsWorld& world = PhysicsWorld::Install(ctx);
    EXPECT_EQ(&PhysicsWorld::Install(ctx), &world);  // stepped once per frame, not twice
    {
        ContextScope scope(ctx);
        EXPECT_EQ(PhysicsWorld::Get(), &world);
    }
    auto* t = ctx.GetScene().Spawn<Thing>();
    ColliderDef def = Soldier();
    def.Damping = 0;
    t->C = world.CreateCircle(*t, def);
    t->C->SetVelocity({2, 0});
    clock->Advance(0.5);  // a long hitch is clamped to 0.1 s
    ctx.Step();
    EXPECT_NEAR(t->Position.x, 0.2f, 1e-4f);
    EXPECT_NEAR(t->C->Velocity().x, 2.0f, 1e-4f);
}

TEST(Physics, UnitsOfOneGroupPassThroughEachOtherButStillMeetOthers) {
    Rig r;
    auto* lordA = r.scene.Spawn<Thing>();
    auto* lordB = r.scene.Spawn<Thing>();
    const std::int16_t ga = r.world.GroupOf(*lordA);
    const std::int16_t gb = r.world.GroupOf(*lordB);
    EXPECT_NE(ga, 0);
    EXPECT_NE(ga, gb);
    EXPECT_EQ(r.world.GroupOf(*lordA), ga);

    ColliderDef own = Soldier();
    own.Group = ga;
    Thing* a1 = r.Add({0, 0}, own, "a1");
    Thing* a2 = r.Add({0.3f, 0}, own, "a2");  // overlapping its comrade
    ColliderDef enemy = Soldier();
    enemy.Group = gb;
    Thing* b1 = r.Add({0, 0.6f}, enemy, "b1");
    Thing* wall = r.Add({1.6f, 0}, Building(), "wall");  // touches a2 only
    std::vector<std::pair<std::string, std::string>> starts;
    r.world.OnCollisionStart.Subscribe([&](Collider& x, Collider& y) {
        auto p = std::minmax(x.Owner()->Name, y.Owner()->Name);
        starts.emplace_back(p.first, p.second);
    });
    r.world.Step(1 / 60.f);
    std::sort(starts.begin(), starts.end());
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(starts, (Pairs{{"a1", "b1"}, {"a2", "b1"}, {"a2", "wall"}}));
    for (int i = 0; i < 30; ++i) r.world.Step(1 / 60.f);
    EXPECT_LT(Vec2::Distance(a1->Position, a2->Position), 0.9f);   // comrades were not pushed apart
    EXPECT_GT(Vec2::Distance(a1->Position, b1->Position), 0.95f);  // the enemy was

    // Leaving the group (a freed unit) it touches its former comrades again.
    starts.clear();
    a2->C->SetGroup(0);
    EXPECT_EQ(a2->C->Group(), 0);
    r.world.Step(1 / 60.f);
    EXPECT_EQ(starts, (Pairs{{"a1", "a2"}}));
    (void)wall;
}

TEST(Physics, AWalkingArmyMeetsWhatItTurnsIntoButNeverItsOwnNorDecoration) {
    Rig r;
    auto* lord = r.scene.Spawn<Thing>();
    auto* other = r.scene.Spawn<Thing>();
    // Decoration soldiers walk through, one made before the army and one after (Box2D hands a
    // pair over in the order the two were made).
    const ColliderDef bush{.Radius = 1.0f, .Layer = Layer::Props, .CollidesWith = Layer::Buildings | Layer::Props};
    const float turnX = 4;
    r.Add({-10 + 1.8f * 3 + turnX, 3}, bush, "bush3");
    ColliderDef own = Soldier();
    own.Group = r.world.GroupOf(*lord);
    std::vector<Thing*> army;
    for (int i = 0; i < 5; ++i)  // 1.8 apart: their boxes overlap, their circles do not
        army.push_back(r.Add({-10 + 1.8f * static_cast<float>(i), 0}, own, ("u" + std::to_string(i)).c_str()));
    // North of where units 0, 2 and 4 will turn: a rock, a unit of another army (at rest) and the
    // other bush.
    r.Add({army[0]->Position.x + turnX, 3}, {.Radius = 1.0f, .Layer = Layer::Props, .Tag = "Rock"}, "rock");
    ColliderDef enemy = Soldier();
    enemy.Group = r.world.GroupOf(*other);
    r.Add({army[2]->Position.x + turnX, 3}, enemy, "enemy");
    r.Add({army[4]->Position.x + turnX, 3}, bush, "bush4");
    std::vector<std::pair<std::string, std::string>> starts;
    r.world.OnCollisionStart.Subscribe([&](Collider& x, Collider& y) {
        auto p = std::minmax(x.Owner()->Name, y.Owner()->Name);
        starts.emplace_back(p.first, p.second);
    });
    // The game walks the army at its pace, 6 units a second: east, so that every unit's box leads
    // east, then north into the three.
    for (int i = 0; i < 100; ++i) {
        const Vec2 step = i < 40 ? Vec2{0.1f, 0} : Vec2{0, 0.1f};
        for (Thing* u : army) u->Position += step;
        r.world.Step(1 / 60.f);
    }
    std::sort(starts.begin(), starts.end());
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(starts, (Pairs{{"enemy", "u2"}, {"rock", "u0"}}));
    EXPECT_LT(army[0]->Position.y, 3 - 1.2f);  // held off the rock (radii 1 + 0.5)
    EXPECT_GT(army[3]->Position.y, 5.0f);      // walked through the bushes
    EXPECT_GT(army[4]->Position.y, 5.0f);
}

TEST(Physics, AUnitSwitchedOffNeitherTouchesNorIsPushed) {
    Rig r;
    Thing* wall = r.Add({0, 0}, Building(), "wall");
    Thing* u = r.Add({1.2f, 0}, Soldier(), "u");  // inside the wall's reach (radii 1 + 0.5)
    r.world.Step(1 / 60.f);
    EXPECT_GT(u->Position.x, 1.2f);
    int hits = 0;
    r.world.OnCollisionStart.Subscribe([&](Collider&, Collider&) { ++hits; });
    u->SetActive(false);
    u->Position = {1.2f, 0};  // placed back into the wall while switched off
    for (int i = 0; i < 10; ++i) r.world.Step(1 / 60.f);
    EXPECT_EQ(u->Position, (Vec2{1.2f, 0}));
    u->SetActive(true);
    r.world.Step(1 / 60.f);
    EXPECT_EQ(hits, 1);
    EXPECT_GT(u->Position.x, 1.2f);
    (void)wall;
}

TEST(Physics, AGroupIsNeverSharedWithAnotherLiveKey) {
    Rig r;
    auto* first = r.scene.Spawn<Thing>();
    const std::int16_t g1 = r.world.GroupOf(*first);
    r.scene.Destroy(first);
    r.scene.EndFrame();
    // A new key, even one at the freed address, gets a number of its own.
    std::vector<Thing*> keys;
    std::vector<std::int16_t> groups;
    for (int i = 0; i < 5; ++i) {
        keys.push_back(r.scene.Spawn<Thing>());
        groups.push_back(r.world.GroupOf(*keys.back()));
    }
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(std::adjacent_find(groups.begin(), groups.end()), groups.end());
    EXPECT_EQ(std::count(groups.begin(), groups.end(), g1), 0);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_NE(r.world.GroupOf(*keys[i]), 0);
}

TEST(Physics, AUnitEasingIntoItsSlotSleepsAndOneMovedOntoItWakesIt) {
    Rig r;
    Thing* resting = r.Add({0, 0}, Soldier(), "resting");
    Thing* other = r.Add({5, 0}, Soldier(), "other");
    // The game eases both toward their slots: each frame a small share of the remaining way.
    const Vec2 slot{0.002f, 0};
    for (int i = 0; i < 120; ++i) {
        resting->Position += (slot - resting->Position) * 0.04f;
        r.world.Step(1 / 60.f);
    }
    EXPECT_FALSE(resting->C->IsAwake());
    EXPECT_FALSE(other->C->IsAwake());
    EXPECT_GT(resting->Position.x, 0.001f);  // the game's moves still reached the body
    EXPECT_NEAR(resting->C->Position().x, resting->Position.x, 1e-6f);

    // Placed onto the sleeper, the other unit is pushed off and pushes it.
    other->Position = {0.5f, 0};
    for (int i = 0; i < 30; ++i) r.world.Step(1 / 60.f);
    EXPECT_GT(Vec2::Distance(resting->Position, other->Position), 0.95f);
}

TEST(Physics, AUnitWalkedAcrossOpenGroundRestsYetMeetsWhatItWalksInto) {
    Rig r;
    Thing* u = r.Add({-20, 0}, Soldier(), "u");
    Thing* coin = r.Add({-10, 0}, Coin(), "coin");
    Thing* rock = r.Add({0, 0}, {.Radius = 1.0f, .Layer = Layer::Props, .Tag = "Rock"}, "rock");
    int coins = 0, rocks = 0;
    u->C->OnTriggerEnter = [&](Collider& other) { coins += other.Owner() == coin; };
    u->C->OnCollisionStart = [&](Collider& other) { rocks += other.Owner() == rock; };
    bool restedInTheOpen = false, restedNearTheRock = false;
    float nearest = 100;
    // The game walks it at a lord's pace, 8 units a second, straight through the coin into the rock.
    for (int i = 0; i < 180; ++i) {
        u->Position.x += 8.0f / 60.0f;
        r.world.Step(1 / 60.f);
        if (u->Position.x < -14 && !u->C->IsAwake()) restedInTheOpen = true;
        // Within the rock's reach in the broad phase, yet not touching it (radii 0.5 + 1).
        if (u->Position.x > -2.2f && u->Position.x < -1.6f && !u->C->IsAwake()) restedNearTheRock = true;
        nearest = std::min(nearest, Vec2::Distance(u->Position, rock->Position));
    }
    EXPECT_TRUE(restedInTheOpen);  // nothing within reach: no solving
    EXPECT_TRUE(restedNearTheRock);  // a pair that stays apart needs no solving either
    EXPECT_EQ(coins, 1);
    EXPECT_EQ(rocks, 1);
    EXPECT_GT(nearest, 1.2f);  // held off the rock (radii 0.5 + 1, pressed into it every frame), not walked through
}

TEST(Physics, AResterWalkedInTheOpenIsFoundWhereItStandsAndStillMeetsWhatComesAtIt) {
    Rig r;
    Thing* u = r.Add({-20, 0}, Soldier(), "u");
    Thing* enemy = r.Add({20, 0}, Soldier(), "enemy");
    int meetings = 0;
    u->C->OnCollisionStart = [&](Collider& other) { meetings += other.Owner() == enemy; };
    // Both walk at a lord's pace toward each other, the frame rate dropping to 30 on the way.
    bool restedWhileWalking = false;
    bool passed = false;
    for (int i = 0; i < 200; ++i) {
        const float dt = i >= 100 && i < 140 ? 1 / 30.f : 1 / 60.f;
        u->Position.x += 8.0f * dt;
        enemy->Position.x -= 8.0f * dt;
        r.world.Step(dt);
        if (u->Position.x < -10) {
            restedWhileWalking |= !u->C->IsAwake();
            // Queries and the collider see it where the game put it, not a frame or a box behind.
            ASSERT_EQ(r.Circle(u->Position, 0.05f, MaskOf(Layer::Soldiers)), Names{"u"}) << "frame " << i;
            ASSERT_EQ(r.Circle(u->Position - Vec2{0.6f, 0}, 0.05f, MaskOf(Layer::Soldiers)), Names{}) << "frame " << i;
            ASSERT_EQ(u->C->Position().x, u->Position.x);
        }
        passed |= u->Position.x > enemy->Position.x;
    }
    EXPECT_TRUE(restedWhileWalking);
    EXPECT_EQ(meetings, 1);
    EXPECT_FALSE(passed);  // pressed into each other every frame, yet never walked through
}

TEST(Physics, AUnitPlacedOntoAWalkingResterMeetsItInTheSameFrame) {
    // Whichever frame of the walk it comes in, the unit placed onto the walker touches it at once.
    for (int frame = 20; frame < 36; ++frame) {
        Rig r;
        Thing* u = r.Add({-20, 0}, Soldier(), "u");
        Thing* enemy = r.Add({20, 20}, Soldier(), "enemy");
        int meetings = 0;
        u->C->OnCollisionStart = [&](Collider& other) { meetings += other.Owner() == enemy; };
        for (int i = 0; i <= frame; ++i) {
            u->Position.x += 8.0f / 60.0f;
            if (i == frame) enemy->Position = u->Position + Vec2{0.6f, 0};
            r.world.Step(1 / 60.f);
        }
        EXPECT_EQ(meetings, 1) << "placed in frame " << frame;
    }
}

TEST(Physics, AStaticColliderFollowsItsObjectAndItsGroup) {
    Rig r;
    Thing* wall = r.Add({0, 0}, Building(), "wall");
    Thing* s = r.Add({10, 3}, Soldier(), "s");
    int hits = 0;
    r.world.OnCollisionStart.Subscribe([&](Collider&, Collider&) { ++hits; });
    wall->C->Teleport({10, 0});  // the game moves it
    EXPECT_TRUE(r.Point({0, 0}, ALL_LAYERS).empty());
    EXPECT_EQ(r.Point({10.9f, 0}, ALL_LAYERS), (Names{"wall"}));
    EXPECT_NEAR(wall->C->Position().x, 10.0f, 1e-6f);
    // Sharing the soldier's group it lets him through; out of it, it stops him.
    auto* lord = r.scene.Spawn<Thing>();
    const std::int16_t g = r.world.GroupOf(*lord);
    s->C->SetGroup(g);
    wall->C->SetGroup(g);
    for (int i = 0; i < 30; ++i) {
        s->Position.y -= 0.2f;
        r.world.Step(1 / 60.f);
    }
    EXPECT_EQ(hits, 0);
    EXPECT_LT(s->Position.y, -2.0f);
    wall->C->SetGroup(0);
    wall->C->Teleport({10, -6});
    for (int i = 0; i < 30; ++i) {
        s->Position.y -= 0.2f;
        r.world.Step(1 / 60.f);
    }
    EXPECT_EQ(hits, 1);
    EXPECT_GT(s->Position.y, wall->Position.y + 1.0f);  // held off (radii 1 + 0.5), pressed at 12 units/s

    // A static object's position is not watched every frame; the next change of its hierarchy
    // places the collider where it stands. Then switched off with a parent.
    wall->Position = {20, 0};
    auto* map = r.scene.Spawn<Thing>();
    wall->SetParent(map);
    r.world.Step(1 / 60.f);
    EXPECT_EQ(r.Point({20.9f, 0}, ALL_LAYERS), (Names{"wall"}));
    map->SetActive(false);
    s->Position = {20, 1};
    r.world.Step(1 / 60.f);
    EXPECT_EQ(hits, 1);
    map->SetActive(true);
    r.world.Step(1 / 60.f);
    EXPECT_EQ(hits, 2);
}

TEST(Physics, BodiesKeepFollowingTheirOwnObjectsAfterOthersAreRemoved) {
    Rig r;
    std::vector<Thing*> units;
    for (int i = 0; i < 5; ++i)
        units.push_back(r.Add({10.f * static_cast<float>(i), 0}, Soldier(), std::to_string(i).c_str()));
    r.world.Step(1 / 60.f);
    // Removing from the front and the middle moves the last bodies into their places.
    units[0]->C.reset();
    units[2]->C.reset();
    units[3]->C->Teleport({30, 20});
    units[1]->Position = {10, 5};
    units[4]->Position = {40, -5};
    r.world.Step(1 / 60.f);
    EXPECT_TRUE(r.Point({0, 0}, ALL_LAYERS).empty());
    EXPECT_TRUE(r.Point({20, 0}, ALL_LAYERS).empty());
    EXPECT_EQ(r.Point({10, 5}, ALL_LAYERS), (Names{"1"}));
    EXPECT_EQ(r.Point({30, 20}, ALL_LAYERS), (Names{"3"}));
    EXPECT_EQ(r.Point({40, -5}, ALL_LAYERS), (Names{"4"}));
    // A step writes each body back to its own object only.
    units[1]->C->SetVelocity({60, 0});
    r.world.Step(1 / 60.f);
    EXPECT_GT(units[1]->Position.x, 10.2f);
    EXPECT_EQ(units[3]->Position, (Vec2{30, 20}));
    EXPECT_EQ(units[4]->Position, (Vec2{40, -5}));
    EXPECT_NEAR(units[1]->C->Position().x, units[1]->Position.x, 1e-5f);
}
