#include "server/rooms/room_shards.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

#include "server/rooms/address_counts.h"

#include "platform/log.h"

namespace kravo {

namespace {
// "HOST:PORT" with the port moved on by `offset`; empty stays empty.
std::string OffsetAddress(const std::string& address, int offset) {
    auto colon = address.rfind(':');
    if (address.empty() || colon == std::string::npos) return address;
    int port = std::atoi(address.c_str() + colon + 1);
    return address.substr(0, colon + 1) + std::to_string(port + offset);
}
}  // namespace

RoomShards::RoomShards(RoomServerConfig config, int threads)
    : mConfig(std::move(config)), mAddresses(std::make_shared<AddressCounts>()) {
    // At least one server must exist, since Run and Port(0) use the first without checking.
    threads = std::max(threads, 1);
    for (int i = 0; i < threads; ++i) {
        RoomServerConfig c = mConfig;
        c.PublicAddress = OffsetAddress(mConfig.PublicAddress, i);
        mServers.push_back(std::make_unique<RoomServer>(c));
        // Has to happen before Start; sharing one table makes the limit per address count over all
        // threads instead of once for each.
        mServers.back()->ShareAddressCounts(mAddresses);
    }
}

RoomShards::~RoomShards() {
    // Every server leaves the local fleet before the fleet goes.
    for (auto& s : mServers) s->Shutdown();
}

bool RoomShards::Start(const std::string& bindAddress, std::uint16_t port) {
    // Threads of one process find each other without Redis; with a directory each one is a
    // server of the wider fleet.
    LocalFleet* fleet = mServers.size() > 1 && mConfig.DirectoryUrl.empty() ? &mFleet : nullptr;
    for (std::size_t i = 0; i < mServers.size(); ++i) {
        std::uint16_t p = port == 0 ? 0 : static_cast<std::uint16_t>(port + i);
        // Checked before p is used, because the cast above wraps: port 65534 with three threads
        // reaches 65536 at i = 2, which would become 0, meaning any free port.
        if (port != 0 && port + i > 65535) {
            log::Error("rooms: {} serving threads do not fit above port {}", mServers.size(), port);
        } else if (mServers[i]->Start(bindAddress, p, fleet)) {
            continue;
        }
        // Also releases the servers bound in earlier rounds, so a failed start holds no ports.
        for (auto& s : mServers) s->Shutdown();
        return false;
    }
    if (mServers.size() > 1) log::Info("rooms: {} serving threads from port {}", mServers.size(), Port(0));
    return true;
}

namespace {
// The cores this process may run on, in order.
std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

void PinTo(pthread_t thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}
}  // namespace

void RoomShards::Run(const std::atomic<bool>& stop) {
    // Each serving thread keeps a core of its own (round robin over the cores the process was
    // given), so that busy threads do not pile onto one core and migrate.
    const std::vector<int> cpus = mServers.size() > 1 ? AllowedCpus() : std::vector<int>{};
    const bool pin = cpus.size() > 1;
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < mServers.size(); ++i) {
        threads.emplace_back([this, i, &stop] { mServers[i]->Run(stop); });
        if (pin) PinTo(threads.back().native_handle(), cpus[i % cpus.size()]);
    }
    if (pin) {
        log::Info("rooms: serving threads spread over {} cores", std::min(cpus.size(), mServers.size()));
        PinTo(pthread_self(), cpus[0]);
    }
    mServers[0]->Run(stop);
    for (auto& t : threads) t.join();
}

RoomServerStats RoomShards::Stats() const {
    RoomServerStats sum;
    for (auto& s : mServers) {
        RoomServerStats one = s->Stats();
        sum.MessagesIn += one.MessagesIn;
        sum.Delivered += one.Delivered;
        sum.MessagesOut += one.MessagesOut;
        sum.BytesIn += one.BytesIn;
        sum.BytesOut += one.BytesOut;
        sum.DatagramsOut += one.DatagramsOut;
        sum.SendCalls += one.SendCalls;
        sum.Kicked += one.Kicked;
        sum.Refused += one.Refused;
        sum.TurnedAway += one.TurnedAway;
        sum.Clients += one.Clients;
        sum.Rooms += one.Rooms;
        sum.CpuSeconds += one.CpuSeconds;
    }
    return sum;
}

std::vector<float> RoomShards::TakeResidenceMs() {
    std::vector<float> all;
    // Empties each server's samples; the result is grouped by server, not sorted by time or value.
    for (auto& s : mServers) {
        auto one = s->TakeResidenceMs();
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

std::vector<std::uint64_t> RoomShards::ClientsPerThread() const {
    std::vector<std::uint64_t> clients;
    for (auto& s : mServers) clients.push_back(s->Stats().Clients);
    return clients;
}

}  // namespace kravo
