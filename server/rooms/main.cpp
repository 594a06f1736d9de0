// kravo-rooms: the room service.
#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/data.h"
#include "platform/log.h"
#include "server/rooms/room_server.h"

namespace {
std::atomic<bool> gStop{false};
extern "C" void OnSignal(int) { gStop.store(true); }
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kravo-rooms: the room service"};
    int port = 5055;
    std::string bind = "0.0.0.0";
    app.add_option("--port", port, "UDP port to serve on")->check(CLI::Range(1, 65535));
    app.add_option("--bind", bind, "address to bind (default: every interface)");
    int perAddress = -1;
    app.add_option("--max-clients-per-address", perAddress,
                   "connections allowed from one IP address (0: no cap; default from data/net/rooms.json)")
        ->check(CLI::Range(0, 4095));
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
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    kravo::RoomServer server(config);
    if (!server.Start(bind, static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "kravo-rooms: cannot serve on %s:%d\n", bind.c_str(), port);
        return 1;
    }
    server.Run(gStop);
    return 0;
}
