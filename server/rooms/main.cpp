// kravo-rooms: the room service.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/data.h"
#include "platform/log.h"
#include "server/rooms/room_shards.h"
#include "server/rooms/stats_line.h"

namespace {
// Set once and never cleared: the reporter thread below ends on it, and Run is handed the same
// flag.
std::atomic<bool> gStop{false};
// The handler only stores to the flag, because a signal can arrive in the middle of code that
// holds a lock, where logging or freeing memory could deadlock.
extern "C" void OnSignal(int) { gStop.store(true); }
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kravo-rooms: the room service"};
    int port = 5055;
    std::string bind = "0.0.0.0";
    app.add_option("--port", port, "UDP port to serve on")->check(CLI::Range(1, 65535));
    app.add_option("--bind", bind, "address to bind (default: every interface)");
    // -1 marks an option that was not given, since 0 is a real choice here (no cap). The range
    // check starts at 0, so -1 cannot come from the command line.
    int perAddress = -1;
    app.add_option("--max-clients-per-address", perAddress,
                   "connections allowed from one IP address (0: no cap; default from data/net/rooms.json)")
        ->check(CLI::Range(0, 4095));
    std::string directory, publicAddress;
    app.add_option("--directory", directory,
                   "join a fleet: the room directory redis://HOST:PORT shared by every server of the region");
    app.add_option("--public-address", publicAddress,
                   "HOST:PORT clients reach this server at (default: the bind address and port); "
                   "with --threads N, its serving threads are at PORT … PORT+N-1");
    int expiryMs = 0;
    app.add_option("--directory-expiry", expiryMs,
                   "milliseconds without a heartbeat after which a server of the fleet is dead to the others "
                   "(default from data/net/rooms.json)")
        ->check(CLI::Range(200, 60000));
    int threads = 1;
    app.add_option("--threads", threads,
                   "serving threads, each with an ENet host of its own on --port, --port+1, …; "
                   "creates spread over them and a join follows its room (a busy server: about four per core)")
        ->check(CLI::Range(1, 64));
    double statsEvery = 0;
    app.add_option("--stats-every", statsEvery, "write the server's figures as one JSON line to stderr every S seconds")
        ->check(CLI::Range(0.1, 86400.0));
    std::string recordDir;
    app.add_option("--record", recordDir,
                   "record every room into DIR, as a spectator receives it (files of at most RecordMaxFileBytes, "
                   "the folder within RecordMaxTotalBytes: data/net/rooms.json)");
    // The macro returns from main by itself on a bad option and on --help, so nothing below runs
    // then.
    CLI11_PARSE(app, argc, argv);
    kravo::log::InitFromEnvironment();

    kravo::RoomServerConfig config;
    try {
        config = kravo::RoomServerConfig::Load();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kravo-rooms: %s\n", e.what());
        return 1;
    }
    if (perAddress >= 0) config.MaxClientsPerAddress = perAddress;
    config.DirectoryUrl = directory;
    if (expiryMs > 0) {
        config.DirectoryExpiryMs = expiryMs;
        // A server must beat several times within one expiry, or one late beat makes it dead to
        // the others. The interval is therefore capped at a quarter of the expiry, in seconds:
        // --directory-expiry 400 gives at most 400 / 4000.0 = 0.1 s. A shorter configured
        // heartbeat stays.
        config.DirectoryHeartbeat = std::min(config.DirectoryHeartbeat, expiryMs / 4000.0);
    }
    config.PublicAddress = publicAddress;
    if (!recordDir.empty()) {
        std::error_code ec;
        // The error is not looked at here, as the folder test below decides: it also covers a
        // folder that was there before and a path taken by a plain file.
        std::filesystem::create_directories(recordDir, ec);
        if (!std::filesystem::is_directory(recordDir, ec)) {
            std::fprintf(stderr, "kravo-rooms: --record %s is not a folder that can be made\n", recordDir.c_str());
            return 1;
        }
        config.Recording.Directory = recordDir;
    }
    // Installed before the server starts, so a SIGTERM during startup sets the flag instead of
    // killing the process.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    kravo::RoomShards server(config, threads);
    if (!server.Start(bind, static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "kravo-rooms: cannot serve on %s:%d\n", bind.c_str(), port);
        return 1;
    }
    // The figures come from a thread of their own, so the serving loop is never held up.
    std::thread reporter;
    if (statsEvery > 0)
        reporter = std::thread([&server, statsEvery] {
            using Clock = std::chrono::steady_clock;
            auto before = server.Stats();
            auto last = Clock::now();
            server.TakeResidenceMs();
            while (!gStop.load()) {
                // Waits in steps of 20 ms rather than one long sleep, since an interval may be as
                // long as a day and the join at shutdown waits for this thread.
                auto until = last + std::chrono::duration<double>(statsEvery);
                while (!gStop.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // An interval cut short by the stop is not reported.
                if (gStop.load()) break;
                auto now = server.Stats();
                // The figures are divided over the time that really passed, which is a little more
                // than statsEvery because of the sleep steps.
                auto at = Clock::now();
                double seconds = std::chrono::duration<double>(at - last).count();
                std::string line = kravo::StatsLine(before, now, seconds, server.TakeResidenceMs(), server.ClientsPerThread());
                std::fprintf(stderr, "%s\n", line.c_str());
                std::fflush(stderr);
                before = now;
                last = at;
            }
        });
    server.Run(gStop);
    // The reporter holds a reference to server, so it has to end before server is destroyed;
    // destroying a thread still joinable would also terminate the process.
    if (reporter.joinable()) reporter.join();
    return 0;
}
