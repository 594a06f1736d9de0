#pragma once
// The room directory of a fleet of kravo-rooms servers, kept in Redis. Each server publishes,
// twice a second, its public address, its load (clients) and the room list entries of each of its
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
    int Load = 0;         // clients connected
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

class RoomDirectory {
public:
    RoomDirectory(std::string url, std::string publicAddress, double heartbeat = 0.5, int expiryMs = 3000);
    ~RoomDirectory();
    RoomDirectory(const RoomDirectory&) = delete;
    RoomDirectory& operator=(const RoomDirectory&) = delete;

    // Starts the directory thread; false when the address is not a redis:// URL.
    bool Start();
    void Stop();

    const std::string& PublicAddress() const { return mAddress; }
    // What this server publishes at the next heartbeat.
    void Publish(DirectoryServer self);
    // The other servers as last read (never blocks on Redis).
    std::shared_ptr<const DirectoryView> View() const;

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
