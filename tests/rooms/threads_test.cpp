// One kravo-rooms on several serving threads: each thread an ENet host of its own, the threads a
// fleet without Redis. A client of the first thread lists every thread's rooms, joins one held by
// another thread by name and plays there; creates from a busy thread move to idle ones; a
// join-or-create lands in the existing room wherever it is.
#include <gtest/gtest.h>

#include <algorithm>

#include "rooms/rooms_fixture.h"
#include "server/rooms/local_fleet.h"
#include "server/rooms/room_shards.h"

using namespace kravo;
using namespace kravo::test;

namespace {

struct ThreadedRig {
    RoomShards Server;
    std::atomic<bool> Stop{false};
    std::thread Serving;
    Crowd Clients;

    static RoomServerConfig Config(int createMoveMargin) {
        RoomServerConfig c = Rig::TestConfig();
        c.CreateMoveMargin = createMoveMargin;
        return c;
    }
    ThreadedRig(int threads, int createMoveMargin) : Server(Config(createMoveMargin), threads) {
        if (!Server.Start("127.0.0.1", 0)) throw std::runtime_error("room server did not start");
        Serving = std::thread([this] { Server.Run(Stop); });
    }
    ~ThreadedRig() {
        Stop = true;
        Serving.join();
    }
    Player& Add(const std::string& name) { return Clients.Add(name); }
    bool Until(const std::function<bool()>& done, double seconds = 10) { return Clients.Until(done, seconds); }
    bool Connect(Player& p, std::size_t thread = 0) {
        p.Net->ConnectToAddress("127.0.0.1", Server.Port(thread), "eu", "threads");
        return Until([&] { return p.Net->InLobby(); });
    }
    bool Create(Player& p, const std::string& room) {
        return p.Net->CreateRoom(room, RoomOptions{}) && Until([&] { return p.Net->InRoom(); });
    }
};

bool Lists(const Player& p, const std::string& room) {
    for (auto& r : p.LastList)
        if (r.Name == room) return true;
    return false;
}

}  // namespace

TEST(RoomsThreads, EveryThreadsRoomIsListedAndAJoinFollowsItsRoom) {
    ThreadedRig rig(3, 1000);  // each room stays where it is created
    ASSERT_NE(rig.Server.Port(0), rig.Server.Port(1));
    std::vector<Player*> hosts;
    for (std::size_t i = 0; i < 3; ++i) {
        Player& h = rig.Add("host" + std::to_string(i));
        hosts.push_back(&h);
        ASSERT_TRUE(rig.Connect(h, i)) << "thread " << i;
        ASSERT_TRUE(rig.Create(h, "t-" + std::to_string(i))) << "thread " << i;
    }
    hosts[2]->Net->Spawn("Unit", {0, 0}, 0, {std::string("far")});

    Player& lister = rig.Add("lister");
    ASSERT_TRUE(rig.Connect(lister, 0));
    ASSERT_TRUE(rig.Until([&] { return Lists(lister, "t-0") && Lists(lister, "t-1") && Lists(lister, "t-2"); }))
        << lister.LastList.size() << " rooms listed";

    // Through thread 0, into the room of thread 2, and a call round trip there.
    ASSERT_TRUE(lister.Net->JoinRoom("t-2"));
    ASSERT_TRUE(rig.Until([&] { return lister.Net->InRoom(); }));
    EXPECT_EQ(lister.Net->CurrentRoom()->Name, "t-2");
    EXPECT_EQ(lister.Net->Players().size(), 2u);
    ASSERT_TRUE(rig.Until([&] { return lister.Net->FindView(1001) != nullptr; }));
    lister.Net->FindView(1001)->Rpc("Note", RpcTarget::All, std::int32_t(42));
    EXPECT_TRUE(rig.Until([&] { return hosts[2]->Has("call 1001 from 2 (int 42)") && lister.Has("call 1001 from 2 (int 42)"); }));
    EXPECT_TRUE(rig.Until([&] { return rig.Server.ClientsPerThread() == std::vector<std::uint64_t>{1, 1, 2}; }));

    // A join-or-create from thread 1 lands in thread 0's room, not in a copy.
    Player& filler = rig.Add("filler");
    ASSERT_TRUE(rig.Connect(filler, 1));
    ASSERT_TRUE(rig.Until([&] { return Lists(filler, "t-0"); }));
    ASSERT_TRUE(filler.Net->JoinOrCreateRoom("t-0", RoomOptions{}));
    ASSERT_TRUE(rig.Until([&] { return filler.Net->InRoom(); }));
    EXPECT_TRUE(rig.Until([&] { return hosts[0]->Net->Players().size() == 2; }));
    EXPECT_EQ(rig.Server.Stats().Rooms, 3u);
}

TEST(RoomsThreads, CreatesFromABusyThreadMoveToIdleOnes) {
    ThreadedRig rig(3, 1);  // a single client more makes a thread the busier one
    // Everyone comes in through the first thread; rooms are created one by one until the fleet's
    // view of the load has sent some elsewhere.
    int made = 0;
    auto spread = [&] {
        auto c = rig.Server.ClientsPerThread();
        return c[1] > 0 && c[2] > 0;
    };
    while (!spread() && made < 40) {
        Player& p = rig.Add("creator" + std::to_string(made));
        ASSERT_TRUE(rig.Connect(p, 0));
        ASSERT_TRUE(rig.Create(p, "busy-" + std::to_string(made)));
        ++made;
        rig.Until(spread, 0.1);
    }
    EXPECT_TRUE(spread()) << made << " rooms made";
    // Every client is in its own room wherever it went, and each room is listed once.
    Player& lister = rig.Add("lister");
    ASSERT_TRUE(rig.Connect(lister, 0));
    EXPECT_TRUE(rig.Until([&] { return lister.LastList.size() == static_cast<std::size_t>(made); }))
        << lister.LastList.size() << " of " << made;
    for (int i = 0; i < made; ++i) EXPECT_TRUE(rig.Clients.Players[static_cast<std::size_t>(i)]->Net->InRoom()) << i;

    // Ten join-or-creates of one name at once, from the busy thread: they spread over the threads
    // as creates do, yet all meet in one room.
    std::vector<Player*> racers;
    for (int i = 0; i < 10; ++i) {
        racers.push_back(&rig.Add("racer" + std::to_string(i)));
        ASSERT_TRUE(rig.Connect(*racers.back(), 0));
    }
    for (Player* r : racers) ASSERT_TRUE(r->Net->JoinOrCreateRoom("race", RoomOptions{}));
    ASSERT_TRUE(rig.Until([&] {
        return std::all_of(racers.begin(), racers.end(), [](Player* r) { return r->Net->Players().size() == 10; });
    })) << "a racer is in a room of " << racers.back()->Net->Players().size();
}

TEST(RoomsThreads, TheCapOnConnectionsFromOneAddressHoldsForTheWholeServer) {
    RoomServerConfig config = ThreadedRig::Config(1000);
    config.MaxClientsPerAddress = 2;
    RoomShards server(config, 3);
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Run(stop); });
    Crowd crowd;
    // Two connections from 127.0.0.1 on two threads fill the address's cap; a third, on the
    // third thread, is turned away.
    for (std::size_t i = 0; i < 2; ++i) {
        Player& p = crowd.Add("capped" + std::to_string(i));
        p.Net->ConnectToAddress("127.0.0.1", server.Port(i), "eu", "threads");
        EXPECT_TRUE(crowd.Until([&] { return p.Net->InLobby(); }, 10)) << i;
    }
    Player& third = crowd.Add("third");
    third.Net->ConnectToAddress("127.0.0.1", server.Port(2), "eu", "threads");
    EXPECT_TRUE(crowd.Until([&] { return third.Disconnects == 1; }, 10));
    EXPECT_FALSE(third.Net->InLobby());
    EXPECT_EQ(server.Stats().TurnedAway, 1u);
    stop = true;
    serving.join();
}

TEST(RoomsThreads, ANameClaimedForAClientThatNeverArrivesIsFreedAgain) {
    LocalFleet fleet(0.05);
    auto a = fleet.Join("127.0.0.1:1"), b = fleet.Join("127.0.0.1:2"), c = fleet.Join("127.0.0.1:3");
    // Thread a sends two creates to thread b; the client of "kept" arrives and b makes the room,
    // the client of "lost" never comes.
    EXPECT_EQ(a->Claim("eu", "lost", "127.0.0.1:2"), "127.0.0.1:2");
    EXPECT_EQ(a->Claim("eu", "kept", "127.0.0.1:2"), "127.0.0.1:2");
    EXPECT_EQ(b->Claim("eu", "kept", "127.0.0.1:2"), "127.0.0.1:2");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!c->Holder("eu", "lost").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c->Holder("eu", "lost"), "") << "a name nobody made a room of stays taken";
    EXPECT_EQ(c->Claim("eu", "lost", "127.0.0.1:3"), "127.0.0.1:3");
    // The room that was made keeps its name until it closes.
    EXPECT_EQ(c->Holder("eu", "kept"), "127.0.0.1:2");
    EXPECT_EQ(c->Claim("eu", "kept", "127.0.0.1:3"), "127.0.0.1:2");
    b->Release("eu", "kept");
    EXPECT_EQ(c->Claim("eu", "kept", "127.0.0.1:3"), "127.0.0.1:3");
}

// A create the fleet sent on is made where it lands, even when that server would send it on
// again by its own view of the loads: a create is decided once and cannot bounce.
TEST(RoomsThreads, ACreateThatWasPlacedIsMadeWhereItLands) {
    ThreadedRig rig(2, 1);  // any difference of load moves a create
    Player& busy = rig.Add("busy");
    ASSERT_TRUE(rig.Connect(busy, 0));
    ASSERT_TRUE(rig.Create(busy, "busy"));
    // One create from a fresh raw connection on the busy thread; the answer it got.
    auto create = [&](const std::string& room, std::uint8_t flags) {
        RawPeer raw;
        raw.Connect(rig.Server.Port(0));
        EXPECT_TRUE(rig.Until([&] {
            raw.Service();
            return raw.Connected;
        }));
        raw.Send(RawPeer::HelloBytes("threads"));
        EXPECT_TRUE(rig.Until([&] {
            raw.Service();
            return raw.Got(wire::Msg::Welcome);
        }));
        wire::CreateRoom msg;
        msg.Name = room;
        msg.Flags = flags;
        std::vector<std::uint8_t> bytes;
        wire::Put(bytes, wire::Msg::CreateRoom, msg);
        raw.Send(bytes);
        EXPECT_TRUE(rig.Until([&] {
            raw.Service();
            return raw.Got(wire::Msg::Redirect) || raw.Got(wire::Msg::JoinedRoom);
        })) << room;
        return raw.Got(wire::Msg::Redirect) ? wire::Msg::Redirect : wire::Msg::JoinedRoom;
    };
    // While the idle thread is plainly lighter, a placed create stays where it landed.
    EXPECT_EQ(create("placed", wire::FLAG_OPEN | wire::FLAG_VISIBLE | wire::FLAG_PLACED), wire::Msg::JoinedRoom);
    // The same create unplaced is sent on, once the fleet's view of the loads (published a moment
    // after each change) has seen the busy thread's clients.
    bool moved = false;
    for (int i = 0; i < 400 && !moved; ++i)
        moved = create("moved-" + std::to_string(i), wire::FLAG_OPEN | wire::FLAG_VISIBLE) == wire::Msg::Redirect;
    EXPECT_TRUE(moved) << "no unplaced create was sent on to the idle thread";
}
