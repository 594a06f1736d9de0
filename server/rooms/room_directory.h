#pragma once
// The room directory of a fleet of kravo-rooms servers, kept in Redis. Each server publishes,
// twice a second, its public address, its load (clients in rooms) and the room list entries of each of its
// lobby partitions, under one key that expires 3 s after the last heartbeat; it reads every other
// server's key the same way. So the lobby of any server lists every room of its partition on every
// server, a join by name can be redirected to the server that holds the room, and a server that
// dies drops out of every list within about 4 s.
//
// Redis work runs on a thread of the directory's own: the serving loop only swaps snapshots.
//
//   RoomDirectory dir("redis://127.0.0.1:6379", "203.0.113.5:5055");
//   dir.Publish(snapshot);            // from the serving loop
//   auto view = dir.View();           // the other servers, as last read
//
// Keys: "kravo:servers" (set of addresses), "kravo:server:ADDRESS" (hash: "load", and one field
// "lobby:KEY" per lobby partition holding that lobby's room entries in the wire format).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kravo {

struct DirectoryServer {
    std::string Address;  // HOST:PORT as clients reach it
    int Load = 0;         // clients in rooms (lobby members come and go)
    // Lobby partition key -> the encoded entries (u16 count + RoomEntry...) of its visible rooms.
    std::map<std::string, std::string> Lobbies;
};

struct DirectoryView {
    std::uint64_t Version = 0;             // changes whenever what was read changes
    std::vector<DirectoryServer> Others;   // every live server but this one
    bool Connected = false;                // the last exchange with Redis worked
};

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
    RoomDirectory(std::string url, std::string publicAddress, double heartbeat = 0.5, int expiryMs = 3000);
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

    std::string mUrl, mAddress, mHost;
    int mPort = 0;
    double mHeartbeat;
    int mExpiryMs;
    void* mRedis = nullptr;  // redisContext*, used by the directory thread only
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    DirectoryServer mSelf;
    std::shared_ptr<const DirectoryView> mView;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    bool mWarned = false;
};

}  // namespace kravo
