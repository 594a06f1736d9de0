#include <gtest/gtest.h>

#include <set>

#include "match/map_objects.h"
#include "match_fixture.h"

using namespace kravo;
using kravo::testing::MatchClient;
using kravo::testing::MatchOptions;

TEST(Game, FrameTimeIsClampedForGameLogic) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.Step(0.5);
    EXPECT_FLOAT_EQ(Game::DeltaTime(), 0.1f);
    m.Step(0.02);
    EXPECT_FLOAT_EQ(Game::DeltaTime(), 0.02f);
}

TEST(Game, StartPosOnAnEmptyMapIsTheLastCandidate) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    const float M = m.G->MapSize;
    Vec2 p = m.G->GetStartPos();
    EXPECT_FLOAT_EQ(p.x, 0.4f * M);
    EXPECT_FLOAT_EQ(p.y, 0.4f * M);
    // A territory covering every candidate leaves the origin.
    m.G->GiantTerritoryRadius = 0.4f * std::sqrt(2.0f) * M + 1;
    EXPECT_EQ(m.G->GetStartPos(), Vec2{});
}

TEST(Game, StartPosKeepsAwayFromPlacedLords) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    const float M = m.G->MapSize;
    Player* a = m.G->SpawnPlayer({0.4f * M, 0.4f * M}, "a", false);
    ASSERT_NE(a, nullptr);
    // The candidate farthest from the lord in the top-right corner is the bottom-left one.
    Vec2 p = m.G->GetStartPos();
    EXPECT_FLOAT_EQ(p.x, -0.4f * M);
    EXPECT_FLOAT_EQ(p.y, -0.4f * M);
}

TEST(Game, OfflineStartCreatesLocalLordAndNineAILords) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Step();
    ASSERT_EQ(m.G->Players.size(), 10u);
    ASSERT_NE(m.G->MyPlayer, nullptr);
    EXPECT_FALSE(m.G->MyPlayer->IsIA);
    EXPECT_EQ(m.G->MyPlayer->OwnerId, 1);
    EXPECT_TRUE(m.G->GameCanvas.Shown);
    std::set<std::string> teams;
    std::set<int> ids;
    std::set<std::pair<float, float>> starts;
    for (Player* p : m.G->Players) {
        teams.insert(p->Team);
        ids.insert(p->OwnerId);
        starts.insert({p->Position.x, p->Position.y});
        ASSERT_NE(p->Lord(), nullptr);
        EXPECT_EQ(p->SoldiersCount(), 1);
    }
    EXPECT_EQ(teams.size(), 10u);
    EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(starts.size(), 10u) << "each lord spawned at its own start point";
    // A second start while the life runs is ignored.
    m.G->AddPlayer(false);
    m.Step();
    EXPECT_EQ(m.G->Players.size(), 10u);
}

TEST(Game, SandboxLordStartsRich) {
    MatchClient m(MatchOptions{.Offline = false, .Sandbox = true});
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    ASSERT_NE(m.G->MyPlayer, nullptr);
    EXPECT_EQ(m.G->MyPlayer->Gold, 1000000);
    EXPECT_EQ(m.G->MyPlayer->MaxFood, 1000);
    EXPECT_EQ(m.G->Players.size(), 1u);
}

TEST(Game, QuitLeavesTheRoomButADeathOffersRespawn) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    std::vector<std::pair<bool, std::string>> shown;
    m.G->ResultsRequested.Subscribe([&](bool respawn, const std::string& src) { shown.push_back({respawn, src}); });
    int left = 0;
    m.MM->Left.Subscribe([&] { ++left; });

    m.G->AddPlayer(false);
    m.Step();
    ASSERT_NE(m.G->MyPlayer, nullptr);
    m.G->GameOver(true, "killed");
    EXPECT_EQ(left, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].first);
    EXPECT_FALSE(m.G->PlayerAdded());
    // Already on the result screen: only the life state is reset.
    m.G->GameOver(true, "killed");
    EXPECT_EQ(shown.size(), 1u);

    m.G->ResultsCanvas.Hide();
    m.G->AddPlayer(true);
    m.Step();
    ASSERT_NE(m.G->MyPlayer, nullptr);
    m.G->ButtonQuit();
    EXPECT_TRUE(m.G->PanelQuit.Shown);
    m.G->AcceptQuit();
    EXPECT_FALSE(m.G->PanelQuit.Shown);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], (std::pair<bool, std::string>{false, "Quit"}));
    EXPECT_EQ(left, 1);
}

TEST(Game, RespawnKeepsStatsFreshLifeResetsThem) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    m.G->Stats.UnitsKilled = 7;
    m.G->GameOver(true, "killed");
    m.G->AddPlayer(true);
    EXPECT_EQ(m.G->Stats.UnitsKilled, 7);
    m.G->GameOver(true, "killed");
    m.G->AddPlayer(false);
    EXPECT_EQ(m.G->Stats.UnitsKilled, 0);
    EXPECT_FLOAT_EQ(m.G->Stats.StartTime, static_cast<float>(Game::RealTime()));
}

TEST(Game, FindPlayerByIdAndUnknownIds) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->StartGame();
    m.Step();
    ASSERT_NE(m.G->FindPlayerById(1), nullptr);
    EXPECT_EQ(m.G->FindPlayerById(1), m.G->MyPlayer);
    EXPECT_TRUE(m.G->FindPlayerById(5)->IsIA);
    EXPECT_EQ(m.G->FindPlayerById(42), nullptr);
}

TEST(Game, GiantTerritory) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    const float r = m.G->GiantTerritoryRadius;
    EXPECT_TRUE(m.G->IsInGiantTerritory({0, 0}));
    EXPECT_TRUE(m.G->IsInGiantTerritory({r - 0.01f, 0}));
    EXPECT_FALSE(m.G->IsInGiantTerritory({r, 0}));
}
