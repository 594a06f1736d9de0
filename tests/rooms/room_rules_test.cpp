// The game calls the room server decides: a team belongs to its creator, joins answer requests and
// stop at the size cap, team-only chat reaches the team alone, chat keeps the message delay, and a
// player can neither flood a room with objects nor place one at a position that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rooms/rooms_fixture.h"
#include "server/rooms/room_rules.h"

using namespace kravo;
using namespace kravo::test;

namespace {

using S = std::int16_t;

// Player ids travel as 16-bit values, which the logs further down show as "short 2". An int here
// would make an argument of another type.
NetArgs TeamArgs(const std::string& team, int player) { return {team, S(player)}; }
// The last flag tells the two uses apart: false takes one member out, true dissolves the team.
NetArgs LeaveArgs(const std::string& team, int player, bool leader) { return {team, S(player), leader}; }
NetArgs ChatArgs(const std::string& team, bool teamOnly) {
    return {std::string("hi"), std::string("[red]a"), std::string("FF0000"), team, teamOnly};
}

}  // namespace

TEST(RoomRules, TeamsBelongToTheirCreatorAndJoinsAnswerRequestsUpToTheCap) {
    // The rules take the config by pointer, so it is declared first and outlives them.
    RoomRulesConfig config;  // four players a team
    RoomRules rules(&config);
    // Sender is who makes the call and Args name whom it is about. Many steps let the two differ,
    // since the rules have to judge by the sender and not by what the arguments claim.
    struct Step {
        int Sender;
        const char* Call;
        NetArgs Args;
        bool Relayed;
        const char* What;
    };
    // The steps are one story and not separate cases, so their order matters. Once 2, 3 and 4 are
    // accepted the team counts four with its leader, and 5 is turned away though he asked. A kick
    // and a leave bring it to two, so the same request then succeeds. The final steps need the
    // team dissolved first, or the name would still be taken.
    const std::vector<Step> steps = {
        {1, "CreateTeam", TeamArgs("[red]", 1), true, "1 creates [red]"},
        {2, "CreateTeam", TeamArgs("[red]", 2), false, "2 takes the name over"},
        {3, "CreateTeam", TeamArgs("[blue]", 4), false, "3 creates a team for 4"},
        {2, "JoinTeam", TeamArgs("[red]", 2), false, "2 lets himself in"},
        {1, "JoinTeam", TeamArgs("[red]", 5), false, "the leader pulls in 5, who never asked"},
        {2, "AskJoinTeam", TeamArgs("[red]", 3), false, "2 asks for 3"},
        {2, "AskJoinTeam", TeamArgs("[gold]", 2), false, "2 asks to join a team that does not exist"},
        {2, "AskJoinTeam", TeamArgs("[red]", 2), true, "2 asks"},
        {3, "AskJoinTeam", TeamArgs("[red]", 3), true, "3 asks"},
        {4, "AskJoinTeam", TeamArgs("[red]", 4), true, "4 asks"},
        {5, "AskJoinTeam", TeamArgs("[red]", 5), true, "5 asks"},
        {2, "JoinTeam", TeamArgs("[red]", 3), false, "a member accepts"},
        {1, "JoinTeam", TeamArgs("[red]", 2), true, "the leader accepts 2"},
        {1, "JoinTeam", TeamArgs("[red]", 2), false, "the leader accepts 2 twice"},
        {1, "JoinTeam", TeamArgs("[red]", 3), true, "the leader accepts 3"},
        {1, "JoinTeam", TeamArgs("[red]", 4), true, "the leader accepts 4: the team is full"},
        {1, "JoinTeam", TeamArgs("[red]", 5), false, "the leader accepts 5 past the cap"},
        {3, "LeaveTeam", LeaveArgs("[red]", 2, false), false, "a member kicks another"},
        {2, "LeaveTeam", LeaveArgs("[red]", 1, true), false, "a member dissolves the team"},
        {1, "LeaveTeam", LeaveArgs("[red]", 4, false), true, "the leader kicks 4"},
        {3, "LeaveTeam", LeaveArgs("[red]", 3, false), true, "3 leaves"},
        {5, "AskJoinTeam", TeamArgs("[red]", 5), true, "5 asks again"},
        {1, "JoinTeam", TeamArgs("[red]", 5), true, "now there is room for 5"},
        {1, "LeaveTeam", LeaveArgs("[red]", 1, true), true, "the leader dissolves it"},
        {2, "CreateTeam", TeamArgs("[red]", 2), true, "the name is free again"},
        {2, "CreateTeam", TeamArgs("[green]", 2), false, "a leader creates a second team"},
    };
    for (const Step& s : steps) {
        // Every step runs at time 0, so the table also requires that team calls are not held to a
        // delay between them.
        auto v = rules.OnCall(static_cast<std::uint16_t>(s.Sender), RoomRules::TEAM_VIEW, s.Call, s.Args, 0);
        // Refused is null when the call is to be relayed and otherwise holds the reason, which is
        // printed with the step if the outcome is not the expected one.
        EXPECT_EQ(v.Refused == nullptr, s.Relayed) << s.What << (v.Refused ? std::string(": ") + v.Refused : "");
    }
    // What the steps leave behind: 2 leads the new [red] as its only member, and 5 lost his place
    // when the old team was dissolved. Membership must not pass from a dissolved team to a later
    // one of the same name.
    EXPECT_EQ(rules.TeamOf(2), "[red]");
    EXPECT_EQ(rules.TeamOf(5), "");
    EXPECT_EQ(rules.MemberCount("[red]"), 1u);
    // A leader who leaves the room takes his team with him.
    rules.OnLeave(2);
    EXPECT_EQ(rules.MemberCount("[red]"), 0u);
    // With the team gone its name is free, even for a player who was once a member of an earlier
    // [red].
    EXPECT_EQ(rules.OnCall(3, RoomRules::TEAM_VIEW, "CreateTeam", TeamArgs("[red]", 3), 0).Refused, nullptr);
}

TEST(RoomRules, ChatKeepsTheDelayAndTeamOnlyLinesGoToTheTeamAlone) {
    RoomRulesConfig config;
    config.MessageDelay = 1.5;
    RoomRules rules(&config);
    // Players 1 and 2 end up in [red] and player 3 in no team. These are ASSERTs because each
    // check below depends on that.
    ASSERT_EQ(rules.OnCall(1, RoomRules::TEAM_VIEW, "CreateTeam", TeamArgs("[red]", 1), 0).Refused, nullptr);
    ASSERT_EQ(rules.OnCall(2, RoomRules::TEAM_VIEW, "AskJoinTeam", TeamArgs("[red]", 2), 0).Refused, nullptr);
    ASSERT_EQ(rules.OnCall(1, RoomRules::TEAM_VIEW, "JoinTeam", TeamArgs("[red]", 2), 0).Refused, nullptr);

    // The time is an argument, in seconds, so the test walks through the delay without waiting for
    // it.
    auto chat = [&](int sender, const std::string& team, bool teamOnly, double t) {
        return rules.OnCall(static_cast<std::uint16_t>(sender), RoomRules::MATCH_VIEW, "SendChatMessage",
                            ChatArgs(team, teamOnly), t);
    };
    auto v = chat(1, "[red]", true, 10);
    ASSERT_EQ(v.Refused, nullptr);
    EXPECT_TRUE(v.Narrowed);
    // The sender is in the list too, or he would not see his own line. The comparison is between
    // vectors, so the ids also have to come in this order.
    EXPECT_EQ(v.Only, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_NE(chat(3, "3", true, 10).Refused, nullptr) << "a team-only line without a team reaches nobody";
    EXPECT_NE(chat(3, "[red]", true, 10.1).Refused, nullptr) << "a line into a team one is not in";
    // His two refused lines came at 10 and 10.1. Had both counted, this would be a third within
    // 1.5 s and be refused as well.
    v = chat(3, "3", false, 10.2);
    EXPECT_EQ(v.Refused, nullptr);
    EXPECT_FALSE(v.Narrowed);
    // Player 1 has sent one line; one more may come early (jitter), a third within the delay not.
    EXPECT_EQ(chat(1, "[red]", false, 10.5).Refused, nullptr);
    // The third line within a second: 10 was on time, 10.5 used the early one, and 11 is too soon.
    EXPECT_NE(chat(1, "[red]", false, 11).Refused, nullptr);
    // 2.1 s after the last line that passed, which is more than the delay of 1.5.
    EXPECT_EQ(chat(1, "[red]", false, 12.6).Refused, nullptr);
    // A flood of 300 lines over three seconds: about two lines pass, never more than the delay allows.
    int passed = 0;
    // The lines run from 20 to 22.99 s. The comparison gives 1 for a line that passed and 0 for a
    // refused one.
    for (int i = 0; i < 300; ++i) passed += chat(4, "4", false, 20 + i * 0.01).Refused == nullptr;
    // Three seconds hold two delays of 1.5 s, and the 3 is slack for the first line and the early
    // ones.
    EXPECT_LE(passed, 2 + 3);
    // The lower bound catches rules that fall silent under a flood and let nothing through.
    EXPECT_GE(passed, 2);
}

namespace {
// A light client with the two scene endpoints whose calls the server decides, logging what lands.
struct Endpoints {
    // The handlers capture this and the views are registered with the client, so an Endpoints must
    // not move once built. The test below holds each through a unique_ptr for that reason.
    NetView Match, Team;
    std::vector<std::string> Seen;
    Endpoints(Player& p) {
        p.Net->RegisterSceneView(Match, RoomRules::MATCH_VIEW);
        p.Net->RegisterSceneView(Team, RoomRules::TEAM_VIEW);
        // The handlers keep the pointer call beyond the loop, which is fine because it points at a
        // string literal.
        for (const char* call : {"CreateTeam", "AskJoinTeam", "JoinTeam"})
            Team.On(call, [this, call](const NetArgs& a, const NetCallInfo& i) {
                Seen.push_back(std::string(call) + " " + ToString(a) + " from " + std::to_string(i.Sender));
            });
        // Logs the text and the sender only, leaving out name, colour and team, so the expected
        // lines stay short: chat string "secret" from 2.
        Match.On("SendChatMessage", [this](const NetArgs& a, const NetCallInfo& i) {
            Seen.push_back("chat " + ToString(a[0]) + " from " + std::to_string(i.Sender));
        });
        Match.On("Mark", [this](const NetArgs& a, const NetCallInfo&) { Seen.push_back("mark " + ToString(a)); });
    }
    // Compares whole lines, so an expected line has to spell out the argument types and the sender
    // exactly.
    bool Saw(const std::string& line) const { return std::find(Seen.begin(), Seen.end(), line) != Seen.end(); }
};
}  // namespace

TEST(RoomRules, TheServerRelaysTeamOnlyChatToTheTeamAndRefusesAHijack) {
    Rig rig;
    std::vector<Player*> p;
    std::vector<std::unique_ptr<Endpoints>> e;
    // Each player is in the room before the next one is added. That gives them the ids 1, 2 and 3
    // in this order, and the calls below rely on e[0] being player 1.
    for (int i = 0; i < 3; ++i) {
        p.push_back(&rig.Add("p" + std::to_string(i)));
        e.push_back(std::make_unique<Endpoints>(*p.back()));
        ASSERT_TRUE(rig.Connect(*p.back()));
        ASSERT_TRUE(i == 0 ? rig.Create(*p.back(), "r") : rig.Join(*p.back(), "r"));
    }
    ASSERT_TRUE(rig.Until([&] { return p[0]->Net->Players().size() == 3; }));
    // Sends a numbered mark to everybody and waits until all three have logged it. Checks that a
    // line is absent come after this wait, when calls sent earlier have had their time to arrive.
    // Each use needs a new number, or the old mark would end the wait at once.
    auto mark = [&](int n) {
        e[0]->Match.Rpc("Mark", RpcTarget::All, std::int32_t(n));
        const std::string line = "mark (int " + std::to_string(n) + ")";
        return rig.Until([&] { return std::all_of(e.begin(), e.end(), [&](auto& x) { return x->Saw(line); }); });
    };
    e[0]->Team.Rpc("CreateTeam", RpcTarget::All, std::string("[red]"), S(1));
    e[1]->Team.Rpc("AskJoinTeam", RpcTarget::All, std::string("[red]"), S(2));
    // The leader accepts once he has seen the request.
    ASSERT_TRUE(rig.Until([&] { return e[0]->Saw("AskJoinTeam (string \"[red]\", short 2) from 2"); }));
    e[0]->Team.Rpc("JoinTeam", RpcTarget::All, std::string("[red]"), S(2));
    // Player 3 re-creates the name, then pulls himself in.
    e[2]->Team.Rpc("CreateTeam", RpcTarget::All, std::string("[red]"), S(3));
    e[2]->Team.Rpc("JoinTeam", RpcTarget::All, std::string("[red]"), S(3));
    ASSERT_TRUE(mark(1));
    // Player 3 is in this loop as well: although he sends to All, a refused call must not run on
    // his own client either.
    for (auto& x : e) {
        EXPECT_TRUE(x->Saw("JoinTeam (string \"[red]\", short 2) from 1"));
        EXPECT_FALSE(x->Saw("CreateTeam (string \"[red]\", short 3) from 3"));
        EXPECT_FALSE(x->Saw("JoinTeam (string \"[red]\", short 3) from 3"));
    }
    // A team-only line of [red], sent to everybody, reaches the two members only.
    e[1]->Match.Rpc("SendChatMessage", RpcTarget::All, std::string("secret"), std::string("[red]p1"),
                    std::string("00FF00"), std::string("[red]"), true);
    ASSERT_TRUE(mark(2));
    EXPECT_TRUE(e[0]->Saw("chat string \"secret\" from 2"));
    // The sender gets his own line back, being a member himself.
    EXPECT_TRUE(e[1]->Saw("chat string \"secret\" from 2"));
    EXPECT_FALSE(e[2]->Saw("chat string \"secret\" from 2"));
    // The two are player 3's attempts to create [red] again and to let himself in.
    EXPECT_GE(rig.Server.Stats().Refused, 2u);
}

TEST(RoomRules, OnePlayerCannotFloodTheRoomWithObjectsOrPlaceOneAtNoNumber) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Connect(b));
    ASSERT_TRUE(rig.Create(a, "r"));
    ASSERT_TRUE(rig.Join(b, "r"));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Places that are no number never reach the other player.
    for (Vec2 bad : {Vec2(nan, 0), Vec2(0, inf), Vec2(-inf, nan)}) a.Net->Spawn("Unit", bad, 0);
    a.Net->Spawn("Unit", {0, 0}, nan);
    // The position is fine here and the NaN sits inside an array of creation values, so the check
    // has to look into the arguments as well.
    a.Net->Spawn("Unit", {1, 1}, 0, {std::vector<float>{1, nan}});
    // The sixth spawn by this player. The five before it each used up an id from 1001 to 1005
    // although the server turned them down, which is why the other player sees this one as 1006.
    ASSERT_NE(a.Net->Spawn("Unit", {2, 2}, 0, {std::string("fine")}), nullptr);
    ASSERT_TRUE(rig.Until([&] { return b.Count("spawn") >= 1; }));
    // The wait above ends at the first spawn. These rounds give a wrongly relayed one time to show
    // up before the count.
    rig.Settle();
    EXPECT_EQ(b.Count("spawn"), 1);
    EXPECT_TRUE(b.Has("spawn 1006 string \"fine\""));
    // 60 more objects at once: the player's cap of live ones (16) is all that is made anywhere.
    for (int i = 0; i < 60; ++i) a.Net->Spawn("Unit", {0, 0}, 0);
    ASSERT_TRUE(rig.Until([&] { return b.Count("spawn") >= 16; }));
    // Twice the usual rounds, so that spawns beyond the cap would have arrived before the exact
    // count is checked.
    rig.Settle(60);
    EXPECT_EQ(b.Count("spawn"), 16);
    EXPECT_TRUE(b.Net->InRoom());
    EXPECT_TRUE(a.Net->InRoom()) << "a refused spawn does not cut the player off";
}
