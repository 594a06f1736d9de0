/*
 * Checks how a Soldier picks targets, engages, gives up, strikes, changes owner and keeps its
 * place in the formation. Tests create lords and units through the MatchTest fixture, place them
 * by hand, then either call one Soldier method directly or let frames run. Results are read from
 * the soldier's state or from the queues its lord fills for attack starts, damage and captures.
 * UpdateDelayedRPC(true) empties such a queue beforehand where earlier events could blur the
 * count. A lord is both a Player and a Soldier with separate positions, so tests often set the
 * two.
 */
#include "units/soldier.h"

#include <gtest/gtest.h>

#include <cmath>

#include "army/formation.h"
#include "match/map_objects.h"
#include "platform/random.h"
#include "shop/card_desc.h"
#include "shop/items_manager.h"
#include "units_fixture.h"

using namespace kravo;
using kravo::testing::MatchTest;

namespace {

using Lords = std::vector<Player*>;

// Both helpers walk the lord's first group in the same order, so index n of Slots is the unit
// PlaceOnSlots put on slot n. That holds only while no entry is empty: PlaceOnSlots skips an empty
// one without using up a slot, whereas Slots keeps a null for it. Call both before destroying
// units.
class SoldierTest : public MatchTest {
protected:
    // Puts the lord's first group on the hexagon slots around the lord (unit spacing), as the
    // formation would, and stops the lords from moving them this frame.
    void PlaceOnSlots(Player* p) {
        int slot = 0;
        for (auto& list : p->SoldierGroups[0])
            for (auto& s : list)
                if (s) s->Position = p->Position + formation::GetDesiredPos(slot++);
    }
    std::vector<Soldier*> Slots(Player* p) {
        std::vector<Soldier*> out;
        for (auto& list : p->SoldierGroups[0])
            for (auto& s : list) out.push_back(s.Get());
        return out;
    }
};

}  // namespace

TEST_F(SoldierTest, TargetChoiceWalksTheRingsAlongTheBearingFromTheAttacker) {
    Player* enemy = Lord({0, 0});
    // With the lord on slot 0, six soldiers fill the first ring exactly, slots 1 to 6, sixty
    // degrees apart.
    for (int i = 0; i < 6; ++i) Add(enemy, SoldierType::Soldier);
    PlaceOnSlots(enemy);
    auto slots = Slots(enemy);
    // A fixed seed keeps the random part of the choice the same on each run.
    Random rnd(1);

    // Due east of the group: ring 1 at bearing 0 is slot 1 at (1, 0).
    EXPECT_EQ(Soldier::ChooseGroupTarget({3, 0}, Lords{enemy}, 3, rnd), slots[1]);
    // Due north: bearing pi/2 gives slot 1 + floor(6/4 + 0.5) = 3.
    EXPECT_EQ(Soldier::ChooseGroupTarget({0, 3}, Lords{enemy}, 3, rnd), slots[3]);
    // The slot on the bearing is dead: its neighbour below (s - 1) is taken first.
    CurrentScene().Destroy(slots[3]);
    // Bearing north lies midway between slot 2 at 60 degrees and slot 3 at 120; the rounding had
    // favoured 3, and with that unit gone 2 is next. The vector still holds the old pointer to
    // slot 3, which must not be followed any more.
    EXPECT_EQ(Soldier::ChooseGroupTarget({0, 3}, Lords{enemy}, 3, rnd), slots[2]);
    // Nothing within reach + width: no target.
    EXPECT_EQ(Soldier::ChooseGroupTarget({20, 0}, Lords{enemy}, 3, rnd), nullptr);
}

TEST_F(SoldierTest, TargetChoicePicksTheNearestGroupOfTheCandidates) {
    Player* far = Lord({10, 0});
    Player* near = Lord({-4, 0});
    Random rnd(1);
    // From x = -1 the lords are 11 and 3 away, from x = 7 it is the reverse. The list order stays
    // the same in both calls, so it cannot be what decides. Each lord is alone, which makes him
    // the only possible pick of his group.
    EXPECT_EQ(Soldier::ChooseGroupTarget({-1, 0}, Lords{far, near}, 3, rnd), near->Lord());
    EXPECT_EQ(Soldier::ChooseGroupTarget({7, 0}, Lords{far, near}, 3, rnd), far->Lord());
}

TEST_F(SoldierTest, TargetChoiceNeverTakesALordOutOfReachButFallsBackToRandomPicks) {
    Player* enemy = Lord({0, 0});
    Soldier* guard = Add(enemy, SoldierType::Soldier);
    enemy->Lord()->Position = {0, 0};
    // The guard's slot is 1 (east), but it stands west, next to the attacker; the bearing from
    // the west points at slot 4, past the end of the group, so the walk ends on the lord.
    guard->Position = {-6, 0};
    // Seen from the west the bearing is pi, which gives slot 1 + floor(6/2 + 0.5) = 4, but the
    // group only has slots 0 and 1. The lord is 8 away with a reach of 3, the guard just 2, so the
    // random picks have to find the guard.
    Random rnd(7);
    EXPECT_EQ(Soldier::ChooseGroupTarget({-8, 0}, Lords{enemy}, 3, rnd), guard);

    // A lord alone and out of reach is never chosen.
    Player* lonely = Lord({40, 0});
    lonely->Lord()->Position = {40, 0};
    // The distance is 7 against a reach of 3. With nobody else in the group, the random picks have
    // no one to offer either.
    EXPECT_EQ(Soldier::ChooseGroupTarget({33, 0}, Lords{lonely}, 3, rnd), nullptr);
}

TEST_F(SoldierTest, ScanningArcherEngagesAndReportsTheAttackStart) {
    Player* mine = Lord({0, 0});
    Player* enemy = Lord({50, 0});
    Soldier* archer = Add(mine, SoldierType::Archer);
    Soldier* foe = Add(enemy, SoldierType::Soldier);
    // No frame has run yet, so the lord's list of targets is filled by hand.
    mine->Targets = {enemy};
    archer->Position = {0, 0};
    foe->Position = {5, 0};
    enemy->Lord()->Position = {50, 0};
    // The enemy's group position is moved next to the archer while the lord's own unit stays at
    // 50. The group is thus found, but only the foe is near enough to be shot at.
    enemy->Position = {5, 0};
    archer->UpdateTarget(archer->Position, nullptr);
    EXPECT_EQ(archer->CurrentState, Soldier::State::Attacking);
    EXPECT_EQ(archer->Target(), foe);
    // Attack starts are queued per attacked lord, keyed by his OwnerId as a 16 bit number. The
    // count is asserted first because at() throws on a missing key.
    ASSERT_EQ(mine->PendingAttackStarts().count(static_cast<std::int16_t>(enemy->OwnerId)), 1u);
    const auto& starts = mine->PendingAttackStarts().at(static_cast<std::int16_t>(enemy->OwnerId));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].SoldierId, archer->Id);
    EXPECT_EQ(starts[0].TargetSoldierId, foe->Id);
}

TEST_F(SoldierTest, LeashGivesUpATargetThatRanOffButChasesOneWithinIt) {
    Player* mine = Lord({0, 0});
    Player* enemy = Lord({60, 0});
    Soldier* knight = Add(mine, SoldierType::Knight);
    Soldier* foe = Add(enemy, SoldierType::Soldier);
    Step();
    // The leash grows with the target: its width is added to the knight's FleeDistance. The test
    // then probes 1 inside this length and 0.5 outside it.
    const float leash = knight->FleeDistance + foe->Width;

    knight->Position = {0, 0};
    knight->StartAttack(enemy, foe);
    foe->Position = {leash - 1, 0};
    knight->UpdateState({0, 0}, {}, 0, {});
    EXPECT_EQ(knight->CurrentState, Soldier::State::Attacking);
    EXPECT_GT(knight->Position.x, 0.0f) << "steps towards the target";

    knight->Position = {0, 0};
    foe->Position = {leash + 0.5f, 0};
    // This continues the attack begun above, so giving up has to clear the soldier, the target and
    // the target's lord together.
    knight->UpdateState({0, 0}, {}, 0, {});
    EXPECT_EQ(knight->CurrentState, Soldier::State::Moving);
    EXPECT_EQ(knight->Target(), nullptr);
    EXPECT_EQ(knight->TargetPlayer(), nullptr);

    // Under a capture order the leash does not apply.
    mine->Capturing = true;
    // The foe still stands half a unit beyond the leash, so the capture order is the only
    // difference from the case before.
    knight->StartAttack(enemy, foe);
    knight->Position = {0, 0};
    knight->UpdateState({0, 0}, {}, 0, {});
    EXPECT_EQ(knight->CurrentState, Soldier::State::Attacking);
}

TEST_F(SoldierTest, AUnitFarFromItsSlotIsPutThereAtOnceNearerItGlides) {
    Player* mine = Lord({0, 0});
    Soldier* s = Add(mine, SoldierType::Soldier);
    Step();
    // The constant is a squared distance, so its root is the length to test. A hundredth to either
    // side separates the jump, which lands exactly on 0, from the glide, which must move but not
    // arrive.
    const float limit = std::sqrt(Soldier::EXCESSIVE_SPEED_SQ);

    s->Position = {limit + 0.01f, 0};
    s->UpdateState({0, 0}, {}, 0, {});
    EXPECT_FLOAT_EQ(s->Position.x, 0.0f);

    s->Position = {limit - 0.01f, 0};
    s->UpdateState({0, 0}, {}, 0, {});
    EXPECT_GT(s->Position.x, 0.0f);
    EXPECT_LT(s->Position.x, limit - 0.01f);
}

TEST_F(SoldierTest, CollisionEngagesEnemiesButNeverAllies) {
    Player* mine = Lord({0, 0});
    Player* enemy = Lord({60, 0});
    Soldier* knight = Add(mine, SoldierType::Knight);
    Soldier* ballista = Add(mine, SoldierType::Ballista);
    Soldier* friendUnit = Add(mine, SoldierType::Soldier);
    Soldier* foe = Add(enemy, SoldierType::Soldier);
    Step();
    for (Soldier* s : {knight, ballista}) s->Position = s->DesiredPos();

    knight->OnCollisionStart(friendUnit);
    EXPECT_EQ(knight->CurrentState, Soldier::State::Moving);
    ballista->OnCollisionStart(foe);
    EXPECT_EQ(ballista->CurrentState, Soldier::State::Moving) << "a ballista never engages by collision";
    // The same knight has just touched an ally and no time has passed since. Contact with a friend
    // must therefore not use up the wait that limits how often collisions are handled.
    knight->OnCollisionStart(foe);
    EXPECT_EQ(knight->CurrentState, Soldier::State::Attacking);
    EXPECT_EQ(knight->Target(), foe);
    EXPECT_EQ(knight->TargetPlayer(), enemy);
}

TEST_F(SoldierTest, BallistaNeverScansForSoldiers) {
    Player* mine = Lord({0, 0});
    Player* enemy = Lord({8, 0});
    Soldier* ballista = Add(mine, SoldierType::Ballista);
    // Half a second of frames with an enemy lord 8 away gives any scan time to act.
    Run(0.5);
    EXPECT_EQ(ballista->CurrentState, Soldier::State::Moving);
    EXPECT_TRUE(mine->PendingAttackStarts().empty() ||
                !mine->PendingAttackStarts().count(static_cast<std::int16_t>(enemy->OwnerId)));
}

TEST_F(SoldierTest, FreeingGivesAnIdUniqueAmongFreeSoldiersAndGiantsAreNotLeft) {
    Player* mine = Lord({0, 0});
    Soldier* knight = Add(mine, SoldierType::Knight);
    Soldier* giant = Add(mine, SoldierType::Giant);
    // The new id joins the old owner and the old id: 3 * 100000 + 12 = 300012. A soldier numbered
    // 12 under another lord gets a different id, so the two can lie in NeutralSoldiers together.
    knight->OwnerId = 3;
    knight->Id = 12;
    knight->Free();
    EXPECT_EQ(knight->Id, 300012);
    ASSERT_TRUE(G->NeutralSoldiers.contains(300012));
    EXPECT_EQ(G->NeutralSoldiers[300012].Get(), knight);
    EXPECT_EQ(knight->Name, "Knight300012");
    EXPECT_FALSE(knight->Owner);
    EXPECT_EQ(knight->Parent(), G->NeutralSoldiersTransform);
    EXPECT_EQ(knight->ColoredSprite.Colour, Color::White());

    giant->Free();
    // A giant is removed instead of being set free, and it must not be entered in the list that
    // others capture from.
    EXPECT_TRUE(giant->IsDestroying());
    for (auto& [id, s] : G->NeutralSoldiers) EXPECT_NE(s.Get(), giant);
}

TEST_F(SoldierTest, FreeSoldierIsCapturedOnlyWithinTheLordsLimits) {
    Player* dead = Lord({0, 0});
    Player* taker = Lord({40, 0});
    Soldier* freeKnight = Add(dead, SoldierType::Knight);
    Soldier* toucher = Add(taker, SoldierType::Soldier);
    freeKnight->Free();
    const int food = freeKnight->Food;

    // The food limit is inclusive. With a maximum of 10, a lord who has 10 - food reaches exactly
    // 10 and may take the knight; one more would make 11 and is refused. The type cap works the
    // other way round: a count already equal to MaxSoldierByType leaves no room.
    struct Case {
        const char* what;
        int maxFood, lordFood, typeCount;
        bool captured;
    } cases[] = {
        {"room for it", 100, 0, 0, true},
        {"food would pass the limit", 10, 10 - food + 1, 0, false},
        {"food exactly at the limit", 10, 10 - food, 0, true},
        {"type cap reached", 100, 0, G->MaxSoldierByType, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture on its way is not asked again: each case takes a soldier of its own.
        if (&c != &cases[0]) {
            freeKnight = Add(dead, SoldierType::Knight);
            freeKnight->Free();
        }
        // The lord's figures are overwritten for each case, so what earlier cases left behind does
        // not matter.
        taker->MaxFood = c.maxFood;
        taker->Food = c.lordFood;
        taker->SoldierCountByType[ToInt(SoldierType::Knight)] = c.typeCount;
        // Sends off the capture queued by an earlier case; otherwise the size checked below would
        // include it.
        taker->UpdateDelayedRPC(true);
        Clock->Advance(1);  // past the collision throttle
        freeKnight->OnCollisionStart(toucher);
        EXPECT_EQ(taker->PendingCaptures().size(), c.captured ? 1u : 0u);
    }
}

TEST_F(SoldierTest, ACoinPaysItsValueWithCardsAndExactlyOneHundredInTheTutorial) {
    Player* mine = Lord({0, 0});
    Soldier* s = Add(mine, SoldierType::Soldier);
    CoinTemplate t;
    t.Value = 7;
    CardDesc boost;
    boost.Type = CardType::CoinBoost;
    boost.Value = 3.9f;
    mine->EquippedCards = {boost};

    Coin* coin = Coin::Create(t, {50, 50}, nullptr);
    mine->Gold = 0;
    s->OnTriggerEnter(coin);
    // The fraction is dropped: a value of 7 with a boost of 3.9 pays 10, not 11.
    EXPECT_EQ(mine->Gold, 10);
    EXPECT_FALSE(coin->IsShown());
    // A collected coin is hidden, not destroyed, so it can be touched again and has to refuse by
    // itself.
    s->OnTriggerEnter(coin);
    EXPECT_EQ(mine->Gold, 10) << "a hidden coin pays nothing";

    Mm->IsTutorial = true;
    Coin* tutorialCoin = Coin::Create(t, {60, 50}, nullptr);
    s->OnTriggerEnter(tutorialCoin);
    // From 10 to 110: the tutorial coin pays a flat 100, whatever its value of 7 or the equipped
    // boost would give.
    EXPECT_EQ(mine->Gold, 110);
}

TEST_F(SoldierTest, DragonBreathTicksThreeTimesAThirdForSoldiersAndInFullForBuildings) {
    Player* mine = Lord({0, 0});
    Soldier* dragon = Add(mine, SoldierType::Dragon);
    Run(2);
    // Taken after the dragon has settled, so that the victim and the village are placed relative
    // to where it really stands.
    const Vec2 d = dragon->Position;
    Player* enemy = Lord(d + Vec2{3, 1});
    Soldier* victim = enemy->Lord();
    victim->Position = d + Vec2{3, 1};
    Building* village = Build(enemy, BuildingType::Village, d + Vec2{3.5f, -2});
    ASSERT_NE(village, nullptr);
    Step();
    // Read right before the attack, so that only the breath is measured.
    const float hp = victim->CurrentHP, bhp = village->HP;

    dragon->StartAttack(enemy, victim);
    Step();
    ASSERT_TRUE(dragon->IsAttackRunning());
    EXPECT_TRUE(dragon->BreathOn);
    // The cap of 600 frames, ten seconds, keeps a breath that never ends from hanging the test.
    int frames = 0;
    while (dragon->IsAttackRunning() && frames++ < 600) Step();
    EXPECT_FALSE(dragon->BreathOn);
    // One breath done: no second one.
    dragon->StopAttacking();
    // Another half second, so that a late extra tick would show up in the totals below.
    Run(0.5);
    // Three ticks of a third add up to one full Damage for the soldier, while the building takes
    // three full ones. The tolerance absorbs the rounding of the thirds.
    EXPECT_NEAR(victim->CurrentHP, hp - dragon->Damage, 0.05f);
    EXPECT_NEAR(village->HP, bhp - 3 * dragon->Damage, 0.05f);
    // The first tick falls at the start, so three ticks one second apart last two seconds, about
    // 120 frames.
    EXPECT_NEAR(frames / 60.0, 2.0, 0.1) << "ticks one second apart";
}

TEST_F(SoldierTest, ARangedUnitWhoseTargetVanishedDuringTheWindUpDoesNotShoot) {
    // The archer's lord is a copy here: it never scans and only replays the attack it is given,
    // as every client replays the shots of other clients' units.
    Player* mine = Lord({0, 0});
    Soldier* archer = Add(mine, SoldierType::Archer);
    mine->IsMine = false;
    Run(1);
    Player* enemy = Lord(archer->Position + Vec2{5, 0});
    Soldier* target = Add(enemy, SoldierType::Knight);
    Step();

    archer->StartAttack(enemy, target);
    Step();
    ASSERT_TRUE(archer->IsAttackRunning());
    // Destroyed after the wind-up has begun and before ChargeTime is over, so the shot must look
    // at its target again at the moment of release.
    CurrentScene().Destroy(target);
    Run(archer->ChargeTime + 0.1);
    EXPECT_TRUE(CurrentScene().FindAll<Projectile>().empty());
    // The arrow still shown on the bow means that none was spent.
    EXPECT_TRUE(archer->Projectile.Sprite.Visible);

    // The same shot at a target that stays is fired.
    Soldier* other = Add(enemy, SoldierType::Knight);
    Run(0.2);
    archer->StartAttack(enemy, other);
    Run(archer->ChargeTime + 0.1);
    EXPECT_EQ(CurrentScene().FindAll<Arrow>().size(), 1u);
    EXPECT_FALSE(archer->Projectile.Sprite.Visible) << "hidden while reloading";
}

TEST_F(SoldierTest, BarbarianSpinHitsEveryEnemyAroundOnceReportedToEachLord) {
    Player* mine = Lord({0, 0});
    Soldier* barbarian = Add(mine, SoldierType::Barbarian);
    Run(2);
    const Vec2 b = barbarian->Position;
    // The two lords stand on opposite sides at the same distance. Only red is attacked, so any
    // damage to blue must come from the spin.
    Player* red = Lord(b + Vec2{0, 1.2f});
    Player* blue = Lord(b + Vec2{0, -1.2f});
    red->Lord()->Position = b + Vec2{0, 1.2f};
    blue->Lord()->Position = b + Vec2{0, -1.2f};
    Step();
    mine->UpdateDelayedRPC(true);

    barbarian->StartAttack(red, red->Lord());
    Run(barbarian->ChargeTime + 0.05);
    const auto killer = static_cast<std::int16_t>(mine->OwnerId);
    ASSERT_EQ(red->PendingUnitDamage().count(killer), 1u);
    ASSERT_EQ(blue->PendingUnitDamage().count(killer), 1u);
    // Damage is queued in tenths as a 16 bit integer, so a Damage of 2.5 would be stored as 25. An
    // exact match also proves a single hit, as a second would double the sum.
    EXPECT_EQ(red->PendingUnitDamage().at(killer).at(static_cast<std::int16_t>(red->Lord()->Id)),
              static_cast<std::int16_t>(barbarian->Damage * 10));
    // Units of the barbarian's own lord are not struck, so nothing is queued against him.
    EXPECT_TRUE(mine->PendingUnitDamage().empty());
}

TEST_F(SoldierTest, TwoArmiesThatTouchFightUntilOneLordFalls) {
    Player* red = Lord({-6, 0});
    Player* blue = Lord({6, 0});
    for (int i = 0; i < 6; ++i) {
        Add(red, SoldierType::Knight);
        Add(blue, i % 2 ? SoldierType::Soldier : SoldierType::Barbarian);
    }
    // These references turn empty when a lord is destroyed. The loop tests both before it touches
    // the raw pointers, and red is tested again after Step, which may have removed him.
    Ref<Player> r(red), b(blue);
    int engaged = 0;
    for (int i = 0; i < 60 * 120 && r && b; ++i) {
        // The lords march into each other: contacts begin as the fronts meet.
        if (blue->Position.x - red->Position.x > 1) {
            red->Position.x += 0.01f;
            blue->Position.x -= 0.01f;
        }
        Step();
        // The lords start 12 apart and close in by 0.02 a frame until 1 is left: 11 / 0.02 = 550
        // frames, a little over nine seconds. At twelve seconds the fronts have therefore met.
        if (i == 60 * 12 && r)
            for (auto& [id, s] : red->AllSoldiers())
                if (s && s->CurrentState == Soldier::State::Attacking) ++engaged;
    }
    EXPECT_GT(engaged, 0) << "touching enemies engage";
    EXPECT_TRUE(!r || !b) << "a lord died within two minutes";
    EXPECT_FALSE(G->NeutralSoldiers.empty()) << "the fallen lord's army is left as free soldiers";
}

TEST_F(SoldierTest, GiantBlowHitsAroundItWithKillerIdZero) {
    Player* mine = Lord({0, 0});
    Soldier* giant = Add(mine, SoldierType::Giant);
    Run(2);
    Player* enemy = Lord(giant->Position + Vec2{2.5f, 0});
    enemy->Lord()->Position = giant->Position + Vec2{2.5f, 0};
    Step();
    // Both queues are emptied, so what is counted afterwards comes from this one blow.
    mine->UpdateDelayedRPC(true);
    enemy->UpdateDelayedRPC(true);
    giant->StartAttack(enemy, enemy->Lord());
    Run(giant->ChargeTime + 0.05);
    ASSERT_EQ(enemy->PendingUnitDamage().count(0), 1u) << "the giant's hits name no killer";
    // A single key in the map means that the blow was not reported a second time under the giant's
    // real owner.
    EXPECT_EQ(enemy->PendingUnitDamage().size(), 1u);
}

TEST_F(SoldierTest, ChangeSkinTakesTheCataloguePicturesAndIgnoresABadIndex) {
    auto* items = CurrentScene().Spawn<ItemsManager>();
    Player* mine = Lord({0, 0});
    Soldier* knight = Add(mine, SoldierType::Knight);
    const std::string body = knight->BodySprite.Sprite;
    // Valid indices run from 0 to the size less one, so these two calls probe the nearest value on
    // each side.
    knight->ChangeSkin(-1);
    knight->ChangeSkin(static_cast<int>(items->Items.size()));
    EXPECT_EQ(knight->BodySprite.Sprite, body);
    const int index = items->GetItemIndex("Knight_Templar_Body");
    ASSERT_GE(index, 0);
    // Makes sure the new picture differs from the one worn now; otherwise the check after the
    // change would prove nothing.
    ASSERT_NE(items->Items[index].Id, body);
    knight->ChangeSkin(index);
    EXPECT_EQ(knight->BodySprite.Sprite, items->Items[index].Id);
    EXPECT_EQ(knight->ColoredSprite.Sprite, items->Items[index].ColoredSpriteName);
}

TEST_F(SoldierTest, AMarchingArmyStaysOnItsSlots) {
    // Frame times of a fast and of a slow machine: the lord's walk carries his soldiers.
    for (double dt : {1.0 / 60, 0.1}) {
        SCOPED_TRACE(dt);
        // The army of the first round stays in the scene, so the second one marches 120 units away
        // from it.
        Player* lord = Lord({-60.0f, dt < 0.05 ? -60.0f : 60.0f});
        for (auto type : {SoldierType::Soldier, SoldierType::Knight, SoldierType::Archer, SoldierType::Barbarian})
            for (int i = 0; i < 3; ++i) ASSERT_NE(Add(lord, type), nullptr);
        Run(3, dt);  // settle into the formation
        const float speed = 8;
        for (double t = 0; t < 5; t += dt) {
            // The walk covers about 40 units. At the slow frame time each step is 0.8, more than
            // the 0.5 allowed below, so a unit lagging by even one whole frame would fail.
            lord->Position += Vec2{speed * static_cast<float>(dt), 0};
            Step(dt);
        }
        float worst = 0;
        for (const auto& [id, ref] : lord->AllSoldiers()) {
            Soldier* s = ref.Get();
            ASSERT_NE(s, nullptr);
            // The largest gap is kept instead of an average, so one straggler cannot hide among
            // the others.
            worst = std::max(worst, Vec2::Distance(s->Position, s->DesiredPos()));
        }
        EXPECT_LT(worst, 0.5f) << "the farthest unit trails its slot";
        // The lord's own unit has to follow the Player position too, as it is moved separately.
        EXPECT_NEAR(lord->Lord()->Position.x, lord->Position.x, 0.5f);
    }
}
