// kravo-rooms with several real clients on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rooms/rooms_fixture.h"

using namespace kravo;
using namespace kravo::test;

namespace {
// Keeps only the call lines, in order, since stream lines can land between them at any moment.
std::vector<std::string> Calls(const Player& p) {
    std::vector<std::string> out;
    for (auto& l : p.Log)
        if (l.rfind("call", 0) == 0) out.push_back(l);
    return out;
}
}  // namespace

TEST(Rooms, LobbyListCreateJoinAndLeave) {
    Rig rig;
    Player& a = rig.Add("ann");
    Player& b = rig.Add("bob");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Connect(b));
    RoomOptions opts;
    opts.MaxPlayers = 4;
    // Only "sandbox" is also named in LobbyProperties, so "secret" should be known inside the room
    // and missing from the list.
    opts.CustomProperties = {{"sandbox", true}, {"secret", std::int32_t(5)}};
    opts.LobbyProperties = {"sandbox"};
    ASSERT_TRUE(rig.Create(a, "1.2.3.4", opts));
    EXPECT_EQ(a.Net->LocalPlayerId(), 1);
    EXPECT_TRUE(a.Net->IsMasterClient());
    EXPECT_EQ(PropOr(a.Net->CurrentRoom()->CustomProperties, "secret", std::int32_t(0)), 5);

    ASSERT_TRUE(rig.Until([&] { return !b.LastList.empty(); }));
    // A reference into LastList, which the next list update replaces, so it is read only before
    // another round runs.
    const RoomInfo& listed = b.LastList.at(0);
    EXPECT_EQ(listed.Name, "1.2.3.4");
    EXPECT_EQ(listed.PlayerCount, 1);
    EXPECT_EQ(listed.MaxPlayers, 4);
    EXPECT_TRUE(listed.IsOpen);
    EXPECT_TRUE(PropOr(listed.CustomProperties, "sandbox", false));
    EXPECT_EQ(listed.CustomProperties.count("secret"), 0u) << "only lobby-visible properties are listed";

    // The request itself is accepted locally; the refusal comes back later through the failure
    // callback, whose true flag marks a create.
    ASSERT_TRUE(b.Net->CreateRoom("1.2.3.4", {}));
    ASSERT_TRUE(rig.Until([&] { return !b.Failures.empty(); }));
    EXPECT_EQ(b.Failures.back(), std::make_pair(JoinError::NameTaken, true));
    // A refused create leaves the client in the lobby, ready for the next request.
    EXPECT_TRUE(b.Net->InLobby());
    ASSERT_TRUE(b.Net->JoinRoom("no.such.room"));
    ASSERT_TRUE(rig.Until([&] { return b.Failures.size() == 2; }));
    EXPECT_EQ(b.Failures.back(), std::make_pair(JoinError::NotFound, false));

    int entered = 0;
    // Adds one only when both id and nickname are right, so a wrong event leaves the count at 0
    // and the wait below fails.
    a.Net->OnPlayerEntered.Subscribe([&](const NetPlayer& p) { entered += p.Id == 2 && p.Nickname == "bob"; });
    ASSERT_TRUE(rig.Join(b, "1.2.3.4"));
    EXPECT_EQ(b.Net->LocalPlayerId(), 2);
    EXPECT_EQ(b.Net->MasterClientId(), 1);
    // The list includes the local player: ann with id 1, then bob with id 2.
    ASSERT_EQ(b.Net->Players().size(), 2u);
    EXPECT_EQ(b.Net->Players()[0].Nickname, "ann");
    ASSERT_TRUE(rig.Until([&] { return entered == 1; }));

    int left = 0;
    a.Net->OnPlayerLeft.Subscribe([&](const NetPlayer& p) { left += p.Id == 2; });
    ASSERT_TRUE(b.Net->LeaveRoom());
    // Waits for both ends: ann has been told, and bob is back in the lobby, from where he can join
    // again.
    ASSERT_TRUE(rig.Until([&] { return left == 1 && b.Net->InLobby(); }));
    EXPECT_EQ(a.Net->Players().size(), 1u);
    // Rejoining gives a new id: ids are not reused within a room.
    ASSERT_TRUE(rig.Join(b, "1.2.3.4"));
    EXPECT_EQ(b.Net->LocalPlayerId(), 3);
}

// A lobby's list traffic is held to its byte budget: rooms created one after another reach the
// members in a few pushes spaced by what the last one cost, while a newcomer gets the whole list
// at once.
TEST(Rooms, LobbyPushesSlowDownToTheListBudget) {
    RoomServerConfig config = Rig::TestConfig();
    // Small enough that the cost of a push, rather than the 0.02 s interval, decides when the next
    // one may go out.
    config.LobbyListBytesPerSecond = 100;
    Rig rig(config);
    Player& w1 = rig.Add("watcher1");
    Player& w2 = rig.Add("watcher2");
    ASSERT_TRUE(rig.Connect(w1));
    ASSERT_TRUE(rig.Connect(w2));
    // Lists that came in while connecting are left out of the count.
    const int listsBefore = w1.Lists;
    constexpr int ROOMS = 10;
    for (int i = 0; i < ROOMS; ++i) {
        Player& c = rig.Add("creator" + std::to_string(i));
        ASSERT_TRUE(rig.Connect(c));
        ASSERT_TRUE(rig.Create(c, "budget-" + std::to_string(i)));
        // Far apart next to the plain interval (0.02 s): unbudgeted, every room would be a push.
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // Waits by running rounds, so the server and clients stay live for the whole 100 ms. The
        // result is ignored because the clock is the condition.
        rig.Until([&] { return std::chrono::steady_clock::now() >= next; });
    }
    Player& late = rig.Add("late");
    ASSERT_TRUE(rig.Connect(late));
    // The short limit of 2 seconds is the point: a newcomer must not wait out the spacing that
    // earlier pushes have built up.
    ASSERT_TRUE(rig.Until([&] { return late.LastList.size() == ROOMS; }, 2)) << "a newcomer gets the whole list";
    // The watcher may need far longer, as the last rooms come only with the next push the budget
    // allows.
    ASSERT_TRUE(rig.Until([&] { return w1.LastList.size() == ROOMS; }, 20)) << "pushes slow down, never stop";
    EXPECT_LE(w1.Lists - listsBefore, 4) << "ten rooms in a second, a budget of 100 bytes a second";
}

// A room that closes while a lobby client still lists it: the join fails and the room is not
// offered again, so a matchmaker picking from the list creates a room instead of retrying forever.
TEST(Rooms, AJoinToARoomThatClosedLeavesItOutOfTheList) {
    Rig rig;
    Player& a = rig.Add("ann");
    Player& b = rig.Add("bob");
    Player& c = rig.Add("cid");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Connect(b));
    ASSERT_TRUE(rig.Connect(c));
    ASSERT_TRUE(rig.Create(a, "1.2.3.4"));
    ASSERT_TRUE(rig.Until([&] { return b.LastList.size() == 1 && c.LastList.size() == 1; }));

    // The room closes; bob does not read the new list before he joins from the old one.
    ASSERT_TRUE(a.Net->LeaveRoom());
    int cLists = c.Lists;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(c.Lists > cLists && c.LastList.empty()) && std::chrono::steady_clock::now() < end) {
        rig.Server.Poll(0);
        a.Step();
        c.Step();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(c.LastList.empty()) << "the lobby heard that the room closed";
    ASSERT_EQ(b.Net->RoomList().size(), 1u);
    ASSERT_TRUE(b.Net->JoinRoom("1.2.3.4"));
    ASSERT_TRUE(rig.Until([&] { return !b.Failures.empty(); }));
    EXPECT_EQ(b.Failures.back(), std::make_pair(JoinError::NotFound, false));
    EXPECT_TRUE(b.Net->InLobby());
    EXPECT_TRUE(b.Net->RoomList().empty());
}

TEST(Rooms, FullAndClosedRoomsRefuseJoins) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& c = rig.Add("c");
    for (Player* p : {&a, &b, &c}) ASSERT_TRUE(rig.Connect(*p));
    RoomOptions two;
    // The creator counts towards the limit, so a and b fill the room and c is one too many.
    two.MaxPlayers = 2;
    ASSERT_TRUE(rig.Create(a, "small", two));
    ASSERT_TRUE(rig.Join(b, "small"));
    ASSERT_TRUE(c.Net->JoinRoom("small"));
    ASSERT_TRUE(rig.Until([&] { return !c.Failures.empty(); }));
    EXPECT_EQ(c.Failures.back().first, JoinError::Full);

    // The refused join left c in the lobby, so it can create a room of its own.
    ASSERT_TRUE(rig.Create(c, "shut"));
    c.Net->SetRoomOpen(false);
    // Closing the room is a message to the server; without these rounds d's join could be handled
    // before it.
    rig.Settle();
    Player& d = rig.Add("d");
    ASSERT_TRUE(rig.Connect(d));
    ASSERT_TRUE(d.Net->JoinRoom("shut"));
    ASSERT_TRUE(rig.Until([&] { return !d.Failures.empty(); }));
    EXPECT_EQ(d.Failures.back().first, JoinError::Closed);
    // Join-or-create makes the room when it is missing and joins it when it exists.
    ASSERT_TRUE(d.Net->JoinOrCreateRoom("either", {}));
    ASSERT_TRUE(rig.Until([&] { return d.Net->InRoom(); }));
    // Id 1 shows that d made the room instead of entering one.
    EXPECT_EQ(d.Net->LocalPlayerId(), 1);
}

// A joiner refused by a room it saw with space in a list the lobby has not refreshed yet gets the
// current list with the refusal, instead of asking for the same room again and again.
TEST(Rooms, ARefusedJoinerGetsTheCurrentList) {
    RoomServerConfig config = Rig::TestConfig();
    config.LobbyListInterval = 30;  // pushes after the first wait half a minute
    Rig rig(config);
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& c = rig.Add("c");
    for (Player* p : {&a, &b, &c}) ASSERT_TRUE(rig.Connect(*p));
    RoomOptions two;
    two.MaxPlayers = 2;
    ASSERT_TRUE(rig.Create(a, "pair", two));
    ASSERT_TRUE(rig.Until([&] { return c.LastList.size() == 1; }));
    ASSERT_TRUE(rig.Join(b, "pair"));
    rig.Settle();
    ASSERT_EQ(c.Net->RoomList().at(0).PlayerCount, 1) << "the lobby's list is stale, as wanted";
    ASSERT_TRUE(c.Net->JoinRoom("pair"));
    ASSERT_TRUE(rig.Until([&] { return !c.Failures.empty(); }));
    EXPECT_EQ(c.Failures.back().first, JoinError::Full);
    EXPECT_TRUE(rig.Until([&] { return c.Net->RoomList().size() == 1 && c.Net->RoomList()[0].PlayerCount == 2; }));
}

// A client that sits in a room (the home menu's) asks for its lobby's list to offer rooms to
// watch; the answer is kept apart from the lobby's list, so nothing picks a room from it.
TEST(Rooms, AClientInARoomAsksForItsLobbysList) {
    RoomServerConfig config = Rig::TestConfig();
    config.RoomListAskInterval = 0.2;
    Rig rig(config);
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& c = rig.Add("c");
    Player& other = rig.Add("other");
    for (Player* p : {&a, &b, &c}) ASSERT_TRUE(rig.Connect(*p));
    ASSERT_TRUE(rig.Connect(other, "2.0m"));  // another version: another lobby
    EXPECT_FALSE(c.Net->RequestRoomList()) << "in the lobby, the list is RoomList()";
    ASSERT_TRUE(rig.Create(a, "mine"));
    ASSERT_TRUE(rig.Create(b, "busy"));
    ASSERT_TRUE(rig.Join(c, "busy"));
    ASSERT_TRUE(rig.Create(other, "elsewhere"));
    rig.Settle();
    EXPECT_TRUE(a.Net->RoomListFromRoom().empty()) << "nothing unasked";

    const int listsBefore = a.Lists;
    ASSERT_TRUE(a.Net->RequestRoomList());
    auto count = [](const std::vector<RoomInfo>& list, const std::string& name) {
        for (const RoomInfo& r : list)
            if (r.Name == name) return r.PlayerCount;
        return -1;
    };
    ASSERT_TRUE(rig.Until([&] { return a.Net->RoomListFromRoom().size() == 2; }));
    EXPECT_EQ(count(a.Net->RoomListFromRoom(), "busy"), 2);
    EXPECT_EQ(count(a.Net->RoomListFromRoom(), "mine"), 1);
    EXPECT_TRUE(a.Net->RoomList().empty());
    EXPECT_EQ(a.Lists, listsBefore) << "no lobby list event while in a room";
    EXPECT_EQ(a.Net->CurrentRoom()->Name, "mine");

    // Asked again later, the list is the lobby's as it is now.
    ASSERT_TRUE(c.Net->LeaveRoom());
    ASSERT_TRUE(rig.Until([&] { return c.Net->InLobby(); }));
    rig.Until([] { return false; }, config.RoomListAskInterval);
    ASSERT_TRUE(a.Net->RequestRoomList());
    EXPECT_TRUE(rig.Until([&] { return count(a.Net->RoomListFromRoom(), "busy") == 1; }));
    EXPECT_TRUE(a.Net->InRoom());
}

// A hostile client in a room asks for the list as fast as it can: it is answered once per
// interval, the rest is refused, and it stays connected.
TEST(Rooms, AskingForTheListAgainAndAgainIsAnsweredOncePerInterval) {
    RoomServerConfig config = Rig::TestConfig();
    config.RoomListAskInterval = 1;
    Rig rig(config);
    Player& a = rig.Add("a");
    ASSERT_TRUE(rig.Connect(a));
    ASSERT_TRUE(rig.Create(a, "listed"));
    RawPeer raw;
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    raw.Send(RawPeer::HelloBytes());
    ASSERT_TRUE(rig.Until([&] { return raw.Got(wire::Msg::Welcome); }));
    wire::NameOnly join{"listed"};
    std::vector<std::uint8_t> joinBytes;
    wire::Put(joinBytes, wire::Msg::JoinRoom, join);
    raw.Send(joinBytes);
    ASSERT_TRUE(rig.Until([&] { return raw.Got(wire::Msg::JoinedRoom); }));
    rig.Settle();
    const std::size_t from = raw.Types.size();
    const std::uint64_t refusedBefore = rig.Server.Stats().Refused;

    std::vector<std::uint8_t> ask;
    wire::Put(ask, wire::Msg::RequestRoomList);
    auto lists = [&] {
        return std::count(raw.Types.begin() + from, raw.Types.end(), static_cast<std::uint8_t>(wire::Msg::RoomList));
    };
    // 150 asks over about 1.5 s (within the message budget, so only the ask limit is tested).
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) {
        raw.Send(ask);
        rig.Round();
        rig.Until([] { return false; }, 0.01);
    }
    const double spam = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(rig.Until([&] { return lists() >= 1; }));
    rig.Settle(100);
    EXPECT_LE(lists(), static_cast<long>(spam / config.RoomListAskInterval) + 1);
    EXPECT_GE(rig.Server.Stats().Refused, refusedBefore + 100);
    EXPECT_FALSE(raw.Disconnected) << "refused, not punished";
    EXPECT_EQ(rig.Server.Stats().Kicked, 0u);
}

TEST(Rooms, VersionsAndRegionsNeverSeeEachOthersRooms) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& c = rig.Add("c");
    // a differs from b in version only and from c in region only, so each kind of separation is
    // tested by itself.
    ASSERT_TRUE(rig.Connect(a, "1.0m"));
    ASSERT_TRUE(rig.Connect(b, "2.0m"));
    ASSERT_TRUE(rig.Connect(c, "1.0m", "us"));
    ASSERT_TRUE(rig.Create(a, "same"));
    // 60 rounds last at least 30 ms, longer than the 0.02 s list interval, so a list leaking to b
    // or c would have had time to arrive.
    rig.Settle(60);
    EXPECT_TRUE(b.LastList.empty());
    EXPECT_TRUE(c.LastList.empty());
    // Joining by name has to miss as well, not just the listing.
    ASSERT_TRUE(b.Net->JoinRoom("same"));
    ASSERT_TRUE(rig.Until([&] { return !b.Failures.empty(); }));
    EXPECT_EQ(b.Failures.back().first, JoinError::NotFound);
    // The other version may use the same name for a room of its own.
    ASSERT_TRUE(rig.Create(b, "same"));
    // In a's room b would have been given id 2, so id 1 proves that this is a separate room.
    EXPECT_EQ(b.Net->LocalPlayerId(), 1);
}

TEST(Rooms, MasterPassesToTheNextIdAndHandoverIsCompareAndSet) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& c = rig.Add("c");
    for (Player* p : {&a, &b, &c}) ASSERT_TRUE(rig.Connect(*p));
    ASSERT_TRUE(rig.Create(a, "r"));
    ASSERT_TRUE(rig.Join(b, "r"));
    ASSERT_TRUE(rig.Join(c, "r"));
    rig.Settle();

    // B and C both believe 1 is master and both ask for the role: only the first request wins.
    ASSERT_TRUE(b.Net->SetMasterClient(2));
    // Puts B's request on the wire before C has sent anything, which fixes the winner. No round
    // runs between the two requests, so C still asks in the belief that 1 is master.
    b.Net->SendOutgoingNow();
    ASSERT_TRUE(c.Net->SetMasterClient(3));
    ASSERT_TRUE(rig.Until([&] { return a.Net->MasterClientId() != 1; }));
    // Gives C's losing request time to arrive; had it been honoured, the master would now be 3.
    rig.Settle();
    for (Player* p : {&a, &b, &c}) EXPECT_EQ(p->Net->MasterClientId(), 2);
    EXPECT_TRUE(b.Net->IsMasterClient());

    // The master leaves: the player with the next id takes over.
    std::vector<int> switched;
    // Subscribed after the first handover, so only the switch caused by the master leaving is
    // recorded.
    a.Net->OnMasterClientSwitched.Subscribe([&](const NetPlayer& p) { switched.push_back(p.Id); });
    b.Net->LeaveRoom();
    ASSERT_TRUE(rig.Until([&] { return a.Net->MasterClientId() == 3 && c.Net->IsMasterClient(); }));
    // From 2 the role goes up to 3, not down to 1, and is announced exactly once.
    EXPECT_EQ(switched, std::vector<int>{3});
    // The last id wraps round to the lowest.
    c.Net->LeaveRoom();
    ASSERT_TRUE(rig.Until([&] { return a.Net->IsMasterClient(); }));
}

TEST(Rooms, LateJoinerGetsLiveSpawnsInOrderBeforeLaterCalls) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    for (Player* p : {&a, &b}) ASSERT_TRUE(rig.Connect(*p));
    ASSERT_TRUE(rig.Create(a, "r"));
    // In a's room these three get ids 1001, 1002 and 100: the player's own objects count from
    // 1001, the room object has 100.
    NetView* first = a.Net->Spawn("Unit", {1, 2}, 0, {std::string("first"), true});
    NetView* gone = a.Net->Spawn("Unit", {0, 0}, 0, {std::string("gone")});
    NetView* room = a.Net->SpawnRoomObject("Unit", {0, 0}, 0, {std::string("giant")});
    ASSERT_TRUE(first && gone && room);
    // Destroyed before B joins, so it must not be replayed.
    gone->NetworkDestroy();
    rig.Settle();

    // Not rig.Join, which would keep A silent until B is in the room.
    ASSERT_TRUE(b.Net->JoinRoom("r"));
    // A keeps calling while B joins: whatever B gets of it comes after the replayed spawns.
    std::int16_t n = 0;
    // The condition itself sends one call per round, so the calls run on before, during and after
    // the join. The int16 counter is what makes them log as "short".
    ASSERT_TRUE(rig.Until([&] {
        first->Rpc("Note", RpcTarget::All, n++);
        return b.Count("call") >= 3;
    }));
    // Two spawns and at least three calls make five lines.
    ASSERT_GE(b.Log.size(), 5u);
    EXPECT_EQ(b.Log[0], "spawn 1001 string \"first\"");
    EXPECT_EQ(b.Log[1], "spawn 100 string \"giant\"");
    // Everything after the two spawns must be a call. The number is not compared, because how many
    // calls went out before B was in depends on timing.
    for (std::size_t i = 2; i < b.Log.size(); ++i) EXPECT_EQ(b.Log[i].rfind("call 1001 from 1 (short ", 0), 0u) << b.Log[i];
    NetView* copy = b.Net->FindView(1001);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->OwnerId(), 1);
    EXPECT_FALSE(copy->IsMine());
    ASSERT_EQ(copy->CreationValues().size(), 2u);
    // The second creation value reaches the late joiner still typed as a bool.
    EXPECT_TRUE(*ArgAs<bool>(copy->CreationValues(), 1));
    // 1002 was the destroyed object.
    EXPECT_EQ(b.Net->FindView(1002), nullptr);
}

TEST(Rooms, LeaversObjectsAreDestroyedEverywhereAndRoomObjectsStay) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& c = rig.Add("c");
    for (Player* p : {&a, &b, &c}) ASSERT_TRUE(rig.Connect(*p));
    ASSERT_TRUE(rig.Create(a, "r"));
    ASSERT_TRUE(rig.Join(b, "r"));
    ASSERT_TRUE(rig.Join(c, "r"));
    ASSERT_TRUE(a.Net->SpawnRoomObject("Unit", {0, 0}, 0, {std::string("giant")}));
    ASSERT_TRUE(a.Net->Spawn("Unit", {0, 0}, 0, {std::string("lordA")}));
    ASSERT_TRUE(b.Net->Spawn("Unit", {0, 0}, 0, {std::string("lordB")}));
    // Giant, lordA and lordB must all exist on c before anything is destroyed, otherwise
    // FindView(1001) could be null.
    ASSERT_TRUE(rig.Until([&] { return c.Count("spawn") == 3; }));

    // Only the controller may destroy: C's attempt on A's lord changes nothing.
    c.Net->FindView(1001)->NetworkDestroy();
    a.Net->Disconnect();  // the master leaves by losing its connection
    ASSERT_TRUE(rig.Until([&] { return b.Has("destroy 1001") && c.Has("destroy 1001"); }));
    // With 1 gone, the role goes to the next id, 2, which is b.
    EXPECT_TRUE(b.Net->IsMasterClient());
    NetView* giant = b.Net->FindView(100);
    ASSERT_TRUE(giant);
    EXPECT_TRUE(giant->IsMine()) << "room objects pass to the new master";
    EXPECT_FALSE(c.Net->FindView(100)->IsMine());

    // A late joiner sees the room object and B's lord, not A's.
    Player& d = rig.Add("d");
    ASSERT_TRUE(rig.Connect(d));
    ASSERT_TRUE(rig.Join(d, "r"));
    ASSERT_TRUE(rig.Until([&] { return d.Count("spawn") == 2; }));
    // Extra rounds so that a surplus spawn would show up before the exact comparison.
    rig.Settle();
    // What was spawned for d, in order; the objects' streams may already be flowing to d as well.
    std::vector<std::string> spawns;
    for (const auto& line : d.Log)
        if (line.rfind("spawn ", 0) == 0 || line.rfind("destroy ", 0) == 0) spawns.push_back(line);
    // The replay keeps the order of creation, and d gets neither a spawn nor a destroy for 1001.
    EXPECT_EQ(spawns, (std::vector<std::string>{"spawn 100 string \"giant\"", "spawn 2001 string \"lordB\""}));
}

TEST(Rooms, EveryCallTargetAndTheSenderStampedByTheServer) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& c = rig.Add("c");
    for (Player* p : {&a, &b, &c}) ASSERT_TRUE(rig.Connect(*p));
    ASSERT_TRUE(rig.Create(a, "r"));
    ASSERT_TRUE(rig.Join(b, "r"));
    ASSERT_TRUE(rig.Join(c, "r"));
    // The sender is b, with id 2, which is not the master. That way Others, MasterClient and All
    // each reach a different set of players.
    NetView* v = b.Net->Spawn("Unit", {0, 0}, 0);
    ASSERT_TRUE(v);
    ASSERT_TRUE(rig.Until([&] { return a.Count("spawn") == 1 && c.Count("spawn") == 1; }));
    // A, B and C say whether that player should log the call.
    struct Case {
        RpcTarget Target;
        bool A, B, C;
    };
    // With ids 1, 2 and 3 for a, b and c, MasterClient means a and Player(3) means c. The last
    // list names 2 twice, yet b must log the call once, although it is also the sender.
    std::vector<Case> cases = {
        {RpcTarget::All, true, true, true},           {RpcTarget::Others, true, false, true},
        {RpcTarget::MasterClient, true, false, false}, {RpcTarget::Player(3), false, false, true},
        {RpcTarget::PlayerList({1, 2, 2}), true, true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (Player* p : {&a, &b, &c}) p->Log.clear();
        // The case index travels as the argument, so case 3 must log "call 2001 from 2 (int 3)"
        // and a straggler from an earlier case cannot pass for it.
        v->Rpc("Note", cases[i].Target, std::int32_t(i));
        // A fixed number of rounds instead of Until, because the test must also see that some
        // players get nothing.
        rig.Settle(40);
        std::string line = "call 2001 from 2 (int " + std::to_string(i) + ")";
        // Comparing the whole vector catches a call delivered twice as well as one that is missing
        // or misdirected.
        EXPECT_EQ(Calls(a), cases[i].A ? std::vector<std::string>{line} : std::vector<std::string>{}) << i;
        EXPECT_EQ(Calls(b), cases[i].B ? std::vector<std::string>{line} : std::vector<std::string>{}) << i;
        EXPECT_EQ(Calls(c), cases[i].C ? std::vector<std::string>{line} : std::vector<std::string>{}) << i;
    }
    // Streams go from the controller to the others only.
    EXPECT_TRUE(rig.Until([&] { return a.Count("stream 2001 from 2 (int 7)") > 0; }));
    EXPECT_EQ(b.Count("stream"), 0);
    // Server time and round-trip time are measured.
    EXPECT_GT(a.Net->ServerTime(), 0);
    EXPECT_LT(a.Net->RoundTripTime(), 200);
}

TEST(Rooms, RoomPropertiesReachEveryoneAndTheLobby) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    Player& lobby = rig.Add("l");
    for (Player* p : {&a, &b, &lobby}) ASSERT_TRUE(rig.Connect(*p));
    RoomOptions opts;
    // Starts as false so that the later change to true can be told apart from the initial value.
    opts.CustomProperties["sandbox"] = false;
    opts.LobbyProperties = {"sandbox"};
    ASSERT_TRUE(rig.Create(a, "r", opts));
    ASSERT_TRUE(rig.Join(b, "r"));
    // Set by b, which is not the master.
    b.Net->SetRoomProperties({{"sandbox", true}});
    // The default of false makes a missing property count as not yet arrived.
    ASSERT_TRUE(rig.Until([&] { return PropOr(a.Net->CurrentRoom()->CustomProperties, "sandbox", false); }));
    ASSERT_TRUE(rig.Until(
        [&] { return !lobby.LastList.empty() && PropOr(lobby.LastList[0].CustomProperties, "sandbox", false); }));
    // The same listing also has to count both players.
    EXPECT_EQ(lobby.LastList[0].PlayerCount, 2);
}

TEST(Rooms, AServerShutdownIsALostConnectionAndTheClientCanConnectAgain) {
    auto rig = std::make_unique<Rig>();
    Player& a = rig->Add("a");
    ASSERT_TRUE(rig->Connect(a));
    ASSERT_TRUE(rig->Create(a, "r"));
    ASSERT_TRUE(a.Net->Spawn("Unit", {0, 0}, 0));
    std::vector<std::string> events;
    // These three callbacks write to one list, so it records their relative order: leaving the
    // room comes first, then the lost connection, then the disconnect.
    a.Net->OnLeftRoom.Subscribe([&] { events.push_back("left"); });
    a.Net->OnConnectionFail.Subscribe([&](DisconnectCause c) { events.push_back(std::string("lost ") + DisconnectCauseName(c)); });
    a.Net->OnDisconnected.Subscribe([&](DisconnectCause) { events.push_back("disconnected"); });
    rig->Server.Shutdown();
    // Disconnects is counted by the Player's own subscription; Until returns only after the full
    // round, when the three callbacks above have run too.
    ASSERT_TRUE(rig->Until([&] { return a.Disconnects == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"left", "lost DisconnectByServer", "disconnected"}));
    EXPECT_EQ(a.Net->State(), ClientState::PeerCreated);
    // The client removes its spawned objects itself, as no server is left to order it.
    EXPECT_TRUE(a.Has("destroy 1001"));

    // A new server: the same client connects again and lands in the lobby.
    Rig second;
    // Moving the unique_ptr leaves the Player where it is, so the reference a and the pointers
    // captured in its callbacks stay valid.
    second.Players.push_back(std::move(rig->Players.back()));
    // Drops the empty pointer left by the move, which another round of the old rig would
    // dereference.
    rig->Players.clear();
    ASSERT_TRUE(second.Connect(a));
    ASSERT_TRUE(second.Create(a, "again"));
    EXPECT_EQ(a.Net->LocalPlayerId(), 1);
}

TEST(Rooms, ManyLargeCallsInOneSendAreSplitIntoPacketsTheServerAccepts) {
    Rig rig;
    Player& a = rig.Add("a");
    Player& b = rig.Add("b");
    for (Player* p : {&a, &b}) ASSERT_TRUE(rig.Connect(*p));
    ASSERT_TRUE(rig.Create(a, "r"));
    ASSERT_TRUE(rig.Join(b, "r"));
    NetView* v = a.Net->Spawn("Unit", {0, 0}, 0);
    ASSERT_TRUE(rig.Until([&] { return b.Count("spawn") == 1; }));
    // 20 calls of 5,000 bytes: 100 KB in one send step, three times the server's packet limit.
    for (int i = 0; i < 20; ++i) v->Rpc("Note", RpcTarget::Others, std::vector<std::int32_t>(1250, i));
    // 10,000 integers of 4 bytes. Refusing this one must not cost the calls queued before it, nor
    // the connection.
    v->Rpc("Note", RpcTarget::Others, std::vector<std::int32_t>(10000, 0));  // 40 KB: refused by the sender
    EXPECT_TRUE(rig.Until([&] { return b.Count("call") == 20; }));
    rig.Settle();
    // After the extra rounds the count must still be 20; a 21st would be the refused call.
    EXPECT_EQ(b.Count("call"), 20);
    // The sender is still in the room, so the server did not drop it over an oversized packet.
    EXPECT_TRUE(a.Net->InRoom());
}

// A region with several entry addresses: a client whose server goes connects to the next one on
// its next try, as the matchmaker's reconnect does; a malformed address is a clear refusal.
TEST(RoomsRegions, AClientFailsOverToTheRegionsNextEntry) {
    RoomServer first, second;
    ASSERT_TRUE(first.Start("127.0.0.1", 0));
    ASSERT_TRUE(second.Start("127.0.0.1", 0));
    std::atomic<bool> stopFirst{false}, stopSecond{false};
    std::thread servingFirst([&] { first.Run(stopFirst); });
    std::thread servingSecond([&] { second.Run(stopSecond); });
    const std::string a = "127.0.0.1:" + std::to_string(first.Port()), b = "127.0.0.1:" + std::to_string(second.Port());
    Crowd crowd;
    Player& p = crowd.Add("traveller");
    p.Net->UseRegionTable(R"({"Default": "eu", "Regions": {"eu": ")" + a + R"("}, "MoreAddresses": {"eu": [")" + b +
                          R"("]}})");
    ASSERT_TRUE(p.Net->ConnectToRegion("eu", "test"));
    ASSERT_TRUE(crowd.Until([&] { return p.Net->InLobby(); }));
    EXPECT_EQ(p.Net->ServerAddress(), a);

    stopFirst = true;
    servingFirst.join();
    ASSERT_TRUE(crowd.Until([&] { return p.Disconnects == 1; }));
    ASSERT_TRUE(p.Net->ConnectToRegion("eu", "test"));
    ASSERT_TRUE(crowd.Until([&] { return p.Net->InLobby(); }));
    EXPECT_EQ(p.Net->ServerAddress(), b);
    stopSecond = true;
    servingSecond.join();
    ASSERT_TRUE(crowd.Until([&] { return p.Disconnects == 2; }));

    Player& q = crowd.Add("lost");
    q.Net->UseRegionTable(R"({"Default": "eu", "Regions": {"eu": ")" + a + R"("}, "MoreAddresses": {"eu": ["nowhere"]}})");
    ASSERT_TRUE(q.Net->ConnectToRegion("eu", "test"));
    EXPECT_TRUE(crowd.Until([&] { return q.LastCause == DisconnectCause::InvalidRegion; }));
}
