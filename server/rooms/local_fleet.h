#pragma once
// The serving threads of one kravo-rooms process as a fleet: each thread is a RoomServer with an
// ENet host of its own (its own port, its own core), and they see each other's rooms and load
// through this shared table instead of Redis. The fleet's rules then spread the clients: a create
// goes to the least loaded thread, a join by name follows the room to the thread that holds it.
// One ENet host sends a datagram per client with something to send in each round, so several
// hosts of a few hundred clients answer far sooner than one host of four thousand.
//
//   LocalFleet fleet;
//   auto member = fleet.Join("127.0.0.1:5056");   // a FleetDirectory for one RoomServer
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/rooms/room_directory.h"

namespace kravo {

class LocalFleet {
    using SteadyClock = std::chrono::steady_clock;

public:
    // A name claimed for another thread is held that long for the client sent there; a thread
    // that makes the room claims it for itself, and then it is held until the room closes.
    explicit LocalFleet(double provisionalSeconds = 10)
        : mProvisional(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(provisionalSeconds))) {}
    std::unique_ptr<FleetDirectory> Join(std::string publicAddress);

private:
    class Member;
    void Publish(const std::string& address, DirectoryServer self);
    // Goes with every name the server held.
    void Leave(const std::string& address);
    std::string Claim(const std::string& lobby, const std::string& room, const std::string& server,
                      const std::string& claimant);
    std::string Holder(const std::string& lobby, const std::string& room) const;
    void Release(const std::string& lobby, const std::string& room, const std::string& server);
    // Every server but `address`, rebuilt only when something changed since `seen`.
    std::shared_ptr<const DirectoryView> ViewFor(const std::string& address,
                                                 std::shared_ptr<const DirectoryView> seen) const;

    struct NameClaim {
        std::string Server;
        // Until the server makes the room: a client sent there may never arrive (or never mean
        // to), and a name it leaves behind must not stay taken, nor the table grow without end.
        SteadyClock::time_point HeldUntil = SteadyClock::time_point::max();
    };
    // Drops provisional claims past their time; at most once a second.
    void ExpireClaims(SteadyClock::time_point now);

    mutable std::mutex mMutex;
    std::map<std::string, DirectoryServer> mServers;
    std::map<std::pair<std::string, std::string>, NameClaim> mClaims;  // (lobby, room) -> claim
    SteadyClock::duration mProvisional;
    SteadyClock::time_point mNextExpiry{};
    std::uint64_t mVersion = 1;
};

}  // namespace kravo
