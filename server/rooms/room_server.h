#pragma once
// kravo-rooms: lobbies (one per app version and region), rooms, master client, player ids, the
// spawn cache replayed to joiners, relayed remote calls and object streams with the sender
// stamped by the server. One thread, one ENet host (room_shards.h runs several in one process);
// nothing a client sends can crash it or reach another room. Docs: docs/PROTOCOL.md.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/rooms/recorder.h"
#include "server/rooms/room_rules.h"
#include "server/rooms/spectators.h"

namespace kravo {

class AddressCounts;
class LocalFleet;

struct RoomServerConfig {
    int MaxClients = 4000;               // per serving thread: ENet allows at most 4095 peers per host
    std::size_t MaxPacketSize = 32768;   // bytes of one incoming packet
    double CallRate = 60;                // messages per second per client (token bucket)
    double CallBurst = 120;              // bucket size; a client further than this in debt is cut off
    double ByteRate = 32768;             // bytes per second per client, a second bucket beside the first
    double ByteBurst = 131072;
    int MaxClientsPerAddress = 64;       // connections from one IP address (to the whole process); 0: no cap
    double HelloTimeout = 5;             // seconds to introduce itself after connecting
    int PeerTimeoutMinMs = 3000;         // silent peers are dropped between these two
    int PeerTimeoutMaxMs = 8000;
    double LobbyListInterval = 0.5;      // at most one room-list push per lobby per interval
    // A lobby's pushes slow down so that its list traffic (list bytes times members) stays within
    // this many bytes a second: a join storm of thousands of lobby members cannot flood the server.
    double LobbyListBytesPerSecond = 8388608;
    // A client in a room may ask for its lobby's list (RequestRoomList) once per this many seconds.
    double RoomListAskInterval = 2;
    int MaxPlayersPerRoom = 100;         // cap of a room's capacity (0 asked = this cap)
    int MaxSpawnsPerRoom = 5000;
    std::size_t MaxSpawnBytes = 2048;    // one cached spawn with its creation values
    // Objects one player may have alive in his room (a lord and his buildings), and how fast he
    // may make them (a token bucket of SpawnBurst refilled at SpawnRate a second).
    int MaxSpawnsPerPlayer = 16;
    double SpawnRate = 1;
    double SpawnBurst = 20;
    int MaxRoomsInList = 2000;
    std::size_t MaxRoomListBytes = 262144;  // one lobby's listing, sent in pages; rooms beyond are left out
    // A fleet: the room directory (redis://HOST:PORT) and the address clients reach this server
    // at. Without a directory the server stands alone.
    std::string DirectoryUrl;
    std::string PublicAddress;
    // A create moves to another server of the fleet when that one has this many fewer clients in
    // rooms (and a fifth fewer).
    int CreateMoveMargin = 8;
    // The game's teams and chat, decided here (room_rules.h).
    RoomRulesConfig Rules;
    // The directory's heartbeat, and the age of a heartbeat past which a server is dead to the
    // others. A serving loop that stalls for half the expiry confirms its clients before it
    // lists its rooms again (those not heard within StallSettle seconds are dropped).
    double DirectoryHeartbeat = 0.25;
    int DirectoryExpiryMs = 3000;
    double StallSettle = 1.5;
    // A round receives for at most this long (it stops sooner when nothing more has arrived),
    // then sends what that caused: the bound on how long a message waits in the server.
    double RoundReceiveMs = 2;
    // The master role moves for latency only from a master over this round trip (master_rule.h).
    double MasterRoundTripLimitMs = 350;
    // Spectators (spectators.h) and the recording of every room (recorder.h; off without a folder).
    SpectatorConfig Spectators;
    RecorderConfig Recording;

    // Reads data/net/rooms.json; absent fields keep the defaults above. Throws data::DataError.
    static RoomServerConfig Load();
};

struct RoomServerStats {
    std::uint64_t MessagesIn = 0;     // messages received from clients
    std::uint64_t Delivered = 0;      // relayed calls and streams, counted per recipient
    std::uint64_t MessagesOut = 0;    // every message queued to a client
    std::uint64_t BytesIn = 0, BytesOut = 0;  // UDP payload, ENet headers included
    std::uint64_t DatagramsOut = 0;   // datagrams sent
    std::uint64_t SendCalls = 0;      // system calls that sent them
    std::uint64_t Kicked = 0;         // connections closed for malformed messages or flooding
    std::uint64_t Refused = 0;        // messages refused for a broken limit (the sender stays)
    std::uint64_t TurnedAway = 0;     // connections refused: server full, or too many from one address
    std::uint64_t Clients = 0;        // connected now
    std::uint64_t Rooms = 0;          // open now
    double CpuSeconds = 0;            // CPU time of the serving thread
};

class RoomServer {
public:
    explicit RoomServer(RoomServerConfig config = {});
    ~RoomServer();
    RoomServer(const RoomServer&) = delete;
    RoomServer& operator=(const RoomServer&) = delete;

    // Binds the address (port 0: any free port). False with a logged reason on failure. With a
    // fleet, the server joins the other serving threads of the process (and not Redis).
    bool Start(const std::string& bindAddress, std::uint16_t port, LocalFleet* fleet = nullptr);
    // Before Start: the connections-by-address table of the whole process, for several threads.
    void ShareAddressCounts(std::shared_ptr<AddressCounts> counts);
    std::uint16_t Port() const;

    // One round: waits up to timeoutMs for traffic, handles everything that arrived, sends.
    void Poll(int timeoutMs);
    // Polls until stop is set, then shuts down.
    void Run(const std::atomic<bool>& stop);
    // Says goodbye to every client and closes the host.
    void Shutdown();

    // Safe to call from another thread.
    RoomServerStats Stats() const;
    // Residence times (ms) since the last call: for one in eight messages queued to a client because
    // of a packet received, from the moment the packet was taken from ENet to the flush that handed
    // the message's datagram to the socket. Safe to call from another thread; the server keeps at
    // most a million samples between two calls.
    std::vector<float> TakeResidenceMs();

    struct Impl;

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace kravo
