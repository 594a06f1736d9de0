/*
 * Runs one game client and checks how its team state, lords' names, minimap icons and list rows
 * follow team calls, plus how leaving a room clears the match. The local player has id 1; other
 * players are lords spawned in the same scene. Their actions are played by calling the team
 * handlers directly with the sender's id as last argument, and those take effect at once. What the
 * local player does through buttons is sent as a call, so tests step the client before checking
 * the result. Each test keeps a ContextScope alive, since the game code works on the current
 * context.
 */
#include <gtest/gtest.h>

#include "match/match_fixture.h"
#include "units/building.h"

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
    // The team is set before the lord exists, so the checks below show that creation itself reads
    // it, with no join call involved.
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
    // Makes sure there is a full match to clear; otherwise the checks for emptiness after leaving
    // would prove nothing.
    ASSERT_EQ(m.G->Players.size(), 10u);
    m.MM->LeaveRoom();
    m.Step();
    EXPECT_TRUE(m.G->Players.empty());
    EXPECT_TRUE(m.G->MinePos.empty());
    EXPECT_FALSE(m.G->Synced());
    EXPECT_FALSE(m.Room->InRoom());
}

namespace {
// A client whose local lord is player 1, with copies of other players' lords.
struct TeamRoom {
    // The order of these two members matters: the scope needs the client's context when it is
    // built, and members are destroyed in reverse, so the scope ends before the client goes away.
    MatchClient m{MatchOptions{.Offline = false}};
    ContextScope scope{*m.Ctx};
    Teams* t = nullptr;
    Player* me = nullptr;
    TeamRoom() {
        t = m.TeamsMgr;
        m.G->AddPlayer(false);
        m.Step();
        me = m.G->MyPlayer;
    }
    // Spawns a lord owned by another player id. The last argument gives each one its own number,
    // 2001 for id 2 and 3001 for id 3, so lords with different ids do not clash. The scene owns
    // the lord; the test only borrows the pointer.
    Player* Lord(int id, const std::string& nick) {
        Player* p = m.Ctx->GetScene().Spawn<Player>();
        p->Create(nick, false, id, false, id * 1000 + 1);
        return p;
    }
    // Types a name and presses Create; the call reaches this client next frame.
    void Create(const std::string& typed) {
        t->InputBox.Set(typed);
        t->CreateButton.Click();
        m.Step();
        m.Step();
    }
};
}  // namespace

TEST(Teams, NamesAreBracketedWithAngleBracketsBlankedAndBlankNamesCreateNothing) {
    // Each angle bracket turns into a space and nothing is trimmed: "a<b>" becomes "a b " and then
    // "[a b ]".
    EXPECT_EQ(Teams::MakeTeamName("a<b>"), "[a b ]");
    EXPECT_EQ(Teams::MakeTeamName(" x "), "[ x ]");
    TeamRoom w;
    w.Create("   ");
    EXPECT_TRUE(w.t->KnownTeams().empty());
    EXPECT_TRUE(w.t->MyTeam.empty());
    w.Create("red");
    EXPECT_EQ(w.t->MyTeam, "[red]");
    EXPECT_TRUE(w.t->IsLeader);
    EXPECT_EQ(w.me->Team, "[red]");
    EXPECT_EQ(w.me->NicknameText.Value, "[red]" + w.me->Nickname);
    EXPECT_TRUE(w.me->TeamLeaderShown);
    ASSERT_EQ(w.t->TeamListRows().count("[red]"), 1u);
    // A second client typing the same name is told so and nothing is sent.
    w.t->OnClickLeave();
    w.m.Step();
    w.Lord(2, "Ann");
    // The second argument is the leader and the third the sender. They must match, so this stands
    // for Ann creating her own team.
    w.t->CreateTeam("[blue]", 2, 2);
    w.Create("blue");
    EXPECT_EQ(w.m.G->Alert.Value, "Team already exists!");
    EXPECT_TRUE(w.t->MyTeam.empty());
}

TEST(Teams, CallsWithForgedSendersAreIgnored) {
    TeamRoom w;
    Player* ann = w.Lord(2, "Ann");
    Player* bob = w.Lord(3, "Bob");
    w.t->CreateTeam("[red]", 2, 3);  // Bob creating for Ann
    EXPECT_TRUE(w.t->KnownTeams().empty());
    w.t->CreateTeam("[red]", 2, 2);
    w.t->CreateTeam("[x<y]", 3, 3);  // a name the create field cannot make
    EXPECT_EQ(w.t->KnownTeams(), std::vector<std::string>{"[red]"});
    w.t->JoinTeamRPC("[red]", 3, 3);  // Bob accepting himself
    // The refused join leaves Bob with his own id as team text, the value of a lord without a
    // team.
    EXPECT_EQ(bob->Team, "3");
    // The same call as before, but sent by the leader, which is what makes it valid.
    w.t->JoinTeamRPC("[red]", 3, 2);
    EXPECT_EQ(bob->Team, "[red]");
    w.t->LeaveTeamRPC("[red]", 2, true, 3);  // a member dissolving the team
    w.t->LeaveTeamRPC("[red]", 2, false, 3);  // a member kicking the leader
    EXPECT_EQ(ann->Team, "[red]");
    EXPECT_EQ(w.t->MemberCount("[red]"), 2);
    w.t->LeaveTeamRPC("[red]", 3, false, 3);  // leaving himself is his right
    EXPECT_EQ(bob->Team, "3");
    EXPECT_EQ(w.t->MemberCount("[red]"), 1);
}

TEST(Teams, TheLeaderAcceptsDeclinesAndKicksAndTheMemberListOffersKicksToHimOnly) {
    TeamRoom w;
    Player* ann = w.Lord(2, "Ann");
    Player* bob = w.Lord(3, "Bob");
    w.Create("red");
    w.t->AskJoinTeam("[red]", 2, 2);
    w.t->AskJoinTeam("[red]", 3, 3);
    w.t->AskJoinTeam("[red]", 3, 3);  // asked twice, listed once
    w.t->AskJoinTeam("[red]", 3, 2);  // forged
    // Four requests leave two entries, since the repeated and the forged one are dropped.
    ASSERT_EQ(w.t->Pending().size(), 2u);
    EXPECT_TRUE(w.t->PendingInvite.Shown);
    EXPECT_EQ(w.t->PendingName.Value, "Ann");
    // Answering a request removes it and shows the next at once: declining Ann brings up Bob, and
    // accepting Bob empties the queue and hides the panel, all before a step is run.
    w.t->DeclineButton.Click();
    EXPECT_EQ(w.t->PendingName.Value, "Bob");
    w.t->AcceptButton.Click();
    EXPECT_FALSE(w.t->PendingInvite.Shown);
    // Accepting sends a join call, so Bob's team changes only after the client has been stepped.
    w.m.Step();
    w.m.Step();
    EXPECT_EQ(ann->Team, "2") << "declined: nothing was sent";
    EXPECT_EQ(bob->Team, "[red]");
    EXPECT_EQ(bob->NicknameText.Value, "[red]Bob");
    EXPECT_TRUE(bob->MinimapIcon.Visible) << "a team mate shows on the minimap";
    const auto& rows = w.t->PlayerListRows();
    ASSERT_EQ(rows.size(), 2u);
    // Rows are keyed by player id: 1 is the local leader and 3 is Bob.
    EXPECT_FALSE(rows.at(1)->Kick.Visible) << "never on the leader's row";
    EXPECT_TRUE(rows.at(3)->Kick.Visible);
    rows.at(3)->Button.Click();
    w.m.Step();
    w.m.Step();
    EXPECT_EQ(bob->Team, "3");
    EXPECT_EQ(bob->NicknameText.Value, "Bob");
    EXPECT_FALSE(bob->MinimapIcon.Visible);
    EXPECT_EQ(w.t->PlayerListRows().size(), 1u);
}

TEST(Teams, AMemberSeesNoKicksAndAKickedMemberLosesHisTeamAndTheMinimapIcons) {
    TeamRoom w;
    Player* ann = w.Lord(2, "Ann");
    Player* bob = w.Lord(3, "Bob");
    w.t->CreateTeam("[blue]", 2, 2);
    w.t->JoinTeamRPC("[blue]", 3, 2);
    // The local player joins last, so the icons of members who were there before him must be
    // switched on as well.
    w.t->JoinTeamRPC("[blue]", 1, 2);
    EXPECT_EQ(w.t->MyTeam, "[blue]");
    EXPECT_FALSE(w.t->IsLeader);
    EXPECT_TRUE(ann->MinimapIcon.Visible);
    EXPECT_TRUE(bob->MinimapIcon.Visible);
    ASSERT_EQ(w.t->PlayerListRows().size(), 3u);
    for (const auto& [id, row] : w.t->PlayerListRows()) EXPECT_FALSE(row->Kick.Visible) << id;
    w.t->KickTeam(3);  // a member's kick is not even sent
    w.m.Step();
    w.m.Step();
    EXPECT_EQ(bob->Team, "[blue]");

    // Sent by the leader about another player and without the dissolve flag, this is a kick of the
    // local player.
    w.t->LeaveTeamRPC("[blue]", 1, false, 2);
    EXPECT_TRUE(w.t->MyTeam.empty());
    EXPECT_EQ(w.me->Team, "1");
    EXPECT_FALSE(ann->MinimapIcon.Visible);
    EXPECT_FALSE(bob->MinimapIcon.Visible);
    EXPECT_TRUE(w.me->MinimapIcon.Visible) << "the own icon stays";
}

TEST(Teams, TheLeaderLeavingTheTeamOrTheRoomDissolvesItEverywhere) {
    for (bool leavesRoom : {false, true}) {
        SCOPED_TRACE(leavesRoom ? "leaves the room" : "presses leave");
        TeamRoom w;
        Player* ann = w.Lord(2, "Ann");
        Player* bob = w.Lord(3, "Bob");
        w.t->CreateTeam("[red]", 2, 2);
        w.t->JoinTeamRPC("[red]", 3, 2);
        w.t->JoinTeamRPC("[red]", 1, 2);
        ASSERT_EQ(w.t->MemberCount("[red]"), 3);
        // Leaving the room goes through LeaveTeam, which takes only the player's id; pressing
        // leave is the call with the dissolve flag sent by the leader. Both must end in the same
        // state.
        if (leavesRoom)
            w.t->LeaveTeam(2);
        else
            w.t->LeaveTeamRPC("[red]", 2, true, 2);
        // Leader and members alike fall back to their own id as team text and to a nickname
        // without prefix.
        for (Player* p : {w.me, ann, bob}) {
            EXPECT_EQ(p->Team, std::to_string(p->OwnerId));
            EXPECT_EQ(p->NicknameText.Value, p->Nickname);
            EXPECT_FALSE(p->TeamLeaderShown);
        }
        EXPECT_TRUE(w.t->MyTeam.empty());
        EXPECT_TRUE(w.t->KnownTeams().empty());
        EXPECT_TRUE(w.t->TeamListRows().empty());
        EXPECT_TRUE(w.t->GetTeamNameById(3).empty());
    }
    // A member who leaves the room is removed from his team only.
    TeamRoom w;
    w.Lord(2, "Ann");
    Player* bob = w.Lord(3, "Bob");
    w.t->CreateTeam("[red]", 2, 2);
    w.t->JoinTeamRPC("[red]", 3, 2);
    w.t->LeaveTeam(3);
    EXPECT_EQ(bob->Team, "3");
    EXPECT_EQ(w.t->MemberCount("[red]"), 1);
}

TEST(Teams, AFullTeamShowsFullAndItsJoinButtonSendsNothing) {
    TeamRoom w;
    // With a limit of 2, Ann as leader and Bob as the one member fill the team.
    w.t->MaxPlayersPerTeam = 2;
    w.Lord(2, "Ann");
    w.Lord(3, "Bob");
    w.Create("red");
    w.t->OnClickLeave();  // the local player only watches the list from here
    w.m.Step();
    w.m.Step();
    w.t->CreateTeam("[blue]", 2, 2);
    // The reference is kept across the join below, so the checks after it need the row to be
    // updated in place, not replaced.
    const auto& row = *w.t->TeamListRows().at("[blue]");
    EXPECT_FALSE(row.IsFull);
    EXPECT_TRUE(row.Join.Visible);
    w.t->JoinTeamRPC("[blue]", 3, 2);
    EXPECT_TRUE(row.IsFull);
    EXPECT_TRUE(row.Full.Visible);
    EXPECT_FALSE(row.Join.Visible);
    // The counter is read right before the click, so an equal value afterwards means the click
    // sent no call.
    const auto calls = w.m.Room->Stats().CallsSent;
    w.t->TeamListRows().at("[blue]")->Button.Click();
    EXPECT_EQ(w.m.Room->Stats().CallsSent, calls);
}

TEST(Teams, BuildingsShowTheTeamPrefixAndResetForgetsEverything) {
    TeamRoom w;
    Player* ann = w.Lord(2, "Ann");
    // The castle is built before Ann has a team and is tied to her by her lord's network id. Its
    // label and team must therefore follow later changes, not just the state at creation.
    Building* castle =
        Building::Create(w.m.G->BuildingsTemplates[ToInt(BuildingType::Castle)], {60, 60}, ann->NetworkId(), "Ann", false);
    ASSERT_NE(castle, nullptr);
    EXPECT_EQ(castle->OwnerName.Value, "Ann");
    w.t->CreateTeam("[red]", 2, 2);
    EXPECT_EQ(castle->OwnerName.Value, "[red]Ann");
    EXPECT_EQ(castle->Team, "[red]");
    w.t->LeaveTeamRPC("[red]", 2, true, 2);
    EXPECT_EQ(castle->OwnerName.Value, "Ann");
    EXPECT_EQ(castle->Team, "2");

    w.Create("red");
    // The local player leads a team at this point, so Reset has something to clear in each of the
    // places checked below.
    w.t->Reset();
    EXPECT_TRUE(w.t->MyTeam.empty());
    EXPECT_FALSE(w.t->IsLeader);
    EXPECT_TRUE(w.t->KnownTeams().empty());
    EXPECT_TRUE(w.t->PlayerTeams().empty());
    EXPECT_TRUE(w.t->TeamListRows().empty());
    EXPECT_EQ(w.t->GetTeamNameById(1), "");
}
