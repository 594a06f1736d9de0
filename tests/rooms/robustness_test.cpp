// What hostile or broken clients cannot do to kravo-rooms.
#include <gtest/gtest.h>

#include <random>

#include "platform/net/rpc_names.h"
#include "rooms/rooms_fixture.h"

using namespace kravo;
using namespace kravo::test;

namespace {
// Two well-behaved players in room "r" exchanging calls; used to show the others carry on.
struct Pair {
    // Both players belong to the rig, which must outlive the pair. A enters first and is player 1,
    // B is player 2, so a raw peer that joins next is player 3 and its ids start at 3001.
    Player& A;
    Player& B;
    NetView* View = nullptr;
    // gtest's ASSERT macros cannot be used in a constructor, so a failed step is recorded with
    // EXPECT and the rest still runs. The final wait leaves one "spawn" line in B's log, which
    // later counts have to include.
    Pair(Rig& rig) : A(rig.Add("a")), B(rig.Add("b")) {
        EXPECT_TRUE(rig.Connect(A));
        EXPECT_TRUE(rig.Connect(B));
        EXPECT_TRUE(rig.Create(A, "r"));
        EXPECT_TRUE(rig.Join(B, "r"));
        View = A.Net->Spawn("Unit", {0, 0}, 0);
        EXPECT_TRUE(rig.Until([&] { return B.Count("spawn") == 1; }));
    }
    // Sends one call from A through the server and waits for B to log it. Within a test n has to
    // be new for each check, or a line from an earlier one would pass for this one.
    bool StillTalking(Rig& rig, std::int32_t n) {
        View->Rpc("Note", RpcTarget::Others, n);
        std::string line = "call 1001 from 1 (int " + std::to_string(n) + ")";
        return rig.Until([&] { return B.Has(line); }) && A.Net->InRoom() && B.Net->InRoom();
    }
};

std::vector<std::uint8_t> JoinBytes(const std::string& room) {
    wire::NameOnly j{room};
    std::vector<std::uint8_t> out;
    wire::Put(out, wire::Msg::JoinRoom, j);
    return out;
}

std::vector<std::uint8_t> CallBytes(std::uint32_t viewId, std::int32_t value) {
    wire::Call<NetArgs> c;
    c.ViewId = viewId;
    c.Shortcut = RPC_BY_NAME;
    c.Name = "Note";
    c.Target = 0;
    c.Args = {value};
    std::vector<std::uint8_t> out;
    wire::Put(out, wire::Msg::Call, c);
    return out;
}
}  // namespace

TEST(RoomsRobustness, GarbageClosesThatConnectionOnly) {
    Rig rig;
    Pair pair(rig);
    // The third case stops after one of the two length bytes; the fourth claims 0xFFFF, or 65,535,
    // bytes and brings one. Reading either string without a bounds check would run past the
    // packet.
    std::vector<std::vector<std::uint8_t>> garbage = {
        {0xEE},                                           // unknown message type
        {static_cast<std::uint8_t>(wire::Msg::CallFrom)}, // a server message sent to the server
        {static_cast<std::uint8_t>(wire::Msg::JoinRoom), 0x10},  // truncated string length
        {static_cast<std::uint8_t>(wire::Msg::JoinRoom), 0xFF, 0xFF, 'x'},  // length beyond the packet
    };
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        RawPeer raw;
        rig.Raw.push_back(&raw);
        raw.Connect(rig.Server.Port());
        ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
        auto hello = RawPeer::HelloBytes();
        raw.Send(hello);
        raw.Send(JoinBytes("r"));
        // Lets the hello and the join be handled first, so the garbage comes from a peer already
        // in the room with the pair.
        rig.Settle(10);
        raw.Send(garbage[i]);
        EXPECT_TRUE(rig.Until([&] { return raw.Disconnected; })) << "case " << i;
        // raw goes out of scope at the end of this pass; a pointer left in the rig would dangle
        // during the next pass.
        rig.Raw.clear();
        EXPECT_TRUE(pair.StillTalking(rig, static_cast<std::int32_t>(i))) << "case " << i;
    }
    EXPECT_EQ(rig.Server.Stats().Kicked, garbage.size());
}

TEST(RoomsRobustness, TheSenderIdComesFromTheServerOnly) {
    Rig rig;
    Pair pair(rig);
    RawPeer raw;
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    // Hello, join and call go out as one packet and are handled in that order, so the call counts
    // as coming from a member of the room.
    auto bytes = RawPeer::HelloBytes();
    auto join = JoinBytes("r");
    bytes.insert(bytes.end(), join.begin(), join.end());
    // A call on player 1's object, however it is dressed up, arrives stamped with the raw peer's id.
    auto call = CallBytes(1001, 5);
    bytes.insert(bytes.end(), call.begin(), call.end());
    raw.Send(bytes);
    ASSERT_TRUE(rig.Until([&] { return pair.B.Count("call") == 1; }));
    EXPECT_TRUE(pair.B.Has("call 1001 from 3 (int 5)")) << pair.B.Log.back();
    // Spawning or destroying in another player's name is refused.
    wire::Spawn<NetArgs> forged{1005, "Unit", 0, 0, 0, {}};
    wire::ViewOnly kill{1001};
    std::vector<std::uint8_t> more;
    wire::Put(more, wire::Msg::Spawn, forged);
    wire::Put(more, wire::Msg::Destroy, kill);
    raw.Send(more);
    // A refusal gives this test nothing to wait for, so some rounds go by before it checks that
    // nothing changed.
    rig.Settle(40);
    EXPECT_EQ(pair.B.Net->FindView(1005), nullptr);
    EXPECT_NE(pair.B.Net->FindView(1001), nullptr);
    EXPECT_FALSE(raw.Disconnected);
}

TEST(RoomsRobustness, AFloodingClientIsCutOffWithinFiveSeconds) {
    RoomServerConfig config = Rig::TestConfig();
    Rig rig(config);
    Pair pair(rig);
    RawPeer raw;
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    raw.Send(RawPeer::HelloBytes());
    raw.Send(JoinBytes("r"));
    rig.Settle(10);
    auto start = std::chrono::steady_clock::now();
    std::int32_t n = 0;
    bool cut = false;
    // A pass sends 20 calls in one packet and runs one round, so after k passes n is 20k. The loop
    // ends at the disconnect or after five seconds, and cut tells the two apart.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::vector<std::uint8_t> burst;
        for (int i = 0; i < 20; ++i) {
            // 3001 is in the raw peer's own range but is not spawned here; the check below goes by
            // B's count of calls received, not by its log.
            auto c = CallBytes(3001, n++);
            burst.insert(burst.end(), c.begin(), c.end());
        }
        raw.Send(burst);
        rig.Round();
        if (raw.Disconnected) {
            cut = true;
            break;
        }
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Past its budget nothing of the flood was relayed: B got about one burst of it.
    rig.Settle(20);
    EXPECT_LE(pair.B.Net->Stats().CallsReceived, static_cast<std::uint64_t>(config.CallBurst) + 20);
    EXPECT_GE(n, 2 * static_cast<int>(config.CallBurst));  // it did send far more than that
    EXPECT_TRUE(pair.StillTalking(rig, 77));
}

TEST(RoomsRobustness, ASilentConnectionThatNeverSaysHelloIsDropped) {
    RoomServerConfig config = Rig::TestConfig();
    config.HelloTimeout = 0.2;
    Rig rig(config);
    RawPeer raw;
    // The rig keeps this peer answering at the ENet level, so what ends the connection is the
    // missing hello and not a peer timeout.
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    EXPECT_TRUE(rig.Until([&] { return raw.Disconnected; }, 3));
}

TEST(RoomsRobustness, ARefusedProtocolVersionReachesTheClientAsItsCause) {
    Rig rig;
    RawPeer raw;
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    wire::Hello h;
    h.Protocol = 999;
    std::vector<std::uint8_t> bytes;
    wire::Put(bytes, wire::Msg::Hello, h);
    raw.Send(bytes);
    EXPECT_TRUE(rig.Until([&] { return raw.Disconnected; }));
    EXPECT_GT(raw.Received, 0u);  // the refusal came before the goodbye
}

// Random and truncated messages from several connections for a while; the server keeps serving.
TEST(RoomsRobustness, FuzzedTrafficNeverStopsTheServer) {
    // The pair checks in about every 10 ms, faster than the default message budget allows.
    RoomServerConfig config = Rig::TestConfig();
    config.CallRate = 1000;
    Rig rig(config);
    Pair pair(rig);
    // A fixed seed repeats the sequence of random choices, but the loop runs on the clock, so the
    // number of passes can differ between runs.
    std::mt19937 rng(1234);
    // Valid messages to cut and mutate.
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.push_back(RawPeer::HelloBytes());
    seeds.push_back(JoinBytes("r"));
    seeds.push_back(CallBytes(1001, 3));
    {
        wire::CreateRoom c;
        c.Name = "fuzz";
        c.Props = {{"sandbox", true}, {"list", std::vector<std::string>{"a", "b"}}};
        c.LobbyKeys = {"sandbox"};
        std::vector<std::uint8_t> out;
        wire::Put(out, wire::Msg::CreateRoom, c);
        seeds.push_back(out);
        wire::Spawn<NetArgs> s{3001, "Unit", 1, 2, 3, {std::vector<float>{1, 2}, std::vector<bool>{true}}};
        out.clear();
        wire::Put(out, wire::Msg::Spawn, s);
        seeds.push_back(out);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int connections = 0;
    std::int32_t check = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 4; ++i) {
            peers.push_back(std::make_unique<RawPeer>());
            peers.back()->Connect(rig.Server.Port());
            rig.Raw.push_back(peers.back().get());
        }
        rig.Until([&] {
            for (auto& p : peers)
                if (!p->Connected) return false;
            return true;
        });
        for (auto& p : peers) {
            ++connections;
            if (rng() % 2) p->Send(RawPeer::HelloBytes());
            for (int k = 0; k < 8; ++k) {
                std::vector<std::uint8_t> msg = seeds[rng() % seeds.size()];
                switch (rng() % 3) {
                    // The new length is anything from zero to the full size: a 3-byte message ends
                    // up with 0 to 3 bytes. An empty result is skipped by the check before the
                    // send, and a full one goes out unchanged.
                    case 0: msg.resize(rng() % (msg.size() + 1)); break;  // truncated
                    case 1:
                        // The three positions may coincide and a mask can be zero, so a message
                        // can come through this still valid. The seeds hold at least a type byte,
                        // so the modulo is not by zero.
                        for (int f = 0; f < 3; ++f) msg[rng() % msg.size()] ^= static_cast<std::uint8_t>(rng());
                        break;
                    default:
                        msg.resize(1 + rng() % 64);
                        for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
                }
                if (!msg.empty()) p->Send(msg, static_cast<std::uint8_t>(rng() % 2));
            }
        }
        rig.Settle(10);
        // The rig has to forget the peers before they are destroyed, because the check below runs
        // more rounds, which would otherwise use freed objects.
        rig.Raw.clear();
        peers.clear();
        ASSERT_TRUE(pair.StillTalking(rig, check++));
    }
    // Connections come in fours, so this takes at least six passes (24); fewer would mean too
    // little traffic was tried.
    EXPECT_GT(connections, 20);
}

TEST(RoomsRobustness, APeerThatFallsSilentLeavesItsRoom) {
    RoomServerConfig config = Rig::TestConfig();
    config.PeerTimeoutMinMs = 300;
    config.PeerTimeoutMaxMs = 600;
    Rig rig(config);
    Pair pair(rig);
    RawPeer raw;
    rig.Raw.push_back(&raw);
    raw.Connect(rig.Server.Port());
    ASSERT_TRUE(rig.Until([&] { return raw.Connected; }));
    auto bytes = RawPeer::HelloBytes();
    auto join = JoinBytes("r");
    bytes.insert(bytes.end(), join.begin(), join.end());
    raw.Send(bytes);
    // The raw peer has to be counted in first; otherwise the later wait for two players would be
    // met at once.
    ASSERT_TRUE(rig.Until([&] { return pair.A.Net->Players().size() == 3; }));
    rig.Raw.clear();  // it stops answering, even ENet's acknowledgements
    EXPECT_TRUE(rig.Until([&] { return pair.A.Net->Players().size() == 2; }, 5));
    EXPECT_TRUE(pair.StillTalking(rig, 1));
}

TEST(RoomsRobustness, OversizedSpawnsAreNotCachedOrRelayed) {
    Rig rig;
    Pair pair(rig);
    // The spawn succeeds for A itself and uses up id 1002, so the small one gets 1003. The large
    // one is stopped on its way to B.
    ASSERT_TRUE(pair.A.Net->Spawn("Unit", {0, 0}, 0, {std::string(4000, 'x')}));
    ASSERT_TRUE(pair.A.Net->Spawn("Unit", {0, 0}, 0, {std::string("small")}));
    // Two is the pair's own spawn plus the small one; the large one would make it three.
    ASSERT_TRUE(rig.Until([&] { return pair.B.Count("spawn") == 2; }));
    rig.Settle();
    EXPECT_EQ(pair.B.Net->FindView(1002), nullptr);
    EXPECT_TRUE(pair.B.Has("spawn 1003 string \"small\""));
    EXPECT_TRUE(pair.A.Net->InRoom());
}

// A server that speaks garbage: the client closes the connection and reports it, nothing worse.
TEST(RoomsRobustness, AClientDropsAServerThatSendsGarbage) {
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    // Port 0 lets the system pick a free port, which is read back from the socket below for the
    // client to connect to.
    address.port = 0;
    ENetHost* fake = enet_host_create(&address, 4, wire::CHANNEL_COUNT, 0, 0);
    ASSERT_TRUE(fake);
    ENetAddress bound{};
    enet_socket_get_address(fake->socket, &bound);
    Player p("victim");
    // With this off the client stays at ConnectedToMaster, the state awaited below, and does not
    // go on to the lobby by itself.
    p.Net->AutoJoinLobby = false;
    p.Net->ConnectToAddress("127.0.0.1", bound.port, "eu", "test");
    ENetPeer* peer = nullptr;
    auto pump = [&](const std::function<bool()>& done) {
        // The fake server and the client share one thread and take turns, up to 4,000 times with a
        // pause of 500 microseconds, so a wait gives up after two seconds or more.
        for (int i = 0; i < 4000 && !done(); ++i) {
            ENetEvent ev;
            while (enet_host_service(fake, &ev, 0) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT) peer = ev.peer;
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
            }
            p.Step();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return done();
    };
    ASSERT_TRUE(pump([&] { return peer != nullptr; }));
    auto send = [&](std::vector<std::uint8_t> bytes) {
        enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(fake);
    };
    // Packets to the client start with four bytes ahead of the message type, here zeros. The bad
    // room list below starts the same way, so the client gets as far as its type and count.
    std::vector<std::uint8_t> welcome(4, 0);
    wire::Welcome w;
    wire::Put(welcome, wire::Msg::Welcome, w);
    send(welcome);
    ASSERT_TRUE(pump([&] { return p.Net->State() == ClientState::ConnectedToMaster; }));
    // A room list whose count promises more rooms than the packet holds.
    send({0, 0, 0, 0, static_cast<std::uint8_t>(wire::Msg::RoomList), 0x30, 0x00, 1});
    // The bad list gives its count as 0x0030, which is 48 rooms, and a single byte follows it.
    EXPECT_TRUE(pump([&] { return p.Disconnects == 1; }));
    EXPECT_EQ(p.LastCause, DisconnectCause::DisconnectByServer);
    EXPECT_EQ(p.Net->State(), ClientState::PeerCreated);
    enet_host_destroy(fake);
}
