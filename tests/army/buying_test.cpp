/*
 * Runs a local lord's purchases through a live match and checks the gold, counts, messages and
 * placement that result. Soldiers are bought in one call. A building goes through a preview:
 * BuyBuilding makes a ghost, DoBuild pays and spawns, and the master's check may later refund the
 * price. The tests change limits on the shared game object and then step the match so that queued
 * work and timers can run. Each test gets its own match, because gtest builds a new fixture object
 * per test.
 */
#include <gtest/gtest.h>

#include "match/map_objects.h"
#include "match/match_fixture.h"
#include "units/building.h"

using namespace kravo;
using kravo::testing::MatchClient;

namespace {
constexpr int SOLDIER = ToInt(SoldierType::Soldier);
constexpr int KNIGHT = ToInt(SoldierType::Knight);
constexpr int VILLAGE = ToInt(BuildingType::Village);
constexpr int GOLDMINE = ToInt(BuildingType::GoldMine);

// A local lord with plenty of gold and food, standing away from the giant territory.
struct World {
    MatchClient m;
    // Declared after m because it dereferences m.Ctx; it is also destroyed before m.
    ContextScope scope{*m.Ctx};
    Player* p = nullptr;
    World() {
        m.G->AddPlayer(false);
        m.Step();
        p = m.G->MyPlayer;
        p->Position = {60, 60};
        p->Gold = 100000;
        // Both population limits are raised, so neither stops a purchase unless a test lowers one
        // again.
        p->MaxFood = 1000;
        m.G->MaxPop = 1000;
    }
    int Count(int type) const {
        int n = 0;
        // Entries can be empty references, so each is tested before its type is read.
        for (auto& [id, s] : p->AllSoldiers())
            if (s && s->TypeInt == type) ++n;
        return n;
    }
    Prop* Deposit(Vec2 at) {
        Prop* d = Prop::Create(m.G->GetMapTemplates()->Mine, at, m.G->CoinsTransform);
        m.Step();
        return d;
    }
    // Places a building of the lord through the preview, releasing the pointer at site.
    bool Place(int type, Vec2 site) {
        // A refused purchase leaves no ghost, and that must be caught before the ghost is
        // dereferenced. No step runs between placing the ghost and DoBuild, since a step would
        // move it back under the pointer.
        p->BuyBuilding(type);
        if (!p->HasBuildingGhost()) return false;
        p->BuildingGhost()->Position = site;
        return p->DoBuild(type);
    }
};

struct Buying : ::testing::Test, World {
    void SetUp() override { ASSERT_NE(p, nullptr); }
};
}  // namespace

TEST_F(Buying, HoldBuysOnceThenRepeatsAfterTheHoldDelay) {
    const double hold = m.G->DetectHoldTime, period = m.G->SpawnSpeed;
    // The button state is what keeps the purchases repeating; the direct call below stands for the
    // first press and buys one soldier at once.
    m.G->HeldButtons[SOLDIER] = true;
    p->BuySoldier(SOLDIER, true);
    EXPECT_EQ(Count(SOLDIER), 1);
    const double dt = 0.01;
    double t = 0;
    // Stops two 10 ms steps short of the delay, so rounding in the summed time can't let the first
    // repeat in.
    for (; t < hold - 0.02; t += dt) m.Step(dt);
    EXPECT_EQ(Count(SOLDIER), 1) << "nothing more while the hold is being detected";
    for (; t < hold + 4 * period; t += dt) m.Step(dt);
    // One soldier from the press plus one per full period since the delay: after about four
    // periods that is 1 + 4 = 5. The tolerance of one allows for a repeat that falls just beside a
    // step.
    const int expected = 1 + static_cast<int>((t - hold) / period);
    EXPECT_NEAR(Count(SOLDIER), expected, 1);
    EXPECT_GE(Count(SOLDIER), 4);
    m.G->HeldButtons[SOLDIER] = false;
    const int held = Count(SOLDIER);
    m.Run(1, dt);
    EXPECT_EQ(Count(SOLDIER), held);
}

TEST_F(Buying, RefusalsShowTheirMessageAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(World&)> setup;
        int type;
        const char* message;
    };
    // Each setup breaks one condition and leaves the others satisfied. The army limit of 1 is
    // already full because the lord himself counts as a soldier.
    const std::vector<Case> cases = {
        {"type limit", [](World& b) { b.m.G->MaxSoldierByType = 0; }, SOLDIER,
         "Too many soldiers of this type, buy other soldiers!"},
        {"army limit", [](World& b) { b.m.G->MaxSoldier = 1; }, SOLDIER, "Too many soldiers, go to war!"},
        {"gold", [](World& b) { b.p->Gold = 0; }, SOLDIER, "Not enough gold"},
        {"houses",
         [](World& b) {
             // The lord's own limit of 20 lies below the overall 100, so houses would help. Food
             // of 19 leaves room for one, so the case relies on a knight needing more than one.
             b.p->MaxFood = 20;
             b.m.G->MaxPop = 100;
             b.p->Food = 19;
         },
         KNIGHT, "Population limit reached, build more houses"},
        {"absolute",
         [](World& b) {
             // Here the overall limit of 100 is the lower one, so the message doesn't suggest
             // houses. Food of 99 again leaves room for only one.
             b.p->MaxFood = 150;
             b.m.G->MaxPop = 100;
             b.p->Food = 99;
         },
         KNIGHT, "Population limit reached"},
        {"fight", [](World& b) { b.p->LastFight = Game::RealTime(); }, SOLDIER, ""},
    };
    for (const Case& c : cases) {
        // A new match per case keeps one case's limits from leaking into the next.
        World b;
        c.setup(b);
        // The fight case expects an empty message, which proves a silent refusal only if no
        // earlier text is left over.
        b.m.G->Alert.Value.clear();
        // Read after setup, because a setup may itself change the gold.
        const int gold = b.p->Gold, count = b.p->SoldiersCount();
        b.p->BuySoldier(c.type, true);
        EXPECT_EQ(b.m.G->Alert.Value, c.message) << c.name;
        EXPECT_EQ(b.p->Gold, gold) << c.name;
        EXPECT_EQ(b.p->SoldiersCount(), count) << c.name;
    }
}

TEST_F(Buying, PurchaseTakesGoldAndCountsSpending) {
    int bought = 0;
    p->SoldierBought.Subscribe([&] { ++bought; });
    const int price = m.G->Soldiers[KNIGHT].Price;
    p->BuySoldier(KNIGHT, true);
    EXPECT_EQ(p->Gold, 100000 - price);
    EXPECT_EQ(m.G->Stats.GoldSpent, price);
    EXPECT_EQ(bought, 1);
    // The displayed amount is refreshed within the purchase itself; no step has run since.
    EXPECT_EQ(m.G->Money.Value, std::to_string(p->Gold));
}

TEST_F(Buying, BuildDistanceLimitIsThirtyUnits) {
    const float w = m.G->BuildingsTemplates[VILLAGE].Width;
    // The limit is inclusive: 30 passes and 30.01 does not.
    EXPECT_TRUE(p->CanBuild(p->Position + Vec2{30, 0}, w, false, 0));
    EXPECT_FALSE(p->CanBuild(p->Position + Vec2{30.01f, 0}, w, false, 0));
    EXPECT_FALSE(p->CanBuild({0, 0}, w, false, 0)) << "never in the giant territory";
    // Puts the lord one unit inside the edge and the site one unit outside it. They are only 2
    // apart, so distance can't be the reason for the refusal.
    p->Position = {m.G->MapSize / 2 - 1, 0};
    EXPECT_FALSE(p->CanBuild({m.G->MapSize / 2 + 1, 0}, w, false, 0)) << "never outside the map";
}

TEST_F(Buying, GoldMineNeedsAFreeDepositAndVillagesAvoidThem) {
    const float mineW = m.G->BuildingsTemplates[GOLDMINE].Width;
    const float villageW = m.G->BuildingsTemplates[VILLAGE].Width;
    const Vec2 site = p->Position + Vec2{8, 0};
    EXPECT_FALSE(p->CanBuild(site, mineW, true, 0)) << "no deposit there";
    Deposit(site);
    // The site need not match the deposit exactly; half a unit off is still accepted.
    EXPECT_TRUE(p->CanBuild(site + Vec2{0.5f, 0}, mineW, true, 0));
    EXPECT_FALSE(p->CanBuild(site, villageW, false, 0)) << "a deposit blocks other buildings";

    ASSERT_TRUE(Place(GOLDMINE, site + Vec2{0.7f, 0.3f}));
    m.Step();
    m.Step();
    Building* mine = nullptr;
    for (Building* b : m.G->Buildings)
        if (b->Type == BuildingType::GoldMine) mine = b;
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->Position, site) << "snapped onto the deposit";
    EXPECT_FALSE(p->CanBuild(site, mineW, true, 0)) << "the deposit is taken";
    // The last argument names a building to leave out of the overlap check, so a standing building
    // can be tested on its own spot. Zero leaves out none.
    EXPECT_TRUE(p->CanBuild(site, mineW, true, mine->ViewId())) << "a building does not block itself";
}

TEST_F(Buying, DoBuildPaysSpawnsAndWaitsForTheBuilding) {
    const int price = m.G->BuildingsTemplates[VILLAGE].Price;
    const Vec2 site = p->Position + Vec2{10, 5};
    ASSERT_TRUE(Place(VILLAGE, site));
    EXPECT_EQ(p->Gold, 100000 - price);
    EXPECT_EQ(m.G->Stats.GoldSpent, price);
    EXPECT_FALSE(p->HasBuildingGhost());
    // The building reached its owner at once on this client (the creator).
    EXPECT_EQ(p->BuildingCount, 1);
    EXPECT_EQ(p->MyBuildings[VILLAGE], 1);
    EXPECT_FALSE(p->IsWaitingForBuildingCompletion);
    m.Run(0.5, 0.05);
    // The master client (this one, offline) found the site fine: no refund.
    EXPECT_EQ(p->Gold, 100000 - price);
    EXPECT_EQ(m.G->Buildings.size(), 1u);
    // A second one on the same spot is refused locally.
    p->BuyBuilding(VILLAGE);
    // Gold is still plentiful, so the refusal comes from the occupied ground.
    p->BuildingGhost()->Position = site;
    EXPECT_FALSE(p->DoBuild(VILLAGE));
    EXPECT_EQ(m.G->Alert.Value, "You can't build here");
}

TEST_F(Buying, MasterClientRefundsAnInvalidSite) {
    const int price = m.G->BuildingsTemplates[VILLAGE].Price;
    ASSERT_TRUE(Place(VILLAGE, p->Position + Vec2{10, 5}));
    m.Step();
    Building* b = m.G->Buildings.at(0);
    // Read after the price was paid, so a refund shows as exactly this amount plus the price.
    const int gold = p->Gold;
    // A request naming another player than its sender is ignored.
    p->BuildByMasterClient(VILLAGE, Player::GetShortPosition({0, 0}), 7, b->ViewId(), 1);
    m.Run(0.2, 0.05);
    EXPECT_EQ(p->Gold, gold);
    // The master finds the site invalid (inside the giant territory): refund.
    p->IsWaitingForBuildingCompletion = true;
    // The claimed player and the sender are both 1 here, so the request gets past the check that
    // stopped the one above. The waiting flag was set by hand because the building's arrival had
    // already cleared it.
    p->BuildByMasterClient(VILLAGE, Player::GetShortPosition({0, 0}), 1, b->ViewId(), 1);
    m.Run(0.2, 0.05);
    EXPECT_EQ(p->Gold, gold + price);
    // The refund also takes the price back out of the spending statistic.
    EXPECT_EQ(m.G->Stats.GoldSpent, 0);
    EXPECT_FALSE(p->IsWaitingForBuildingCompletion);
    // Removal may still be pending at this point, so a building marked as being destroyed is
    // accepted too.
    EXPECT_TRUE(m.G->Buildings.empty() || m.G->Buildings[0]->IsDestroying());
    // A refund that is not from the master client is ignored.
    p->RefundBuilding(100, 1, 0, 5);
    EXPECT_EQ(p->Gold, gold + price);
}

TEST_F(Buying, BuildingLimitsAndTheWaitingFlag) {
    m.G->BuildingAllowed[VILLAGE] = 1;
    ASSERT_TRUE(Place(VILLAGE, p->Position + Vec2{10, 5}));
    p->BuyBuilding(VILLAGE);
    EXPECT_FALSE(p->HasBuildingGhost());
    EXPECT_EQ(m.G->Alert.Value, "You have too many buildings of this type, time to upgrade!");
    m.G->MaxBuildings = 1;
    // Asks for another type, so the limit per type can't be what refuses it.
    p->BuyBuilding(GOLDMINE);
    EXPECT_EQ(m.G->Alert.Value, "You have too many buildings");
    // While a request is in flight nothing can be started; the flag lapses after BUILDTIMER.
    m.G->MaxBuildings = 10;
    p->IsWaitingForBuildingCompletion = true;
    m.Step();
    // The total limit was raised again first, which leaves the waiting flag as the reason no ghost
    // appears.
    p->BuyBuilding(ToInt(BuildingType::Castle));
    EXPECT_FALSE(p->HasBuildingGhost());
    m.Run(Player::BUILDTIMER + 0.1, 0.05);
    EXPECT_FALSE(p->IsWaitingForBuildingCompletion);
}

TEST_F(Buying, ReleasingOverTheButtonBarCancelsForFree) {
    Input& in = m.Ctx->GetInput();
    p->BuyBuilding(VILLAGE);
    ASSERT_TRUE(p->HasBuildingGhost());
    in.PointerPosition = p->Position + Vec2{10, 5};
    in.PointerPosition.y = 100;  // below 150/1080 of the screen (screen = world in tests)
    // The pointer is at (70, 100) and the lord moves to (60, 90), about 14 units away. The site is
    // within building range, so the cancel comes from the button bar.
    p->Position = {in.PointerPosition.x - 10, 90};
    in.SetButton("Tap", true);
    m.Step();
    in.SetButton("Tap", false);
    m.Step();
    EXPECT_FALSE(p->HasBuildingGhost());
    EXPECT_EQ(p->Gold, 100000);
    EXPECT_TRUE(m.G->Buildings.empty());
}

TEST_F(Buying, PreviewFollowsThePointerAndShowsValidity) {
    Input& in = m.Ctx->GetInput();
    m.Camera->ScreenWidth = 1920;
    m.Camera->ScreenHeight = 1080;
    // Without a target the camera stays where the next line puts it.
    m.Camera->SetTarget(nullptr);
    m.Camera->Position = p->Position + Vec2{4, 0};
    p->BuyBuilding(VILLAGE);
    in.PointerPosition = {960, 540};  // the screen centre: the camera's ground point
    m.Step();
    ASSERT_TRUE(p->HasBuildingGhost());
    EXPECT_LT(Vec2::Distance(p->BuildingGhost()->Position, m.Camera->ScreenToWorld(in.PointerPosition)),
              1e-3f);
    EXPECT_EQ(p->BuildingGhost()->BuildingSprite.Colour, p->YesBuild);
    const int gold = p->Gold;
    // The preview colour depends on the price as well as the ground: the same spot turns to
    // NoBuild once the gold is gone.
    p->Gold = 0;
    m.Step();
    EXPECT_EQ(p->BuildingGhost()->BuildingSprite.Colour, p->NoBuild);
    // Restored before the tap, because releasing it places the building and needs the gold.
    p->Gold = gold;
    in.SetButton("Tap", true);
    m.Step();
    in.SetButton("Tap", false);
    m.Step();
    EXPECT_FALSE(p->HasBuildingGhost());
    EXPECT_EQ(p->BuildingCount, 1);
}
