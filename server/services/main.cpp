// kravo-services: the room service and the backend for the games on this machine, in a process of
// their own. The first game started with no service addresses launches it in the background; it
// outlives the window that started it while any game is connected to its rooms and exits after
// --idle-seconds without one.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>

#include "platform/log.h"
#include "server/backend/embedded.h"
#include "server/rooms/room_server.h"

namespace {
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }
}  // namespace

int main(int argc, char** argv) {
    using namespace kravo;
    log::InitFromEnvironment();
    std::string bind = "127.0.0.1", dataFolder;
    int roomsPort = 5055, backendPort = backend::EMBEDDED_BACKEND_PORT;
    double idleSeconds = 300;
    CLI::App app{"kravo-services: the room service and backend of this machine's games"};
    app.add_option("--bind", bind, "address to listen on");
    app.add_option("--rooms-port", roomsPort, "UDP port of the room service");
    app.add_option("--backend-port", backendPort, "TCP port of the backend");
    app.add_option("--data-folder", dataFolder, "where the backend keeps its database")->required();
    app.add_option("--idle-seconds", idleSeconds, "exit after this long with no game connected");
    CLI11_PARSE(app, argc, argv);

    RoomServerConfig config;
    try {
        config = RoomServerConfig::Load();
    } catch (const std::exception& e) {
        log::Error("kravo-services: {}", e.what());
        return 1;
    }
    RoomServer rooms(config);
    if (!rooms.Start(bind, static_cast<std::uint16_t>(roomsPort))) {
        // Another one got there first: it serves the games.
        log::Info("kravo-services: room port {} is taken; another service runs", roomsPort);
        return 0;
    }
    auto embedded = backend::StartEmbeddedBackend(dataFolder, backendPort);
    if (embedded.Service)
        log::Info("kravo-services: backend on {}", embedded.Url);
    else
        log::Warn("kravo-services: no backend of our own ({})", embedded.Url.empty() ? embedded.Error : embedded.Url);
    log::Info("kravo-services: room service on {}:{}; exits after {} s without a game", bind, rooms.Port(), idleSeconds);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGHUP, SIG_IGN);  // the terminal of the game that started us may close

    using Clock = std::chrono::steady_clock;
    auto lastBusy = Clock::now();
    while (!gStop) {
        rooms.Poll(100);
        if (rooms.Stats().Clients > 0) lastBusy = Clock::now();
        if (std::chrono::duration<double>(Clock::now() - lastBusy).count() > idleSeconds) {
            log::Info("kravo-services: no game for {} s, stopping", idleSeconds);
            break;
        }
    }
    rooms.Shutdown();
    if (embedded.Service) embedded.Service->Stop();
    return 0;
}
