#include "server/rooms/room_server.h"

#include <enet/enet.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/enet_init.h"
#include "platform/net/net_view.h"
#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"
#include "server/rooms/address_counts.h"
#include "server/rooms/local_fleet.h"
#include "server/rooms/master_rule.h"
#include "server/rooms/peer_window.h"
#include "server/rooms/room_directory.h"
#include "server/rooms/send_batch.h"

namespace kravo {

using namespace wire;

RoomServerConfig RoomServerConfig::Load() {
    RoomServerConfig c;
    auto j = data::LoadJson("net/rooms.json");
    data::Reader r(j, "net/rooms.json");
    c.MaxClients = std::clamp(r.Get<int>("MaxClients", c.MaxClients), 1, 4095);
    c.MaxPacketSize = r.Get<std::size_t>("MaxPacketSize", c.MaxPacketSize);
    c.CallRate = r.Get<double>("CallRate", c.CallRate);
    c.CallBurst = r.Get<double>("CallBurst", c.CallBurst);
    c.ByteRate = r.Get<double>("ByteRate", c.ByteRate);
    c.ByteBurst = r.Get<double>("ByteBurst", c.ByteBurst);
    c.MaxClientsPerAddress = std::max(r.Get<int>("MaxClientsPerAddress", c.MaxClientsPerAddress), 0);
    c.HelloTimeout = r.Get<double>("HelloTimeout", c.HelloTimeout);
    c.PeerTimeoutMinMs = r.Get<int>("PeerTimeoutMinMs", c.PeerTimeoutMinMs);
    c.PeerTimeoutMaxMs = r.Get<int>("PeerTimeoutMaxMs", c.PeerTimeoutMaxMs);
    c.MasterRoundTripLimitMs = r.Get<double>("MasterRoundTripLimitMs", c.MasterRoundTripLimitMs);
    c.LobbyListInterval = r.Get<double>("LobbyListInterval", c.LobbyListInterval);
    c.LobbyListBytesPerSecond = r.Get<double>("LobbyListBytesPerSecond", c.LobbyListBytesPerSecond);
    c.RoomListAskInterval = std::clamp(r.Get<double>("RoomListAskInterval", c.RoomListAskInterval), 0.5, 3600.0);
    if (c.LobbyListBytesPerSecond <= 0) r.Fail("LobbyListBytesPerSecond", "the list budget must be positive");
    c.MaxPlayersPerRoom = r.Get<int>("MaxPlayersPerRoom", c.MaxPlayersPerRoom);
    c.MaxSpawnsPerRoom = r.Get<int>("MaxSpawnsPerRoom", c.MaxSpawnsPerRoom);
    c.MaxSpawnBytes = r.Get<std::size_t>("MaxSpawnBytes", c.MaxSpawnBytes);
    c.MaxSpawnsPerPlayer = std::max(r.Get<int>("MaxSpawnsPerPlayer", c.MaxSpawnsPerPlayer), 1);
    c.SpawnRate = r.Get<double>("SpawnRate", c.SpawnRate);
    c.SpawnBurst = r.Get<double>("SpawnBurst", c.SpawnBurst);
    if (c.SpawnRate <= 0 || c.SpawnBurst < 1) r.Fail("SpawnRate", "the spawn budget must be positive");
    c.Rules = RoomRulesConfig::Load();
    c.Spectators.MaxPerRoom = std::clamp(r.Get<int>("MaxSpectatorsPerRoom", c.Spectators.MaxPerRoom), 0, 4000);
    c.Spectators.ResyncSeconds = std::clamp(r.Get<double>("SpectatorResyncSeconds", c.Spectators.ResyncSeconds), 1.0, 3600.0);
    c.Recording.MaxFileBytes = std::max<std::uint64_t>(r.Get<std::uint64_t>("RecordMaxFileBytes", c.Recording.MaxFileBytes), 65536);
    c.Recording.MaxTotalBytes = r.Get<std::uint64_t>("RecordMaxTotalBytes", c.Recording.MaxTotalBytes);
    if (c.Recording.MaxTotalBytes < c.Recording.MaxFileBytes)
        r.Fail("RecordMaxTotalBytes", "the folder's budget must hold at least one file");
    c.MaxRoomsInList = r.Get<int>("MaxRoomsInList", c.MaxRoomsInList);
    c.MaxRoomListBytes = r.Get<std::size_t>("MaxRoomListBytes", c.MaxRoomListBytes);
    c.DirectoryHeartbeat = std::clamp(r.Get<double>("DirectoryHeartbeat", c.DirectoryHeartbeat), 0.02, 5.0);
    c.DirectoryExpiryMs = std::clamp(r.Get<int>("DirectoryExpiryMs", c.DirectoryExpiryMs), 200, 60000);
    if (c.DirectoryExpiryMs < c.DirectoryHeartbeat * 2000)
        r.Fail("DirectoryExpiryMs", "the expiry must span at least two heartbeats");
    c.StallSettle = std::clamp(r.Get<double>("StallSettle", c.StallSettle), 0.2, 30.0);
    c.RoundReceiveMs = std::clamp(r.Get<double>("RoundReceiveMs", c.RoundReceiveMs), 0.0, 100.0);
    if (c.CallRate <= 0 || c.CallBurst <= 0) r.Fail("CallRate", "rates must be positive");
    if (c.ByteRate <= 0 || c.ByteBurst < MAX_CLIENT_MESSAGE)
        r.Fail("ByteBurst", "the byte budget must be positive and hold one largest message");
    return c;
}

namespace {

constexpr std::uint32_t KICK_CODE = 4;  // DisconnectCause::DisconnectByServer on the client
constexpr int IDS_PER_OWNER = 1000;
constexpr std::uint32_t LAST_SCENE_VIEW_ID = 99;
constexpr double MASTER_CHECK_PERIOD = 5;  // seconds between two latency checks of a room's master
// Clients flushed between two looks at the socket: a flush of thousands of clients is one
// datagram each, and what arrives meanwhile is read and queued while the rest goes out.
constexpr std::size_t FLUSH_SLICE = 256;
// One message in this many is sampled for the residence figures: at half a million messages a
// second, sorting every sample would itself hold up the core the serving thread runs on.
constexpr std::uint32_t RESIDENCE_STRIDE = 8;
// JoinError values of the client: NameTaken 1, NotFound 2, Full 3, Closed 4, InvalidName 5,
// NotReady 6, InvalidOptions 7.
constexpr std::uint8_t JOIN_NOT_FOUND = 2;
constexpr std::uint8_t JOIN_FULL = 3;
constexpr std::uint8_t JOIN_CLOSED = 4;
// JoinError values of the client: NameTaken 1, NotFound 2, Full 3, Closed 4, InvalidName 5,
// NotReady 6, InvalidOptions 7.
constexpr std::uint8_t JOIN_INVALID_NAME = 5;
constexpr std::uint8_t JOIN_INVALID_OPTIONS = 7;

struct Lobby;
struct Room;

struct Client {
    ENetPeer* Peer = nullptr;
    bool Introduced = false;
    bool Closing = false;
    double ConnectedAt = 0;
    std::string Nickname;
    Lobby* Home = nullptr;   // the lobby partition (version + region), set by Hello
    bool InLobby = false;    // receives the room list
    Room* InRoom = nullptr;
    Room* Watching = nullptr;  // a spectator of that room (PlayerId is then its spectator id)
    std::uint16_t PlayerId = 0;
    double Tokens = 0;
    double ByteTokens = 0;
    double LastRefill = 0;
    double SpawnTokens = 0;
    double LastSpawn = 0;
    double LastListAt = -1e9;         // the last room list sent to it alone after a refusal
    double LastAskAt = -1e9;          // its last RequestRoomList that was taken
    std::vector<const char*> Logged;  // causes of drops already logged for this connection
    std::vector<std::uint8_t> Out[CHANNEL_COUNT];
    bool Dirty = false;
    std::vector<double> PendingSince;  // when the packets behind its queued messages arrived
};

// Kept so that a later joiner can be sent the object exactly as the first players received it.
struct SpawnRecord {
    std::uint32_t ViewId = 0;
    std::uint16_t Owner = 0;
    std::vector<std::uint8_t> Bytes;  // the whole Spawned message
};

struct Room {
    Room(const RoomRulesConfig* rules, const SpectatorConfig* spectators) : Rules(rules), Spectators(spectators) {}
    std::string Name;
    Lobby* Home = nullptr;
    std::uint16_t MaxPlayers = 0;
    std::uint8_t Flags = FLAG_OPEN | FLAG_VISIBLE;
    NetProps Props;
    std::vector<std::string> LobbyKeys;
    std::vector<Client*> Players;  // by increasing id
    std::uint16_t NextId = 1;
    std::uint16_t MasterId = 0;
    int MasterOverLimit = 0;  // the master's run of latency checks over the limit
    std::uint16_t MasterCheckedId = 0;
    std::list<SpawnRecord> Spawns;  // in spawn order
    std::unordered_map<std::uint32_t, std::list<SpawnRecord>::iterator> SpawnIndex;
    RoomRules Rules;
    RoomSpectators Spectators;
    std::unique_ptr<RoomRecorder> Recorder;  // a spectator without a connection
    std::uint16_t RecorderId = 0;

    Client* Find(std::uint16_t id) const {
        for (Client* c : Players)
            if (c->PlayerId == id) return c;
        return nullptr;
    }
};

struct Lobby {
    std::string Key;
    int Homed = 0;  // clients whose Hello chose this partition; the lobby goes with the last
    std::map<std::string, std::unique_ptr<Room>> Rooms;
    std::unordered_set<Client*> Members;
    // Clients outside the lobby (in a room) that asked for its list: served with the next push,
    // under the same traffic budget, then forgotten. At most one entry per client.
    std::unordered_set<Client*> Askers;
    bool Dirty = false;
    // Starts far in the past, so the first change is pushed without waiting.
    double NextPush = -1e9;  // earliest time of the next change push
    std::uint64_t NextGeneratedName = 1;
    bool CapLogged = false;  // the room list cap was reached (logged once)
};

// ENet's millisecond clock wraps: a is before b when b - a is a small positive step.
bool EnetTimeBefore(enet_uint32 a, enet_uint32 b) { return a != b && b - a < 86400000u; }

// The clock counts the calling thread alone, so two readings can be subtracted only when both were
// taken on the same thread.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

struct RoomServer::Impl {
    RoomServerConfig Config;
    ENetHost* Host = nullptr;
    PeerWindow Peers;
    std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
    // Kick and Refuse do not erase from this map, so a Client reference stays valid through a
    // whole packet and through the scan in Periodic.
    std::unordered_map<ENetPeer*, std::unique_ptr<Client>> Clients;
    std::map<std::string, std::unique_ptr<Lobby>> Lobbies;
    std::shared_ptr<AddressCounts> PerAddress = std::make_shared<AddressCounts>();

    // The fleet, when there is a directory: the rooms of the other servers by lobby and name.
    struct RemoteRoom {
        RoomEntry Entry;
        std::string Server;
    };
    std::unique_ptr<FleetDirectory> Directory;
    double LastPublish = -1e9;
    bool LocalChanged = false;  // a room of this server was made, filled, emptied or changed
    std::uint64_t SeenVersion = 0;
    std::vector<std::string> SeenLive;  // the servers taken in at the last rebuild
    std::map<std::string, std::string> LoggedRemote;  // server -> last malformed-entry cause logged
    std::map<std::string, std::map<std::string, RemoteRoom>> Remote;
    // The other servers' connections as last read, and the creates sent to each since then.
    struct OtherLoad {
        std::string Address;
        int Clients = 0;
        // Covers the gap until the target's own figure is read again; the rebuild of OtherLoads
        // sets it back to 0.
        int SentSince = 0;
    };
    std::vector<OtherLoad> OtherLoads;
    // A stall of the serving loop (a stopped process, a machine that froze): when it serves
    // again its players may have gone long ago. It lists nothing until SettleUntil, then drops
    // every client not heard from since ResumedAt (ENet time).
    double LastRoundAt = -1;
    double SettleUntil = -1;
    enet_uint32 ResumedAt = 0;
    // Clients with queued messages, in the order they got their first: flushed in that order, so
    // no client waits for more than one pass over the others.
    std::vector<Client*> DirtyClients;
    std::uint64_t OutThisRound = 0;
    double ReceivedAt = -1;  // arrival of the packet being handled (-1: none)
    std::vector<std::uint8_t> Scratch;
    double LastHelloScan = 0;
    double LastMasterCheck = 0;
    MasterLatencyRule MasterRule;
    double CpuBase = 0;

    mutable std::mutex StatsMutex;
    RoomServerStats Stats;
    std::vector<float> Residence;     // under StatsMutex
    std::vector<double> SliceArrivals;  // arrivals behind the sampled messages of the slice being flushed
    std::uint32_t ResidenceTick = 0;
    SendBatch Batch;  // the flushes' datagrams, a system call for many
    std::uint64_t BatchedDatagrams = 0, BatchedCalls = 0;  // of Batch, as last moved into Stats

    double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(); }
    std::uint32_t NowMs() const { return static_cast<std::uint32_t>(Now() * 1000.0); }

    // --- output ---------------------------------------------------------------------------------

    void FlushChannel(Client& c, int ch) {
        auto& buf = c.Out[ch];
        if (buf.empty()) return;
        // The packet starts with the server's clock in milliseconds, taken at sending time, so all
        // messages in one packet share one time.
        std::uint32_t t = NowMs();
        enet_uint32 flags = ch == CHANNEL_RELIABLE ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
        ENetPacket* p = enet_packet_create(nullptr, buf.size() + 4, flags);
        if (p) {
            std::memcpy(p->data, &t, 4);
            std::memcpy(p->data + 4, buf.data(), buf.size());
            // ENet takes over the packet when the send succeeds; on failure it is still ours and
            // has to be destroyed here.
            if (enet_peer_send(c.Peer, static_cast<enet_uint8>(ch), p) < 0) enet_packet_destroy(p);
        }
        buf.clear();
    }

    // Queues one message. Packets are cut between messages so that none exceeds what the
    // channel may carry (ENet refuses to send a packet above its limit, and says nothing).
    void Append(Client& c, int ch, const std::uint8_t* data, std::size_t n) {
        if (c.Closing) return;
        auto& buf = c.Out[ch];
        if (n + 4 > SERVER_PACKET_LIMIT) return Drop(c, "server message over the packet limit not sent");
        ++OutThisRound;
        std::size_t limit = ch == CHANNEL_UNRELIABLE ? UNRELIABLE_PACKET_LIMIT : SERVER_PACKET_LIMIT;
        if (!buf.empty() && buf.size() + n + 4 > limit) FlushChannel(c, ch);
        buf.insert(buf.end(), data, data + n);
        if (ReceivedAt >= 0) c.PendingSince.push_back(ReceivedAt);
        if (!c.Dirty) {
            c.Dirty = true;
            DirtyClients.push_back(&c);
        }
    }
    void Append(Client& c, int ch, const std::vector<std::uint8_t>& bytes) { Append(c, ch, bytes.data(), bytes.size()); }

    template <class M>
    void Send(Client& c, Msg type, M& msg, int ch = CHANNEL_RELIABLE) {
        Scratch.clear();
        Put(Scratch, type, msg);
        Append(c, ch, Scratch);
    }
    void Send(Client& c, Msg type) {
        std::uint8_t b = static_cast<std::uint8_t>(type);
        Append(c, CHANNEL_RELIABLE, &b, 1);
    }

    // Sends what the clients dirty at its start have queued, FLUSH_SLICE clients at a time; between
    // two slices the socket is read, so a message that arrives for a client not yet flushed goes
    // out in this pass and one for a client already flushed in the next (which starts with it).
    void FlushDirty() {
        const std::size_t due = DirtyClients.size();
        std::size_t next = 0;
        do {  // once at least: the flush also sends ENet's own acknowledgements and goodbyes
            const std::size_t end = std::min(due, next + FLUSH_SLICE);
            for (; next < end; ++next)
                if (Client* c = DirtyClients[next]) FlushClient(*c);
            Batch.Open(Host->socket);
            enet_host_flush(Host);
            Batch.Close();
            RecordSlice();
            if (next < due) ReceiveBriefly();
        } while (next < due);
        DirtyClients.erase(DirtyClients.begin(), DirtyClients.begin() + static_cast<std::ptrdiff_t>(due));
        std::erase(DirtyClients, nullptr);
    }

    void FlushClient(Client& c) {
        c.Dirty = false;
        if (c.Closing) {
            c.Out[0].clear();
            c.Out[1].clear();
        } else {
            FlushChannel(c, CHANNEL_RELIABLE);
            FlushChannel(c, CHANNEL_UNRELIABLE);
            for (double t : c.PendingSince)
                if (++ResidenceTick % RESIDENCE_STRIDE == 0) SliceArrivals.push_back(t);
        }
        c.PendingSince.clear();
    }

    // After the slice's datagrams went to the socket.
    void RecordSlice() {
        const double now = Now();
        std::lock_guard lock(StatsMutex);
        for (double t : SliceArrivals) {
            if (Residence.size() >= 1000000) break;
            Residence.push_back(static_cast<float>((now - t) * 1000.0));
        }
        SliceArrivals.clear();
        Stats.MessagesOut += OutThisRound;
        OutThisRound = 0;
    }

    // One read of the socket (up to ENet's batch of datagrams), every event it yields handled.
    void ReceiveBriefly() {
        ENetEvent ev;
        int rc = ServiceNow(ev);
        while (rc > 0) {
            HandleEvent(ev);
            rc = enet_host_check_events(Host, &ev);
        }
    }

    // A service that does not wait: the acknowledgements it sends go out in one batch.
    int ServiceNow(ENetEvent& ev) {
        Batch.Open(Host->socket);
        int rc = enet_host_service(Host, &ev, 0);
        Batch.Close();
        return rc;
    }

    void HandleEvent(ENetEvent& ev) {
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT: OnConnect(ev.peer); break;
            case ENET_EVENT_TYPE_DISCONNECT: OnDisconnect(ev.peer); break;
            case ENET_EVENT_TYPE_RECEIVE: {
                auto it = Clients.find(ev.peer);
                if (it != Clients.end()) {
                    ReceivedAt = Now();
                    OnPacket(*it->second, ev.packet, ev.channelID);
                    ReceivedAt = -1;
                }
                enet_packet_destroy(ev.packet);
                break;
            }
            default: break;
        }
    }

    // --- connections ----------------------------------------------------------------------------

    // A message refused or not sent: logged once per connection and cause, counted every time.
    void Drop(Client& c, const char* cause) {
        {
            // The lock is confined to this block because the mutex is not recursive; for the same
            // reason callers must not hold it when they reach Append or Drop.
            std::lock_guard lock(StatsMutex);
            ++Stats.Refused;
        }
        // Causes are compared by pointer, not by text, and the pointers are kept, so a cause has
        // to be a string that outlives the connection, such as a literal.
        if (std::find(c.Logged.begin(), c.Logged.end(), cause) != c.Logged.end()) return;
        c.Logged.push_back(cause);
        log::Warn("rooms: client {}:{} (player {}{}{}): {}; further drops of this kind are not logged",
                  AddressText(c.Peer->address), c.Peer->address.port, c.PlayerId, c.InRoom ? " in " : "",
                  c.InRoom ? c.InRoom->Name : "", cause);
    }

    static std::string AddressText(const ENetAddress& a) {
        char text[64] = "?";
        enet_address_get_host_ip(&a, text, sizeof text);
        return text;
    }

    // Ends a connection for a fault of the client. The Client object survives the call, and its
    // slot is given back in OnDisconnect.
    void Kick(Client& c, const char* reason) {
        if (c.Closing) return;
        log::Warn("rooms: closing client {}:{}: {}", AddressText(c.Peer->address), c.Peer->address.port, reason);
        FlushChannel(c, CHANNEL_RELIABLE);  // what it was owed goes out before the goodbye
        // Comes before the goodbye, so the other players hear PlayerLeft in this round instead of
        // when ENet reports the disconnect.
        Leave(c);
        c.Closing = true;
        enet_peer_disconnect_later(c.Peer, KICK_CODE);
        // Locked last, because Leave can reach Drop, which takes the same mutex.
        std::lock_guard lock(StatsMutex);
        ++Stats.Kicked;
    }

    void Refuse(Client& c, RefuseCause cause, const std::string& message) {
        if (cause == RefuseCause::ServerFull) {
            std::lock_guard lock(StatsMutex);
            ++Stats.TurnedAway;
        }
        // The message has to be queued and flushed before Closing is set, or Append would discard
        // it. The cause travels a second time as the disconnect code.
        Refused r{static_cast<std::uint8_t>(cause), message};
        Send(c, Msg::Refused, r);
        FlushChannel(c, CHANNEL_RELIABLE);
        c.Closing = true;
        enet_peer_disconnect_later(c.Peer, static_cast<std::uint32_t>(cause));
    }

    void OnConnect(ENetPeer* peer) {
        enet_peer_timeout(peer, 0, Config.PeerTimeoutMinMs, Config.PeerTimeoutMaxMs);
        // Never throttle unreliable traffic down: on loopback ENet's throttle can reach zero.
        enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
        auto c = std::make_unique<Client>();
        c->Peer = peer;
        c->ConnectedAt = Now();
        c->Tokens = Config.CallBurst;
        c->ByteTokens = Config.ByteBurst;
        c->LastRefill = c->ConnectedAt;
        c->SpawnTokens = Config.SpawnBurst;
        c->LastSpawn = c->ConnectedAt;
        peer->data = c.get();
        Client& ref = *c;
        Clients[peer] = std::move(c);
        // One address cannot take the server's slots: over its cap it is turned away at once.
        const int fromAddress = PerAddress->Add(peer->address.host);
        if (Config.MaxClientsPerAddress > 0 && fromAddress > Config.MaxClientsPerAddress) {
            if (fromAddress == Config.MaxClientsPerAddress + 1)
                log::Warn("rooms: address {} is over its cap of {} connections; turning further ones away",
                          AddressText(peer->address), Config.MaxClientsPerAddress);
            Refuse(ref, RefuseCause::ServerFull, "too many connections from one address");
        }
    }

    void OnDisconnect(ENetPeer* peer) {
        auto it = Clients.find(peer);
        if (it == Clients.end()) return;
        Client& c = *it->second;
        Leave(c);
        c.Closing = true;
        // Not erased: a flush may be walking the list.
        std::replace(DirtyClients.begin(), DirtyClients.end(), &c, static_cast<Client*>(nullptr));
        // Partitions live while someone is homed there, so odd versions cannot pile up lobbies.
        if (c.Home && --c.Home->Homed == 0) Lobbies.erase(c.Home->Key);
        c.Home = nullptr;
        PerAddress->Remove(peer->address.host);
        peer->data = nullptr;
        Clients.erase(it);
    }

    // Takes the client out of its lobby list and its room.
    void Leave(Client& c) {
        if (c.InRoom) RemovePlayer(c);
        if (c.Watching) RemoveSpectator(c);
        if (c.InLobby && c.Home) c.Home->Members.erase(&c);
        if (c.Home) c.Home->Askers.erase(&c);
        c.InLobby = false;
    }

    enum class Budget { Ok, Drop, Kick };
    // Two token buckets, messages and bytes: within both bursts everything is served; beyond
    // either, calls and streams are no longer relayed (so a flood reaches nobody), and one burst
    // further the client is cut off.
    Budget Spend(Client& c, double messages, double bytes) {
        double now = Now();
        double dt = now - c.LastRefill;
        c.LastRefill = now;
        // The refill is capped before the cost is taken. With a burst of 100, a rate of 50 and 10
        // tokens left, a message half a second later leaves 10 + 25 - 1 = 34.
        c.Tokens = std::min(Config.CallBurst, c.Tokens + dt * Config.CallRate) - messages;
        c.ByteTokens = std::min(Config.ByteBurst, c.ByteTokens + dt * Config.ByteRate) - bytes;
        // With a burst of 100, tokens from -1 down to -100 mean Drop and anything lower means
        // Kick. Either bucket alone is enough.
        if (c.Tokens < -Config.CallBurst || c.ByteTokens < -Config.ByteBurst) return Budget::Kick;
        return c.Tokens < 0 || c.ByteTokens < 0 ? Budget::Drop : Budget::Ok;
    }

    // --- messages -------------------------------------------------------------------------------

    void OnPacket(Client& c, const ENetPacket* packet, int channel) {
        if (c.Closing) return;
        if (packet->dataLength > Config.MaxPacketSize) return Kick(c, "packet too large");
        Reader r(packet->data, packet->dataLength);
        std::uint64_t count = 0;
        // The packet's bytes are paid once, up front; each message pays one token.
        double bytes = static_cast<double>(packet->dataLength);
        while (!r.AtEnd() && !c.Closing) {
            const std::uint8_t* start = r.Position();
            std::uint8_t type = 0;
            r.Io(type);
            ++count;
            Budget budget = Spend(c, 1, bytes);
            bytes = 0;
            if (budget == Budget::Kick) {
                Kick(c, c.ByteTokens < -Config.ByteBurst ? "flooding (bytes)" : "flooding (messages)");
                break;
            }
            if (budget == Budget::Drop) Drop(c, "over its budget: calls and streams not relayed");
            if (!c.Introduced && type != static_cast<std::uint8_t>(Msg::Hello)) {
                Kick(c, "message before hello");
                break;
            }
            r.ClearBroken();
            const bool watching = c.Watching != nullptr;
            if (!Handle(c, static_cast<Msg>(type), r, start, channel, budget == Budget::Drop) || !r.Parsed()) {
                Kick(c, "malformed message");
                break;
            }
            if (watching && type != static_cast<std::uint8_t>(Msg::Ping) && type != static_cast<std::uint8_t>(Msg::LeaveRoom) &&
                type != static_cast<std::uint8_t>(Msg::RequestRoomList))
                Drop(c, "a spectator sends nothing but its presence: message not applied");
        }
        std::lock_guard lock(StatsMutex);
        Stats.MessagesIn += count;
    }

    // The limit a just-read message breaks (wire_limits.h), or nullptr. Such a message is
    // refused to its sender and the connection stays: whatever is relayed, every client can read.
    static const char* Violation(const Reader& r, const std::uint8_t* start) {
        // A limit noted by the reader is named before the total size, since it tells the sender
        // more.
        if (r.BrokenLimit()) return r.BrokenLimit();
        if (static_cast<std::size_t>(r.Position() - start) > MAX_CLIENT_MESSAGE) return "message over 30000 bytes";
        return nullptr;
    }
    bool RefuseMessage(Client& c, const Reader& r, const std::uint8_t* start) {
        const char* v = Violation(r, start);
        if (v) Drop(c, v);
        return v != nullptr;
    }

    // False for a malformed message or one the protocol does not allow.
    // overBudget: parse and check, but relay no call or stream.
    bool Handle(Client& c, Msg type, Reader& r, const std::uint8_t* start, int channel, bool overBudget) {
        switch (type) {
            case Msg::Hello: {
                Hello m;
                m.Serialize(r);
                if (!r.Ok() || c.Introduced) return false;
                c.Introduced = true;
                if (m.Protocol != PROTOCOL_VERSION) {
                    Refuse(c, RefuseCause::InvalidVersion, "protocol version " + std::to_string(m.Protocol));
                    return true;
                }
                if (Clients.size() > static_cast<std::size_t>(Config.MaxClients)) {
                    Refuse(c, RefuseCause::ServerFull, "server full");
                    return true;
                }
                std::string key = m.AppVersion + '\x1f' + m.Region;
                auto& lobby = Lobbies[key];
                if (!lobby) {
                    lobby = std::make_unique<Lobby>();
                    lobby->Key = key;
                }
                ++lobby->Homed;
                c.Home = lobby.get();
                c.Nickname = m.Nickname;
                Welcome w;
                Send(c, Msg::Welcome, w);
                return true;
            }
            case Msg::JoinLobby: {
                if (c.InRoom || c.Watching) return true;  // late request after a join: nothing to do
                if (!c.InLobby) {
                    c.InLobby = true;
                    c.Home->Members.insert(&c);
                }
                Send(c, Msg::JoinedLobby);
                // After a stall the list waits until the players are confirmed (a push follows).
                if (SettleUntil >= 0)
                    c.Home->Dirty = true;
                else
                    SendRoomList(*c.Home, &c);
                return true;
            }
            case Msg::RequestRoomList: {
                // A lobby member has the list already; a client in a room hears it with the
                // lobby's next push. Asking again within the interval is not answered.
                if (c.InLobby || !c.Home) return true;
                const double now = Now();
                if (now - c.LastAskAt < Config.RoomListAskInterval) {
                    Drop(c, "asks for the room list too often: not answered");
                    return true;
                }
                c.LastAskAt = now;
                c.Home->Askers.insert(&c);
                return true;
            }
            case Msg::CreateRoom: {
                CreateRoom m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) {
                    JoinFail(c, true, JOIN_INVALID_OPTIONS, std::string("room refused: ") + Violation(r, start));
                    return true;
                }
                OnCreate(c, m);
                return true;
            }
            case Msg::JoinRoom: {
                NameOnly m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) {
                    JoinFail(c, false, JOIN_INVALID_NAME, "room name over 64 bytes");
                    return true;
                }
                OnJoin(c, m.Name);
                return true;
            }
            case Msg::WatchRoom: {
                NameOnly m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) {
                    JoinFail(c, false, JOIN_INVALID_NAME, "room name over 64 bytes");
                    return true;
                }
                OnWatch(c, m.Name);
                return true;
            }
            case Msg::LeaveRoom: {
                if (c.InRoom) {
                    RemovePlayer(c);
                    Send(c, Msg::LeftRoom);
                } else if (c.Watching) {
                    RemoveSpectator(c);
                    Send(c, Msg::LeftRoom);
                }
                return true;
            }
            case Msg::SetProps: {
                Props m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                OnSetProps(c, m);
                return true;
            }
            case Msg::SetFlags: {
                Flags m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                if (Room* room = c.InRoom) {
                    room->Flags = m.Value & (FLAG_OPEN | FLAG_VISIBLE);
                    Flags f{room->Flags};
                    Broadcast(*room, Msg::FlagsChanged, f, nullptr);
                    Changed(*room->Home);
                }
                return true;
            }
            case Msg::SetMaster: {
                SetMaster m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                Room* room = c.InRoom;
                if (room && m.Believed == room->MasterId && m.NewMaster != room->MasterId && room->Find(m.NewMaster)) {
                    room->MasterId = m.NewMaster;
                    PlayerId p{m.NewMaster};
                    Broadcast(*room, Msg::MasterChanged, p, nullptr);
                }
                return true;
            }
            case Msg::Spawn: {
                Spawn<RawArgs> m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                OnSpawn(c, m);
                return true;
            }
            case Msg::Destroy: {
                ViewOnly m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                OnDestroy(c, m.ViewId);
                return true;
            }
            case Msg::Call: {
                Call<RawArgs> m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                if (!overBudget) OnCall(c, m, channel);
                return true;
            }
            case Msg::Stream: {
                Stream<RawArgs> m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                if (!overBudget) OnStream(c, m);
                return true;
            }
            case Msg::Ping: {
                Ping m;
                m.Serialize(r);
                if (!r.Parsed()) return false;
                if (RefuseMessage(c, r, start)) return true;
                Send(c, Msg::Pong, m);
                return true;
            }
            default: return false;
        }
    }

    // The pointer is good until Remote is next rebuilt, so it is for use at once.
    const RemoteRoom* FindRemote(const Lobby& lobby, const std::string& name) const {
        auto l = Remote.find(lobby.Key);
        if (l == Remote.end()) return nullptr;
        auto r = l->second.find(name);
        return r == l->second.end() ? nullptr : &r->second;
    }

    void SendRedirect(Client& c, const std::string& server) {
        Redirect m{server};
        Send(c, Msg::Redirect, m);
    }

    // A lobby's listing changed here: its members and the fleet hear of it.
    void Changed(Lobby& lobby) {
        lobby.Dirty = true;
        LocalChanged = true;
    }

    // Publishes this server to the directory (every heartbeat, and soon after its rooms change)
    // and takes in the rooms of the other servers whose heartbeat is within the expiry.
    void ExchangeWithDirectory(double now) {
        if (!Directory || now < SettleUntil) return;
        if (now - LastPublish >= Config.DirectoryHeartbeat || (LocalChanged && now - LastPublish >= 0.02)) {
            LastPublish = now;
            LocalChanged = false;
            DirectoryServer self;
            self.Load = Load();
            for (auto& [key, lobby] : Lobbies) {
                RoomList list;
                for (auto& [name, room] : lobby->Rooms)
                    if (room->Flags & FLAG_VISIBLE) list.Rooms.push_back(Entry(*room, false));
                if (list.Rooms.empty()) continue;
                std::vector<std::uint8_t> bytes;
                Writer w(bytes);
                list.Serialize(w);
                self.Lobbies[key].assign(bytes.begin(), bytes.end());
            }
            Directory->Publish(std::move(self));
        }
        auto view = Directory->View();
        const auto clock = std::chrono::steady_clock::now();
        std::vector<std::string> live;
        for (auto& server : view->Others)
            if (view->Live(server, clock)) live.push_back(server.Address);
        if (view->Version == SeenVersion && live == SeenLive) return;
        if (live.size() < SeenLive.size())
            for (auto& gone : SeenLive)
                if (std::find(live.begin(), live.end(), gone) == live.end())
                    log::Info("rooms: {} left the fleet (no heartbeat for {} ms)", gone, Config.DirectoryExpiryMs);
        SeenVersion = view->Version;
        SeenLive = live;
        Remote.clear();
        std::vector<OtherLoad> loads;
        for (auto& server : view->Others) {
            if (!view->Live(server, clock)) continue;
            bool ok = true;
            std::map<std::string, std::vector<RoomEntry>> lobbies;
            for (auto& [key, bytes] : server.Lobbies) {
                const char* bad = DecodeLobbyEntries(bytes, Config.MaxPlayersPerRoom, lobbies[key]);
                if (!bad) continue;
                if (LoggedRemote[server.Address] != bad)
                    log::Warn("rooms: directory entry of {} ignored: {}", server.Address, bad);
                LoggedRemote[server.Address] = bad;
                ok = false;
                break;
            }
            if (!ok) continue;
            for (auto& [key, entries] : lobbies)
                for (auto& e : entries) Remote[key].try_emplace(e.Name, RemoteRoom{e, server.Address});
            // Creates sent there since its load was last read still count until its load moves.
            OtherLoad load{server.Address, server.Load, 0};
            for (auto& old : OtherLoads)
                if (old.Address == server.Address)
                    load.SentSince = std::max(0, old.SentSince - std::max(0, server.Load - old.Clients));
            loads.push_back(load);
        }
        if (LoggedRemote.size() > 1024) LoggedRemote.clear();
        OtherLoads = std::move(loads);
        for (auto& [key, lobby] : Lobbies) lobby->Dirty = true;
    }

    // After a stall: what was read and received before it is old news. The datagrams that
    // queued up in the socket meanwhile are dropped unread (ENet repeats what is reliable), so
    // that a client is counted as present only on what it sends after the stall.
    void BeginSettle(double now, double stalled) {
        log::Warn("rooms: the serving loop stood still for {:.1f} s; its rooms leave the fleet until its clients are confirmed",
                  stalled);
        Remote.clear();
        OtherLoads.clear();
        SeenLive.clear();
        SeenVersion = 0;
        std::uint8_t sink[2048];
        for (int n = 0; n < 1000000 && recv(Host->socket, sink, sizeof sink, MSG_DONTWAIT) >= 0; ++n) {
        }
        ResumedAt = enet_time_get() + 1;
        SettleUntil = now + Config.StallSettle;
        for (auto& [key, lobby] : Lobbies) lobby->Dirty = true;
    }

    // The end of a settle: every client silent since the stall is gone (it timed out on its side
    // and is playing elsewhere by now), and the rooms are listed again as they are.
    void EndSettle() {
        SettleUntil = -1;
        std::vector<ENetPeer*> silent;
        for (auto& [peer, c] : Clients)
            if (peer->state == ENET_PEER_STATE_CONNECTED && EnetTimeBefore(peer->lastReceiveTime, ResumedAt))
                silent.push_back(peer);
        for (ENetPeer* peer : silent) {
            OnDisconnect(peer);
            enet_peer_reset(peer);
        }
        log::Info("rooms: {} clients silent since the stall dropped; {} stay", silent.size(), Clients.size());
        LocalChanged = true;
    }

    // A stall is time the loop did not spend serving: since `since`, less what it meant to wait.
    // Checked at the start of a round, after its wait and at its end, so that a stop anywhere in
    // the round is seen.
    void CheckStall(double since, double expected) {
        if (!Directory || Config.DirectoryUrl.empty() || since < 0) return;
        double now = Now();
        double stalled = now - since - expected;
        if (stalled >= Config.DirectoryExpiryMs / 2000.0 && now >= SettleUntil) BeginSettle(now, stalled);
    }

    // The load the fleet compares: connections, in rooms or not, since they are what fills a
    // server up to its cap (a server that sent its lobby's creates elsewhere would otherwise
    // look light while its entry clients keep arriving).
    int Load() const { return static_cast<int>(Clients.size()); }

    // The server a new room should go to: the one with the fewest connections, counting the
    // creates already sent there since the directory was read (so that a burst of creates spreads
    // over the fleet instead of piling onto one server), when it has clearly fewer than this one.
    OtherLoad* LighterServer() {
        OtherLoad* best = nullptr;
        for (auto& o : OtherLoads)
            if (!best || o.Clients + o.SentSince < best->Clients + best->SentSince) best = &o;
        if (!best) return nullptr;
        int mine = Load();
        int theirs = best->Clients + best->SentSince;
        return mine - theirs >= std::max(Config.CreateMoveMargin, mine / 5) ? best : nullptr;
    }

    void JoinFail(Client& c, bool wasCreate, std::uint8_t error, const std::string& message) {
        JoinFailed f{wasCreate, error, message};
        Send(c, Msg::JoinFailed, f);
        // A client sent here by another server asked straight away, from that server's lobby: it
        // chooses again from this lobby's list (and hears of its changes), not from a stale one.
        const bool arrived = !c.InLobby && !c.InRoom && c.Home;
        if (arrived) {
            c.InLobby = true;
            c.Home->Members.insert(&c);
        }
        // A joiner refused because the room is gone, full or closed gets the lobby's current list
        // right after the refusal (at most once per list interval: a client asking again and
        // again draws no more lists than the lobby pushes), so that it does not keep asking for
        // the same room from a stale list.
        const bool stale = error == JOIN_NOT_FOUND || error == JOIN_FULL || error == JOIN_CLOSED;
        if (c.InLobby && c.Home && (stale || arrived)) {
            const double now = Now();
            if (SettleUntil >= 0) {
                c.Home->Dirty = true;
            } else if (arrived || now - c.LastListAt >= Config.LobbyListInterval) {
                c.LastListAt = now;
                SendRoomList(*c.Home, &c);
            }
        }
    }

    // Tests the rooms on this server alone; clashes with other servers come out in OnCreate. If
    // "room-1" is taken, the answer is "room-2" and the counter moves on to 3.
    std::string FreeGeneratedName(Lobby& lobby) {
        std::string name;
        do name = "room-" + std::to_string(lobby.NextGeneratedName++);
        while (lobby.Rooms.count(name));
        return name;
    }

    void OnCreate(Client& c, CreateRoom& m) {
        if (c.InRoom || c.Watching) return JoinFail(c, true, 6, "already in a room");
        Lobby& lobby = *c.Home;
        if (m.LobbyKeys.size() > MAX_PROPS) m.LobbyKeys.resize(MAX_PROPS);
        bool creating = m.Name.empty() || !lobby.Rooms.count(m.Name);
        if (const char* v = creating ? RoomPropsViolation(m.Props, m.LobbyKeys) : nullptr) {
            Drop(c, v);
            return JoinFail(c, true, JOIN_INVALID_OPTIONS, std::string("room refused: ") + v);
        }
        const bool generated = m.Name.empty();
        if (generated) m.Name = FreeGeneratedName(lobby);
        auto it = lobby.Rooms.find(m.Name);
        if (it != lobby.Rooms.end()) {
            if (m.OrJoin) return OnJoin(c, m.Name);
            return JoinFail(c, true, 1, "a room named " + m.Name + " exists");
        }
        if (const RemoteRoom* r = FindRemote(lobby, m.Name)) {
            if (m.OrJoin) return SendRedirect(c, r->Server);
            return JoinFail(c, true, 1, "a room named " + m.Name + " exists");
        }
        // A new room goes to the least loaded server of the fleet (a generated name is made there),
        // decided once: a create the fleet placed here is made here.
        OtherLoad* lighter = (m.Flags & FLAG_PLACED) ? nullptr : LighterServer();
        if (Directory && !(generated && lighter)) {
            // The name is claimed for its server first, so that creates and joins of one name
            // racing through several servers all meet in one room.
            const std::string& here = Directory->PublicAddress();
            for (;;) {
                const std::string target = lighter ? lighter->Address : here;
                std::string holder = Directory->Claim(lobby.Key, m.Name, target);
                if (holder.empty() || holder == target) break;  // no claims kept, or claimed now
                if (holder == here) {                           // ours already: made here
                    lighter = nullptr;
                    break;
                }
                if (generated) {
                    m.Name = FreeGeneratedName(lobby);
                    continue;
                }
                // Held elsewhere: that server has the room, or is about to, and answers for it.
                return SendRedirect(c, holder);
            }
        }
        if (lighter) {
            ++lighter->SentSince;
            return SendRedirect(c, lighter->Address);
        }
        auto room = std::make_unique<Room>(&Config.Rules, &Config.Spectators);
        room->Name = m.Name;
        room->Home = &lobby;
        int cap = Config.MaxPlayersPerRoom;
        room->MaxPlayers = static_cast<std::uint16_t>(m.MaxPlayers == 0 ? cap : std::min<int>(m.MaxPlayers, cap));
        room->Flags = m.Flags & (FLAG_OPEN | FLAG_VISIBLE);
        room->Props = std::move(m.Props);
        room->LobbyKeys = std::move(m.LobbyKeys);
        Room& ref = *room;
        lobby.Rooms[m.Name] = std::move(room);
        AddPlayer(ref, c, true);
        if (!Config.Recording.Directory.empty()) StartRecorder(ref);
    }

    void OnJoin(Client& c, const std::string& name) {
        if (c.InRoom || c.Watching) return JoinFail(c, false, 6, "already in a room");
        auto it = c.Home->Rooms.find(name);
        if (it == c.Home->Rooms.end()) {
            if (const RemoteRoom* r = FindRemote(*c.Home, name)) return SendRedirect(c, r->Server);
            // Made a moment ago on another server, before the lists caught up.
            if (Directory) {
                std::string holder = Directory->Holder(c.Home->Key, name);
                if (!holder.empty() && holder != Directory->PublicAddress()) return SendRedirect(c, holder);
            }
            return JoinFail(c, false, 2, "no room named " + name);
        }
        Room& room = *it->second;
        if (!(room.Flags & FLAG_OPEN)) return JoinFail(c, false, 4, "room " + name + " is closed");
        if ((room.MaxPlayers && room.Players.size() >= room.MaxPlayers) || room.NextId >= wire::RECORDING_SPECTATOR_ID)
            return JoinFail(c, false, 3, "room " + name + " is full");
        AddPlayer(room, c, false);
    }

    RoomEntry Entry(const Room& room, bool allProps) const {
        RoomEntry e;
        e.Name = room.Name;
        e.PlayerCount = static_cast<std::uint16_t>(room.Players.size());
        e.MaxPlayers = room.MaxPlayers;
        e.Flags = room.Flags;
        // Someone entering the room gets all properties; lists get just those the room opened to
        // the lobby.
        e.Props = allProps ? room.Props : LobbyVisible(room.Props, room.LobbyKeys);
        return e;
    }

    void AddPlayer(Room& room, Client& c, bool created) {
        if (c.InLobby) c.Home->Members.erase(&c);
        c.InLobby = false;
        c.InRoom = &room;
        c.PlayerId = room.NextId++;
        if (room.Players.empty()) room.MasterId = c.PlayerId;
        room.Players.push_back(&c);

        JoinedRoom j;
        j.Created = created;
        j.Room = Entry(room, true);
        j.LocalId = c.PlayerId;
        j.MasterId = room.MasterId;
        for (Client* p : room.Players) j.Players.push_back({p->PlayerId, p->Nickname});
        Send(c, Msg::JoinedRoom, j);
        // The room's live objects reach the joiner before anything sent later.
        for (auto& s : room.Spawns) Append(c, CHANNEL_RELIABLE, s.Bytes);
        for (const auto& w : room.Spectators.All()) {
            PlayerId watcher{w.Id};
            Send(c, Msg::SpectatorEntered, watcher);
        }
        PlayerEntry e{c.PlayerId, c.Nickname};
        Broadcast(room, Msg::PlayerEntered, e, &c);
        Changed(*room.Home);
    }

    void RemovePlayer(Client& c) {
        Room& room = *c.InRoom;
        std::uint16_t id = c.PlayerId;
        std::erase(room.Players, &c);
        room.Rules.OnLeave(id);
        c.InRoom = nullptr;
        c.PlayerId = 0;
        // His objects go with him (clients destroy them on PlayerLeft); room objects stay.
        for (auto it = room.Spawns.begin(); it != room.Spawns.end();) {
            if (it->Owner == id) {
                room.Spectators.Forget(it->ViewId);
                room.SpawnIndex.erase(it->ViewId);
                it = room.Spawns.erase(it);
            } else {
                ++it;
            }
        }
        Lobby& lobby = *room.Home;
        Changed(lobby);
        if (room.Players.empty()) {
            CloseSpectators(room);
            if (Directory) Directory->Release(lobby.Key, room.Name);
            lobby.Rooms.erase(room.Name);
            return;
        }
        PlayerId left{id};
        Broadcast(room, Msg::PlayerLeft, left, nullptr);
        if (room.MasterId == id) {
            Client* next = room.Players.front();
            for (Client* p : room.Players)
                if (p->PlayerId > id) {
                    next = p;
                    break;
                }
            room.MasterId = next->PlayerId;
            PlayerId m{room.MasterId};
            Broadcast(room, Msg::MasterChanged, m, nullptr);
        }
    }

    template <class M>
    void Broadcast(Room& room, Msg type, M& msg, const Client* except, int ch = CHANNEL_RELIABLE) {
        Scratch.clear();
        Put(Scratch, type, msg);
        std::vector<std::uint8_t> bytes = Scratch;
        for (Client* p : room.Players)
            if (p != except) Append(*p, ch, bytes);
        ToSpectators(room, ch, bytes);
    }

    // --- spectators (spectators.h) --------------------------------------------------------------

    // A spectator without a connection is the room's recorder.
    void ToSpectator(Room& room, void* connection, int ch, const std::uint8_t* data, std::size_t n) {
        if (connection) return Append(*static_cast<Client*>(connection), ch, data, n);
        if (room.Recorder) room.Recorder->Write(NowMs(), static_cast<std::uint8_t>(ch), data, n);
    }

    // Every spectator of the room gets the message; the count delivered.
    std::uint64_t ToSpectators(Room& room, int ch, const std::vector<std::uint8_t>& bytes) {
        for (const auto& w : room.Spectators.All()) ToSpectator(room, w.Connection, ch, bytes.data(), bytes.size());
        return room.Spectators.Size();
    }

    // A call to a list of ids reaches the spectators it names. An answer to an ask made for a
    // spectator is a whole state: it reaches every spectator, and ends the ask for them all.
    std::uint64_t ToNamedSpectators(Room& room, int ch, const std::vector<std::uint8_t>& bytes,
                                    const std::vector<std::uint16_t>& ids, std::uint32_t viewId, std::string_view name,
                                    std::uint16_t sender) {
        // Only from the one asked: a member cannot end the asks for an object that is not his.
        const bool answer = (name == "Sync" || (name == "RoomObjects" && viewId == RoomSpectators::ROOM_OBJECTS_VIEW_ID)) &&
                            sender == ControllerOf(room, viewId) &&
                            std::any_of(ids.begin(), ids.end(), [](std::uint16_t id) { return IsSpectatorId(id); });
        if (answer) {
            room.Spectators.Answered(viewId);
            return ToSpectators(room, ch, bytes);
        }
        std::uint64_t n = 0;
        for (const auto& w : room.Spectators.All()) {
            if (!std::binary_search(ids.begin(), ids.end(), w.Id)) continue;
            ToSpectator(room, w.Connection, ch, bytes.data(), bytes.size());
            ++n;
        }
        return n;
    }

    // The player who answers for an object: its owner, or the master client for the scene
    // endpoints and room objects (0: no such object).
    static std::uint16_t ControllerOf(const Room& room, std::uint32_t viewId) {
        if (viewId <= LAST_SCENE_VIEW_ID) return room.MasterId;
        auto it = room.SpawnIndex.find(viewId);
        if (it == room.SpawnIndex.end()) return 0;
        return it->second->Owner != 0 ? it->second->Owner : room.MasterId;
    }

    void OnWatch(Client& c, const std::string& name) {
        if (c.InRoom || c.Watching) return JoinFail(c, false, 6, "already in a room");
        auto it = c.Home->Rooms.find(name);
        if (it == c.Home->Rooms.end()) {
            if (const RemoteRoom* r = FindRemote(*c.Home, name)) return SendRedirect(c, r->Server);
            if (Directory) {
                std::string holder = Directory->Holder(c.Home->Key, name);
                if (!holder.empty() && holder != Directory->PublicAddress()) return SendRedirect(c, holder);
            }
            return JoinFail(c, false, JOIN_NOT_FOUND, "no room named " + name);
        }
        Room& room = *it->second;
        if (c.InLobby) c.Home->Members.erase(&c);
        const bool wasInLobby = c.InLobby;
        c.InLobby = false;
        const std::uint16_t id = AttachSpectator(room, &c);
        if (id == 0) {
            c.InLobby = wasInLobby;
            if (wasInLobby) c.Home->Members.insert(&c);
            return JoinFail(c, false, JOIN_FULL, "room " + name + " has as many spectators as it may");
        }
        c.Watching = &room;
        c.PlayerId = id;
    }

    // A spectator, with a connection or as the room's recorder: it hears the room as a joiner does
    // (the room, then every live object), the players hear of it, and its asks are queued.
    std::uint16_t AttachSpectator(Room& room, Client* c) {
        const double now = Now();
        const std::uint16_t id = room.Spectators.Add(c, now);
        if (id == 0) return 0;
        JoinedRoom j;
        j.Created = false;
        j.Room = Entry(room, true);
        j.LocalId = id;
        j.MasterId = room.MasterId;
        for (Client* p : room.Players) j.Players.push_back({p->PlayerId, p->Nickname});
        std::vector<std::uint8_t> bytes;
        Put(bytes, Msg::JoinedRoom, j);
        ToSpectator(room, c, CHANNEL_RELIABLE, bytes.data(), bytes.size());
        for (auto& s : room.Spawns) {
            ToSpectator(room, c, CHANNEL_RELIABLE, s.Bytes.data(), s.Bytes.size());
            room.Spectators.AskFor(id, s.ViewId, now);
        }
        PlayerId announce{id};
        for (Client* p : room.Players) Send(*p, Msg::SpectatorEntered, announce);
        return id;
    }

    void DetachSpectator(Room& room, std::uint16_t id) {
        room.Spectators.Remove(id);
        PlayerId gone{id};
        for (Client* p : room.Players) Send(*p, Msg::SpectatorLeft, gone);
    }

    void RemoveSpectator(Client& c) {
        DetachSpectator(*c.Watching, c.PlayerId);
        c.Watching = nullptr;
        c.PlayerId = 0;
    }

    // The room is gone: its spectators are out of it, its recording ends.
    void CloseSpectators(Room& room) {
        for (const auto& w : room.Spectators.All())
            if (auto* c = static_cast<Client*>(w.Connection)) {
                c->Watching = nullptr;
                c->PlayerId = 0;
                Send(*c, Msg::LeftRoom);
            }
        room.Recorder.reset();
    }

    void StartRecorder(Room& room) {
        recording::Header h;
        h.DataVersion = recording::DataVersion();
        const auto sep = room.Home->Key.find('\x1f');
        h.AppVersion = room.Home->Key.substr(0, sep);
        h.Region = sep == std::string::npos ? "" : room.Home->Key.substr(sep + 1);
        h.Room = room.Name;
        h.StartServerMs = NowMs();
        auto recorder = std::make_unique<RoomRecorder>(Config.Recording, h);
        if (!recorder->Ok()) return;
        room.Recorder = std::move(recorder);
        room.RecorderId = AttachSpectator(room, nullptr);
        if (room.RecorderId == 0) room.Recorder.reset();
    }

    // The asks due for every spectator, made in its name to the players who answer them; the
    // recordings' flushes and rotations.
    void ServeSpectators(double now) {
        std::vector<std::uint32_t> live;
        std::vector<std::uint8_t> bytes;
        for (auto& [key, lobby] : Lobbies)
            for (auto& [name, room] : lobby->Rooms) {
                if (room->Spectators.Empty()) continue;
                if (room->Recorder && room->Recorder->Full()) {
                    DetachSpectator(*room, room->RecorderId);
                    room->Recorder.reset();
                    StartRecorder(*room);
                }
                if (room->Recorder) room->Recorder->FlushIfDue(now);
                live.clear();
                for (auto& s : room->Spawns) live.push_back(s.ViewId);
                for (const auto& ask : room->Spectators.TakeDue(now, live)) {
                    Client* to = room->Find(ControllerOf(*room, ask.ViewId));
                    if (!to) continue;
                    const bool objects = ask.ViewId == RoomSpectators::ROOM_OBJECTS_VIEW_ID;
                    CallFrom<NetArgs> call{ask.Spectator, ask.ViewId, RpcShortcut(objects ? "AskRoomObjects" : "AskForSync"),
                                           {}, {NetValue(static_cast<std::int16_t>(ask.Spectator))}};
                    bytes.clear();
                    Put(bytes, Msg::CallFrom, call);
                    Append(*to, CHANNEL_RELIABLE, bytes);
                }
            }
    }

    void OnSetProps(Client& c, Props& m) {
        Room* room = c.InRoom;
        if (!room) return;
        // The change applies whole or not at all: a room stays joinable and listable.
        NetProps merged = room->Props;
        for (auto& [k, v] : m.Values) merged[k] = v;
        if (const char* v = RoomPropsViolation(merged, room->LobbyKeys)) return Drop(c, v);
        room->Props = std::move(merged);
        bool listed = false;
        for (auto& [k, v] : m.Values)
            listed = listed || std::find(room->LobbyKeys.begin(), room->LobbyKeys.end(), k) != room->LobbyKeys.end();
        Broadcast(*room, Msg::PropsChanged, m, nullptr);
        if (listed) Changed(*room->Home);
    }

    // The player who decides for an object: its owner, or the master client for room objects.
    static bool Controls(const Room& room, const Client& c, std::uint16_t owner) {
        return owner != 0 ? owner == c.PlayerId : room.MasterId == c.PlayerId;
    }

    void OnSpawn(Client& c, Spawn<RawArgs>& m) {
        Room* room = c.InRoom;
        if (!room) return;
        std::uint32_t owner = m.ViewId / IDS_PER_OWNER, n = m.ViewId % IDS_PER_OWNER;
        bool valid = owner == 0 ? (n > LAST_SCENE_VIEW_ID && room->MasterId == c.PlayerId)
                                : (owner == c.PlayerId && n > 0);
        if (!valid || m.Template.empty() || room->SpawnIndex.count(m.ViewId) ||
            room->Spawns.size() >= static_cast<std::size_t>(Config.MaxSpawnsPerRoom)) {
            log::Warn("rooms: spawn {} of player {} in {} refused", m.ViewId, c.PlayerId, room->Name);
            return;
        }
        // One member cannot flood the room with objects: every client makes a copy of each.
        if (owner != 0) {
            const auto live = std::count_if(room->Spawns.begin(), room->Spawns.end(),
                                            [&](const SpawnRecord& s) { return s.Owner == c.PlayerId; });
            if (live >= Config.MaxSpawnsPerPlayer) return Drop(c, "more live objects than a player may have");
        }
        const double now = Now();
        c.SpawnTokens = std::min(Config.SpawnBurst, c.SpawnTokens + (now - c.LastSpawn) * Config.SpawnRate);
        c.LastSpawn = now;
        if (c.SpawnTokens < 1) return Drop(c, "spawns faster than a player makes objects");
        c.SpawnTokens -= 1;
        SpawnRecord rec;
        rec.ViewId = m.ViewId;
        rec.Owner = static_cast<std::uint16_t>(owner);
        Put(rec.Bytes, Msg::Spawned, m);
        // The cache lives as long as the room: big creation values would let one client fill memory.
        if (rec.Bytes.size() > Config.MaxSpawnBytes) {
            log::Warn("rooms: spawn {} of player {} in {} refused: {} bytes", m.ViewId, c.PlayerId, room->Name,
                      rec.Bytes.size());
            return;
        }
        room->Spawns.push_back(std::move(rec));
        room->SpawnIndex[m.ViewId] = std::prev(room->Spawns.end());
        for (Client* p : room->Players)
            if (p != &c) Append(*p, CHANNEL_RELIABLE, room->Spawns.back().Bytes);
        ToSpectators(*room, CHANNEL_RELIABLE, room->Spawns.back().Bytes);
        room->Spectators.AskFor(0, m.ViewId, Now());
    }

    void OnDestroy(Client& c, std::uint32_t viewId) {
        Room* room = c.InRoom;
        if (!room) return;
        auto it = room->SpawnIndex.find(viewId);
        if (it == room->SpawnIndex.end() || !Controls(*room, c, it->second->Owner)) return;
        room->Spawns.erase(it->second);
        room->SpawnIndex.erase(it);
        room->Spectators.Forget(viewId);
        ViewOnly d{viewId};
        Broadcast(*room, Msg::Destroyed, d, &c);
    }

    void OnCall(Client& c, Call<RawArgs>& m, int channel) {
        Room* room = c.InRoom;
        if (!room) return;
        const std::string_view name = m.Shortcut == RPC_BY_NAME ? std::string_view(m.Name) : RpcName(m.Shortcut);
        RoomRules::Verdict verdict;
        if (RoomRules::Decides(m.ViewId, name)) {
            NetArgs args;
            Reader ar(m.Args.Data, m.Args.Size);
            ar.Io(args);
            if (!ar.Ok()) return Drop(c, "a game call that cannot be read");
            verdict = room->Rules.OnCall(c.PlayerId, m.ViewId, name, args, Now());
            if (verdict.Refused) return Drop(c, verdict.Refused);
        }
        CallFrom<RawArgs> out{c.PlayerId, m.ViewId, m.Shortcut, m.Name, m.Args};
        std::vector<std::uint8_t> bytes;
        bytes.reserve(16 + m.Args.Size);
        Put(bytes, Msg::CallFrom, out);
        std::uint64_t delivered = 0;
        auto deliver = [&](Client* p) {
            if (verdict.Narrowed && std::find(verdict.Only.begin(), verdict.Only.end(), p->PlayerId) == verdict.Only.end())
                return;
            Append(*p, channel, bytes);
            ++delivered;
        };
        switch (static_cast<RpcTarget::Kind>(m.Target)) {
            case RpcTarget::Kind::All:
                for (Client* p : room->Players) deliver(p);
                if (!verdict.Narrowed) delivered += ToSpectators(*room, channel, bytes);
                break;
            case RpcTarget::Kind::Others:
                for (Client* p : room->Players)
                    if (p != &c) deliver(p);
                if (!verdict.Narrowed) delivered += ToSpectators(*room, channel, bytes);
                break;
            case RpcTarget::Kind::MasterClient:
                if (Client* p = room->Find(room->MasterId)) deliver(p);
                break;
            case RpcTarget::Kind::Players: {
                std::sort(m.Ids.begin(), m.Ids.end());
                m.Ids.erase(std::unique(m.Ids.begin(), m.Ids.end()), m.Ids.end());
                for (Client* p : room->Players)
                    if (std::binary_search(m.Ids.begin(), m.Ids.end(), p->PlayerId)) deliver(p);
                if (!verdict.Narrowed && !room->Spectators.Empty())
                    delivered += ToNamedSpectators(*room, channel, bytes, m.Ids, m.ViewId, name, c.PlayerId);
                break;
            }
        }
        std::lock_guard lock(StatsMutex);
        Stats.Delivered += delivered;
    }

    void OnStream(Client& c, Stream<RawArgs>& m) {
        Room* room = c.InRoom;
        if (!room) return;
        std::uint16_t owner = 0;
        if (m.ViewId > LAST_SCENE_VIEW_ID) {
            auto it = room->SpawnIndex.find(m.ViewId);
            if (it == room->SpawnIndex.end()) return;
            owner = it->second->Owner;
        }
        if (!Controls(*room, c, owner)) return;
        StreamFrom<RawArgs> out{c.PlayerId, m.ViewId, m.Values};
        std::vector<std::uint8_t> bytes;
        Put(bytes, Msg::StreamFrom, out);
        std::uint64_t delivered = 0;
        for (Client* p : room->Players)
            if (p != &c) {
                Append(*p, CHANNEL_UNRELIABLE, bytes);
                ++delivered;
            }
        delivered += ToSpectators(*room, CHANNEL_UNRELIABLE, bytes);
        std::lock_guard lock(StatsMutex);
        Stats.Delivered += delivered;
    }

    // --- lobby ----------------------------------------------------------------------------------

    // The visible rooms of a lobby in pages of about ROOM_LIST_PAGE_BYTES: every page but the
    // last is a RoomListPart, the last a RoomList, so a short list is one RoomList as ever.
    std::vector<std::vector<std::uint8_t>> RoomListPages(Lobby& lobby) {
        std::vector<std::vector<std::uint8_t>> pages;
        std::vector<std::uint8_t> entries, entry;
        std::uint16_t inPage = 0;
        std::size_t total = 0, listed = 0;
        // Closes a page as type byte, entry count, entries, then starts an empty one. The count is
        // known only now, which is why the entries are gathered separately.
        auto closePage = [&](Msg type) {
            std::vector<std::uint8_t> page;
            page.push_back(static_cast<std::uint8_t>(type));
            Writer w(page);
            w.Io(inPage);
            page.insert(page.end(), entries.begin(), entries.end());
            pages.push_back(std::move(page));
            entries.clear();
            inPage = 0;
        };
        std::vector<const RoomEntry*> remote;
        if (auto it = Remote.find(lobby.Key); it != Remote.end())
            for (auto& [name, r] : it->second)
                if (!lobby.Rooms.count(name)) remote.push_back(&r.Entry);
        std::vector<RoomEntry> local;
        for (auto& [name, room] : lobby.Rooms)
            if (room->Flags & FLAG_VISIBLE) local.push_back(Entry(*room, false));
        std::vector<const RoomEntry*> all;
        for (auto& e : local) all.push_back(&e);
        // Local rooms come first, so when the list reaches its cap the remote ones are the first
        // to be left out.
        all.insert(all.end(), remote.begin(), remote.end());
        for (const RoomEntry* listedEntry : all) {
            entry.clear();
            Writer w(entry);
            RoomEntry e = *listedEntry;
            e.Serialize(w);
            // The first entry that does not fit ends the list, even if a smaller one after it
            // would.
            if (listed >= static_cast<std::size_t>(Config.MaxRoomsInList) || total + entry.size() > Config.MaxRoomListBytes) {
                if (!lobby.CapLogged)
                    log::Warn("rooms: the room list of a lobby is over its cap ({} rooms, {} bytes); later rooms are left out",
                              Config.MaxRoomsInList, Config.MaxRoomListBytes);
                lobby.CapLogged = true;
                break;
            }
            // With a page limit of 1000 and five entries of 400 bytes, the pages hold 2, 2 and 1.
            // An entry over the limit still goes out, alone on its page.
            if (inPage > 0 && entries.size() + entry.size() > ROOM_LIST_PAGE_BYTES) closePage(Msg::RoomListPart);
            entries.insert(entries.end(), entry.begin(), entry.end());
            ++inPage;
            ++listed;
            total += entry.size();
        }
        // Runs even with no rooms, so the client gets a list with a count of 0 and can clear its
        // display.
        closePage(Msg::RoomList);
        return pages;
    }

    // Returns the bytes queued.
    std::size_t SendRoomList(Lobby& lobby, Client* only) {
        auto pages = RoomListPages(lobby);
        std::size_t bytes = 0;
        for (auto& page : pages) bytes += page.size();
        auto send = [&](Client& c) {
            for (auto& page : pages) Append(c, CHANNEL_RELIABLE, page);
        };
        if (only) {
            send(*only);
            return bytes;
        }
        for (Client* m : lobby.Members) send(*m);
        for (Client* a : lobby.Askers) send(*a);
        const std::size_t to = lobby.Members.size() + lobby.Askers.size();
        lobby.Askers.clear();
        return bytes * to;
    }

    // The latency rule of the master role (master_rule.h), on the round trips ENet measures.
    void CheckMasterLatency(Room& room) {
        if (room.MasterCheckedId != room.MasterId) {
            room.MasterCheckedId = room.MasterId;
            room.MasterOverLimit = 0;
        }
        Client* master = room.Find(room.MasterId);
        if (!master || !master->Peer || room.Players.size() < 2) return;
        std::vector<MasterCandidate> others;
        for (Client* c : room.Players)
            if (c != master && c->Peer && !c->Closing) others.push_back({c->PlayerId, static_cast<double>(c->Peer->roundTripTime)});
        const std::uint16_t next =
            MasterRule.Check(static_cast<double>(master->Peer->roundTripTime), others, room.MasterOverLimit);
        if (next == 0) return;
        room.MasterId = next;
        PlayerId m{next};
        Broadcast(room, Msg::MasterChanged, m, nullptr);
    }

    void Periodic() {
        double now = Now();
        if (SettleUntil >= 0 && now >= SettleUntil) EndSettle();
        ExchangeWithDirectory(now);
        for (auto& [key, lobby] : Lobbies) {
            if (SettleUntil >= 0) break;  // rooms that may be ghosts are not listed
            if ((lobby->Dirty || !lobby->Askers.empty()) && now >= lobby->NextPush) {
                lobby->Dirty = false;
                const std::size_t sent = lobby->Members.empty() && lobby->Askers.empty() ? 0 : SendRoomList(*lobby, nullptr);
                lobby->NextPush =
                    now + std::max(Config.LobbyListInterval, static_cast<double>(sent) / Config.LobbyListBytesPerSecond);
            }
        }
        ServeSpectators(now);
        if (now - LastMasterCheck >= MASTER_CHECK_PERIOD) {
            LastMasterCheck = now;
            for (auto& [key, lobby] : Lobbies)
                for (auto& [name, room] : lobby->Rooms) CheckMasterLatency(*room);
        }
        if (now - LastHelloScan >= 1.0) {
            LastHelloScan = now;
            for (auto& [peer, c] : Clients)
                if (!c->Introduced && !c->Closing && now - c->ConnectedAt > Config.HelloTimeout) Kick(*c, "no hello");
        }
    }
};

RoomServer::RoomServer(RoomServerConfig config) : mImpl(std::make_unique<Impl>()) {
    mImpl->Config = config;
    mImpl->MasterRule.LimitMs = config.MasterRoundTripLimitMs;
    mImpl->Config.MaxClients = std::clamp(mImpl->Config.MaxClients, 1, 4095);
}

// Shutdown returns at once when Run has already done it, so both paths are fine.
RoomServer::~RoomServer() { Shutdown(); }

bool RoomServer::Start(const std::string& bindAddress, std::uint16_t port, LocalFleet* fleet) {
    EnsureEnet();
    ENetAddress address{};
    address.port = port;
    if (bindAddress.empty() || bindAddress == "0.0.0.0") {
        address.host = ENET_HOST_ANY;
    } else if (enet_address_set_host_ip(&address, bindAddress.c_str()) != 0 &&
               enet_address_set_host(&address, bindAddress.c_str()) != 0) {
        log::Error("rooms: cannot resolve bind address {}", bindAddress);
        return false;
    }
    // One spare peer slot so that a client over the limit hears "server full" instead of a timeout.
    mImpl->Host = enet_host_create(&address, static_cast<size_t>(std::min(mImpl->Config.MaxClients + 1, 4095)),
                                   CHANNEL_COUNT, 0, 0);
    if (!mImpl->Host) {
        log::Error("rooms: cannot bind {}:{}", bindAddress.empty() ? "0.0.0.0" : bindAddress, port);
        return false;
    }
    // Bigger socket buffers than ENet's 256 KB absorb bursts from thousands of clients (the
    // kernel caps them at its own limit).
    enet_socket_set_option(mImpl->Host->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
    enet_socket_set_option(mImpl->Host->socket, ENET_SOCKOPT_SNDBUF, 4 << 20);
    // ENet silently discards packets above its own limit (the sender then times out); with twice
    // the setting, an oversized packet reaches the check in OnPacket and is refused cleanly.
    mImpl->Host->maximumPacketSize = mImpl->Config.MaxPacketSize * 2;
    mImpl->Host->maximumWaitingData = mImpl->Config.MaxPacketSize * 4;
    mImpl->Peers.Attach(mImpl->Host);
    mImpl->CpuBase = ThreadCpuSeconds();
    std::string publicAddress = mImpl->Config.PublicAddress;
    if (publicAddress.empty())
        publicAddress = (bindAddress.empty() || bindAddress == "0.0.0.0" ? "127.0.0.1" : bindAddress) + ":" +
                        std::to_string(Port());
    if (fleet) {
        mImpl->Directory = fleet->Join(publicAddress);
    } else if (!mImpl->Config.DirectoryUrl.empty()) {
        auto directory = std::make_unique<RoomDirectory>(mImpl->Config.DirectoryUrl, publicAddress,
                                                         mImpl->Config.DirectoryHeartbeat, mImpl->Config.DirectoryExpiryMs);
        if (!directory->Start()) {
            mImpl->Peers.Release();
            enet_host_destroy(mImpl->Host);
            mImpl->Host = nullptr;
            return false;
        }
        mImpl->Directory = std::move(directory);
        log::Info("rooms: in the fleet of {} as {}", mImpl->Config.DirectoryUrl, publicAddress);
    }
    log::Info("rooms: serving on {}:{}", bindAddress.empty() ? "0.0.0.0" : bindAddress, Port());
    return true;
}

void RoomServer::ShareAddressCounts(std::shared_ptr<AddressCounts> counts) {
    // Meant for the time before clients connect: those counted in the old table would later be
    // removed from the new one.
    if (counts) mImpl->PerAddress = std::move(counts);
}

std::uint16_t RoomServer::Port() const {
    if (!mImpl->Host) return 0;
    ENetAddress a{};
    // Asks the socket, because with port 0 the system picks one and the host's own address may not
    // show it.
    if (enet_socket_get_address(mImpl->Host->socket, &a) != 0) return mImpl->Host->address.port;
    return a.port;
}

void RoomServer::Poll(int timeoutMs) {
    Impl& s = *mImpl;
    if (!s.Host) return;
    double cpu0 = ThreadCpuSeconds();
    const double roundStart = s.Now();
    s.CheckStall(s.LastRoundAt, 0);
    ENetEvent ev;
    // enet_host_service reads up to 256 datagrams but also walks every peer to send, so it is
    // called once per batch and the batch is drained with enet_host_check_events. Receiving is
    // bounded in time, not in batches: whatever the number of clients, what arrived is sent on
    // within about a round of RoundReceiveMs plus the flush. Clients left dirty by the last
    // flush's reads are not kept waiting for new traffic.
    const int waitMs = s.DirtyClients.empty() ? std::max(timeoutMs, 0) : 0;
    int rc = enet_host_service(s.Host, &ev, static_cast<enet_uint32>(waitMs));
    const double waitSeconds = waitMs / 1000.0;
    s.CheckStall(roundStart, waitSeconds);
    const double receiveUntil = s.Now() + s.Config.RoundReceiveMs / 1000.0;
    while (rc > 0) {
        s.HandleEvent(ev);
        // An event taken out of ENet is always handled: a lost connect would leave a peer unknown.
        rc = enet_host_check_events(s.Host, &ev);
        if (rc == 0 && s.Now() < receiveUntil) rc = s.ServiceNow(ev);
    }
    s.Periodic();
    s.CheckStall(roundStart, waitSeconds);
    s.Peers.Fit();
    s.FlushDirty();
    s.LastRoundAt = s.Now();
    std::lock_guard lock(s.StatsMutex);
    s.Stats.CpuSeconds += ThreadCpuSeconds() - cpu0;
    s.Stats.Clients = s.Clients.size();
    // ENet's totals are 32 bits: moved into the 64-bit figures every round.
    s.Stats.BytesIn += s.Host->totalReceivedData;
    s.Stats.BytesOut += s.Host->totalSentData;
    // Every datagram not sent in a batch was a system call of its own.
    const std::uint64_t sent = s.Host->totalSentPackets;
    const std::uint64_t batched = std::min<std::uint64_t>(s.Batch.Datagrams() - s.BatchedDatagrams, sent);
    s.Stats.DatagramsOut += sent;
    s.Stats.SendCalls += (sent - batched) + (s.Batch.Calls() - s.BatchedCalls);
    s.BatchedDatagrams = s.Batch.Datagrams();
    s.BatchedCalls = s.Batch.Calls();
    s.Host->totalSentPackets = 0;
    s.Host->totalReceivedData = 0;
    s.Host->totalSentData = 0;
    std::uint64_t rooms = 0;
    for (auto& [k, l] : s.Lobbies) rooms += l->Rooms.size();
    s.Stats.Rooms = rooms;
}

// Blocks until stop is set, which is noticed within about 5 ms on an idle server. Relaxed order is
// enough, since the flag announces no other data.
void RoomServer::Run(const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_relaxed)) Poll(5);
    Shutdown();
}

void RoomServer::Shutdown() {
    Impl& s = *mImpl;
    if (!s.Host) return;
    if (s.Directory) s.Directory->Stop();
    for (auto& [peer, c] : s.Clients) {
        s.FlushChannel(*c, CHANNEL_RELIABLE);
        enet_peer_disconnect_later(peer, KICK_CODE);
    }
    enet_host_flush(s.Host);
    // Let the goodbyes go out for a moment.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    ENetEvent ev;
    while (!s.Clients.empty() && std::chrono::steady_clock::now() < until) {
        int rc = enet_host_service(s.Host, &ev, 10);
        if (rc > 0 && ev.type == ENET_EVENT_TYPE_DISCONNECT) s.Clients.erase(ev.peer);
        if (rc > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    }
    s.Clients.clear();
    s.Lobbies.clear();
    s.DirtyClients.clear();
    s.Peers.Release();
    enet_host_destroy(s.Host);
    s.Host = nullptr;
    log::Info("rooms: stopped");
}

// Returns a copy made under the lock, so another thread gets figures that belong together.
RoomServerStats RoomServer::Stats() const {
    std::lock_guard lock(mImpl->StatsMutex);
    return mImpl->Stats;
}

std::vector<float> RoomServer::TakeResidenceMs() {
    std::lock_guard lock(mImpl->StatsMutex);
    std::vector<float> out;
    // A swap keeps the lock short even with many samples, and leaves an empty vector for the next
    // period.
    out.swap(mImpl->Residence);
    return out;
}

}  // namespace kravo
