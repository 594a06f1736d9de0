/*
 * Runs a real room server and its clients on loopback sockets inside one thread, so a test decides
 * when each side gets its turn. Rig owns the server and the players, and its Round polls the
 * server, steps each client and polls the server again; Until repeats rounds until a condition
 * holds or the time is up. What reaches a player goes through its callbacks into a text log, which
 * tests search by whole line or by prefix. Bare ENet peers can be stepped in the same rounds to
 * send bytes a proper client would not, and Crowd steps players alone when the servers run
 * elsewhere. Nothing moves between rounds, so a test has to wait with Until or Settle before it
 * checks a result.
 */
#pragma once
// A room server and several complete clients in one process, stepped in turn on real sockets.
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/net/wire.h"
#include "server/rooms/room_server.h"

namespace kravo::test {

// A networked object that records the calls, spawns and streams it sees.
struct Unit : Object {
    NetView View{this};
    std::vector<std::string>* Log = nullptr;
    // The first creation value in its printed form, type included, such as string "fine".
    std::string Label;
};

// A complete client on the system clock. Its callbacks capture this, so a Player must keep its
// address; Rig and Crowd hold players through unique_ptr, and the references their Add returns
// stay good as the list grows.
struct Player {
    std::shared_ptr<SystemClock> Clock = std::make_shared<SystemClock>();
    std::unique_ptr<ClientContext> Ctx;
    // Owned by Ctx.
    RoomClient* Net = nullptr;
    std::vector<std::string> Log;  // "spawn <id>", "call <name> <id> from <sender>", ...
    std::vector<RoomInfo> LastList;
    int Lists = 0;
    std::vector<std::pair<JoinError, bool>> Failures;  // error, was create
    DisconnectCause LastCause = DisconnectCause::None;
    int Disconnects = 0;

    explicit Player(const std::string& name) {
        // The folder is named after the player, so two players of the same name would share one.
        Ctx = std::make_unique<ClientContext>(Clock, std::filesystem::temp_directory_path() / ("kravo-rooms-" + name));
        Net = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Net->Nickname = name;
        Net->SendRate = 0;  // send every frame
        Net->OnRoomListUpdate.Subscribe([this](const std::vector<RoomInfo>& l) {
            LastList = l;
            ++Lists;
        });
        Net->OnJoinRoomFailed.Subscribe([this](JoinError e, const std::string&) { Failures.push_back({e, false}); });
        Net->OnCreateRoomFailed.Subscribe([this](JoinError e, const std::string&) { Failures.push_back({e, true}); });
        Net->OnDisconnected.Subscribe([this](DisconnectCause c) {
            LastCause = c;
            ++Disconnects;
        });
        Net->RegisterFactory("Unit", [this](const SpawnInfo& info) -> NetView* {
            auto* u = Ctx->GetScene().Spawn<Unit>();
            u->Log = &Log;
            // Without creation values the label is empty and the log line ends in the space after
            // the id, which an exact search with Has must include.
            u->Label = info.CreationValues.empty() ? "" : ToString(info.CreationValues[0]);
            Log.push_back("spawn " + std::to_string(info.ViewId) + " " + u->Label);
            // A Note call with the argument 5 is logged as "call 1001 from 1 (int 5)".
            u->View.On("Note", [this](const NetArgs& args, const NetCallInfo& i) {
                Log.push_back("call " + std::to_string(i.View->ViewId()) + " from " + std::to_string(i.Sender) + " " +
                              ToString(args));
            });
            // The first function fills the outgoing stream, here with a constant 7, and the second
            // logs what arrives from others. A received stream thus reads "stream 1001 from 1 (int
            // 7)".
            u->View.SetStream([](NetArgs& out) { out.push_back(std::int32_t(7)); },
                              [this](const NetArgs& in, const NetCallInfo& i) {
                                  Log.push_back("stream " + std::to_string(i.View->ViewId()) + " from " +
                                                std::to_string(i.Sender) + " " + ToString(in));
                              });
            return &u->View;
        });
        Net->OnViewDestroyed.Subscribe([this](int id) { Log.push_back("destroy " + std::to_string(id)); });
    }
    void Step() { Ctx->Step(); }
    // Matches the whole line, unlike Count.
    bool Has(const std::string& line) const {
        for (auto& l : Log)
            if (l == line) return true;
        return false;
    }
    // Counts by prefix, so "spawn" counts every spawn, and "spawn 100" would count 1001 and 1002
    // alike.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (auto& l : Log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// A bare ENet connection that speaks (or breaks) the protocol by hand.
struct RawPeer {
    ENetHost* Host = nullptr;
    ENetPeer* Peer = nullptr;
    bool Connected = false, Disconnected = false;
    // Counts packets, each of which may carry several messages.
    std::size_t Received = 0;
    std::vector<std::uint8_t> Types;  // the type of every message received, in order
    // With no address to listen on and one peer slot, this host can only make a single outgoing
    // connection.
    RawPeer() { Host = enet_host_create(nullptr, 1, wire::CHANNEL_COUNT, 0, 0); }
    ~RawPeer() {
        // A reset drops the connection without telling the other side, which then has to notice by
        // its own timeout. It comes before the host is destroyed because the peer lives in the
        // host's memory.
        if (Peer && !Disconnected) enet_peer_reset(Peer);
        if (Host) enet_host_destroy(Host);
    }
    // Only starts the handshake. Connected turns true in a later Service, once the server has been
    // given its turn to answer.
    void Connect(std::uint16_t port) {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = port;
        Peer = enet_host_connect(Host, &a, wire::CHANNEL_COUNT, 0);
    }
    void Service() {
        ENetEvent ev;
        // A timeout of 0 makes this a poll: it handles what has arrived and returns without
        // blocking, which the server needs as it runs on the same thread.
        while (Host && enet_host_service(Host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) Connected = true;
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                Disconnected = true;
                // ENet may use the slot again after a disconnect, so the pointer is dropped and
                // Send does nothing from then on.
                Peer = nullptr;
            }
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                ++Received;
                // Packets are a 4-byte server time and messages; the first message's type is enough
                // for the tests that read them (they send one request at a time).
                if (ev.packet->dataLength > 4) Types.push_back(ev.packet->data[4]);
                // A received packet belongs to the receiver and leaks unless it is destroyed here.
                enet_packet_destroy(ev.packet);
            }
        }
    }
    bool Got(wire::Msg type) const {
        return std::find(Types.begin(), Types.end(), static_cast<std::uint8_t>(type)) != Types.end();
    }
    // Does nothing before Connect or after a disconnect, so a test may go on sending to a server
    // that has cut it off.
    void Send(const std::vector<std::uint8_t>& bytes, std::uint8_t channel = wire::CHANNEL_RELIABLE) {
        if (!Peer || Disconnected) return;
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(),
                                           channel == wire::CHANNEL_RELIABLE ? ENET_PACKET_FLAG_RELIABLE : 0);
        // ENet takes over the packet only if the send succeeds; after a failure it is still ours
        // to destroy.
        if (enet_peer_send(Peer, channel, p) < 0) enet_packet_destroy(p);
        // Puts the bytes on the wire now and does not leave them for the next Service.
        enet_host_flush(Host);
    }
    // A well-formed greeting whose version can be set, for a server that expects "test" or one
    // that does not.
    static std::vector<std::uint8_t> HelloBytes(const std::string& version = "test") {
        wire::Hello h;
        h.AppVersion = version;
        h.Region = "eu";
        h.Nickname = "raw";
        std::vector<std::uint8_t> out;
        wire::Put(out, wire::Msg::Hello, h);
        return out;
    }
};

// Many bare connections from one ENet host (one address, one socket).
struct RawCrowd {
    struct Member {
        ENetPeer* Peer = nullptr;
        bool Connected = false, Disconnected = false;
        std::size_t Received = 0;
    };
    ENetHost* Host = nullptr;
    // Sized once in the constructor. Each ENet peer points at its entry, so the vector must not
    // grow or shrink afterwards.
    std::vector<Member> Members;
    explicit RawCrowd(std::size_t n) : Members(n) {
        Host = enet_host_create(nullptr, n, wire::CHANNEL_COUNT, 0, 0);
        // Limits a single packet to 1 << 20 = 1048576 bytes.
        if (Host) Host->maximumPacketSize = 1 << 20;
    }
    ~RawCrowd() {
        if (Host) enet_host_destroy(Host);
    }
    void Connect(std::uint16_t port) {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = port;
        for (std::size_t i = 0; i < Members.size(); ++i) {
            Members[i].Peer = enet_host_connect(Host, &a, wire::CHANNEL_COUNT, 0);
            // Set before any event can arrive, since Service finds the member through this pointer
            // alone.
            Members[i].Peer->data = &Members[i];
        }
    }
    void Service() {
        ENetEvent ev;
        while (Host && enet_host_service(Host, &ev, 0) > 0) {
            auto* m = static_cast<Member*>(ev.peer->data);
            if (ev.type == ENET_EVENT_TYPE_CONNECT) m->Connected = true;
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) m->Disconnected = true;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                ++m->Received;
                enet_packet_destroy(ev.packet);
            }
        }
    }
    // Only queues the packet; unlike RawPeer it does not flush, so the bytes leave with the next
    // Service. That lets many members send in the same turn.
    void Send(std::size_t i, const std::vector<std::uint8_t>& bytes) {
        Member& m = Members[i];
        if (!m.Peer || m.Disconnected) return;
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(m.Peer, wire::CHANNEL_RELIABLE, p) < 0) enet_packet_destroy(p);
    }
    // Takes a pointer to one of the bool members, so the same loop counts connected or
    // disconnected members.
    int Count(bool Member::*flag) const {
        int n = 0;
        for (auto& m : Members) n += m.*flag;
        return n;
    }
};

// Clients stepped in turn against servers that serve on threads or in processes of their own.
struct Crowd {
    std::vector<std::unique_ptr<Player>> Players;
    Player& Add(const std::string& name) {
        Players.push_back(std::make_unique<Player>(name));
        return *Players.back();
    }
    // The condition is looked at after each pass over the players and once more when the time is
    // up. The sleep leaves processor time to the servers on other threads or in other processes.
    bool Until(const std::function<bool()>& done, double seconds = 15) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : Players) p->Step();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};

struct Rig {
    // Declared first and so destroyed last: the players go while their server still exists.
    RoomServer Server;
    std::vector<std::unique_ptr<Player>> Players;
    // Raw peers and crowds belong to the test, which adds their addresses here to have them
    // serviced. They have to stay alive for as long as rounds are run.
    std::vector<RawPeer*> Raw;
    std::vector<RawCrowd*> Crowds;

    static RoomServerConfig TestConfig() {
        RoomServerConfig c;
        // A list every 20 ms, so tests that wait for the lobby's room list finish quickly.
        c.LobbyListInterval = 0.02;
        return c;
    }
    explicit Rig(RoomServerConfig config = TestConfig()) : Server(config) {
        // Port 0 lets the system pick a free one, so several test processes can run side by side;
        // Connect asks the server which it got. It throws because a constructor cannot use gtest's
        // fatal checks.
        if (!Server.Start("127.0.0.1", 0)) throw std::runtime_error("room server did not start");
    }
    Player& Add(const std::string& name) {
        Players.push_back(std::make_unique<Player>(name));
        return *Players.back();
    }
    void Round() {
        Server.Poll(0);
        for (auto& p : Players) p->Step();
        for (auto* r : Raw) r->Service();
        for (auto* c : Crowds) c->Service();
        // The second poll takes in what the clients sent during this round, so an answer can be
        // waiting for them when the next one starts.
        Server.Poll(0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Runs at least one round before it looks at the condition, unless the time is already up. A
    // false result means the time ran out.
    bool Until(const std::function<bool()>& done, double seconds = 5) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Round();
            if (done()) return true;
        }
        return done();
    }
    // A few rounds so that anything in flight lands.
    void Settle(int rounds = 30) {
        // Each round sleeps 0.5 ms, so the default of 30 lasts at least 15 ms.
        for (int i = 0; i < rounds; ++i) Round();
    }
    // Returns once the client is in the lobby, the state from which the tests go on to create or
    // join a room.
    bool Connect(Player& p, const std::string& version = "test", const std::string& region = "eu") {
        p.Net->ConnectToAddress("127.0.0.1", Server.Port(), region, version);
        return Until([&] { return p.Net->InLobby(); });
    }
    bool Create(Player& p, const std::string& room, RoomOptions options = {}) {
        // False here means the client turned the request down itself, without waiting; a refusal
        // by the server shows only when Until runs out of time.
        if (!p.Net->CreateRoom(room, options)) return false;
        return Until([&] { return p.Net->InRoom(); });
    }
    bool Join(Player& p, const std::string& room) {
        if (!p.Net->JoinRoom(room)) return false;
        return Until([&] { return p.Net->InRoom(); });
    }
};

}  // namespace kravo::test
