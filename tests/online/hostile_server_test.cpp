// A complete game client pointed at a hostile room server: a fake server that lets it into a room
// and then announces a crowd of players with lords, odd network ids and soldier floods. The
// client keeps running, holds one lord per player and no more lords than the largest room, and
// drops every object whose id no honest server hands out.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "army/player.h"
#include "online/arrival_checks.h"
#include "online/online_fixture.h"
#include "platform/net/enet_init.h"
#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"

using namespace kravo;
using kravo::testing::OnlineClient;

namespace {

// Runs one complete client against a hand-written ENet server on a single thread. The test's loop
// alternates Service, which answers the handshake and sends what is queued, with a client step on
// a manual clock. Once the client is in its room and synced, the test queues the whole crowd
// through Spawn and Call and waits until the client's arrival check has counted enough refusals.
// Only then does it count lords and soldiers in the client's own game state. Messages gather in
// one shared buffer, so the order of the pushes is the order in which they are sent.
constexpr int KNIGHT = ToInt(SoldierType::Knight);

// The server's side of the handshake, by hand: a welcome, an empty lobby and a room of its own
// making for whatever the client creates or joins; then whatever the test pushes.
struct FakeServer {
    ENetHost* Host = nullptr;
    // Null until the connect event. Flush keeps the queue while it is null, and ENet frees the
    // peer together with the host.
    ENetPeer* Client = nullptr;
    bool InRoom = false;
    std::vector<std::uint8_t> Out;

    FakeServer() {
        EnsureEnet();
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = 0;
        Host = enet_host_create(&a, 4, wire::CHANNEL_COUNT, 0, 0);
    }
    ~FakeServer() {
        if (Host) enet_host_destroy(Host);
    }
    // The host binds port 0, so the system picks a free port; this reads the chosen one back from
    // the socket.
    std::uint16_t Port() const {
        ENetAddress a{};
        enet_socket_get_address(Host->socket, &a);
        return a.port;
    }
    template <class M>
    void Push(wire::Msg type, M msg) {
        wire::Put(Out, type, msg);
        // Splits the queue between whole messages, never inside one, so a packet can pass 8000
        // bytes by the size of its last message.
        if (Out.size() > 8000) Flush();
    }
    void Push(wire::Msg type) { wire::Put(Out, type); }
    void Flush() {
        if (!Client || Out.empty()) return;
        // The packet is four bytes longer than the queue: a 32-bit value goes first, then the
        // messages back to back. Packets from the client have no such prefix here, since OnMessage
        // reads the type from byte 0.
        ENetPacket* p = enet_packet_create(nullptr, Out.size() + 4, ENET_PACKET_FLAG_RELIABLE);
        const std::uint32_t t = 1000;
        std::memcpy(p->data, &t, 4);
        std::memcpy(p->data + 4, Out.data(), Out.size());
        // ENet takes ownership of the packet only when the send succeeds, so a refused one is
        // destroyed here. The queue is cleared either way: nothing is sent twice.
        if (enet_peer_send(Client, wire::CHANNEL_RELIABLE, p) < 0) enet_packet_destroy(p);
        Out.clear();
        enet_host_flush(Host);
    }
    void Service() {
        ENetEvent ev;
        // A timeout of 0 drains the waiting events without blocking, so the client can be stepped
        // on the same thread. Replies queued meanwhile leave in the one Flush at the end.
        while (enet_host_service(Host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) Client = ev.peer;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                OnMessage(ev.packet->data, ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
        Flush();
    }
    void OnMessage(const std::uint8_t* data, std::size_t size) {
        // Only the first message of a packet matters to the handshake.
        if (size == 0) return;
        switch (static_cast<wire::Msg>(data[0])) {
            case wire::Msg::Hello: Push(wire::Msg::Welcome, wire::Welcome{}); break;
            case wire::Msg::JoinLobby:
                Push(wire::Msg::JoinedLobby);
                Push(wire::Msg::RoomList, wire::RoomList{});
                break;
            // Creating and joining get the same answer, whatever name was asked for: the client is
            // player 1, alone and master. This server sends no sync data, so the client must
            // become synced by itself.
            case wire::Msg::CreateRoom:
            case wire::Msg::JoinRoom: {
                wire::JoinedRoom j;
                j.Created = true;
                j.Room.Name = "trap";
                j.Room.PlayerCount = 1;
                j.Room.Flags = wire::FLAG_OPEN | wire::FLAG_VISIBLE;
                j.LocalId = 1;
                j.MasterId = 1;
                j.Players = {{1, "victim"}};
                Push(wire::Msg::JoinedRoom, j);
                InRoom = true;
                break;
            }
            default: break;
        }
    }
    // The thousands of a view id name the owner: 2001 is object 1 of player 2, and 2001 / 1000
    // gives 2 back.
    void Spawn(int view, const std::string& tpl, NetArgs values, float x = 10, float y = 10) {
        Push(wire::Msg::Spawned, wire::Spawn<NetArgs>{static_cast<std::uint32_t>(view), tpl, x, y, 0, std::move(values)});
    }
    void Call(int sender, int view, const std::string& name, NetArgs args) {
        wire::CallFrom<NetArgs> c;
        c.Sender = static_cast<std::uint16_t>(sender);
        c.ViewId = static_cast<std::uint32_t>(view);
        c.Shortcut = RpcShortcut(name);
        c.Args = std::move(args);
        Push(wire::Msg::CallFrom, c);
    }
};

}  // namespace

TEST(HostileServer, AClientKeepsItsGameWithinTheRulesWhateverItsServerSends) {
    FakeServer server;
    ASSERT_NE(server.Host, nullptr);
    OnlineClient c("victim", server.Port(), 1);
    c.In([&] { c.MM->ConnectToMaster(""); });
    auto until = [&](const std::function<bool()>& done, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            // The server goes first, so its replies can reach the client in the same round. Game
            // time moves 1/30 s a round whatever the wall clock does; only the deadline is in real
            // seconds.
            server.Service();
            c.Step(1.0 / 30);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return c.Room->InRoom() && c.G->Synced(); }));

    // 120 players, then objects no honest server makes, then two lords a player (spread over the
    // map) and 40 knights a lord twice over.
    constexpr int CROWD = 120;
    // Ids run from 2 to 121, since the client itself is 1. The players are announced before their
    // objects, which leaves 900 as an owner nobody has heard of.
    for (int p = 2; p < 2 + CROWD; ++p)
        server.Push(wire::Msg::PlayerEntered, wire::PlayerEntry{static_cast<std::uint16_t>(p), "p" + std::to_string(p)});
    // The ids must match the five spawns below, because the last check looks them up by number.
    // Those of players 2 and 3 are sent before their proper lords 2001 and 3001, so the limit of
    // one lord per player is not what keeps them out.
    const std::vector<std::pair<int, const char*>> odd = {
        {50, "a room object in the scene endpoints' range"},
        {3000, "an object numbered 0"},
        {900001, "an object of a player not in the room"},
        {2999, "a lord whose name holds a line break"},
        {2998, "a lord off the map"},
    };
    server.Spawn(50, "PlayerMobile", {std::string("scene")});
    server.Spawn(3000, "PlayerMobile", {std::string("zero")});
    server.Spawn(900001, "PlayerMobile", {std::string("stranger")});
    server.Spawn(2999, "PlayerMobile", {std::string("a\nb")});
    server.Spawn(2998, "PlayerMobile", {std::string("far away")}, 1e6f, 0);
    for (int p = 2; p < 2 + CROWD; ++p) {
        // Spreads the lords over a grid with x from -90 to 90 and y from -90 to 86. Player 121 has
        // 121 % 11 = 0 and 121 / 11 = 11, which gives (-90, 86).
        const float x = static_cast<float>((p % 11) * 18 - 90), y = static_cast<float>((p / 11) * 16 - 90);
        server.Spawn(p * 1000 + 1, "PlayerMobile", {std::string("p")}, x, y);
        server.Spawn(p * 1000 + 2, "PlayerMobile", {std::string("twin")}, x, y);
        std::vector<std::int16_t> ids(40);
        for (int i = 0; i < 40; ++i) ids[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i + 1000);
        server.Call(p, p * 1000 + 1, "AddSoldiers", {std::int16_t(KNIGHT), std::int16_t(40), ids, std::int16_t(0)});
        // The second batch has ids 1100 to 1139 after 1000 to 1039, so it cannot be dropped as a
        // repeat of the first.
        for (auto& id : ids) id = static_cast<std::int16_t>(id + 100);
        server.Call(p, p * 1000 + 1, "AddSoldiers", {std::int16_t(KNIGHT), std::int16_t(40), ids, std::int16_t(0)});
    }
    // The cast is unchecked but keeps a null pointer null, so the assertion below still catches a
    // client without an arrival check.
    const auto* checks = static_cast<const ArrivalChecks*>(c.Room->GetArrivalCheck());
    ASSERT_NE(checks, nullptr);
    ASSERT_TRUE(until([&] { return checks->Refused() >= static_cast<std::uint64_t>(2 * CROWD); }, 15))
        << checks->Refused();
    // The condition never holds, so this just runs one more second and lets late messages arrive
    // before the count.
    until([] { return false; }, 1.0);

    int lords = 0, soldiers = 0;
    std::set<int> owners;
    for (Player* p : c.G->Players) {
        if (!p || p->IsDestroying()) continue;
        ++lords;
        owners.insert(p->NetworkId() / 1000);
        soldiers += p->SoldiersCount();
        EXPECT_LE(p->SoldiersCount(), 1 + c.G->MaxSoldierByType) << "the lord soldier and one type's cap";
    }
    EXPECT_EQ(static_cast<int>(owners.size()), lords) << "one lord per player";
    EXPECT_LE(lords, ArrivalChecks::MAX_LORDS);
    // The upper limits alone would also pass for a client that dropped everybody.
    EXPECT_GT(lords, 50) << "the honest part of the crowd is there";
    for (auto [id, what] : odd) EXPECT_EQ(c.Room->FindView(id), nullptr) << what;
    EXPECT_TRUE(c.Room->InRoom());
}
