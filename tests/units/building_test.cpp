/*
 * Checks buildings inside a simulated match: upgrades, payouts, sale, capture, shooting, the
 * minimap icon and the state a late joiner receives. Tests that need special numbers change a copy
 * of a template and pass it to Make, while the others use the fixture's Build with a building
 * type. Damage goes in through UpdateCapture with the attacker's owner number, or through a real
 * army with a capture order, and frames are then stepped so that destruction and payment can
 * happen. Where a building is expected to vanish, a Ref watches it, because the raw pointer must
 * not be used after that.
 */
#include "units/building.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "units/projectile.h"
#include "units_fixture.h"

using namespace kravo;
using kravo::testing::MatchTest;

namespace {

class BuildingTest : public MatchTest {
protected:
    // A building with chosen settings, created on this client like a spawned one.
    Building* Make(Player* owner, BuildingSettings s, Vec2 at = {30, 30}) {
        // Without an owner the building gets owner number 0 and an empty nickname. The final true
        // marks it as created on this client; the late joiner test passes false and fills in the
        // state through SyncRPC.
        return Building::Create(s, at, owner ? owner->NetworkId() : 0, owner ? owner->Nickname : "", true);
    }
    // Returned by value, so a test can change the settings without altering the templates that the
    // match itself uses.
    BuildingSettings Template(BuildingType t) const { return G->BuildingsTemplates[ToInt(t)]; }
};

}  // namespace

TEST_F(BuildingTest, TwoUpgradesOfTwentyPercentGiveOnePointFourTimesTheDamage) {
    Player* owner = Lord({0, 0});
    BuildingSettings s = Template(BuildingType::Castle);
    s.Damage = 10;
    s.DamageUpgrade = 20;
    s.HPUpgrade = 50;
    s.MaxHP = 200;
    Building* b = Make(owner, s);
    b->UpgradeBuilding(-1);
    b->UpgradeBuilding(-1);
    EXPECT_EQ(b->GetLevel(), 2);
    // Upgrades add shares of the base value and do not compound: 10 plus two times 20% is 14,
    // where compounding would give 14.4. Likewise 200 plus two times 50% is 400 and not 450, and
    // the current hit points rise along with the maximum.
    EXPECT_FLOAT_EQ(b->Damage, 14);
    EXPECT_FLOAT_EQ(b->MaxHP, 400);
    EXPECT_FLOAT_EQ(b->HP, 400);
}

TEST_F(BuildingTest, GoldUpgradeAddsTwoThenSixGoldPerPayout) {
    Player* owner = Lord({0, 0});
    BuildingSettings s = Template(BuildingType::GoldMine);
    s.GoldPerSec = 2;
    s.GoldPerSecPeriod = 5;
    s.GoldUpgrade = 2;
    s.PricesUpgrade = {10, 10, 10};
    Building* b = Make(owner, s);
    auto payout = [&] {
        int before = owner->Gold;
        // 5.1 seconds hold exactly one payout of the 5 second period. The extra 0.1 adds up to 0.3
        // over the three calls, too little for a second payout to slip in.
        Run(5.1, 0.05);
        return owner->Gold - before;
    };
    // The base payout is 2 per second times 5 seconds, 10. The first upgrade adds 2 times 1 and
    // the second 2 times 2, so the totals are 12 and then 16.
    EXPECT_EQ(payout(), 10);
    b->UpgradeBuilding(-1);
    EXPECT_EQ(payout(), 12);
    b->UpgradeBuilding(-1);
    EXPECT_EQ(payout(), 16);
}

TEST_F(BuildingTest, MineBoostCardsAddToEveryPayoutOfTheirOwner) {
    Player* owner = Lord({0, 0});
    CardDesc card;
    card.Type = CardType::MineBoost;
    card.Value = 3.7f;
    owner->EquippedCards = {card};
    BuildingSettings s = Template(BuildingType::GoldMine);
    s.GoldPerSec = 2;
    s.GoldPerSecPeriod = 5;
    Make(owner, s);
    int before = owner->Gold;
    Run(5.1, 0.05);
    // The mine gives 2 times 5, 10, and the card's 3.7 counts as 3: the fraction is cut off, as
    // rounding would have given 14.
    EXPECT_EQ(owner->Gold - before, 13);
}

TEST_F(BuildingTest, AtTheTopLevelTheUpgradeIsARepairForTheLastPrice) {
    Player* owner = Lord({0, 0});
    BuildingSettings s = Template(BuildingType::Village);
    // Three prices mean levels 0 to 2. The first two are paid for going up, and the last one, 60,
    // is the price of a repair at the top.
    s.PricesUpgrade = {90, 140, 60};
    s.UpgradeSpriteName = {"V0", "V1", "V2"};
    Building* b = Make(owner, s);
    EXPECT_EQ(b->GetUpgradePrice(), 90);
    b->UpgradeBuilding(-1);
    EXPECT_EQ(b->GetUpgradePrice(), 140);
    b->UpgradeBuilding(-1);
    ASSERT_FALSE(b->CanUpgrade());
    EXPECT_EQ(b->GetUpgradePrice(), 60);
    const int maxFood = owner->MaxFood;
    // Damage comes first, so that the repair has hit points and a capture bar to restore.
    b->UpdateCapture(50, 7);
    b->UpgradeBuilding(-1);
    EXPECT_EQ(b->GetLevel(), 2);
    EXPECT_FLOAT_EQ(b->HP, b->MaxHP);
    EXPECT_FLOAT_EQ(b->CaptureFill.Fill, 1);
    EXPECT_EQ(owner->MaxFood, maxFood) << "a repair adds no food";
    EXPECT_EQ(b->BuildingSprite.Sprite, "V2");
    // The value counts the building price and the two real upgrades; the 60 for the repair is not
    // added.
    EXPECT_EQ(b->GetPriceOnDestroy(), s.Price + 90 + 140);

    SellBuilding popup;
    popup.Fill(*b);
    EXPECT_FALSE(popup.UpgradeButton.Visible);
    EXPECT_TRUE(popup.RepairButton.Visible);
    EXPECT_EQ(popup.RepairPrice.Value, "60");
}

TEST_F(BuildingTest, UpgradeRaisesFoodAndThePopupShowsTheNextLevel) {
    Player* owner = Lord({0, 0});
    BuildingSettings s = Template(BuildingType::Village);
    s.Food = 10;
    s.FoodUpgrade = 6;
    Building* b = Make(owner, s);
    const int maxFood = owner->MaxFood;
    SellBuilding popup;
    popup.Fill(*b);
    EXPECT_TRUE(popup.UpgradeButton.Visible);
    EXPECT_FALSE(popup.RepairButton.Visible);
    // The popup shows the total after the upgrade, 10 plus 6, and not the gain. The owner's limit
    // later grows by the 6 alone, since the first 10 were counted when the building was made.
    EXPECT_EQ(popup.UpgradeInfo.Value, "16");
    b->UpgradeBuilding(-1);
    EXPECT_EQ(owner->MaxFood, maxFood + 6);
    EXPECT_EQ(b->Food, 16);
}

TEST_F(BuildingTest, UpgradeInfoText) {
    Player* owner = Lord({0, 0});
    struct Case {
        float damage, gold;
        int food, baseFood, level;
        const char* text;
    } cases[] = {
        {20, 0, 0, 10, 0, "+20%"}, {12.5f, 0, 0, 10, 1, "+25%"}, {2.5f, 0, 0, 10, 0, "+2.5%"},
        {0, 2, 0, 10, 1, "+4"},    {0, 2.5f, 0, 10, 0, "+2"},  // halves to the even neighbour
        {0, 1.5f, 0, 10, 0, "+2"}, {0, 0, 6, 10, 1, "22"},       {0, 0, 0, 10, 0, ""},
    };
    // The text describes the coming upgrade, so the factor is the level plus one: 12.5 at level 1
    // gives +25%, and gold 2 at level 1 gives +4. Food shows the new total without a sign: 10 plus
    // 2 times 6 is 22. Damage keeps its fraction, while gold is rounded to a whole number.
    for (const auto& c : cases) {
        BuildingSettings s = Template(BuildingType::Village);
        s.DamageUpgrade = c.damage;
        s.GoldUpgrade = c.gold;
        s.FoodUpgrade = c.food;
        s.Food = c.baseFood;
        // Four prices and four pictures leave room above level 1, so no case ends up at the top
        // level, where there is no next upgrade to describe.
        s.PricesUpgrade = {1, 1, 1, 1};
        s.UpgradeSpriteName = {"a", "b", "c", "d"};
        Building* b = Make(owner, s);
        for (int i = 0; i < c.level; ++i) b->UpgradeBuilding(-1);
        EXPECT_EQ(b->GetUpgradeInfoText(), c.text) << c.damage << " " << c.gold << " " << c.food;
    }
}

TEST_F(BuildingTest, SalePaysTheSellerTheTruncatedShareOfEverythingPutIn) {
    Player* me = Lord({0, 0}, false);
    ASSERT_EQ(G->MyPlayer, me);
    me->GoldOnKillBuildingFactor = 0.35f;
    Building* b = Build(me, BuildingType::Village, {10, 10});
    ASSERT_NE(b, nullptr);
    // One upgrade before the sale, so that the share is taken from the building price and the
    // upgrade price together.
    b->UpgradeBuilding(static_cast<std::int16_t>(me->OwnerId));
    // Read now, because the building is gone by the time the changes are compared.
    const int buildings = me->BuildingCount, maxFood = me->MaxFood, food = b->Food;
    // Multiplied in float and then cut, as a result computed another way could differ by one gold.
    // For example, 35% of 130 is 45.5 and pays 45.
    const int expected = static_cast<int>(static_cast<float>(b->GetPriceOnDestroy()) * 0.35f);
    const int gold = me->Gold;

    // Sent as a network call to everyone, the seller included, so the effects are looked for after
    // the following frames and not right here.
    b->MyNetView.Rpc("SellBuilding", RpcTarget::All, static_cast<std::int16_t>(me->OwnerId));
    Ref<Building> ref(b);
    Step();
    Step();
    EXPECT_EQ(me->Gold, gold + expected);
    EXPECT_EQ(me->BuildingCount, buildings - 1);
    EXPECT_EQ(me->MaxFood, maxFood - food);
    EXPECT_FALSE(ref);
}

TEST_F(BuildingTest, SaleAndUpgradeCallsAreHonouredOnlyFromTheOwner) {
    Player* me = Lord({0, 0}, false);
    Building* b = Build(me, BuildingType::Village, {10, 10});
    ASSERT_NE(b, nullptr);
    const std::int16_t mine = static_cast<std::int16_t>(me->OwnerId);
    // The first argument names the acting player and the second is the sender of the call. Both
    // must be the owner: here the name fits but the sender does not.
    b->SellBuildingRPC(mine, mine + 1);  // another player names the owner
    b->UpgradeBuildingRPC(mine, mine + 1);
    b->SellBuildingRPC(mine + 1, mine + 1);  // the sender is not the owner
    b->UpgradeBuildingRPC(mine + 1, mine + 1);
    EXPECT_FALSE(b->IsSwitchedOff());
    EXPECT_EQ(b->GetLevel(), 0);
    // With name and sender both the owner the same call goes through, which shows that the
    // refusals above came from the check and not from the building's state.
    b->UpgradeBuildingRPC(mine, mine);
    EXPECT_EQ(b->GetLevel(), 1);
}

TEST_F(BuildingTest, DestroyedBuildingPaysItsKillerAndLeavesTheOwnersCounts) {
    Player* me = Lord({0, 0}, false);
    Player* owner = Lord({50, 50});
    Building* b = Build(owner, BuildingType::Castle, {40, 40});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(owner->BuildingCount, 1);
    EXPECT_EQ(owner->MyBuildings[ToInt(BuildingType::Castle)], 1);
    const int gold = me->Gold;
    Ref<Building> ref(b);
    // One point more than it has left: the surplus must not disturb the destruction or the reward.
    b->UpdateCapture(b->HP + 1, me->OwnerId);
    Step();
    Step();
    EXPECT_FALSE(ref);
    EXPECT_EQ(owner->BuildingCount, 0);
    EXPECT_EQ(owner->MyBuildings[ToInt(BuildingType::Castle)], 0);
    const int price = G->BuildingsTemplates[ToInt(BuildingType::Castle)].Price;
    // The building was never upgraded, so its worth is the plain template price. The killer
    // receives his own factor of it, cut to whole gold.
    EXPECT_EQ(me->Gold, gold + static_cast<int>(static_cast<float>(price) * me->GoldOnKillBuildingFactor));
    EXPECT_EQ(G->Buildings.size(), 0u);
}

TEST_F(BuildingTest, AnOfflineAIKillerIsPaidToo) {
    Player* killer = Lord({0, 0});
    Player* owner = Lord({50, 50});
    Building* b = Build(owner, BuildingType::Village, {40, 40});
    ASSERT_NE(b, nullptr);
    const int gold = killer->Gold;
    const int price = b->GetPriceOnDestroy();
    // Damage equal to the remaining hit points is enough to destroy it, with no surplus needed.
    b->UpdateCapture(b->HP, killer->OwnerId);
    Step();
    EXPECT_EQ(killer->Gold,
              gold + static_cast<int>(static_cast<float>(price) * killer->GoldOnKillBuildingFactor));
}

TEST_F(BuildingTest, LateJoinerSeesTheLevelHitPointsAndPicture) {
    Player* owner = Lord({0, 0});
    BuildingSettings s = Template(BuildingType::Castle);
    // Starts as a bare copy with no owner, the way a client sees it before the synchronised state
    // arrives.
    Building* copy = Building::Create(s, {30, 30}, 0, "", false);
    // The arguments are hit points, owner and level. Level 2 raises the maximum too, so the bar is
    // compared with the copy's own MaxHP and not with the template's.
    copy->SyncRPC(150, static_cast<std::int16_t>(owner->OwnerId), 2);
    EXPECT_EQ(copy->GetLevel(), 2);
    EXPECT_EQ(copy->OwnerId, owner->OwnerId);
    EXPECT_EQ(copy->Team, owner->Team);
    EXPECT_FLOAT_EQ(copy->HP, 150);
    EXPECT_FLOAT_EQ(copy->CaptureFill.Fill, 150 / copy->MaxHP);
    EXPECT_EQ(copy->BuildingSprite.Sprite, s.UpgradeSpriteName[2]);
    EXPECT_EQ(copy->OwnerName.Value, owner->Nickname);
    for (const auto& f : copy->Feathers) EXPECT_EQ(f.Colour, Player::GetColor(owner->OwnerId));

    // A level beyond the top from a broken peer stops at the top.
    Building* other = Building::Create(s, {60, 30}, 0, "", false);
    other->SyncRPC(10, static_cast<std::int16_t>(owner->OwnerId), 99);
    EXPECT_EQ(other->GetLevel(), static_cast<int>(s.PricesUpgrade.size()) - 1);
    Building* broken = Building::Create(s, {90, 30}, 0, "", false);
    // NaN makes ordinary comparisons false, so a simple range check could let it through. The
    // expected result is full hit points, not NaN passed on to the bar.
    broken->SyncRPC(std::numeric_limits<float>::quiet_NaN(), static_cast<std::int16_t>(owner->OwnerId), 0);
    EXPECT_FLOAT_EQ(broken->HP, broken->MaxHP);
}

TEST_F(BuildingTest, InTheTutorialABuildingHasATenthOfItsHitPoints) {
    // Set before the building is made, so that the tenth is in place from creation for both the
    // maximum and the current hit points.
    Mm->IsTutorial = true;
    Player* owner = Lord({0, 0});
    BuildingSettings s = Template(BuildingType::Castle);
    Building* b = Make(owner, s);
    EXPECT_FLOAT_EQ(b->MaxHP, s.MaxHP / 10);
    EXPECT_FLOAT_EQ(b->HP, s.MaxHP / 10);
}

TEST_F(BuildingTest, PreviewIsInertAndTranslucent) {
    Building* ghost = Building::CreatePreview(Template(BuildingType::Castle), {5, 5});
    // A second of frames gives the preview time to register itself, show its archers or start
    // working, none of which may happen.
    Run(1);
    EXPECT_TRUE(ghost->IsPreview());
    EXPECT_FLOAT_EQ(ghost->BuildingSprite.Colour.a, 0.5f);
    EXPECT_FALSE(ghost->CaptureFill.Visible);
    // Without a collider the preview cannot block or be hit, and as it is absent from G->Buildings
    // the match does not count it.
    EXPECT_EQ(ghost->Collider, nullptr);
    EXPECT_TRUE(G->Buildings.empty());
    for (const auto& a : ghost->Archers) EXPECT_FALSE(a.Visible);
}

TEST_F(BuildingTest, ShootersTakeTurnsEveryFrameEvenWithoutATarget) {
    Player* owner = Lord({0, 0});
    Building* castle = Make(owner, Template(BuildingType::Castle));
    ASSERT_EQ(castle->Archers.size(), 3u);
    std::vector<int> turns;
    for (int i = 0; i < 4; ++i) {
        Step();
        turns.push_back(castle->CurrentArcher());
    }
    // The turn moves on before it is read, so the first frame gives 1 and not 0. With three
    // archers it wraps after 2. No enemy is in the match, so the turn does not depend on having a
    // target.
    EXPECT_EQ(turns, (std::vector<int>{1, 2, 0, 1}));
}

TEST_F(BuildingTest, ABuildingWithoutDamageNeverLooksForTargets) {
    Player* owner = Lord({0, 0});
    Player* enemy = Lord({31, 31});
    // The enemy stands about 1.4 from the building, so distance cannot be the reason for the empty
    // target list; zero damage is.
    Add(enemy, SoldierType::Soldier);
    BuildingSettings s = Template(BuildingType::Castle);
    s.Damage = 0;
    Building* b = Make(owner, s);
    Run(1.5);
    EXPECT_TRUE(b->Targets.empty());
    EXPECT_TRUE(CurrentScene().FindAll<Projectile>().empty());
}

TEST_F(BuildingTest, CastleShootsTheEnemyArmyInReachAndNotItsOwners) {
    // The castle stands at Make's default place, {30, 30}, with its owner 6 below and the enemy 8
    // above. The owner is the nearer of the two, so what keeps him off the target list is
    // ownership and not range.
    Player* owner = Lord({30, 24});
    Player* enemy = Lord({30, 38});
    Building* castle = Make(owner, Template(BuildingType::Castle));
    const float hp = enemy->Lord()->CurrentHP, ownHp = owner->Lord()->CurrentHP;
    Run(2);
    ASSERT_EQ(castle->Targets.size(), 1u);
    EXPECT_EQ(castle->Targets[0].Get(), enemy);
    EXPECT_LT(enemy->Lord()->CurrentHP, hp);
    EXPECT_FLOAT_EQ(owner->Lord()->CurrentHP, ownHp);
}

TEST_F(BuildingTest, AnArmyUnderACaptureOrderTakesABuildingDownAndItsLordIsPaid) {
    Player* me = Lord({0, 0}, false);
    for (int i = 0; i < 8; ++i) Add(me, SoldierType::Knight);
    Player* owner = Lord({60, 60});
    Building* village = Build(owner, BuildingType::Village, {12, 0});
    ASSERT_NE(village, nullptr);
    Run(1);
    const int gold = me->Gold;
    // Worked out before the attack, since the price cannot be asked of a fallen building.
    const int reward =
        static_cast<int>(static_cast<float>(village->GetPriceOnDestroy()) * me->GoldOnKillBuildingFactor);
    const int maxFood = owner->MaxFood;
    Ref<Building> ref(village);

    me->StartCapture(village->ViewId(), Player::GetShortPosition(village->Position));
    // Stops in the frame in which the village disappears, or after 20 simulated seconds, when the
    // assertion below fails.
    for (int i = 0; i < 60 * 20 && ref; ++i) Step();
    ASSERT_FALSE(ref) << "the village falls";
    EXPECT_EQ(me->Gold, gold + reward);
    EXPECT_EQ(owner->BuildingCount, 0);
    EXPECT_EQ(owner->MaxFood, maxFood - G->BuildingsTemplates[ToInt(BuildingType::Village)].Food);
    // The order is not required to end in the very frame of the kill, so half a second is allowed
    // for it.
    Run(0.5);
    EXPECT_FALSE(me->Capturing) << "the kill ends the capture order";
}

TEST_F(BuildingTest, MinimapIconShowsForTheTeamOrOnceSeenAndBlinksAfterAHitOnTheLocalOwner) {
    Player* me = Lord({0, 0}, false);
    Player* enemy = Lord({60, 60});
    Building* mine = Build(me, BuildingType::Village, {10, 0});
    Building* theirs = Build(enemy, BuildingType::Village, {-10, 0});
    ASSERT_TRUE(mine && theirs);
    EXPECT_TRUE(mine->MinimapIcon.Visible);
    EXPECT_FALSE(theirs->MinimapIcon.Visible);
    theirs->OnSpriteBecameVisible();
    EXPECT_TRUE(theirs->MinimapIcon.Visible);
    EXPECT_TRUE(theirs->WasSeen());

    // A single hit point of damage is enough to start the blinking, and it leaves the building
    // standing.
    mine->UpdateCapture(1, enemy->OwnerId);
    std::set<float> alphas;
    // 30 frames of 0.02 cover 0.6 seconds. Collecting the values in a set shows that the icon
    // jumps between hidden and opaque: a fade would leave values in between.
    for (int i = 0; i < 30; ++i) {
        Step(0.02);
        alphas.insert(mine->MinimapIcon.Colour.a);
    }
    EXPECT_TRUE(mine->IsFlashing());
    EXPECT_EQ(alphas, (std::set<float>{0, 1}));
    // 1.6 seconds after the hit the blinking must be over with the icon left opaque, not stuck in
    // a hidden phase.
    Run(1);
    EXPECT_FALSE(mine->IsFlashing());
    EXPECT_FLOAT_EQ(mine->MinimapIcon.Colour.a, 1);
    EXPECT_FLOAT_EQ(mine->CaptureFill.Fill, 1 - 1 / mine->MaxHP);
}

TEST_F(BuildingTest, RigidbodyCullingSimulatesTheBodyOnlyOnScreen) {
    auto* prop = CurrentScene().Spawn<Object>();
    auto body = Physics->CreateCircle(*prop, ColliderDef{});
    RigidbodyCulling culling(body.get());
    // Starting off screen switches the body off at once, without waiting for the first visibility
    // change.
    culling.Init(false);
    EXPECT_FALSE(body->IsEnabled());
    culling.OnBecameVisible();
    EXPECT_TRUE(body->IsEnabled());
    culling.OnBecameInvisible();
    EXPECT_FALSE(body->IsEnabled());
}

TEST_F(BuildingTest, InAnOfflineMatchBuildingsProduceShootAndFallToTheirKiller) {
    G->StartGame();
    Step();
    ASSERT_EQ(G->Players.size(), 10u);
    // With the computer players switched off no one else moves, spends or attacks, so the exact
    // gold comparison at the end holds.
    for (AIController* ai : G->PlayersAI) ai->SetActive(false);
    Player* me = G->MyPlayer;
    ASSERT_NE(me, nullptr);
    Player* raider = G->Players[1];
    ASSERT_TRUE(raider->IsIA);
    // Spawn protection is ended for both, so that the damage in this test counts from the start.
    raider->InvincibilityTime = 0;
    me->InvincibilityTime = 0;

    const Vec2 base = me->Position;
    Building* mine = Build(me, BuildingType::GoldMine, base + Vec2{-8, 0});
    Building* castle = Build(me, BuildingType::Castle, base + Vec2{8, 0});
    ASSERT_TRUE(mine && castle);
    const int gold = me->Gold;
    // Long enough for one payout period of 5 seconds, with half a second to spare.
    Run(5.5);
    EXPECT_GE(me->Gold, gold + 10) << "the mine paid out";

    // The raider's army walks up to the castle and is shot at on the way.
    raider->Position = castle->Position + Vec2{0, 12};
    for (int i = 0; i < 12; ++i) raider->AddSoldiers(ToInt(SoldierType::Knight), 1, false, 0);
    Run(1);
    // Hit points are summed over the whole army, so both a wounded and a fallen soldier lower the
    // total. Empty entries are skipped.
    float before = 0;
    for (auto& [id, s] : raider->AllSoldiers())
        if (s) before += s->CurrentHP;
    Run(2);
    float after = 0;
    for (auto& [id, s] : raider->AllSoldiers())
        if (s) after += s->CurrentHP;
    EXPECT_LT(after, before) << "the castle hits the raiders";

    // Taken while the castle stands, with the raider's own factor, because he is the one to be
    // paid.
    const int loot =
        static_cast<int>(static_cast<float>(castle->GetPriceOnDestroy()) * raider->GoldOnKillBuildingFactor);
    const int raiderGold = raider->Gold;
    Ref<Building> ref(castle);
    raider->StartCapture(castle->ViewId(), Player::GetShortPosition(castle->Position));
    // At most 60 simulated seconds, three times as long as for the village, as this army is being
    // shot at meanwhile.
    for (int i = 0; i < 60 * 60 && ref; ++i) Step();
    ASSERT_FALSE(ref) << "the castle falls";
    EXPECT_EQ(raider->Gold, raiderGold + loot);
    EXPECT_EQ(me->MyBuildings[ToInt(BuildingType::Castle)], 0);
}

TEST_F(BuildingTest, APictureComingOnScreenMarksTheBuildingSeen) {
    Player* me = Lord({0, 0}, false);
    Player* enemy = Lord({60, 60});
    Building* theirs = Build(enemy, BuildingType::Castle, {-10, 0});
    ASSERT_NE(theirs, nullptr);
    // A report of being off screen must not count as having been seen.
    theirs->PictureVisibility.ReportOnScreen(false);
    EXPECT_FALSE(theirs->WasSeen());
    EXPECT_FALSE(theirs->MinimapIcon.Visible);
    // Goes through the picture's visibility report and not through a direct call of
    // OnSpriteBecameVisible, so the link between the two is tested as well.
    theirs->PictureVisibility.ReportOnScreen(true);
    EXPECT_TRUE(theirs->WasSeen());
    EXPECT_TRUE(theirs->MinimapIcon.Visible);
    // Once seen it stays on the minimap after leaving the screen, and a new owner keeps it shown.
    theirs->PictureVisibility.ReportOnScreen(false);
    EXPECT_TRUE(theirs->MinimapIcon.Visible);
    theirs->SetOwner(enemy);
    EXPECT_TRUE(theirs->MinimapIcon.Visible);
    (void)me;
}
