#pragma once
// The serving threads of one kravo-rooms process as a fleet: each thread is a RoomServer with an
// ENet host of its own (its own port, its own core), and they see each other's rooms and load
// through this shared table instead of Redis. The fleet's rules then spread the clients: a create
// goes to the least loaded thread, a join by name follows the room to the thread that holds it.
// One ENet host walks every peer on each service and flush, so a few hosts of a thousand clients
// answer far sooner than one host of four thousand.
//
//   LocalFleet fleet;
//   auto member = fleet.Join("127.0.0.1:5056");   // a FleetDirectory for one RoomServer
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/rooms/room_directory.h"

namespace kravo {

class LocalFleet {
public:
    std::unique_ptr<FleetDirectory> Join(std::string publicAddress);

private:
    class Member;
    void Publish(const std::string& address, DirectoryServer self);
    // Goes with every name the server held.
    void Leave(const std::string& address);
    std::string Claim(const std::string& lobby, const std::string& room, const std::string& server);
    std::string Holder(const std::string& lobby, const std::string& room) const;
    void Release(const std::string& lobby, const std::string& room, const std::string& server);
    // Every server but `address`, rebuilt only when something changed since `seen`.
    std::shared_ptr<const DirectoryView> ViewFor(const std::string& address,
                                                 std::shared_ptr<const DirectoryView> seen) const;

    mutable std::mutex mMutex;
    std::map<std::string, DirectoryServer> mServers;
    std::map<std::pair<std::string, std::string>, std::string> mClaims;  // (lobby, room) -> server
    std::uint64_t mVersion = 1;
};

}  // namespace kravo
