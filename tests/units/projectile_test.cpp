/*
 * Checks how arrows and energy balls fly, when they vanish and whom they hurt. A test puts a unit
 * in place, launches a projectile, runs frames until it is gone and compares hit points. Damage is
 * not applied on impact: it is gathered in pending lists and takes effect when those are sent, so
 * tests run on for a moment or flush with UpdateDelayedRPC. Projectiles remove themselves, so
 * tests hold them through Ref, which turns false once the object is gone.
 */
#include "units/projectile.h"

#include <gtest/gtest.h>

#include "units_fixture.h"

using namespace kravo;
using kravo::testing::MatchTest;

namespace {

class ProjectileTest : public MatchTest {
protected:
    void SetUp() override {
        MatchTest::SetUp();
        // The false makes this lord the local player's, which the next line confirms; the enemy is
        // an AI lord.
        Me = Lord({0, 0}, false);
        ASSERT_EQ(G->MyPlayer, Me);
        Enemy = Lord({40, 40});
    }

    // Shoots as the test's own lord at either a soldier or a building; the other of the two is
    // null.
    Arrow* Shoot(Vec2 from, Soldier* target, Building* building, float speed, float damage) {
        ProjectileTemplate t;
        t.Kind = ProjectileKind::Arrow;
        auto* a = dynamic_cast<Arrow*>(Projectile::Launch(t, from, 0, 1));
        a->Init(true, Me, target, building, speed, damage, Me->OwnerId, Me->Team);
        return a;
    }
    // Returns the ball without a flight order. The caller has to call one of its two Init forms,
    // for a building's shot or a mage's, before the next frame.
    EnergyBall* Ball(Vec2 from, float radius) {
        ProjectileTemplate t;
        t.Kind = ProjectileKind::EnergyBall;
        t.Radius = radius;
        return dynamic_cast<EnergyBall*>(Projectile::Launch(t, from, 0, 1));
    }
    // The lord soldier stands on the lord's point (slot 0), so it stays where the test puts it.
    Soldier* Victim(Player* lord, Vec2 at) {
        // Moves the lord's point and his soldier together; moving the soldier alone would make it
        // glide back to its slot.
        lord->Position = at;
        lord->Lord()->Position = at;
        return lord->Lord();
    }

    Player* Me = nullptr;
    Player* Enemy = nullptr;
};

}  // namespace

TEST_F(ProjectileTest, ArrowFollowsItsTargetAndHurtsItOnArrival) {
    Soldier* victim = Victim(Enemy, {40, 40});
    const float hp = victim->CurrentHP;
    // Five units at speed 20 take 0.25 seconds, and the rest of the run lets the damage be sent
    // and applied.
    Ref<Arrow> arrow = Shoot({40, 35}, victim, nullptr, 20, 7);
    Run(0.6);
    EXPECT_FALSE(arrow);
    EXPECT_FLOAT_EQ(victim->CurrentHP, hp - 7);
}

TEST_F(ProjectileTest, ArrowWhoseTargetDiedFliesToTheLastPointAndHurtsNobody) {
    Soldier* bystander = Victim(Enemy, {40, 40});
    Soldier* victim = Add(Enemy, SoldierType::Knight);
    victim->Position = {41, 40};
    const float hp = bystander->CurrentHP;
    // About 7.1 units at speed 10 take 0.7 seconds, so the target dies early in the flight.
    Ref<Arrow> arrow = Shoot({40, 33}, victim, nullptr, 10, 7);
    Step();
    CurrentScene().Destroy(victim);
    Step();
    const Vec2 last = arrow->TargetPosition();
    EXPECT_NEAR(last.y, 40, 0.5f);
    Run(0.85);
    EXPECT_FALSE(arrow) << "vanished at the last point";
    // The extra half second would bring in any damage still pending, for instance to the bystander
    // one unit from the end point.
    Run(0.5);
    EXPECT_FLOAT_EQ(bystander->CurrentHP, hp);
    EXPECT_TRUE(Enemy->PendingUnitDamage().empty());
}

TEST_F(ProjectileTest, ArrowAtASoldierExpiresAfterItsLifeTimeAtABuildingAfterFiveSeconds) {
    Soldier* victim = Victim(Enemy, {40, 40});
    const float hp = victim->CurrentHP;
    Ref<Arrow> slow = Shoot({40, 20}, victim, nullptr, 10, 7);  // 2 s away
    Run(Arrow::LIFE_TIME + 0.05);
    EXPECT_FALSE(slow);
    Run(0.5);
    EXPECT_FLOAT_EQ(victim->CurrentHP, hp);

    Building* village = Build(Enemy, BuildingType::Village, {-40, -40});
    ASSERT_NE(village, nullptr);
    const float bhp = village->HP;
    // The two runs end 3.5 and 4.7 seconds after the shot, on either side of the arrival at 4 and
    // both before the 5 second limit. The arrow therefore vanishes because it hit.
    Ref<Arrow> toBuilding = Shoot({-40, -60}, nullptr, village, 5, 9);  // 4 s away
    Run(3.5);
    EXPECT_TRUE(toBuilding) << "an arrow at a building has 5 s";
    Run(1.2);
    EXPECT_FALSE(toBuilding);
    EXPECT_FLOAT_EQ(village->HP, bhp - 9);
}

TEST_F(ProjectileTest, BuildingsBallHurtsHostileSoldiersButNeverBuildings) {
    Soldier* victim = Victim(Enemy, {20, 20});
    Building* village = Build(Enemy, BuildingType::Village, {22.8f, 20});
    ASSERT_NE(village, nullptr);
    const float hp = victim->CurrentHP, bhp = village->HP;
    Ref<EnergyBall> ball = Ball({20, 10}, 4);
    // No lord has this team name, so every soldier is hostile to the ball. The village, 2.8 units
    // from the impact and well within the radius of 4, must still stay whole.
    ball->Init(Vec2{20, 20}, 20, 11, "a team of nobody here");
    Run(1.5);
    EXPECT_FALSE(ball);
    EXPECT_FLOAT_EQ(victim->CurrentHP, hp - 11);
    EXPECT_FLOAT_EQ(village->HP, bhp);
}

// Reads the pending lists between landing and sending, to see who is hit and how the hits are
// grouped, and then lets them take effect.
TEST_F(ProjectileTest, MageBallSendsOneHitListToEachLordAndSparesItsOwnTeam) {
    Player* other = Lord({-40, 40});
    // Everything within the blast, nothing touching anything else.
    Soldier* a1 = Victim(Enemy, {20, 20});
    Soldier* a2 = Add(Enemy, SoldierType::Knight);  // glides to its slot next to a1
    a2->Position = {21.3f, 20};
    Soldier* b1 = Victim(other, {20, 22.5f});
    Victim(Me, {20, 17.5f});
    Building* village = Build(Enemy, BuildingType::Village, {23.5f, 21.5f});
    ASSERT_NE(village, nullptr);

    Ref<EnergyBall> ball = Ball({20, 10}, 3);
    // The ball flies to a1. The other enemy soldiers and the test's own lord stand within its
    // radius of 3, so the team alone spares the latter.
    ball->Init(true, Me, a1, nullptr, 20, 6, Me->OwnerId, Me->Team);
    // Once it has landed, before the batches go out: one list per lord.
    for (int i = 0; i < 120 && ball; ++i) Step();
    ASSERT_FALSE(ball);
    const auto& enemyHits = Enemy->PendingUnitDamage();
    ASSERT_EQ(enemyHits.count(static_cast<std::int16_t>(Me->OwnerId)), 1u);
    EXPECT_EQ(enemyHits.at(static_cast<std::int16_t>(Me->OwnerId)).size(), 2u);
    ASSERT_EQ(other->PendingUnitDamage().count(static_cast<std::int16_t>(Me->OwnerId)), 1u);
    EXPECT_EQ(other->PendingUnitDamage().at(static_cast<std::int16_t>(Me->OwnerId)).size(), 1u);
    EXPECT_TRUE(Me->PendingUnitDamage().empty()) << "own soldiers are never hurt";
    // Hits on buildings wait with the attacker, under the building's view id, while hits on
    // soldiers wait with the victims' lord.
    EXPECT_EQ(Me->PendingBuildingDamage().count(village->ViewId()), 1u);

    // Noted while the damage is still pending, so each soldier should lose the full 6 points after
    // this.
    const float hp1 = a1->CurrentHP, hp2 = a2->CurrentHP, hpb = b1->CurrentHP;
    Run(0.5);
    EXPECT_FLOAT_EQ(a1->CurrentHP, hp1 - 6);
    EXPECT_FLOAT_EQ(a2->CurrentHP, hp2 - 6);
    EXPECT_FLOAT_EQ(b1->CurrentHP, hpb - 6);
}

TEST_F(ProjectileTest, ArrowsHitAStandingTargetAtEveryFrameTime) {
    // Distances and speeds of archers' and towers' shots; coarse frames must not overshoot.
    const double frameTimes[] = {1.0 / 120, 1.0 / 60, 1.0 / 30, 0.05, 0.1};
    Soldier* victim = Victim(Enemy, {40, 40});
    // Enough hit points to survive all 100 shots of 5 damage, so one victim serves every frame
    // time.
    victim->HP = victim->CurrentHP = 1e6f;
    for (double dt : frameTimes) {
        SCOPED_TRACE(dt);
        int hits = 0;
        const int shots = 20;
        for (int i = 0; i < shots; ++i) {
            const float distance = 3.0f + 0.4f * static_cast<float>(i);  // 3 .. 10.6 units
            // At the slowest frame time of 0.1 seconds an arrow covers up to 2.2 units in a step,
            // far more than in a smooth game, and could jump past its target if arrival were
            // judged by closeness alone.
            const float speed = 18.0f + 0.2f * static_cast<float>(i);
            const float hp = victim->CurrentHP;
            Ref<Arrow> arrow = Shoot(victim->Position + Vec2{0, -distance}, victim, nullptr, speed, 5);
            // The limit of 200 frames is 1.7 seconds even at the shortest frame time, while the
            // longest flight takes about half a second.
            for (int f = 0; f < 200 && arrow; ++f) Step(dt);
            EXPECT_FALSE(arrow);
            Enemy->UpdateDelayedRPC(true);  // the victim's lord sends the hit batch now
            Step(dt);
            // One hit per shot at most is counted, by the drop in hit points, so the total must
            // equal the number of shots.
            if (victim->CurrentHP < hp) ++hits;
        }
        EXPECT_EQ(hits, shots);
    }
}
