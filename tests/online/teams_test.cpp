#include <gtest/gtest.h>

#include "match/match_fixture.h"

using namespace kravo;
using kravo::testing::MatchClient;
using kravo::testing::MatchOptions;

TEST(Teams, ALordWithoutATeamHasHisPlayerIdAsTeamText) {
    MatchClient m(MatchOptions{.Offline = false});
    ContextScope s(*m.Ctx);
    m.G->AddPlayer(false);
    m.Step();
    ASSERT_NE(m.G->MyPlayer, nullptr);
    EXPECT_EQ(m.G->MyPlayer->Team, "1");
    EXPECT_EQ(Teams::DefaultTeamText(12), "12");
}

TEST(Teams, ALordJoinsTheLocalPlayersTeamAtCreation) {
    MatchClient m(MatchOptions{.Offline = false});
    ContextScope s(*m.Ctx);
    m.TeamsMgr->MyTeam = "[red]";
    m.TeamsMgr->IsLeader = true;
    m.G->AddPlayer(false);
    m.Step();
    Player* me = m.G->MyPlayer;
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->Team, "[red]");
    EXPECT_TRUE(me->TeamLeaderShown);
    EXPECT_EQ(me->NicknameText.Value, "[red]" + me->Nickname);
}

TEST(Matchmaking, LeavingTheRoomClearsTheMatch) {
    MatchClient m;
    ContextScope s(*m.Ctx);
    m.G->SetSeed(3);
    m.G->GenerateMap();
    m.G->StartGame();
    m.Step();
    ASSERT_EQ(m.G->Players.size(), 10u);
    m.MM->LeaveRoom();
    m.Step();
    EXPECT_TRUE(m.G->Players.empty());
    EXPECT_TRUE(m.G->MinePos.empty());
    EXPECT_FALSE(m.G->Synced());
    EXPECT_FALSE(m.Room->InRoom());
}
