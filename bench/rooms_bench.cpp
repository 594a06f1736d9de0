// Room service: relay latency and throughput with many clients, bandwidth per client, create and
// join by name among many rooms, and the size and speed of the call encoding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <enet/enet.h>

#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/net/rpc_names.h"
#include "platform/net/wire.h"
#include "platform/time.h"
#include "server/rooms/load_driver.h"
#include "server/rooms/room_server.h"

using namespace kravo;

namespace {

// A room server on its own thread for the length of one benchmark.
struct ServerThread {
    RoomServer Server;
    std::atomic<bool> Stop{false};
    std::thread Thread;
    // Every bot comes from 127.0.0.1, so the per-address cap is lifted.
    static RoomServerConfig FromOneAddress(RoomServerConfig config) {
        config.MaxClientsPerAddress = 0;
        return config;
    }
    explicit ServerThread(RoomServerConfig config = {}) : Server(FromOneAddress(config)) {
        spdlog::set_level(spdlog::level::err);
        // Port 0 lets the system pick a free port, which clients then read from Server.Port(). The
        // thread starts only after Start has succeeded, so the exception leaves no running thread
        // behind.
        if (!Server.Start("127.0.0.1", 0)) throw std::runtime_error("room server did not start");
        Thread = std::thread([this] { Server.Run(Stop); });
    }
    ~ServerThread() {
        // Run is handed this flag and has to see it set before the join, or the join would not
        // return. Joining here also means the thread has ended before Server is destroyed.
        Stop = true;
        Thread.join();
    }
};

void ReportLoad(benchmark::State& state, const LoadResult& r, const RoomServerStats& before,
                const RoomServerStats& after) {
    state.counters["clients"] = r.Clients;
    state.counters["p50_ms"] = r.P50Ms;
    state.counters["p99_ms"] = r.P99Ms;
    state.counters["msgs_per_s"] = r.MsgsPerS;
    state.counters["up_B_per_s_client"] = r.UpBytesPerSPerClient;
    state.counters["down_B_per_s_client"] = r.DownBytesPerSPerClient;
    // Two snapshots taken around the load leave out whatever the server did before it. For
    // example, 6000 deliveries in 1.5 CPU seconds give 3000 / 0.75 = 4000 per core second; with no
    // CPU time measured the rate is reported as 0.
    double cpu = after.CpuSeconds - before.CpuSeconds;
    state.counters["server_cpu_share"] = cpu;
    state.counters["relayed_per_core_s"] = cpu > 0 ? (after.Delivered - before.Delivered) / cpu : 0;
    state.counters["errors"] = r.Errors;
    state.counters["driver_loop_p99_ms"] = r.DriverLoopP99Ms;
}

// Clients in rooms of 10, each sending 10 positions per second to the others.
void BM_RelayRoomsOf10(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration gets a new server, so rooms and connections from an earlier load cannot
        // affect it.
        ServerThread server;
        LoadOptions o;
        o.Port = server.Server.Port();
        o.Bots = static_cast<int>(state.range(0));
        // The room count follows the client count to keep rooms at 10: 500 clients make 50 rooms.
        o.Rooms = o.Bots / 10;
        o.BurstCalls = 0;
        o.Seconds = 3;
        RoomServerStats before = server.Server.Stats();
        LoadResult r = RunLoad(o);
        RoomServerStats after = server.Server.Stats();
        ReportLoad(state, r, before, after);
    }
}
BENCHMARK(BM_RelayRoomsOf10)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Heavy fights: rooms of 20, positions plus five batched calls per second each.
void BM_RelayThroughput(benchmark::State& state) {
    for (auto _ : state) {
        ServerThread server;
        LoadOptions o;
        o.Port = server.Server.Port();
        o.Bots = static_cast<int>(state.range(0));
        o.Rooms = o.Bots / 20;
        o.PositionRate = 20;
        o.BurstCalls = 10;
        o.Seconds = 3;
        RoomServerStats before = server.Server.Stats();
        LoadResult r = RunLoad(o);
        RoomServerStats after = server.Server.Stats();
        ReportLoad(state, r, before, after);
    }
}
BENCHMARK(BM_RelayThroughput)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Bandwidth of one client in a 20-player room at 10 position sends per second.
void BM_Room20Bandwidth(benchmark::State& state) {
    for (auto _ : state) {
        ServerThread server;
        LoadOptions o;
        o.Port = server.Server.Port();
        o.Bots = 20;
        // With all 20 clients in one room, what each one downloads is the traffic of the other 19.
        o.Rooms = 1;
        o.BurstCalls = 0;
        o.Seconds = 3;
        RoomServerStats before = server.Server.Stats();
        LoadResult r = RunLoad(o);
        RoomServerStats after = server.Server.Stats();
        ReportLoad(state, r, before, after);
    }
}
BENCHMARK(BM_Room20Bandwidth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Create, then join by name, while 1,000 other rooms exist (each held by one idle client).
void BM_CreateJoinAmong1000Rooms(benchmark::State& state) {
    for (auto _ : state) {
        // The probe creates and joins far faster than any player; lift the message rate limit.
        RoomServerConfig config;
        config.CallRate = 100000;
        config.CallBurst = 100000;
        ServerThread server(config);
        auto clock = std::make_shared<SystemClock>();
        std::vector<std::unique_ptr<RoomClient>> holders;
        for (int i = 0; i < 1000; ++i) {
            auto c = std::make_unique<RoomClient>(clock);
            c->SendRate = 0;
            // The callback is stored in the client it points to, so the raw pointer lives as long
            // as the callback does. Moving the unique_ptr into holders does not move the client
            // itself.
            RoomClient* raw = c.get();
            std::string name = "hold-" + std::to_string(i);
            // ConnectToAddress only begins the connection, so the room is requested from the lobby
            // callback, once the client has got that far. The name is copied because the loop
            // variable is gone by then.
            c->OnJoinedLobby.Subscribe([raw, name] { raw->CreateRoom(name, {}); });
            c->ConnectToAddress("127.0.0.1", server.Server.Port(), "eu", "bench");
            holders.push_back(std::move(c));
        }
        auto pumpHolders = [&] {
            for (auto& h : holders) {
                h->Service();
                h->LateService();
            }
        };
        // Setup gets at most 30 seconds. If time runs out the benchmark continues with the rooms
        // that exist, and the rooms counter shows how many there were.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pumpHolders();
            int in = 0;
            for (auto& h : holders) in += h->InRoom();
            if (in == 1000) break;
        }
        RoomClient probe(clock);
        probe.SendRate = 0;
        probe.ConnectToAddress("127.0.0.1", server.Server.Port(), "eu", "bench");
        // Services the probe without sleeping, so that no sleep interval is added to a measured
        // latency. The 1,000 holders are serviced only about every 50 ms, because a pass over them
        // takes time that would count against the probe. It gives up after 5 seconds and returns
        // the predicate's final value.
        auto waitFor = [&](auto pred) {
            auto lastPump = std::chrono::steady_clock::now();
            auto end = lastPump + std::chrono::seconds(5);
            while (!pred() && std::chrono::steady_clock::now() < end) {
                probe.Service();
                probe.LateService();
                if (std::chrono::steady_clock::now() - lastPump > std::chrono::milliseconds(50)) {
                    pumpHolders();
                    lastPump = std::chrono::steady_clock::now();
                }
            }
            return pred();
        };
        waitFor([&] { return probe.InLobby(); });
        std::vector<double> create, join;
        for (int i = 0; i < 200; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            probe.CreateRoom("probe-" + std::to_string(i), {});
            // Pushes the request out at once, so that waiting for a later send does not become
            // part of the sample.
            probe.SendOutgoingNow();
            if (!waitFor([&] { return probe.InRoom(); })) {
                std::fprintf(stderr, "create %d failed in state %s\n", i, ClientStateName(probe.State()));
                break;
            }
            create.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            // Going back to the lobby happens after the sample is stored, so it is not timed, and
            // the next request starts from the lobby again.
            probe.LeaveRoom();
            probe.SendOutgoingNow();
            waitFor([&] { return probe.InLobby(); });
            t0 = std::chrono::steady_clock::now();
            // The step of 5 spreads the 200 joins over hold-0 to hold-995, so each one goes to a
            // different held room.
            probe.JoinRoom("hold-" + std::to_string(i * 5));
            probe.SendOutgoingNow();
            if (!waitFor([&] { return probe.InRoom(); })) {
                std::fprintf(stderr, "join %d failed in state %s\n", i, ClientStateName(probe.State()));
                break;
            }
            join.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            probe.LeaveRoom();
            probe.SendOutgoingNow();
            waitFor([&] { return probe.InLobby(); });
        }
        // Takes the vector by value, so sorting leaves the caller's samples in order. The index is
        // rounded down: 200 samples give 0.99 * 199 = 197.01, so index 197. The result -1 means
        // that there were no samples.
        auto p99 = [](std::vector<double> v) {
            if (v.empty()) return -1.0;
            std::sort(v.begin(), v.end());
            return v[static_cast<std::size_t>(0.99 * (v.size() - 1))];
        };
        // Read before the clients disconnect, while the held rooms are still there.
        state.counters["rooms"] = static_cast<double>(server.Server.Stats().Rooms);
        state.counters["create_p99_ms"] = p99(create);
        state.counters["join_p99_ms"] = p99(join);
        state.counters["samples"] = static_cast<double>(join.size());
        for (auto& h : holders) h->Disconnect();
        probe.Disconnect();
    }
}
BENCHMARK(BM_CreateJoinAmong1000Rooms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Clients that flood one room with calls, reconnecting each time the server cuts them off.
struct Flooders {
    // Stop and CutOffs are shared between the flooding threads and the benchmark thread, hence
    // atomic. They are declared before Threads so that both are initialised when the constructor
    // starts the first thread.
    std::atomic<bool> Stop{false};
    std::atomic<int> CutOffs{0};
    std::vector<std::thread> Threads;
    Flooders(std::uint16_t port, int count, std::string room) {
        // Each thread's lambda holds its own copy of the room name, since the constructor's
        // parameter is gone while the threads still run.
        for (int i = 0; i < count; ++i) Threads.emplace_back([this, port, room] { Run(port, room); });
    }
    ~Flooders() {
        Stop = true;
        for (auto& t : Threads) t.join();
    }
    void Run(std::uint16_t port, const std::string& room) {
        // Both messages are appended to one buffer and travel in one packet, with the Hello ahead
        // of the join.
        std::vector<std::uint8_t> intro;
        wire::Hello h;
        h.AppVersion = "load";
        h.Region = "eu";
        wire::Put(intro, wire::Msg::Hello, h);
        wire::NameOnly join{room};
        wire::Put(intro, wire::Msg::JoinRoom, join);
        // Encoded once and sent again and again, so a flooder spends its time sending; one packet
        // carries 50 calls.
        std::vector<std::uint8_t> burst;
        for (int k = 0; k < 50; ++k) {
            wire::Call<NetArgs> c;
            c.ViewId = 1;
            c.Shortcut = RpcShortcut("BotBatch");
            c.Target = 0;
            c.Args = {std::vector<std::int16_t>(20, 1), std::vector<std::int16_t>(20, 2), std::int64_t(0)};
            wire::Put(burst, wire::Msg::Call, c);
        }
        while (!Stop) {
            ENetHost* host = enet_host_create(nullptr, 1, wire::CHANNEL_COUNT, 0, 0);
            ENetAddress a{};
            enet_address_set_host_ip(&a, "127.0.0.1");
            a.port = port;
            // This only starts the handshake. The connection is complete when the CONNECT event
            // arrives below, and no burst is sent before that.
            ENetPeer* peer = enet_host_connect(host, &a, wire::CHANNEL_COUNT, 0);
            bool connected = false, gone = false;
            while (!Stop && !gone) {
                ENetEvent ev;
                // A timeout of 0 makes the call return at once, so the loop drains the waiting
                // events and then goes on to send.
                while (enet_host_service(host, &ev, 0) > 0) {
                    if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                        connected = true;
                        // Reliable packets on one channel arrive in order, so the server gets this
                        // introduction before any burst.
                        enet_peer_send(peer, 0, enet_packet_create(intro.data(), intro.size(), ENET_PACKET_FLAG_RELIABLE));
                    } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                        gone = true;
                        ++CutOffs;
                        break;
                    } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                        // ENet hands a received packet over to the caller, so it must be destroyed
                        // here or it would leak.
                        enet_packet_destroy(ev.packet);
                    }
                }
                if (connected && !gone)
                    enet_peer_send(peer, 0, enet_packet_create(burst.data(), burst.size(), ENET_PACKET_FLAG_RELIABLE));
                enet_host_flush(host);
                // Paces the flood: at most about 1000 rounds a second, which is 50,000 calls a
                // second from each flooder.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // After a DISCONNECT event ENet has already reset the peer. Otherwise the thread was
            // told to stop, and the reset drops the connection without waiting for a goodbye.
            if (!gone) enet_peer_reset(peer);
            enet_host_destroy(host);
        }
    }
};

// Relay latency of 100 clients in rooms of 10, first alone, then while flooders hit one room.
void BM_RelayWhileFlooded(benchmark::State& state) {
    for (auto _ : state) {
        ServerThread server;
        LoadOptions o;
        o.Port = server.Server.Port();
        o.Bots = 100;
        o.Rooms = 10;
        o.Seconds = 3;
        // The calm run comes first on the same server, which makes it the baseline for the flooded
        // one.
        LoadResult calm = RunLoad(o);
        // The load and the flooders share this prefix; they meet only if RunLoad names one of its
        // rooms with the prefix followed by 0.
        o.RoomPrefix = "flooded-";
        int cutOffs = 0;
        LoadResult flooded;
        {
            Flooders f(o.Port, 4, o.RoomPrefix + "0");
            flooded = RunLoad(o);
            // The count is copied while f still exists; the closing brace then stops and joins the
            // flooders.
            cutOffs = f.CutOffs;
        }
        state.counters["p99_ms_calm"] = calm.P99Ms;
        state.counters["p99_ms_flooded"] = flooded.P99Ms;
        state.counters["p50_ms_calm"] = calm.P50Ms;
        state.counters["p50_ms_flooded"] = flooded.P50Ms;
        state.counters["cut_offs"] = cutOffs;
        state.counters["errors"] = calm.Errors + flooded.Errors;
    }
}
BENCHMARK(BM_RelayWhileFlooded)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One relayed position call: encode on the server, decode on the client; header size per call.
void BM_EncodeDecodeCall(benchmark::State& state) {
    wire::CallFrom<NetArgs> call{2, 2001, RpcShortcut("ReceivePosition"), "",
                                 {std::int32_t(0x7FFF7FFF), std::uint8_t(128)}};
    std::vector<std::uint8_t> bytes;
    std::size_t argsBytes = 0;
    {
        // Encodes the arguments alone, outside the timed loop, to learn how many of the call's
        // bytes are values.
        std::vector<std::uint8_t> args;
        wire::Writer w(args);
        w.Io(call.Args);
        argsBytes = args.size() - 1;  // the values, without their count
    }
    for (auto _ : state) {
        // Put appends, so the buffer has to be emptied each round; clearing keeps its memory, so
        // later rounds need not allocate it again.
        bytes.clear();
        wire::Put(bytes, wire::Msg::CallFrom, call);
        // The first byte is the message type, which is not part of the body that Serialize reads.
        wire::Reader r(bytes.data() + 1, bytes.size() - 1);
        wire::CallFrom<NetArgs> back;
        back.Serialize(r);
        benchmark::DoNotOptimize(back.Args.size());
    }
    // Everything except the argument values counts as header, including the type byte and the
    // argument count.
    state.counters["header_bytes"] = static_cast<double>(bytes.size() - argsBytes);
    state.counters["call_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_EncodeDecodeCall);

}  // namespace
