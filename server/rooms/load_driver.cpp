#include "server/rooms/load_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net/room_client.h"
#include "platform/time.h"

namespace kravo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BOT_VIEW_ID = 1;  // a scene endpoint every bot has

std::int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

enum Phase { CONNECTING = 0, MEASURING = 1, DONE = 2 };

struct Shared {
    std::atomic<int> Phase{CONNECTING};
    std::atomic<int> Joined{0};
};

struct Bot {
    std::unique_ptr<RoomClient> Net;
    NetView View;
    std::string Room;
    bool JoinAsked = false;
    bool Failed = false;
    double NextPosition = 0, NextBurst = 0;
    NetStats AtStart{}, AtEnd{};
    bool Measured = false;
};

struct ThreadResult {
    std::vector<float> Latencies;  // ms
    std::vector<float> Loops;      // ms per round over the thread's bots
    std::uint64_t Received = 0;
    std::uint64_t Up = 0, Down = 0;
    int Clients = 0;
    int Errors = 0;
};

void RunThread(const LoadOptions& o, int first, int count, Shared& shared, ThreadResult& out) {
    auto clock = std::make_shared<SystemClock>();
    std::vector<std::unique_ptr<Bot>> bots;
    bool measuring = false;
    for (int i = first; i < first + count; ++i) {
        auto b = std::make_unique<Bot>();
        b->Net = std::make_unique<RoomClient>(clock);
        b->Net->Nickname = "bot" + std::to_string(i);
        b->Net->SendRate = 0;
        b->Room = o.RoomPrefix + std::to_string(i % std::max(o.Rooms, 1));
        Bot* raw = b.get();
        b->Net->RegisterSceneView(b->View, BOT_VIEW_ID);
        auto record = [&out, &measuring](std::int64_t sent) {
            if (!measuring || sent <= 0) return;  // not a bot of this run (load tests send floods with 0)
            ++out.Received;
            out.Latencies.push_back(static_cast<float>((NowMicros() - sent) / 1000.0));
        };
        b->View.On<std::int32_t, std::uint8_t, std::int64_t>(
            "ReceivePosition", [record](std::int32_t, std::uint8_t, std::int64_t sent) { record(sent); });
        b->View.On<std::vector<std::int16_t>, std::vector<std::int16_t>, std::int64_t>(
            "BotBatch",
            [record](const std::vector<std::int16_t>&, const std::vector<std::int16_t>&, std::int64_t sent) { record(sent); });
        b->Net->OnJoinedLobby.Subscribe([raw] {
            if (!raw->JoinAsked) {
                raw->JoinAsked = true;
                RoomOptions opts;
                raw->Net->JoinOrCreateRoom(raw->Room, opts);
            }
        });
        b->Net->OnJoinedRoom.Subscribe([raw, &shared, clock] {
            shared.Joined.fetch_add(1);
            double now = clock->Now();
            // Spread the sends over the period so that bots do not all send in the same instant.
            raw->NextPosition = now + std::fmod(raw->Room.size() * 0.0137 + raw->Net->LocalPlayerId() * 0.0101, 0.1);
            raw->NextBurst = now + std::fmod(raw->Net->LocalPlayerId() * 0.0731, 1.0);
        });
        b->Net->OnJoinRoomFailed.Subscribe([raw](JoinError, const std::string&) { raw->Failed = true; });
        b->Net->OnCreateRoomFailed.Subscribe([raw](JoinError, const std::string&) { raw->Failed = true; });
        b->Net->OnDisconnected.Subscribe([raw](DisconnectCause) { raw->Failed = true; });
        b->Net->ConnectToAddress(o.Host, o.Port, "eu", o.AppVersion);
        bots.push_back(std::move(b));
    }

    const double posPeriod = 1.0 / std::max(o.PositionRate, 0.1);
    std::vector<std::int16_t> ids(12), damage(12);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<std::int16_t>(i + 1);
        damage[i] = static_cast<std::int16_t>(10 * i);
    }
    auto lastRound = Clock::now();
    while (true) {
        auto roundStart = Clock::now();
        if (measuring) out.Loops.push_back(std::chrono::duration<float, std::milli>(roundStart - lastRound).count());
        lastRound = roundStart;
        int phase = shared.Phase.load();
        if (phase == DONE) break;
        if (phase == MEASURING && !measuring) {
            measuring = true;
            for (auto& b : bots) {
                b->Measured = b->Net->InRoom();
                b->AtStart = b->Net->Stats();
            }
        }
        double now = clock->Now();
        for (auto& b : bots) {
            RoomClient& net = *b->Net;
            net.Service();
            if (!net.InRoom() || phase == CONNECTING) {
                net.LateService();
                continue;
            }
            bool sent = false;
            if (now >= b->NextPosition) {
                b->NextPosition += posPeriod;
                if (b->NextPosition < now) b->NextPosition = now + posPeriod;
                b->View.RpcUnreliable("ReceivePosition", RpcTarget::Others, std::int32_t(0x7FFF7FFF), std::uint8_t(128), NowMicros());
                sent = true;
            }
            if (now >= b->NextBurst) {
                b->NextBurst += o.BurstPeriod;
                if (b->NextBurst < now) b->NextBurst = now + o.BurstPeriod;
                for (int k = 0; k < o.BurstCalls; ++k) b->View.Rpc("BotBatch", RpcTarget::Others, ids, damage, NowMicros());
                sent = true;
            }
            if (sent) net.SendOutgoingNow();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& b : bots) {
        b->AtEnd = b->Net->Stats();
        if (b->Measured && b->Net->InRoom() && !b->Failed) {
            ++out.Clients;
            out.Up += b->AtEnd.BytesSent - b->AtStart.BytesSent;
            out.Down += b->AtEnd.BytesReceived - b->AtStart.BytesReceived;
        } else {
            ++out.Errors;
        }
        out.Errors += static_cast<int>(b->AtEnd.CallsDropped);
    }
    for (auto& b : bots) b->Net->Disconnect();
    for (auto& b : bots) b->Net->Service();
}

}  // namespace

LoadResult RunLoad(const LoadOptions& o) {
    Shared shared;
    int threads = o.Threads > 0 ? o.Threads : std::clamp((o.Bots + 199) / 200, 1, 8);
    threads = std::min(threads, std::max(o.Bots, 1));
    std::vector<ThreadResult> results(threads);
    std::vector<std::thread> pool;
    int per = o.Bots / threads, extra = o.Bots % threads, first = 0;
    for (int t = 0; t < threads; ++t) {
        int count = per + (t < extra ? 1 : 0);
        pool.emplace_back(RunThread, std::cref(o), first, count, std::ref(shared), std::ref(results[t]));
        first += count;
    }
    auto joinEnd = Clock::now() + std::chrono::duration<double>(o.JoinTimeout);
    while (shared.Joined.load() < o.Bots && Clock::now() < joinEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A moment for the last joiners' traffic to settle before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shared.Phase = MEASURING;
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Seconds));
    shared.Phase = DONE;
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& th : pool) th.join();

    LoadResult r;
    r.Rooms = o.Rooms;
    std::vector<float> all, loops;
    std::uint64_t received = 0, up = 0, down = 0;
    for (auto& t : results) {
        all.insert(all.end(), t.Latencies.begin(), t.Latencies.end());
        loops.insert(loops.end(), t.Loops.begin(), t.Loops.end());
        received += t.Received;
        up += t.Up;
        down += t.Down;
        r.Clients += t.Clients;
        r.Errors += t.Errors;
    }
    r.MsgsPerS = received / elapsed;
    auto pick = [](std::vector<float>& v, double q) {
        if (v.empty()) return 0.0;
        std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1)));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return static_cast<double>(v[k]);
    };
    r.P50Ms = pick(all, 0.50);
    r.P99Ms = pick(all, 0.99);
    r.DriverLoopP99Ms = pick(loops, 0.99);
    if (r.Clients > 0) {
        r.UpBytesPerSPerClient = up / elapsed / r.Clients;
        r.DownBytesPerSPerClient = down / elapsed / r.Clients;
        r.BytesPerSPerClient = r.UpBytesPerSPerClient + r.DownBytesPerSPerClient;
    }
    return r;
}

std::string ToJson(const LoadResult& r) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"clients\":%d,\"rooms\":%d,\"msgs_per_s\":%.1f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,"
                  "\"bytes_per_s_per_client\":%.1f,\"errors\":%d,\"driver_loop_p99_ms\":%.3f}",
                  r.Clients, r.Rooms, r.MsgsPerS, r.P50Ms, r.P99Ms, r.BytesPerSPerClient, r.Errors, r.DriverLoopP99Ms);
    return buf;
}

}  // namespace kravo
