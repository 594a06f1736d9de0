#pragma once
// kravo-rooms on several cores: N serving threads, each a RoomServer with an ENet host of its own
// on port, port+1, … port+N-1 (port 0: any free ports). Clients connect to the first; the threads
// form a fleet (a LocalFleet, or the Redis directory when one is configured, each thread then a
// server of its own there), so creates spread to the least loaded thread and a join follows its
// room. With one thread this is exactly one RoomServer.
//
//   RoomShards rooms(config, 4);
//   rooms.Start("0.0.0.0", 5055);
//   rooms.Run(stop);            // returns once stop is set and every thread has said goodbye
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/rooms/local_fleet.h"
#include "server/rooms/room_server.h"

namespace kravo {

class RoomShards {
public:
    RoomShards(RoomServerConfig config, int threads);
    ~RoomShards();
    RoomShards(const RoomShards&) = delete;
    RoomShards& operator=(const RoomShards&) = delete;

    // Binds every thread's port; false (nothing left bound) when one cannot be bound.
    bool Start(const std::string& bindAddress, std::uint16_t port);
    std::size_t Count() const { return mServers.size(); }
    std::uint16_t Port(std::size_t shard = 0) const { return mServers[shard]->Port(); }
    RoomServer& Shard(std::size_t shard) { return *mServers[shard]; }

    void Run(const std::atomic<bool>& stop);

    // Every thread's figures summed (CPU seconds too, so a share above 1 means several cores).
    RoomServerStats Stats() const;
    std::vector<float> TakeResidenceMs();
    std::vector<std::uint64_t> ClientsPerThread() const;

private:
    RoomServerConfig mConfig;
    LocalFleet mFleet;
    std::shared_ptr<AddressCounts> mAddresses;
    std::vector<std::unique_ptr<RoomServer>> mServers;
};

}  // namespace kravo
