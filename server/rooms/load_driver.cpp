#include "server/rooms/load_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>

#include "platform/net/room_client.h"
#include "platform/time.h"

namespace kravo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BOT_VIEW_ID = 1;  // a scene endpoint every bot has
constexpr double SWEEP_SECONDS = 0.005;

}  // namespace

double NextSlot(double next, double now, double period) {
    if (next > now || period <= 0) return next;
    return next + std::floor((now - next) / period + 1) * period;
}

namespace {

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
    bool EverJoined = false;
    std::size_t Entry = 0;      // the entry address it uses now
    double ReconnectAt = -1;    // after a loss: when to connect again
    double NextPosition = 0, NextBurst = 0;
    NetStats AtStart{}, AtEnd{};
    bool Measured = false;
    bool Watched = false;  // its socket is in the thread's epoll set
};

struct ThreadResult {
    std::vector<float> Latencies;  // ms
    std::vector<float> Loops;      // ms between two looks at the sockets
    std::uint64_t Received = 0;
    std::uint64_t Up = 0, Down = 0;
    int Clients = 0;
    int Errors = 0;
    int Reconnects = 0;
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
        // Bots join within moments of each other, so their sends are spread by a phase of their
        // own, evenly over the period (a golden-ratio sequence, shifted per driver by its room
        // prefix): bots that send in step load the server in waves no real crowd makes.
        double sendPhase = std::fmod(static_cast<double>(std::hash<std::string>{}(o.RoomPrefix) % 1000) / 1000.0 +
                                     i * 0.6180339887498949,
                                 1.0);
        b->Net->OnJoinedRoom.Subscribe([raw, &shared, clock, sendPhase, &o] {
            if (!raw->EverJoined) shared.Joined.fetch_add(1);
            raw->EverJoined = true;
            double now = clock->Now();
            raw->NextPosition = now + sendPhase / std::max(o.PositionRate, 0.1);
            raw->NextBurst = now + std::fmod(sendPhase * 7.0, 1.0) * o.BurstPeriod;
        });
        b->Net->OnJoinRoomFailed.Subscribe([raw](JoinError, const std::string&) { raw->Failed = true; });
        b->Net->OnCreateRoomFailed.Subscribe([raw](JoinError, const std::string&) { raw->Failed = true; });
        // A lost server: the next entry after a short, spread delay (a crowd that reconnects in
        // step is a storm no real one makes), then the same room again wherever it now lives.
        b->Net->OnDisconnected.Subscribe([raw, clock, &o, &out, &shared, sendPhase](DisconnectCause) {
            if (shared.Phase.load() == DONE) return;  // the driver's own goodbye
            ++out.Reconnects;
            ++raw->Entry;
            raw->JoinAsked = false;
            raw->ReconnectAt = clock->Now() + o.ReconnectDelay * (1.0 + sendPhase);
        });
        b->Net->ConnectToAddress(o.Host, o.Port, "eu", o.AppVersion);
        bots.push_back(std::move(b));
    }

    const double posPeriod = 1.0 / std::max(o.PositionRate, 0.1);
    std::vector<std::int16_t> ids(12), damage(12);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<std::int16_t>(i + 1);
        damage[i] = static_cast<std::int16_t>(10 * i);
    }
    // A bot in a room is served when its socket has something to read, and every bot once a
    // sweep for ENet's timers and pings: a round over hundreds of sockets with nothing to read
    // would be the driver's own delay, and the latency measured would be the driver's.
    int poller = epoll_create1(EPOLL_CLOEXEC);
    auto watch = [poller](Bot& b, std::size_t k) {
        int fd = b.Net->SocketHandle();
        if (fd < 0) return;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = k;
        epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);  // EEXIST: already watched
        b.Watched = true;
    };
    std::vector<epoll_event> ready(256);
    // Looked at between sends too: the bots of a thread share it, and a message for one of them
    // must not wait for the rest of the round. The driver's own delay is the gap between two
    // looks, what a message that arrives just after one waits before its bot takes it.
    auto lastLook = Clock::now();
    auto serveReady = [&](int timeoutMs) {
        if (measuring) out.Loops.push_back(std::chrono::duration<float, std::milli>(Clock::now() - lastLook).count());
        int n = epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), timeoutMs);
        for (int i = 0; i < n; ++i)
            if (ready[i].data.u64 < bots.size()) bots[ready[i].data.u64]->Net->Service();
        lastLook = Clock::now();
    };
    double nextSweep = 0;
    while (true) {
        int phase = shared.Phase.load();
        if (phase == DONE) break;
        if (phase == MEASURING && !measuring) {
            measuring = true;
            const double at = clock->Now();
            for (auto& b : bots) {
                b->Measured = b->Net->InRoom();
                b->AtStart = b->Net->Stats();
                // Bots in since long have their first send far behind: each starts at its own
                // phase, not all at once.
                b->NextPosition = NextSlot(b->NextPosition, at, 1.0 / std::max(o.PositionRate, 0.1));
                b->NextBurst = NextSlot(b->NextBurst, at, o.BurstPeriod);
            }
        }
        double now = clock->Now();
        bool sweep = now >= nextSweep;
        if (sweep) nextSweep = now + SWEEP_SECONDS;
        for (std::size_t k = 0; k < bots.size(); ++k) {
            Bot& b = *bots[k];
            RoomClient& net = *b.Net;
            if (!net.InRoom()) {
                if (b.ReconnectAt >= 0 && now >= b.ReconnectAt &&
                    (net.State() == ClientState::PeerCreated || net.State() == ClientState::Uninitialized)) {
                    b.ReconnectAt = -1;
                    const std::size_t n = 1 + o.MoreEntries.size();
                    const std::size_t e = b.Entry % n;
                    if (e == 0)
                        net.ConnectToAddress(o.Host, o.Port, "eu", o.AppVersion);
                    else
                        net.ConnectToAddress(o.MoreEntries[e - 1].Host, o.MoreEntries[e - 1].Port, "eu", o.AppVersion);
                }
                // Connecting, in the lobby or following its room to another server (a new
                // socket): served every round until it is in.
                b.Watched = false;
                net.Service();
                net.LateService();
                continue;
            }
            if (!b.Watched) watch(b, k);
            if (sweep) {
                net.Service();
                if (k % 32 == 31) serveReady(0);
            }
            if (phase == CONNECTING) continue;
            bool sent = false;
            if (now >= b.NextPosition) {
                b.NextPosition = NextSlot(b.NextPosition, now, posPeriod);
                b.View.RpcUnreliable("ReceivePosition", RpcTarget::Others, std::int32_t(0x7FFF7FFF), std::uint8_t(128), NowMicros());
                sent = true;
            }
            if (now >= b.NextBurst) {
                b.NextBurst = NextSlot(b.NextBurst, now, o.BurstPeriod);
                for (int c = 0; c < o.BurstCalls; ++c) b.View.Rpc("BotBatch", RpcTarget::Others, ids, damage, NowMicros());
                sent = true;
            }
            if (sent) {
                net.SendOutgoingNow();
                serveReady(0);
            }
        }
        serveReady(1);
    }
    close(poller);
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
    const auto begun = Clock::now();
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
    if (o.JoinSeconds > 0) {
        std::this_thread::sleep_until(begun + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(o.JoinSeconds)));
    } else {
        auto joinEnd = Clock::now() + std::chrono::duration<double>(o.JoinTimeout);
        while (shared.Joined.load() < o.Bots && Clock::now() < joinEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A moment for the last joiners' traffic to settle before measuring.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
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
        r.Reconnects += t.Reconnects;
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
                  "\"bytes_per_s_per_client\":%.1f,\"errors\":%d,\"reconnects\":%d,\"driver_loop_p99_ms\":%.3f}",
                  r.Clients, r.Rooms, r.MsgsPerS, r.P50Ms, r.P99Ms, r.BytesPerSPerClient, r.Errors, r.Reconnects,
                  r.DriverLoopP99Ms);
    return buf;
}

}  // namespace kravo
