// Spectators of a room: no seat, nothing sent, everything a player receives.
#include <gtest/gtest.h>

#include "rooms/rooms_fixture.h"

using namespace kravo;
using namespace kravo::test;

namespace {
// Counts the state asks the server makes on a spectator's behalf, answering them when told to.
struct AskCounter {
    int Asks = 0;
    int From = 0;
    bool Answer = false;
    // The handler keeps this counter and the view by address, so both must stay in place while
    // messages are still being processed.
    void Attach(NetView& view) {
        view.On("AskForSync", [this, &view](const NetArgs& args, const NetCallInfo& info) {
            ++Asks;
            From = info.Sender;
            const auto* id = ArgAs<std::int16_t>(args, 0);
            // The ask carries the asker's id as its first argument, and only a match with the
            // stamped sender is answered, to that sender alone. With Answer off the ask is counted
            // but left open, which is what makes the server repeat it.
            if (Answer && id && *id == info.Sender)
                view.Rpc("Sync", RpcTarget::Player(info.Sender), std::int32_t(99));
        });
    }
};
}  // namespace

// Ann and bob fill a room of two, so sam can only get in if a spectator needs no seat, and lea's
// refused join then shows that the limit still holds for players. One object is spawned before sam
// arrives and one after, to cover both the replay and the live traffic.
TEST(Spectators, WatchAFullRoomWithoutASeatAndReceiveWhatThePlayersDo) {
    Rig rig;
    Player& a = rig.Add("ann");
    Player& b = rig.Add("bob");
    Player& s = rig.Add("sam");
    Player& late = rig.Add("lea");
    for (Player* p : {&a, &b, &s, &late}) ASSERT_TRUE(rig.Connect(*p));
    RoomOptions two;
    two.MaxPlayers = 2;
    ASSERT_TRUE(rig.Create(a, "arena", two));
    // The first object of player 1 gets view id 1001 and her next one 1002; the log lines below
    // rely on that order.
    NetView* before = a.Net->Spawn("Unit", {1, 2}, 0, {std::string("before")});
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(rig.Join(b, "arena"));

    ASSERT_TRUE(s.Net->JoinRoomAsSpectator("arena"));
    ASSERT_TRUE(rig.Until([&] { return s.Net->InRoom(); }));
    EXPECT_TRUE(s.Net->IsSpectator());
    EXPECT_FALSE(s.Net->IsMasterClient());
    EXPECT_TRUE(wire::IsSpectatorId(s.Net->LocalPlayerId()));
    ASSERT_EQ(s.Net->Players().size(), 2u) << "players only";
    EXPECT_FALSE(s.Net->RoomHasSpaceForPlayer());
    // Checked without another wait: the replayed spawns must already be in the log once sam counts
    // as being in the room.
    EXPECT_TRUE(s.Has("spawn 1001 string \"before\"")) << "the live objects, as a joiner gets them";
    // Ann hears of the spectator over her own connection, which may lag behind sam's, so this has
    // to be polled.
    ASSERT_TRUE(rig.Until([&] { return a.Net->SpectatorIds().count(s.Net->LocalPlayerId()) == 1; }));

    // Everything the players receive from now on reaches the spectator too.
    a.Net->Spawn("Unit", {3, 4}, 0, {std::string("after")});
    before->Rpc("Note", RpcTarget::Others, std::string("to others"));
    before->Rpc("Note", RpcTarget::All, std::string("to all"));
    before->Rpc("Note", RpcTarget::MasterClient, std::string("to the master"));
    // Ann is the master, so the third call must show up in her own log. Waiting for it here means
    // the zero count for sam below is not just a call that had yet to be made.
    ASSERT_TRUE(rig.Until([&] {
        return s.Has("spawn 1002 string \"after\"") && s.Count("call 1001 from 1 (string \"to all\")") == 1 &&
               s.Count("call 1001 from 1 (string \"to others\")") == 1 && s.Count("stream 1001 from 1") > 0 &&
               a.Has("call 1001 from 1 (string \"to the master\")");
    }));
    // An absence can only be checked after a stray copy has had time to arrive.
    rig.Settle();
    EXPECT_EQ(s.Count("call 1001 from 1 (string \"to the master\")"), 0) << "a spectator is never the master";

    // The room is still full for players: the spectator took no seat, and the list says 2.
    ASSERT_TRUE(late.Net->JoinRoom("arena"));
    ASSERT_TRUE(rig.Until([&] { return !late.Failures.empty(); }));
    EXPECT_EQ(late.Failures.back().first, JoinError::Full);
    // Three clients are in the room, yet the listed count must be 2. The test for an empty list
    // comes first because it guards the index.
    ASSERT_TRUE(rig.Until([&] { return !late.LastList.empty() && late.LastList[0].PlayerCount == 2; }));

    // When the players go, the room goes, and the spectator is back in the lobby.
    a.Net->LeaveRoom();
    b.Net->LeaveRoom();
    ASSERT_TRUE(rig.Until([&] { return s.Net->InLobby(); }));
    EXPECT_FALSE(s.Net->IsSpectator());
}

// The server asks an object's controller for its state in the spectator's name, again until the
// answer goes through, and no more once it has.
TEST(Spectators, TheServerAsksForTheStateUntilAnswered) {
    RoomServerConfig config = Rig::TestConfig();
    // Four tries 0.1 s apart are over in well under a second, which keeps the wait for a surplus
    // ask short.
    config.Spectators.AskRetrySeconds = 0.1;
    config.Spectators.AskTries = 4;
    Rig rig(config);
    Player& a = rig.Add("ann");
    Player& s = rig.Add("sam");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Connect(s));
    ASSERT_TRUE(rig.Create(a, "asks"));
    // Spawn order fixes the ids: quiet is 1001 and answering is 1002, the one looked up on sam's
    // side.
    NetView* quiet = a.Net->Spawn("Unit", {0, 0}, 0, {std::string("quiet")});
    NetView* answering = a.Net->Spawn("Unit", {0, 0}, 0, {std::string("answering")});
    AskCounter unanswered, answered;
    answered.Answer = true;
    // Both handlers are in place before sam joins, so the first ask is counted too.
    unanswered.Attach(*quiet);
    answered.Attach(*answering);
    int syncs = 0;
    rig.Settle(5);
    ASSERT_TRUE(s.Net->JoinRoomAsSpectator("asks"));
    // The view has to exist before it is dereferenced to hook up "Sync".
    ASSERT_TRUE(rig.Until([&] { return s.Net->InRoom() && s.Net->FindView(1002); }));
    s.Net->FindView(1002)->On("Sync", [&](const NetArgs&, const NetCallInfo& i) { syncs += i.Sender == 1; });
    ASSERT_TRUE(rig.Until([&] { return unanswered.Asks == 4 && syncs >= 1; }));
    // The condition is never true, so this simply runs the rig for 0.6 s, six retry intervals, in
    // which a fifth ask or a second one to the answering object would show.
    rig.Until([] { return false; }, 0.6);
    EXPECT_EQ(unanswered.Asks, 4) << "a bounded number of tries";
    EXPECT_EQ(unanswered.From, s.Net->LocalPlayerId()) << "asked in the spectator's name";
    EXPECT_EQ(answered.Asks, 1) << "an answered ask is not repeated";
    EXPECT_EQ(syncs, 1);
}

// A hostile spectator speaks the protocol by hand: everything but its presence is refused, and
// the players see nothing of it.
TEST(Spectators, AHostileSpectatorCannotCallStreamSpawnOrChangeTheRoom) {
    Rig rig;
    Player& a = rig.Add("ann");
    Player& b = rig.Add("bob");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Connect(b));
    ASSERT_TRUE(rig.Create(a, "guarded"));
    ASSERT_TRUE(rig.Join(b, "guarded"));
    a.Net->Spawn("Unit", {0, 0}, 0, {std::string("lord")});
    RawPeer raw;
    // Registered with the rig so that its rounds drive this peer along with the players.
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    raw.Send(RawPeer::HelloBytes());
    ASSERT_TRUE(rig.Until([&] { return raw.Got(wire::Msg::Welcome); }));
    wire::NameOnly watch{"guarded"};
    std::vector<std::uint8_t> join;
    wire::Put(join, wire::Msg::WatchRoom, watch);
    raw.Send(join);
    ASSERT_TRUE(rig.Until([&] { return raw.Got(wire::Msg::JoinedRoom); }));
    // Taken after the join, so that only the seven messages below count towards the rise.
    const std::uint64_t refusedBefore = rig.Server.Stats().Refused;

    // As a spectator's id, and as the master's, on a player's object and the room's.
    std::vector<std::vector<std::uint8_t>> attacks(7);
    wire::Call<NetArgs> call;
    call.ViewId = 1001;
    call.Shortcut = 0xFFFF;
    call.Name = "Note";
    call.Target = 0;
    call.Args = {std::string("spoofed")};
    wire::Put(attacks[0], wire::Msg::Call, call);
    wire::Stream<NetArgs> stream{1001, {std::int32_t(1)}};
    wire::Put(attacks[1], wire::Msg::Stream, stream);
    // Built like a player's view id, owner times 1000 plus a counter (1001 for player 1), so the
    // id lies in the range of a spectator's own number.
    wire::Spawn<NetArgs> spawn{wire::FIRST_SPECTATOR_ID * 1000u + 1, "Unit", 0, 0, 0, {std::string("bomb")}};
    wire::Put(attacks[2], wire::Msg::Spawn, spawn);
    wire::Spawn<NetArgs> roomObject{150, "Unit", 0, 0, 0, {std::string("bomb")}};
    wire::Put(attacks[3], wire::Msg::Spawn, roomObject);
    wire::Props props{{{"owned", true}}};
    wire::Put(attacks[4], wire::Msg::SetProps, props);
    // 1 is the master at this moment and 2 is bob, so the request is not refused merely for being
    // out of date.
    wire::SetMaster master{1, 2};
    wire::Put(attacks[5], wire::Msg::SetMaster, master);
    wire::Flags flags{0};
    wire::Put(attacks[6], wire::Msg::SetFlags, flags);
    for (auto& attack : attacks) raw.Send(attack);
    // All seven must be counted as refused; one accepted or silently dropped message would leave
    // the total short and fail the wait.
    ASSERT_TRUE(rig.Until([&] { return rig.Server.Stats().Refused >= refusedBefore + attacks.size(); }));
    rig.Settle();
    for (Player* p : {&a, &b}) {
        // Ann and bob never send this call themselves, so the sender is left out of the pattern
        // and a copy under any id would be found.
        EXPECT_EQ(p->Count("call 1001 from"), 0);
        EXPECT_EQ(p->Count("stream 1001 from 3"), 0);
        EXPECT_EQ(p->Count("spawn"), 1) << "only the lord";
        EXPECT_EQ(p->Net->CurrentRoom()->CustomProperties.count("owned"), 0u);
        EXPECT_TRUE(p->Net->CurrentRoom()->IsOpen);
        EXPECT_EQ(p->Net->MasterClientId(), 1);
    }
    EXPECT_FALSE(raw.Disconnected) << "well-formed messages are refused, not punished";
}

TEST(Spectators, ASpectatorJoinsAsAPlayerWhenThereIsSpace) {
    Rig rig;
    Player& a = rig.Add("ann");
    Player& s = rig.Add("sam");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Connect(s));
    ASSERT_TRUE(rig.Create(a, "open"));
    ASSERT_TRUE(s.Net->JoinRoomAsSpectator("open"));
    ASSERT_TRUE(rig.Until([&] { return s.Net->InRoom(); }));
    ASSERT_TRUE(s.Net->RoomHasSpaceForPlayer());
    // Subscribed only once sam is spectating, so the counters cover the switch alone: one leave,
    // then one join.
    int left = 0, joined = 0;
    s.Net->OnLeftRoom.Subscribe([&] { ++left; });
    s.Net->OnJoinedRoom.Subscribe([&] { ++joined; });
    ASSERT_TRUE(s.Net->JoinAsPlayerFromSpectating());
    ASSERT_TRUE(rig.Until([&] { return joined == 1; }));
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(s.Net->IsSpectator());
    EXPECT_EQ(s.Net->LocalPlayerId(), 2) << "the spectator's seat took no player id";
    EXPECT_EQ(s.Net->Players().size(), 2u);
    // Ann's lists are updated by separate messages, so they are polled until sam has moved from
    // one to the other.
    ASSERT_TRUE(rig.Until([&] { return a.Net->Players().size() == 2 && a.Net->SpectatorIds().empty(); }));
    EXPECT_NE(s.Net->Spawn("Unit", {0, 0}, 0, {std::string("mine")}), nullptr);
}

// However many watch, an object is asked once per resync, and its answer reaches every spectator;
// a member's "Sync" for an object that is not his reaches them too but answers nothing.
TEST(Spectators, OneAskPerObjectForEverySpectatorAndTheAnswerReachesThemAll) {
    RoomServerConfig config = Rig::TestConfig();
    config.Spectators.AskRetrySeconds = 0.1;
    config.Spectators.AskTries = 4;
    // Four tries at 0.1 s fit well inside one resync second, so a series of retries is over before
    // the next resync is due.
    config.Spectators.ResyncSeconds = 1;
    Rig rig(config);
    Player& a = rig.Add("ann");
    Player& b = rig.Add("bob");
    Player& s1 = rig.Add("sam");
    Player& s2 = rig.Add("sue");
    for (Player* p : {&a, &b, &s1, &s2}) ASSERT_TRUE(rig.Connect(*p));
    ASSERT_TRUE(rig.Create(a, "many"));
    // Here the answering object comes first and is 1001, while the quiet one is 1002.
    NetView* answering = a.Net->Spawn("Unit", {0, 0}, 0, {std::string("answering")});
    NetView* quiet = a.Net->Spawn("Unit", {0, 0}, 0, {std::string("quiet")});
    AskCounter answered, unanswered;
    answered.Answer = true;
    answered.Attach(*answering);
    unanswered.Attach(*quiet);
    ASSERT_TRUE(rig.Join(b, "many"));
    int syncs[2] = {0, 0};
    Player* watchers[2] = {&s1, &s2};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(watchers[i]->Net->JoinRoomAsSpectator("many"));
        ASSERT_TRUE(rig.Until([&] { return watchers[i]->Net->InRoom() && watchers[i]->Net->FindView(1001); }));
        // The index is captured by value because the loop variable is gone by the time the handler
        // runs.
        watchers[i]->Net->FindView(1001)->On("Sync", [&syncs, i](const NetArgs&, const NetCallInfo& c) { syncs[i] += c.Sender == 1; });
    }
    // Bob answers for Ann's quiet object in the spectators' name: it must not end the asks.
    ASSERT_TRUE(rig.Until([&] { return unanswered.Asks >= 1; }));
    // Bob holds only a copy of 1002, which ann controls. He waits for a first ask so that there is
    // an open one his "Sync" could wrongly close.
    for (Player* w : watchers) b.Net->FindView(1002)->Rpc("Sync", RpcTarget::Player(w->Net->LocalPlayerId()), std::int32_t(0));
    ASSERT_TRUE(rig.Until([&] { return unanswered.Asks >= 4; }));

    ASSERT_TRUE(rig.Until([&] { return syncs[0] >= 1 && syncs[1] >= 1; }));
    rig.Settle(20);
    // The baseline is taken after a settle, so answers still on their way are not counted in the
    // next stretch.
    const int asks0 = answered.Asks, first0 = syncs[0], second0 = syncs[1];
    ASSERT_TRUE(rig.Until([&] { return answered.Asks >= asks0 + 2; }, 5));
    rig.Settle(20);
    const int asks = answered.Asks - asks0;
    // The wait ends at two new asks, and the limit of three leaves room for one more resync during
    // the settle.
    EXPECT_LE(asks, 3) << "one ask per resync, not one per spectator";
    // Compared with the asks really made, not a fixed number: if there were two, each spectator's
    // count must have grown by exactly two.
    EXPECT_EQ(syncs[0] - first0, asks) << "every answer reaches the first spectator";
    EXPECT_EQ(syncs[1] - second0, asks) << "and the second";
}
