#include "ai/ai_controller.h"

#include <gtest/gtest.h>

#include "ai_world.h"
#include "match/map_objects.h"

using namespace kravo;
using A = AIControllerTestAccess;
using State = AIController::State;

namespace {

void SetHealth(Player& p, float fraction) {
    Soldier* lord = p.Lord();
    ASSERT_NE(lord, nullptr);
    lord->CurrentHP = lord->HP * fraction;
}

// Lets the sensor run now.
void Sense(AIController& c) {
    A::LastDetection(c) = -1e9;
    c.DetectPlayersAndBuildings();
}

}  // namespace

TEST(AIController, NumberAndRecordFollowCreationOrder) {
    AIWorld w;
    std::vector<AIController*> brains;
    for (int i = 0; i < 8; ++i) brains.push_back(w.AILord({-60.0f + 15 * i, -70}));
    AIManager& m = *AIManager::Get();
    struct Case {
        int Index, Number, Config;
    } cases[] = {{0, 2, 0}, {1, 3, 1}, {2, 4, 2}, {3, 5, 3}, {5, 7, 3}, {6, 8, 0}, {7, 9, 0}};
    // The shipped data has a fifth record (the raider), which the number rule gives to nobody.
    ASSERT_EQ(m.ConfigCount(), 5);
    for (auto c : cases) {
        ASSERT_NE(brains[c.Index], nullptr);
        EXPECT_EQ(brains[c.Index]->MyNumber, c.Number) << c.Index;
        EXPECT_EQ(brains[c.Index]->Config(), m.GetConfig(c.Config)) << c.Index;
        EXPECT_EQ(brains[c.Index]->Lord()->OwnerId, c.Number);
    }
    EXPECT_EQ(w.G->PlayersAI.size(), 8u);
    EXPECT_EQ(brains[0]->PlayerState, State::Idle);
}

TEST(AIController, NoAttackOnALordWhileBelowAThirdOfHitPoints) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, 40}, &me);
    Player* prey = w.Lord({45, 40}, false);
    me->Weight = c->Config()->WeightMinToAttack + 20;
    prey->Weight = 1;
    struct Case {
        float Health;
        State Expected;
    } cases[] = {{0.3f, State::Idle}, {0.33f, State::Idle}, {0.34f, State::Attack}, {1.0f, State::Attack}};
    for (auto cs : cases) {
        c->ChangeState(State::Idle);
        SetHealth(*me, cs.Health);
        me->Targets = {prey};
        Sense(*c);
        EXPECT_EQ(c->PlayerState, cs.Expected) << cs.Health;
    }
    EXPECT_EQ(c->TargetPlayer(), prey);
    // Too light an army never attacks either.
    c->ChangeState(State::Idle);
    me->Weight = c->Config()->WeightMinToAttack;
    Sense(*c);
    EXPECT_EQ(c->PlayerState, State::Idle);
}

TEST(AIController, HeavyEnemyMakesItFleeTowardsTheMidpointOfADangerousBuilding) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, 40}, &me);
    Player* enemy = w.Lord({50, 40}, false);
    me->Weight = 5;
    enemy->Weight = 100;
    me->Targets = {enemy};
    Sense(*c);
    EXPECT_EQ(c->PlayerState, State::Flee);
    EXPECT_EQ(A::LastPositionDetected(*c), enemy->Position);

    Building* castle = w.Place(BuildingType::Castle, {40, 60}, *enemy);
    ASSERT_NE(castle, nullptr);
    c->ChangeState(State::Idle);
    me->Targets = {enemy};
    Sense(*c);
    EXPECT_EQ(c->PlayerState, State::Flee);
    EXPECT_EQ(A::LastPositionDetected(*c), (enemy->Position + castle->Position) * 0.5f);

    // Flight: straight away from the threat, one frame's step.
    Vec2 from = me->Position;
    A::PreviousWeight(*c) = me->Weight;
    A::Update(*c);
    Vec2 expected = from + (from - A::LastPositionDetected(*c));
    EXPECT_EQ(c->TargetPosition(), expected);
    EXPECT_LT(Vec2::SqrDistance(me->Position, expected), Vec2::SqrDistance(from, expected));
}

TEST(AIController, ALordWithoutAnArmyFleesFromAStrongerOneItSeesComing) {
    struct Case {
        const char* What;
        float OwnShare;       // own weight as a share of the lookout's weight limit
        float EnemyWeight;    // as a multiple of the own weight
        float Distance;       // as a share of LookoutDistance
        bool InArmyReach;     // the enemy is among the lord's Targets
        State Expected;
    } cases[] = {
        {"a stronger lord within the lookout, not yet near the army", 0.8f, 4, 0.8f, false, State::Flee},
        {"the same lord beyond the lookout", 0.8f, 4, 1.2f, false, State::Idle},
        {"a lord with a real army keeps no lookout", 1.2f, 4, 0.8f, false, State::Idle},
        {"a weaker lord seen from afar is not hunted", 0.9f, 0.2f, 0.8f, false, State::Idle},
        {"the same weaker lord near the army is", 0.9f, 0.2f, 0.8f, true, State::Attack},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.What);
        AIWorld w;
        Player* me = nullptr;
        AIController* c = w.AILord({40, 40}, &me);
        const AIConfig& cfg = *c->Config();
        ASSERT_GT(cfg.LookoutDistance, 0);
        ASSERT_GT(cfg.WeightMinToAttack * AIController::LOOKOUT_WEIGHT_FACTOR * 0.8f, cfg.WeightMinToAttack);
        Player* other = w.Lord(me->Position + Vec2{cfg.LookoutDistance * cs.Distance, 0}, false);
        me->Weight = cfg.WeightMinToAttack * AIController::LOOKOUT_WEIGHT_FACTOR * cs.OwnShare;
        other->Weight = me->Weight * cs.EnemyWeight;
        me->Targets.clear();
        if (cs.InArmyReach) me->Targets = {other};
        c->ChangeState(State::Idle);
        Sense(*c);
        EXPECT_EQ(c->PlayerState, cs.Expected);
        if (cs.Expected != State::Idle) {
            EXPECT_EQ(c->TargetPlayer(), other);
        }
    }
}

TEST(AIController, LossDownToFleeWeightFleesFromTheOriginWithoutEnemies) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({20, 10}, &me);
    Player* far = w.Lord({-80, -80}, false);
    // The prey it was chasing when the army was cut down.
    A::SetTargetPlayer(*c, far);
    c->ChangeState(State::Attack);
    A::PreviousWeight(*c) = c->Config()->WeightToFlee + 5;
    me->Weight = c->Config()->WeightToFlee;
    me->Targets.clear();
    A::LastDetection(*c) = w.G->RealTime();  // the sensor ran just now
    A::Update(*c);
    EXPECT_EQ(c->PlayerState, State::Flee);
    EXPECT_EQ(A::LastPositionDetected(*c), Vec2{});
    EXPECT_EQ(c->TargetPosition(), (Vec2{40, 20}));

    // A loss that leaves more than WeightToFlee does not alarm it.
    c->ChangeState(State::Idle);
    A::SetTargetPlayer(*c, far);
    A::PreviousWeight(*c) = c->Config()->WeightToFlee + 5;
    me->Weight = c->Config()->WeightToFlee + 1;
    A::Update(*c);
    EXPECT_NE(c->PlayerState, State::Flee);
}

TEST(AIController, NextStateChoice) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, -40}, &me);
    AIConfig& cfg = *c->Config();
    cfg.GoldSpentInArmyPercent = 50;
    cfg.RepairFirstPercent = 0;
    cfg.ArmyShareFloor = 0;
    // One mine: the next building is a defence, so Build has something to do.
    Building* mine = w.Place(BuildingType::GoldMine, {60, -60}, *me);
    ASSERT_NE(mine, nullptr);
    A::Adopt(*c, mine);
    struct Case {
        const char* Name;
        int Gold, Goal;
        float Weight, Health;
        int Army, Buildings;
        State Before, Expected;
    } cases[] = {
        {"saving, strong: raid", 10, 100, cfg.WeightMinToAttackBase + 1, 1, 0, 0, State::Idle, State::AttackBase},
        {"saving, hurt: idle", 10, 100, cfg.WeightMinToAttackBase + 1, 0.5f, 0, 0, State::Idle, State::Idle},
        {"saving, light: idle", 10, 100, cfg.WeightMinToAttackBase, 1, 0, 0, State::Idle, State::Idle},
        {"army share reached: build", 1000, 0, 1, 1, 60, 40, State::Idle, State::Build},
        {"defending: build", 1000, 0, 1, 1, 0, 0, State::Defend, State::Build},
        {"army share short: soldier", 1000, 0, 1, 1, 40, 60, State::Idle, State::Idle},
    };
    for (const auto& cs : cases) {
        me->Gold = cs.Gold;
        A::GoldGoal(*c) = cs.Goal;
        me->Weight = cs.Weight;
        SetHealth(*me, cs.Health);
        A::GoldSpentInArmy(*c) = cs.Army;
        A::GoldSpentInBuildings(*c) = cs.Buildings;
        c->PlayerState = cs.Before;
        c->ChooseNextState();
        EXPECT_EQ(c->PlayerState, cs.Expected) << cs.Name;
        if (cs.Gold >= cs.Goal) {
            EXPECT_EQ(c->GoldGoal(), 0) << cs.Name;
        }
    }
    // The last case bought a soldier (or saved up for one).
    EXPECT_TRUE(A::GoldSpentInArmy(*c) > 40 || c->GoldGoal() > 0);

    // Spending counts every building, mines included; below the floor the share is measured
    // against the floor, so a brain that spent little keeps buying.
    struct ShareCase {
        int Army, Buildings;
        float Floor;
        State Expected;
    } shares[] = {{60, 40, 0, State::Build}, {60, 40, 200, State::Idle}, {150, 100, 200, State::Build}};
    for (const auto& sc : shares) {
        me->Gold = 1000;
        A::GoldGoal(*c) = 0;
        cfg.ArmyShareFloor = sc.Floor;
        A::GoldSpentInArmy(*c) = sc.Army;
        A::GoldSpentInBuildings(*c) = sc.Buildings;
        c->PlayerState = State::Idle;
        c->ChooseNextState();
        EXPECT_EQ(c->PlayerState, sc.Expected) << sc.Army << "/" << sc.Buildings << " floor " << sc.Floor;
    }
    cfg.ArmyShareFloor = 0;

    // Nothing left to build (no mine spot, no mine): a strong brain raids, a light one wanders,
    // rather than standing in Build.
    mine->DestroyBuilding();
    w.Step();
    me->Gold = 1000;
    A::GoldGoal(*c) = 0;
    A::GoldSpentInArmy(*c) = 60;
    A::GoldSpentInBuildings(*c) = 40;
    me->Weight = cfg.WeightMinToAttackBase + 1;
    c->PlayerState = State::Idle;
    c->ChooseNextState();
    EXPECT_EQ(c->PlayerState, State::AttackBase);
    me->Weight = 1;
    c->ChooseNextState();
    EXPECT_EQ(c->PlayerState, State::Idle);
}

TEST(AIController, SoldierPurchaseNeverBuysLordOrGiantAndCountsSpending) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, -40}, &me);
    me->Gold = 100000;
    me->MaxFood = 900;
    int spent = 0;
    for (int i = 0; i < 25; ++i) {
        me->LastFight = -1e9;
        c->BuySoldier();
    }
    int giants = 0, total = 0;
    for (const auto& [id, s] : me->AllSoldiers()) {
        if (!s) continue;
        if (s->Type == SoldierType::Giant) ++giants;
        if (s->Type != SoldierType::Lord) {
            ++total;
            spent += s->Price;
        }
    }
    EXPECT_EQ(giants, 0);
    EXPECT_EQ(total, 25);
    EXPECT_EQ(A::GoldSpentInArmy(*c), spent);
    EXPECT_EQ(me->Gold, 100000 - spent);

    // Not enough food: no purchase, the brain turns to building a village.
    me->MaxFood = me->Food;
    c->ChangeState(State::Idle);
    c->BuySoldier();
    EXPECT_EQ(c->PlayerState, State::Build);
    EXPECT_EQ(c->NextType(), ToInt(BuildingType::Village));
    EXPECT_FALSE(A::NeedMoreFood(*c));
    // Not enough gold: the price becomes the goal.
    me->MaxFood = 900;
    me->Gold = 0;
    c->BuySoldier();
    EXPECT_GT(c->GoldGoal(), 0);
}

TEST(AIController, MoveThresholdIsASquaredDistanceAndNeverOvershoots) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({10, 10}, &me);
    A::SetTargetPositionRaw(*c, {13, 10});
    EXPECT_FALSE(c->Move(9));
    EXPECT_EQ(me->Position, (Vec2{10, 10}));
    EXPECT_TRUE(c->Move(8.9f));
    EXPECT_GT(me->Position.x, 10);
    EXPECT_FLOAT_EQ(me->Position.y, 10);
    // Coarse frames end on the point, not past it.
    w.Step(1, 0.1);
    A::SetTargetPositionRaw(*c, {me->Position.x + 0.05f, 10});
    Vec2 goal = c->TargetPosition();
    EXPECT_TRUE(c->Move(0));
    EXPECT_NEAR(me->Position.x, goal.x, 1e-4);
}

TEST(AIController, TargetOutsideTheMapKeepsTheLordsCoordinate) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({10, -20}, &me);
    float r = AIController::sMapRadius();
    c->SetTargetPosition({r + 1, 5});
    EXPECT_EQ(c->TargetPosition(), (Vec2{10, 5}));
    c->SetTargetPosition({-3, -r - 0.5f});
    EXPECT_EQ(c->TargetPosition(), (Vec2{-3, -20}));
    c->SetTargetPosition({r, -r});
    EXPECT_EQ(c->TargetPosition(), (Vec2{r, -r}));
}

TEST(AIController, FoodShortage) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({10, -20}, &me);
    c->Config()->FoodAvailableMin = 5;
    struct Case {
        int MaxFood, Food;
        bool Flag, Expected;
    } cases[] = {
        {1000, 999, true, false}, {1500, 1500, false, false}, {999, 999, false, true},
        {50, 46, false, true},    {50, 45, false, false},      {50, 0, true, true},
    };
    for (auto cs : cases) {
        me->MaxFood = cs.MaxFood;
        me->Food = cs.Food;
        A::NeedMoreFood(*c) = cs.Flag;
        EXPECT_EQ(c->NeedMoreFood(), cs.Expected) << cs.MaxFood << " " << cs.Food << " " << cs.Flag;
    }
}

TEST(AIController, VillageIsUpgradedOnceTheLimitIsReached) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({50, 50}, &me);
    AIConfig& cfg = *c->Config();
    cfg.RepairFirstPercent = 0;
    cfg.GoldSpentInArmyPercent = 100;  // never more mines
    int allowed = w.G->BuildingAllowed[ToInt(BuildingType::Village)];
    ASSERT_GT(allowed, 0);

    // Below the limit: a new village near the base (the lord himself without mines).
    A::NeedMoreFood(*c) = true;
    c->ChooseNextBuilding();
    EXPECT_EQ(c->NextType(), ToInt(BuildingType::Village));
    EXPECT_EQ(c->TargetBuilding(), nullptr);
    EXPECT_EQ(c->TargetPosition(), me->Position);

    std::vector<Building*> villages;
    for (int i = 0; i < allowed; ++i) {
        Building* b = w.Place(BuildingType::Village, {40.0f + 6 * i, 70}, *me);
        ASSERT_NE(b, nullptr);
        A::Adopt(*c, b);
        villages.push_back(b);
    }
    ASSERT_EQ(me->MyBuildings[ToInt(BuildingType::Village)], allowed);
    A::NeedMoreFood(*c) = true;
    c->ChooseNextBuilding();
    EXPECT_EQ(c->NextType(), ToInt(BuildingType::Village));
    EXPECT_EQ(c->TargetBuilding(), villages.front());
    EXPECT_EQ(c->TargetPosition(), villages.front()->Position);
    EXPECT_FALSE(A::NeedMoreFood(*c));

    // Upgrading it charges the price and moves it to the next level (then a defending brain turns
    // to building, which spends nothing at once).
    c->PlayerState = State::Defend;
    me->Gold = 10000;
    int price = villages.front()->GetUpgradePrice();
    c->UpgradeRepairBuilding(villages.front());
    EXPECT_EQ(villages.front()->GetLevel(), 1);
    EXPECT_EQ(me->Gold, 10000 - price);
    EXPECT_EQ(c->BuildingCount(BuildingType::Village, 1), 1);
    EXPECT_EQ(c->BuildingCount(BuildingType::Village, 0), allowed - 1);
}

TEST(AIController, NoMineToBuildOrUpgradeRaisesTheDefencePerMineByTwo) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({50, 50}, &me);
    AIController* other = w.AILord({-50, 50});
    AIConfig& cfg = *c->Config();
    ASSERT_EQ(other->Config(), AIManager::Get()->GetConfig(1));
    cfg.RepairFirstPercent = 0;
    cfg.GoldSpentInArmyPercent = 50;
    // The brains of numbers 2 and 9 share record 0.
    for (int i = 0; i < 6; ++i) w.AILord({-60.0f + 12 * i, -60});
    AIController* sharer = w.G->PlayersAI.back();
    ASSERT_EQ(sharer->Config(), &cfg);
    ASSERT_TRUE(w.G->MinePos.empty());

    int before = cfg.DefenseBuildingByBase;
    c->ChooseNextBuilding();
    EXPECT_EQ(cfg.DefenseBuildingByBase, before + 2);
    EXPECT_EQ(c->NextType(), -1);
    EXPECT_EQ(c->GoldGoal(), 0);
    sharer->ChooseNextBuilding();
    EXPECT_EQ(cfg.DefenseBuildingByBase, before + 4);
}

TEST(AIController, NeverBuildsInsideTheGiantTerritory) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({0, 0}, &me);
    me->Gold = 100000;
    A::GoldSpentInArmy(*c) = 1000;  // the choice after the refusal builds instead of buying
    std::size_t buildings = w.G->Buildings.size();
    A::SetTargetPositionRaw(*c, {0, 0});
    c->BuyBuilding(ToInt(BuildingType::Castle));
    EXPECT_EQ(w.G->Buildings.size(), buildings);
    EXPECT_EQ(me->Gold, 100000);

    // The place search around a base in the territory lands outside it.
    c->Config()->RadiusToBuild = 2;
    A::SetTargetPositionRaw(*c, {0, 0});
    EXPECT_TRUE(c->BuildNearBase(ToInt(BuildingType::Village)));
    ASSERT_EQ(w.G->Buildings.size(), buildings + 1);
    EXPECT_FALSE(w.G->IsInGiantTerritory(w.G->Buildings.back()->Position));
}

TEST(AIController, PlaceSearchGivesUpOnceItCoversTheMap) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({3, 3}, &me);
    me->Gold = 100000;
    // A map that is giant territory everywhere: no free place at all.
    w.G->MapSize = 20;
    w.G->GiantTerritoryRadius = 50;
    c->Config()->RadiusToBuild = 1;
    A::GoldSpentInArmy(*c) = 1000;
    std::size_t buildings = w.G->Buildings.size();
    A::SetTargetPositionRaw(*c, {3, 3});
    EXPECT_FALSE(c->BuildNearBase(ToInt(BuildingType::Castle)));
    EXPECT_EQ(w.G->Buildings.size(), buildings);
    // Through the Build step the failure falls back to the next-state choice.
    A::NextType(*c) = ToInt(BuildingType::Castle);
    c->PlayerState = State::Build;
    c->Build(ToInt(BuildingType::Castle));
    EXPECT_EQ(w.G->Buildings.size(), buildings);
    EXPECT_EQ(me->Gold, 100000);
}

TEST(AIController, OwnBuildingUnderAttackIsDefendedAndRepairedBelowEightTenths) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({50, 50}, &me);
    Player* enemy = w.Lord({-50, -50}, false);
    Building* castle = w.Place(BuildingType::Castle, {55, 60}, *me);
    Building* foreign = w.Place(BuildingType::Castle, {-55, -60}, *enemy);
    ASSERT_TRUE(castle && foreign);
    A::Adopt(*c, castle);

    w.G->BuildingAttacked.Raise(foreign, me);
    EXPECT_EQ(c->PlayerState, State::Idle);
    w.G->BuildingAttacked.Raise(castle, enemy);
    EXPECT_EQ(c->PlayerState, State::Defend);
    EXPECT_EQ(c->TargetPosition(), castle->Position);

    castle->HP = castle->MaxHP * 0.8f;
    EXPECT_EQ(c->ChooseBuildingToRepair(BuildingType::Castle), nullptr);
    castle->HP = castle->MaxHP * 0.79f;
    EXPECT_EQ(c->ChooseBuildingToRepair(BuildingType::Castle), castle);

    // Defend ends once there and no enemy is near.
    me->Position = castle->Position;
    A::SetTargetPlayer(*c, nullptr);
    A::Update(*c);
    EXPECT_NE(c->PlayerState, State::Defend);
}

TEST(AIController, DestroyedBuildings) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({50, 50}, &me);
    Player* enemy = w.Lord({-50, -50}, false);
    Building* mine = w.Place(BuildingType::GoldMine, {85, 85}, *me);
    Building* target = w.Place(BuildingType::Village, {-40, -40}, *enemy);
    ASSERT_TRUE(mine && target);
    A::Adopt(*c, mine);

    // A raided building that falls: the capture ends and the brain chooses anew.
    me->Gold = 0;
    A::GoldGoal(*c) = 500;
    c->PlayerState = State::AttackBase;
    A::SetTargetBuilding(*c, target);
    target->DestroyBuilding();
    EXPECT_EQ(c->TargetBuilding(), nullptr);
    EXPECT_FALSE(me->Capturing);
    EXPECT_EQ(c->PlayerState, State::Idle);

    // An own mine that falls is rebuilt on its ruin: one Build step walks there; the state stays.
    c->PlayerState = State::Idle;
    Vec2 ruin = mine->Position;
    mine->DestroyBuilding();
    EXPECT_EQ(c->NextType(), ToInt(BuildingType::GoldMine));
    EXPECT_EQ(c->TargetPosition(), ruin);
    EXPECT_EQ(c->PlayerState, State::Idle);
    EXPECT_EQ(c->BuildingCount(BuildingType::GoldMine, 0), 0);
}

TEST(AIController, LastBrainGoneWhileTheLocalLordLivesWinsTheOfflineMatch) {
    AIWorld w;
    Player* local = w.Lord({-70, -70}, false);
    ASSERT_EQ(w.G->MyPlayer, local);
    Player* a = nullptr;
    Player* b = nullptr;
    w.AILord({70, 70}, &a);
    w.AILord({70, -70}, &b);
    w.Ctx->GetScene().Destroy(a);
    EXPECT_FALSE(w.G->PanelWinOffLine.Shown);
    EXPECT_EQ(w.G->PlayersAI.size(), 1u);
    w.Ctx->GetScene().Destroy(b);
    EXPECT_TRUE(w.G->PanelWinOffLine.Shown);
    EXPECT_TRUE(w.G->PlayersAI.empty());
}

TEST(AIController, NoWinWhenTheLocalLordIsGone) {
    AIWorld w;
    Player* a = nullptr;
    w.AILord({70, 70}, &a);
    ASSERT_EQ(w.G->MyPlayer, nullptr);
    w.Ctx->GetScene().Destroy(a);
    EXPECT_FALSE(w.G->PanelWinOffLine.Shown);
}

TEST(AIController, IdleWalkGathersFreeSoldiersButNotOneItCouldNotReach) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({30, 30}, &me);
    Soldier* free = Soldier::Create(w.G->SoldierTemplates[ToInt(SoldierType::Knight)], w.G->NeutralSoldiersTransform,
                                    {33, 32});
    ASSERT_NE(free, nullptr);
    free->Id = 77;
    w.G->NeutralSoldiers[77] = free;
    c->FindNextPos();
    EXPECT_EQ(c->TargetPosition(), free->Position);

    // The lord stood on it and it is still free (out of the army's reach): look elsewhere.
    me->Position = free->Position;
    c->PlayerState = State::Idle;
    A::Update(*c);
    c->FindNextPos();
    EXPECT_NE(c->TargetPosition(), free->Position);
}

TEST(AIController, RaidOrdersTheCaptureAndAHurtLordCallsItOff) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, 40}, &me);
    Player* enemy = w.Lord({-80, -80}, false);
    Building* village = w.Place(BuildingType::Village, {60, 50}, *enemy);
    ASSERT_NE(village, nullptr);
    me->AddSoldiers(ToInt(SoldierType::Knight), 6, false, 0);
    me->Weight = AIController::WEIGHT_TO_RAID + 1;
    me->Targets.clear();
    Sense(*c);
    EXPECT_EQ(c->PlayerState, State::AttackBase);
    EXPECT_EQ(c->TargetBuilding(), village);

    // Once within reach the capture is ordered, through the lord's own operation.
    me->Position = village->Position + Vec2{3, 0};
    A::PreviousWeight(*c) = me->Weight;
    A::Update(*c);
    EXPECT_TRUE(me->Capturing);

    // Below half its hit points the lord gives up and flees.
    SetHealth(*me, 0.45f);
    A::Update(*c);
    EXPECT_EQ(c->PlayerState, State::Flee);
    EXPECT_FALSE(me->Capturing);
}

TEST(AIController, ARaidCapturesItsOwnTargetAndEndsOnceThePurseHoldsTheGoal) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, 40}, &me);
    Player* enemy = w.Lord({-80, -80}, false);
    Building* far = w.Place(BuildingType::GoldMine, {-60, -60}, *enemy);
    Building* near = w.Place(BuildingType::Village, {60, 50}, *enemy);
    ASSERT_NE(far, nullptr);
    ASSERT_NE(near, nullptr);
    me->AddSoldiers(ToInt(SoldierType::Knight), 6, false, 0);
    me->Gold = 0;
    A::GoldGoal(*c) = 150;  // saving for a mine
    A::PreviousWeight(*c) = me->Weight;
    A::LastDetection(*c) = w.G->RealTime();

    // A capture of the far mine is under way when the raid is turned to the nearer village.
    A::SetTargetBuilding(*c, far);
    A::SetTargetPositionRaw(*c, far->Position);
    c->PlayerState = State::AttackBase;
    me->Position = far->Position + Vec2{3, 0};
    A::Update(*c);
    ASSERT_TRUE(me->Capturing);
    A::SetTargetBuilding(*c, near);
    A::SetTargetPositionRaw(*c, near->Position);
    me->Position = near->Position + Vec2{3, 0};
    A::Update(*c);
    EXPECT_TRUE(me->Capturing);
    int onNear = 0, onFar = 0;
    for (const auto& [id, s] : me->AllSoldiers()) {
        if (!s || s.Get() == me->Lord()) continue;
        onNear += s->TargetBuilding() == near;
        onFar += s->TargetBuilding() == far;
    }
    EXPECT_GT(onNear, 0);
    EXPECT_EQ(onFar, 0);

    // While the capture runs the raid goes on, whatever the purse holds.
    me->Gold = 200;
    A::Update(*c);
    EXPECT_EQ(c->PlayerState, State::AttackBase);

    // No capture under way (on the road to the target) and the goal in the purse: go and buy.
    me->StopCapture();
    me->Position = near->Position + Vec2{30, 0};
    A::Update(*c);
    EXPECT_NE(c->PlayerState, State::AttackBase);
    EXPECT_NE(c->TargetBuilding(), near);
}

TEST(AIController, AttackSplitsTheArmyAtThePreyAndEndsWhenThePreyIsGone) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, 40}, &me);
    Player* prey = w.Lord({-80, -80}, false);
    me->AddSoldiers(ToInt(SoldierType::Soldier), w.G->MinSoldiersToSplit + 3, false, 0);
    A::SetTargetPlayer(*c, prey);
    A::LastPositionDetected(*c) = me->Position + Vec2{2, 1};
    c->PlayerState = State::Attack;
    A::PreviousWeight(*c) = me->Weight;
    A::LastDetection(*c) = w.G->RealTime();
    A::Update(*c);
    EXPECT_EQ(me->SplitPositions.size(), 2u);

    A::SetTargetPlayer(*c, nullptr);
    A::GoldGoal(*c) = 300;
    A::Update(*c);
    EXPECT_EQ(c->PlayerState, State::Idle);
    EXPECT_EQ(c->GoldGoal(), 0);
}

TEST(AIController, ATopLevelBuildingAtFullHealthIsNeverUpgradedNorRepaired) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({50, 50}, &me);
    AIConfig& cfg = *c->Config();
    cfg.RepairFirstPercent = 100;
    cfg.RatioUpgradeBuildPercent = 100;
    cfg.GoldSpentInArmyPercent = 50;
    cfg.DefenseBuildingByBase = 0;  // the next building is a mine: build one or upgrade one
    Building* mine = w.Place(BuildingType::GoldMine, {60, 60}, *me);
    ASSERT_NE(mine, nullptr);
    while (mine->CanUpgrade()) mine->UpgradeBuilding(-1);
    ASSERT_EQ(mine->GetLevel(), BUILDING_LEVELS - 1);
    A::Adopt(*c, mine);
    w.G->BuildingAttacked.Raise(mine, nullptr);  // seen under attack, but not hurt
    ASSERT_TRUE(w.G->MinePos.empty());           // and no deposit to build on

    me->Gold = 10000;
    A::GoldSpentInArmy(*c) = 1000000;  // the choices that follow build, they buy no soldiers
    c->ChooseNextBuilding();
    EXPECT_EQ(c->TargetBuilding(), nullptr);
    EXPECT_EQ(c->NextType(), -1);
    EXPECT_EQ(cfg.DefenseBuildingByBase, 2) << "nothing to build or upgrade: more defence per mine";

    // Handed the building anyway, the brain pays nothing for it.
    c->PlayerState = State::Build;
    A::SetTargetBuilding(*c, mine);
    c->UpgradeRepairBuilding(mine);
    EXPECT_EQ(me->Gold, 10000);
    EXPECT_EQ(mine->GetLevel(), BUILDING_LEVELS - 1);

    // Once damaged it is worth a repair, at the last price.
    mine->UpdateCapture(mine->MaxHP * 0.5f, 7);
    c->UpgradeRepairBuilding(mine);
    EXPECT_EQ(me->Gold, 10000 - mine->PricesUpgrade.back());
    EXPECT_FLOAT_EQ(mine->HP, mine->MaxHP);
}

TEST(AIController, BuildingsBelowTheTopAreUpgradedLevelByLevel) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({50, 50}, &me);
    Building* castle = w.Place(BuildingType::Castle, {60, 60}, *me);
    ASSERT_NE(castle, nullptr);
    A::Adopt(*c, castle);
    me->Gold = 100000;
    A::GoldSpentInArmy(*c) = 1000000;  // the choices that follow build, they buy no soldiers
    int paid = 0;
    for (int level = 1; level < BUILDING_LEVELS; ++level) {
        int before = me->Gold;
        c->UpgradeRepairBuilding(castle);
        paid += before - me->Gold;
        EXPECT_EQ(castle->GetLevel(), level);
        EXPECT_EQ(c->BuildingCount(BuildingType::Castle, level), 1);
    }
    EXPECT_EQ(paid, castle->PricesUpgrade[0] + castle->PricesUpgrade[1] + castle->PricesUpgrade[2]);
    EXPECT_FALSE(castle->CanUpgrade());
}

TEST(AIController, PurchasesCountOnlyGoldReallySpentAndBuyAHandfulAtOnce) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({40, -40}, &me);
    c->Config()->GoldSpentInArmyPercent = 100;
    me->MaxFood = 900;
    // Fresh from a fight the lord refuses every purchase: nothing is counted as spent.
    me->Gold = 1000;
    me->LastFight = w.G->RealTime();
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(c->BuySoldier());
    EXPECT_EQ(A::GoldSpentInArmy(*c), 0);
    EXPECT_EQ(me->Gold, 1000);

    // A purse too small for the type drawn still buys what it can pay.
    me->LastFight = -1e9;
    me->Gold = 12;
    EXPECT_TRUE(c->BuySoldier());
    EXPECT_EQ(me->Gold, 2);
    EXPECT_EQ(A::GoldSpentInArmy(*c), 10);
    // Nothing at all affordable: it saves for the cheapest soldier, not for a dragon.
    EXPECT_FALSE(c->BuySoldier());
    EXPECT_EQ(c->GoldGoal(), 10);

    // One decision buys several soldiers.
    me->Gold = 5000;
    int before = me->SoldiersCount();
    c->PlayerState = State::Idle;
    A::GoldGoal(*c) = 0;
    c->ChooseNextState();
    EXPECT_EQ(me->SoldiersCount() - before, AIController::SOLDIERS_PER_PURCHASE);
}

// An AI lord in the middle, a human lord and another AI lord on either side of him, for the raids.
struct RaidWorld {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({0, 0}, &me);
    Player* human = w.Lord({-80, -80}, false);
    Player* bot = w.Lord({80, 80}, true);
};

TEST(AIController, ARaidPrefersTheDrawnSideAndTakesTheOtherWhenItHasNoBuilding) {
    struct Case {
        const char* What;
        int HumanFirstPercent;  // AttaquePlayerBeforeIAPercent: 100 always draws the human, -1 the AIs
        bool HumanBuilds, BotBuilds;
        const char* Expected;   // whose village is raided: "human", "bot" or "" for none
    } cases[] = {
        {"human drawn", 100, true, true, "human"},
        {"AIs drawn", -1, true, true, "bot"},
        {"human drawn, none of his", 100, false, true, "bot"},
        {"AIs drawn, none of theirs", -1, true, false, "human"},
        {"nothing anywhere", 100, false, false, ""},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.What);
        RaidWorld raid;
        auto& [w, me, c, human, bot] = raid;
        // The AI's village is the nearer one, so a choice by distance alone would always take it.
        Building* humans = cs.HumanBuilds ? w.Place(BuildingType::Village, {-30, 0}, *human) : nullptr;
        Building* bots = cs.BotBuilds ? w.Place(BuildingType::Village, {20, 0}, *bot) : nullptr;
        ASSERT_EQ(humans != nullptr, cs.HumanBuilds);
        ASSERT_EQ(bots != nullptr, cs.BotBuilds);
        c->Config()->AttaquePlayerBeforeIAPercent = cs.HumanFirstPercent;
        Building* expected = std::string(cs.Expected) == "human" ? humans : std::string(cs.Expected) == "bot" ? bots : nullptr;
        EXPECT_EQ(A::ChooseEnemyBuilding(*c), expected);
    }
}

TEST(AIController, AFlightNearTheEdgeTurnsAlongItInsteadOfStoppingThere) {
    AIWorld w;
    const float r = AIController::sMapRadius();
    ASSERT_GT(r, 20);
    // In the open the flight is straight away from the threat, as far again.
    EXPECT_EQ(AIController::FleePoint({10, 5}, {4, 5}), (Vec2{16, 5}));
    struct Case {
        Vec2 Pos, Threat;
        bool CanGainDistance;  // false: boxed in a corner, the way out passes the threat
    } cases[] = {
        {{r - 5, 0}, {r - 15, 0}, true},            // driven into the side
        {{r - 3, r - 3}, {r - 13, r - 13}, false},  // into a corner along its diagonal
        {{r - 2, r - 2}, {r - 2, r - 14}, true},    // along one edge into the corner
        {{-r + 1, 30}, {-r + 9, 26}, true},         // against the far side
    };
    for (const Case& cs : cases) {
        Vec2 p = AIController::FleePoint(cs.Pos, cs.Threat);
        EXPECT_LE(std::abs(p.x), r) << cs.Pos.x << "," << cs.Pos.y;
        EXPECT_LE(std::abs(p.y), r) << cs.Pos.x << "," << cs.Pos.y;
        // It gets away from the threat, and by a real step (clamping left the lord where he stood).
        if (cs.CanGainDistance) {
            EXPECT_GT(Vec2::Distance(p, cs.Threat), Vec2::Distance(cs.Pos, cs.Threat)) << cs.Pos.x << "," << cs.Pos.y;
        }
        EXPECT_GE(Vec2::Distance(p, cs.Pos), 5.0f) << cs.Pos.x << "," << cs.Pos.y;
    }

    // Driven into a corner, the fleeing lord keeps moving.
    Player* me = nullptr;
    AIController* c = w.AILord({r - 3, r - 3}, &me);
    Player* enemy = w.Lord({r - 13, r - 13}, false);
    me->Weight = 2;
    enemy->Weight = 100;
    me->Targets = {enemy};
    Sense(*c);
    ASSERT_EQ(c->PlayerState, State::Flee);
    Vec2 from = me->Position;
    for (int i = 0; i < 30; ++i) {
        w.Clock->Advance(1.0 / 60);
        A::LastDetection(*c) = w.G->RealTime();
        A::PreviousWeight(*c) = me->Weight;
        A::Update(*c);
    }
    EXPECT_EQ(c->PlayerState, State::Flee);
    EXPECT_GT(Vec2::Distance(me->Position, from), 0.0f);
    EXPECT_GT(Vec2::Distance(c->TargetPosition(), from), 5.0f);
}

TEST(AIController, AChaseThatComesToNoBlowIsGivenUpForAWhile) {
    struct Case {
        bool Fighting;
        bool StillChasing;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& cs : cases) {
        AIWorld w;
        Player* me = nullptr;
        AIController* c = w.AILord({-100, 0}, &me);
        // Far out of reach, as a prey as quick as the army stays.
        Player* prey = w.Lord({100, 0}, false);
        me->Weight = c->Config()->WeightMinToAttack + 10;
        prey->Weight = 1;
        me->Targets = {prey};
        Sense(*c);
        ASSERT_EQ(c->PlayerState, State::Attack);
        const double seconds = AIController::CHASE_GIVE_UP_S + 1;
        for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
            w.Clock->Advance(0.1);
            if (cs.Fighting) me->LastFight = w.G->RealTime();
            me->Targets = {prey};
            A::PreviousWeight(*c) = me->Weight;
            A::Update(*c);
        }
        EXPECT_EQ(c->PlayerState == State::Attack, cs.StillChasing) << cs.Fighting;
        if (cs.Fighting) continue;
        // The prey given up is left alone for a while, then may be chased again.
        Sense(*c);
        EXPECT_NE(c->PlayerState, State::Attack);
        w.Clock->Advance(AIController::CHASE_IGNORE_S + 1);
        Sense(*c);
        EXPECT_EQ(c->PlayerState, State::Attack);
        EXPECT_EQ(c->TargetPlayer(), prey);
    }
}

TEST(AIController, AnArmyShortOfFoodBuildsAVillageBeforeAnotherMine) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({-50, 50}, &me);
    // A brain that asks for no defence per mine, with a mine it could still upgrade.
    c->Config()->DefenseBuildingByBase = 0;
    Building* mine = w.Place(BuildingType::GoldMine, {-45, 50}, *me);
    ASSERT_NE(mine, nullptr);
    A::Adopt(*c, mine);
    me->Gold = 1000;
    c->ChangeState(State::Build);
    ASSERT_EQ(c->NextType(), ToInt(BuildingType::GoldMine));
    // The army is at its food limit: a soldier purchase fails and the village comes first.
    me->MaxFood = me->Food;
    c->ChangeState(State::Idle);
    EXPECT_FALSE(c->BuySoldier());
    EXPECT_EQ(c->PlayerState, State::Build);
    EXPECT_EQ(c->NextType(), ToInt(BuildingType::Village));
}

TEST(AIController, IdleWalkGoesToTheNearestCoinInReach) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({20, -20}, &me);
    const MapTemplates* templates = w.G->GetMapTemplates();
    ASSERT_NE(templates, nullptr);
    // Coins at several distances, the nearest made last (queries return them in no useful order).
    const Vec2 offsets[] = {{9, 0}, {0, -12}, {-6, 6}, {3, 2}};
    Coin* nearest = nullptr;
    for (Vec2 o : offsets) {
        nearest = Coin::Create(templates->Coin, me->Position + o, w.G->CoinsTransform);
        ASSERT_NE(nearest, nullptr);
    }
    w.Step();
    c->FindNextPos();
    EXPECT_EQ(c->TargetPosition(), nearest->Position);
}

TEST(AIController, ARaidGoesForMinesAndVillagesBeforeDefences) {
    struct Case {
        const char* What;
        bool HumanVillage, BotVillage;
        const char* Expected;  // "human village", "bot village" or "castle"
    } cases[] = {
        {"a village of the drawn side behind a nearer castle", true, true, "human village"},
        {"the drawn side's castle before the other side's village", false, true, "castle"},
        {"no mine or village anywhere: the castle", false, false, "castle"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.What);
        RaidWorld raid;
        auto& [w, me, c, human, bot] = raid;
        c->Config()->AttaquePlayerBeforeIAPercent = 100;  // the human side is drawn
        Building* castle = w.Place(BuildingType::Castle, {-12, 0}, *human);
        Building* humans = cs.HumanVillage ? w.Place(BuildingType::Village, {-40, 0}, *human) : nullptr;
        Building* bots = cs.BotVillage ? w.Place(BuildingType::Village, {50, 0}, *bot) : nullptr;
        ASSERT_NE(castle, nullptr);
        std::string expected = cs.Expected;
        Building* want = expected == "human village" ? humans : expected == "bot village" ? bots : castle;
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(A::ChooseEnemyBuilding(*c), want);
    }
}

TEST(AIController, AnIdleWalkThatRunsOutOfTimeStillBuysWhatThePurseAllows) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({-20, 20}, &me);
    me->Gold = 500;
    me->MaxFood = 900;
    me->LastFight = -1e9;
    // A point much farther than the walk's time covers: the lord never arrives.
    c->ChangeState(State::Idle);
    A::SetTargetPositionRaw(*c, me->Position + Vec2(90, 0));
    A::GoldGoal(*c) = 0;
    int before = me->SoldiersCount();
    w.Clock->Advance(3.5);
    A::Update(*c);
    EXPECT_GT(me->SoldiersCount(), before);
    EXPECT_LT(me->Gold, 500);
    // While saving, a walk's end only picks a new point.
    c->ChangeState(State::Idle);
    A::GoldGoal(*c) = me->Gold + 100;
    before = me->SoldiersCount();
    w.Clock->Advance(3.5);
    A::Update(*c);
    EXPECT_EQ(me->SoldiersCount(), before);
    EXPECT_EQ(c->PlayerState, State::Idle);
}

TEST(AIController, APersonalitysSoldierWeightsDecideWhatItBuysAndSavesFor) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({30, 30}, &me);
    me->MaxFood = 900;
    me->LastFight = -1e9;
    auto count = [&](SoldierType t) {
        int n = 0;
        for (const auto& [id, s] : me->AllSoldiers()) n += s && s->Type == t ? 1 : 0;
        return n;
    };
    c->Config()->SoldierTypeWeights = {};
    c->Config()->SoldierTypeWeights[static_cast<std::size_t>(ToInt(SoldierType::Knight))] = 1;
    c->Config()->SoldierTypeWeights[static_cast<std::size_t>(ToInt(SoldierType::Archer))] = 3;

    // Rich: only the weighted types, both of them over a few draws.
    me->Gold = 5000;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(c->BuySoldier());
    w.Step();
    EXPECT_EQ(count(SoldierType::Knight) + count(SoldierType::Archer), 40);
    EXPECT_GT(count(SoldierType::Archer), count(SoldierType::Knight));
    EXPECT_GT(count(SoldierType::Knight), 0);

    // A purse for an archer but not a knight buys the archer, never the foot soldier it does not
    // draw; one for neither saves for the archer, not for the foot soldier it would never buy.
    int archers = count(SoldierType::Archer);
    int soldiers = count(SoldierType::Soldier);
    me->Gold = 30;
    EXPECT_TRUE(c->BuySoldier());
    w.Step();
    EXPECT_EQ(count(SoldierType::Archer), archers + 1);
    me->Gold = 20;
    EXPECT_FALSE(c->BuySoldier());
    w.Step();
    EXPECT_EQ(count(SoldierType::Soldier), soldiers);
    EXPECT_EQ(c->GoldGoal(), w.G->Soldiers[static_cast<std::size_t>(ToInt(SoldierType::Archer))].Price);
}

TEST(AIController, APersonalityThatWallsInALostMineRaisesItsDefenceBeforeTheNextMine) {
    struct Case {
        bool WallIn;
        bool RebuiltAtOnce;  // the ruin is built on again inside the destruction
    };
    const Case cases[] = {{false, true}, {true, false}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.WallIn ? "walls in" : "rebuilds at once");
        AIWorld w;
        Player* me = nullptr;
        AIController* c = w.AILord({50, 50}, &me);
        AIConfig& cfg = *c->Config();
        cfg.WallInLostMine = cs.WallIn;
        cfg.DefenseBuildingByBase = 4;
        cfg.RepairFirstPercent = 0;
        cfg.RatioUpgradeBuildPercent = 0;
        cfg.RatioCastleMageTower = 50;
        cfg.GoldSpentInArmyPercent = 40;
        const Vec2 deposit{60, 50};
        Prop::Create(w.G->GetMapTemplates()->Mine, deposit, w.G->CoinsTransform);
        w.G->MinePos.push_back(deposit);
        Building* mine = w.Place(BuildingType::GoldMine, deposit, *me);
        ASSERT_NE(mine, nullptr);
        A::Adopt(*c, mine);
        w.Step();
        me->Gold = 1000;
        me->MaxFood = 1000;

        // Taken by a raid, with the lord in reach and the gold for another.
        mine->DestroyBuilding();
        w.Step();
        EXPECT_EQ(me->MyBuildings[ToInt(BuildingType::GoldMine)], cs.RebuiltAtOnce ? 1 : 0);
        if (cs.RebuiltAtOnce) continue;

        // The defence of one mine comes first, raised around the lost deposit.
        c->ChooseNextBuilding();
        EXPECT_EQ(c->NextType(), ToInt(BuildingType::Castle));
        EXPECT_EQ(c->TargetPosition(), deposit);

        // With four defence points standing the deposit is built on again.
        for (int i = 0; i < 4; ++i) {
            Building* castle = w.Place(BuildingType::Castle, deposit + Vec2{-8.0f + 5 * i, 8}, *me);
            ASSERT_NE(castle, nullptr);
            A::Adopt(*c, castle);
        }
        c->ChooseNextBuilding();
        EXPECT_EQ(c->NextType(), ToInt(BuildingType::GoldMine));
        EXPECT_EQ(c->TargetPosition(), deposit);
    }
}

namespace {

// A difficulty that changes only what a case sets.
AIDifficulty Level(const char* name) {
    AIDifficulty d;
    d.Name = name;
    return d;
}

}  // namespace

TEST(AIController, TheMatchDifficultyReachesANewBrain) {
    AIWorld w;
    AIManager& m = *AIManager::Get();
    Player* before = nullptr;
    AIController* normal = w.AILord({-60, 0}, &before);
    ASSERT_TRUE(m.SetDifficulty("easy"));
    Player* me = nullptr;
    AIController* easy = w.AILord({60, 0}, &me);
    EXPECT_EQ(normal->Difficulty().Name, "normal");
    EXPECT_EQ(easy->Difficulty().Name, "easy");
    EXPECT_EQ(easy->Difficulty().SensorPeriod, m.FindDifficulty("easy")->SensorPeriod);

    // Its sensor runs at the difficulty's period, not the normal half second.
    const double period = easy->Difficulty().SensorPeriod;
    ASSERT_GT(period, AIController::SensorPeriod + 0.2);
    Player* enemy = w.Lord({65, 0}, false);
    me->Weight = 1;
    enemy->Weight = 100;
    me->Targets = {enemy};
    A::LastDetection(*easy) = w.G->RealTime() - (AIController::SensorPeriod + 0.1);
    easy->DetectPlayersAndBuildings();
    EXPECT_EQ(easy->PlayerState, State::Idle);
    A::LastDetection(*easy) = w.G->RealTime() - (period + 0.01);
    easy->DetectPlayersAndBuildings();
    EXPECT_EQ(easy->PlayerState, State::Flee);
}

TEST(AIController, TheHumanLordIsAttackedOnlyAsTheDifficultyAllows) {
    struct Case {
        const char* What;
        float GraceSeconds;
        int MaxHunters;
        float WeightFactor;
        bool OtherHunts;  // another brain attacks the human already
        float OwnWeightOverMin;
        bool Attacks;
    } cases[] = {
        {"normal", 0, 0, 1, true, 10, true},
        {"within the grace after the start", 60, 0, 1, false, 10, false},
        {"the grace over", 5, 0, 1, false, 10, true},
        {"one hunter at a time, one there", 0, 1, 1, true, 10, false},
        {"two at a time, one there", 0, 2, 1, true, 10, true},
        {"twice the army asked, not there", 0, 0, 2, false, 10, false},
        {"twice the army asked, there", 0, 0, 2, false, 30, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.What);
        AIWorld w;
        Player* me = nullptr;
        AIController* c = w.AILord({40, 40}, &me);
        Player* human = w.Lord({45, 40}, false);
        Player* other = nullptr;
        AIController* hunter = w.AILord({-40, -40}, &other);
        AIDifficulty d = Level("test");
        d.HumanGraceSeconds = cs.GraceSeconds;
        d.MaxHumanHunters = cs.MaxHunters;
        d.HumanAttackWeightFactor = cs.WeightFactor;
        c->SetDifficulty(d);
        if (cs.OtherHunts) {
            A::SetTargetPlayer(*hunter, human);
            hunter->PlayerState = State::Attack;
        }
        w.Clock->Advance(10);  // ten seconds into the match
        const float minWeight = c->Config()->WeightMinToAttack;
        me->Weight = minWeight + cs.OwnWeightOverMin;
        human->Weight = 1;
        me->Targets = {human};
        Sense(*c);
        EXPECT_EQ(c->PlayerState == State::Attack, cs.Attacks);
        // The same AI lord as prey is attacked whatever the difficulty says of the human.
        AIWorld w2;
        Player* me2 = nullptr;
        AIController* c2 = w2.AILord({40, 40}, &me2);
        Player* bot = w2.Lord({45, 40}, true);
        c2->SetDifficulty(d);
        me2->Weight = minWeight + cs.OwnWeightOverMin;
        bot->Weight = 1;
        me2->Targets = {bot};
        Sense(*c2);
        EXPECT_EQ(c2->PlayerState, State::Attack);
    }
}

TEST(AIController, HumanBuildingsAreNotRaidedWithinTheGrace) {
    RaidWorld raid;
    auto& [w, me, c, human, bot] = raid;
    Building* humans = w.Place(BuildingType::Village, {-30, 0}, *human);
    Building* bots = w.Place(BuildingType::Village, {40, 0}, *bot);
    ASSERT_NE(humans, nullptr);
    ASSERT_NE(bots, nullptr);
    c->Config()->AttaquePlayerBeforeIAPercent = 100;  // the human side is drawn
    AIDifficulty d = Level("test");
    d.HumanGraceSeconds = 60;
    c->SetDifficulty(d);
    EXPECT_EQ(A::ChooseEnemyBuilding(*c), bots);
    w.Clock->Advance(61);
    EXPECT_EQ(A::ChooseEnemyBuilding(*c), humans);
    // The difficulty's bonus turns the draw: -101 points make every draw go to the AI lords.
    d.HumanGraceSeconds = 0;
    d.HumanRaidPercentBonus = -101;
    c->SetDifficulty(d);
    EXPECT_EQ(A::ChooseEnemyBuilding(*c), bots);
}

TEST(AIController, AtTheDifficultysArmyCapTheGoldGoesIntoBuildings) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({-50, 50}, &me);
    AIDifficulty d = Level("test");
    d.MaxArmy = 3;
    d.SoldiersPerPurchase = 2;
    c->SetDifficulty(d);
    me->Gold = 5000;
    // With a mine standing, the next building is a castle near it.
    Building* mine = w.Place(BuildingType::GoldMine, {-45, 50}, *me);
    ASSERT_NE(mine, nullptr);
    A::Adopt(*c, mine);
    // A handful is the difficulty's: two soldiers per decision.
    c->PlayerState = State::Idle;
    c->ChooseNextState();
    EXPECT_EQ(me->SoldiersCount() - 1, 2);
    c->PlayerState = State::Idle;
    c->ChooseNextState();
    EXPECT_EQ(me->SoldiersCount() - 1, 3);
    // At the cap no soldier is bought; the brain goes to build.
    EXPECT_FALSE(c->BuySoldier());
    c->PlayerState = State::Idle;
    c->ChooseNextState();
    EXPECT_EQ(me->SoldiersCount() - 1, 3);
    EXPECT_EQ(c->PlayerState, State::Build);
    EXPECT_EQ(c->NextType(), ToInt(BuildingType::Castle));
}

TEST(AIController, TheDifficultysSoldierFactorsShapeTheDraws) {
    AIWorld w;
    Player* me = nullptr;
    AIController* c = w.AILord({-50, 50}, &me);
    AIDifficulty d = Level("test");
    for (auto& f : d.SoldierTypeFactors) f = 0;
    d.SoldierTypeFactors[ToInt(SoldierType::Knight)] = 1;
    c->SetDifficulty(d);
    me->MaxFood = 900;
    for (int i = 0; i < 20; ++i) {
        me->Gold = 1000;
        me->LastFight = -1e9;
        ASSERT_TRUE(c->BuySoldier());
    }
    int knights = 0, others = 0;
    for (const auto& [id, soldier] : me->AllSoldiers()) {
        if (!soldier || soldier->Type == SoldierType::Lord) continue;
        ++(soldier->Type == SoldierType::Knight ? knights : others);
    }
    EXPECT_EQ(knights, 20);
    EXPECT_EQ(others, 0);
}

namespace {

// Lords spread over the map, far out of each other's reach; the first is the one asked about.
struct EndgameWorld {
    AIWorld w;
    std::vector<Player*> lords;
    std::vector<AIController*> brains;
    Player* human = nullptr;
    EndgameWorld(int aiLords, bool withHuman) {
        w.PressAtTheEnd();
        for (int i = 0; i < aiLords; ++i) {
            Player* p = nullptr;
            AIController* c = w.AILord({-90.0f + 60 * i, -90}, &p);
            lords.push_back(p);
            brains.push_back(c);
        }
        if (withHuman) human = w.Lord({90, 90}, false);
    }
};

}  // namespace

TEST(AIController, WhenFewLordsAreLeftTheHeaviestAILordPressesTheAttack) {
    const int left = AIWorld().ShippedPress.at("normal");
    ASSERT_GE(left, 2);
    struct Case {
        const char* What;
        int AILords;
        bool Human;
        bool FirstHeaviest;
        bool Presses;
    } cases[] = {
        {"two AI lords, the heaviest", 2, false, true, true},
        {"two AI lords, the lighter", 2, false, false, false},
        {"the last AI lord and the human", 1, true, true, true},
        {"as many as the rule allows", left - 1, true, true, true},
        {"one lord more than it allows", left + 1, false, true, false},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.What);
        EndgameWorld e(cs.AILords, cs.Human);
        for (Player* p : e.lords) p->Weight = 20;
        e.lords[0]->Weight = cs.FirstHeaviest ? 30 : 10;
        AIController* c = e.brains[0];
        EXPECT_EQ(c->PressesTheAttack(), cs.Presses);
        Sense(*c);
        // Nobody is in reach: only the press sends the lord after anybody.
        EXPECT_EQ(c->PlayerState == State::Attack, cs.Presses);
        if (!cs.Presses) continue;
        // The AI lords first, the human last.
        EXPECT_EQ(c->TargetPlayer(), cs.AILords > 1 ? e.lords[1] : e.human);
        // The chase of the press is never given up.
        Player* me = e.lords[0];
        for (int i = 0; i < static_cast<int>((AIController::CHASE_GIVE_UP_S + 2) * 10); ++i) {
            e.w.Clock->Advance(0.1);
            A::PreviousWeight(*c) = me->Weight;
            A::Update(*c);
        }
        EXPECT_EQ(c->PlayerState, State::Attack);
    }
}

TEST(AIController, ThePressGoesForThePreysBuildingsBeforeHimAndFightsHimWhenMet) {
    EndgameWorld e(2, false);
    e.lords[0]->Weight = 30;
    e.lords[1]->Weight = 10;
    AIController* c = e.brains[0];
    Building* village = e.w.Place(BuildingType::Village, {-20, 60}, *e.lords[1]);
    ASSERT_NE(village, nullptr);
    Sense(*c);
    EXPECT_EQ(c->PlayerState, State::AttackBase);
    EXPECT_EQ(c->TargetBuilding(), village);
    // Met on the way, the lord himself is fought.
    e.lords[0]->Targets = {e.lords[1]};
    Sense(*c);
    EXPECT_EQ(c->PlayerState, State::Attack);
    EXPECT_EQ(c->TargetPlayer(), e.lords[1]);
    // The lighter lord no longer runs from a lord a little heavier than himself: he fights.
    AIController* prey = e.brains[1];
    e.lords[1]->Weight = 25;  // 30 against 25: 55 % of the joint weight
    prey->Config()->Aggressiveness = 0.4f;  // a timid one, who would run from that before the end
    ASSERT_GT(prey->Difficulty().PressFleeShare, 30.0f / 55.0f);
    e.lords[1]->Targets = {e.lords[0]};
    Sense(*prey);
    EXPECT_NE(prey->PlayerState, State::Flee);
    e.lords[0]->Weight = 100;  // far heavier: he runs
    Sense(*prey);
    EXPECT_EQ(prey->PlayerState, State::Flee);
    // A heavier human does not stop it; a lord that presses flees only when beaten.
    EndgameWorld h(1, true);
    h.lords[0]->Weight = 10;
    h.human->Weight = 25;
    h.lords[0]->Targets = {h.human};
    Sense(*h.brains[0]);
    EXPECT_EQ(h.brains[0]->PlayerState, State::Attack);
}
