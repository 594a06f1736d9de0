#pragma once
// The room directory of a fleet of kravo-rooms servers, kept in Redis. Each server publishes, at
// every heartbeat (and at once when its rooms change), its public address, its load (clients in
// rooms), a beat counter and the room list entries of each of its lobby partitions, under one key
// that Redis drops one expiry after the last write; it reads every other server's key the same way.
// So the lobby of any server lists every room of its partition on every server, and a join by
// name can be redirected to the server that holds the room.
//
// Liveness is judged by each reader on its own clock: an entry whose beat has not moved for the
// expiry is dead to that reader, whether Redis still holds it, cannot be reached, or was restarted.
// The beat moves only while the serving loop publishes fresh snapshots, so a stalled server drops
// out of every view, and after the stall it writes nothing until its loop publishes again.
// Entries are parsed strictly: a malformed one is ignored and logged, numbers are clamped.
//
// Redis work runs on a thread of the directory's own: the serving loop only swaps snapshots.
// Whoever can write to this Redis can list rooms and attract clients: operators keep it on a
// private network or behind a password and ACL (docs/ARCHITECTURE.md).
//
//   RoomDirectory dir("redis://127.0.0.1:6379", "203.0.113.5:5055");
//   dir.Publish(snapshot);            // from the serving loop
//   auto view = dir.View();           // the other servers, as last read
//
// Keys: "kravo:servers" (set of addresses), "kravo:server:ADDRESS" (hash: "load", and one field
// "lobby:KEY" per lobby partition holding that lobby's room entries in the wire format).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/wire.h"

namespace kravo {

struct DirectoryServer {
    std::string Address;  // HOST:PORT as clients reach it
    int Load = 0;         // clients connected (in rooms or in the lobby)
    // Lobby partition key -> the encoded entries (u16 count + RoomEntry...) of its visible rooms.
    std::map<std::string, std::string> Lobbies;
    std::uint64_t Beat = 0;  // moves with every snapshot its serving loop publishes
    // When this reader last saw the beat move (its own clock).
    std::chrono::steady_clock::time_point HeardAt{};
};

struct DirectoryView {
    std::uint64_t Version = 0;             // changes whenever what was read changes
    std::vector<DirectoryServer> Others;   // every server but this one, as last read
    bool Connected = false;                // the last exchange with Redis worked
    // A server whose beat has not moved for this long is dead to the reader, even when Redis is
    // unreachable and nothing new is read. Zero: servers never go stale (one process).
    std::chrono::steady_clock::duration Expiry{};

    bool Live(const DirectoryServer& s, std::chrono::steady_clock::time_point now) const {
        return Expiry == std::chrono::steady_clock::duration::zero() || now - s.HeardAt < Expiry;
    }
};

// Numbers of the directory that no real server publishes beyond: a larger one is clamped.
inline constexpr int MAX_DIRECTORY_LOAD = 4095 * 64;

// Reads one directory field "load" or "beat" strictly: decimal digits only, no sign, clamped
// to `max`. False when it is not such a number.
bool ParseDirectoryNumber(const std::string& text, std::uint64_t max, std::uint64_t& out);
// Decodes one lobby's entries as published ("lobby:KEY"): the whole value must parse, names must
// be set, counts are clamped (players to the room's capacity, capacity to maxPlayersPerRoom).
// Null when it parsed, else why not.
const char* DecodeLobbyEntries(const std::string& bytes, int maxPlayersPerRoom, std::vector<wire::RoomEntry>& out);

// "redis://HOST:PORT" -> host and port; false when it is not such an address.
bool ParseRedisUrl(const std::string& url, std::string& host, int& port);

// What a serving loop needs of the fleet it belongs to: it publishes itself and reads the others.
// The Redis directory below joins servers on many machines; a LocalFleet (local_fleet.h) joins the
// serving threads of one process.
class FleetDirectory {
public:
    virtual ~FleetDirectory() = default;
    virtual const std::string& PublicAddress() const = 0;
    // What this server publishes (at the next heartbeat, or at once).
    virtual void Publish(DirectoryServer self) = 0;
    // The other servers as last read (never blocks).
    virtual std::shared_ptr<const DirectoryView> View() const = 0;
    virtual void Stop() = 0;

    // Room names claimed for a server before the room exists there, so that creates and joins of
    // one name racing through several servers meet in one room. Claim returns the server holding
    // the name (`server` when it was free); Holder the one holding it or empty; Release frees a
    // name this server held. A directory that keeps no claims answers empty.
    virtual std::string Claim(const std::string& lobby, const std::string& room, const std::string& server) {
        (void)lobby, (void)room, (void)server;
        return {};
    }
    virtual std::string Holder(const std::string& lobby, const std::string& room) const {
        (void)lobby, (void)room;
        return {};
    }
    virtual void Release(const std::string& lobby, const std::string& room) { (void)lobby, (void)room; }
};

class RoomDirectory final : public FleetDirectory {
public:
    RoomDirectory(std::string url, std::string publicAddress, double heartbeat = 0.25, int expiryMs = 3000);
    ~RoomDirectory();
    RoomDirectory(const RoomDirectory&) = delete;
    RoomDirectory& operator=(const RoomDirectory&) = delete;

    // Starts the directory thread; false when the address is not a redis:// URL.
    bool Start();
    void Stop() override;

    const std::string& PublicAddress() const override { return mAddress; }
    void Publish(DirectoryServer self) override;
    std::shared_ptr<const DirectoryView> View() const override;

private:
    void Loop();
    bool Exchange();
    // Logs a malformed entry once per server and cause.
    void Malformed(const std::string& address, const char* cause);

    std::string mUrl, mAddress, mHost;
    int mPort = 0;
    double mHeartbeat;
    int mExpiryMs;
    void* mRedis = nullptr;  // redisContext*, used by the directory thread only
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    DirectoryServer mSelf;
    std::chrono::steady_clock::time_point mSelfAt{};  // when the serving loop last published
    bool mChanged = false;                             // the rooms changed since the last write
    // Directory thread only: each other server's last beat and when it moved.
    struct Heard {
        std::uint64_t Beat = 0;
        std::chrono::steady_clock::time_point At{};
    };
    std::map<std::string, Heard> mHeard;
    std::map<std::string, std::string> mLoggedCauses;  // address -> last cause logged
    std::shared_ptr<const DirectoryView> mView;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    bool mWarned = false;
};

}  // namespace kravo
