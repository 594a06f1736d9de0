#pragma once
// Complete game clients (matchmaker, match manager, focus watcher) against a real kravo-rooms
// server on loopback, all in one process. Each client runs on its own manual clock. OnlineRig
// advances them by the same step every round, so game timers (heartbeat, sync retries) run faster
// than the wall clock while the sockets stay real; PacedRig follows the wall clock, as match play
// must (the server cuts off a client whose calls come faster than a real player's).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "match/game.h"
#include "match/game_camera.h"
#include "online/app_paused.h"
#include "online/chat.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "server/rooms/room_server.h"

namespace kravo::testing {

struct OnlineClient {
    std::shared_ptr<ManualClock> Clock = std::make_shared<ManualClock>();
    std::unique_ptr<ClientContext> Ctx;
    RoomClient* Room = nullptr;
    Matchmaking* MM = nullptr;
    Game* G = nullptr;
    AppPaused* Paused = nullptr;
    // A silent client is not stepped: it sends and answers nothing.
    bool Silent = false;

    OnlineClient(const std::string& name, std::uint16_t port, unsigned seed) {
        static int counter = 0;
        mFolder = std::filesystem::temp_directory_path() /
                  ("kravo_online_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(mFolder);
        Clock->Set(100);
        Ctx = std::make_unique<ClientContext>(Clock, mFolder);
        ContextScope scope(*Ctx);
        PhysicsWorld::Install(*Ctx);
        Room = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Room->Nickname = name;
        Scene& scene = Ctx->GetScene();
        MM = scene.Spawn<Matchmaking>();
        MM->ServerPort = port;
        MM->SeedRandom(seed);
        scene.Spawn<Teams>();
        scene.Spawn<Chat>();
        scene.Spawn<GameCamera>();
        G = scene.Spawn<Game>();
        G->LoadData();
        Paused = scene.Spawn<AppPaused>();
    }
    ~OnlineClient() {
        Ctx.reset();
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }
    void Step(double dt) {
        if (Silent) return;
        ContextScope scope(*Ctx);
        Clock->Advance(dt);
        Ctx->Step();
    }
    // Runs fn with this client's context current.
    template <class F>
    auto In(F&& fn) {
        ContextScope scope(*Ctx);
        return fn();
    }
    int Id() const { return Room->LocalPlayerId(); }
    std::string RoomName() const { return Room->InRoom() ? Room->CurrentRoom()->Name : std::string(); }

private:
    std::filesystem::path mFolder;
};

struct OnlineRig {
    static constexpr double STEP = 1.0 / 30;
    std::unique_ptr<RoomServer> Server;
    std::uint16_t Port = 0;
    std::vector<std::unique_ptr<OnlineClient>> Clients;
    unsigned NextSeed = 1;

    static RoomServerConfig Config() {
        RoomServerConfig c;
        c.LobbyListInterval = 0.02;
        return c;
    }
    OnlineRig() { StartServer(0); }
    void StartServer(std::uint16_t port) {
        Server = std::make_unique<RoomServer>(Config());
        if (!Server->Start("127.0.0.1", port)) throw std::runtime_error("room server did not start");
        Port = Server->Port();
    }
    void StopServer() {
        Server->Shutdown();
        Server.reset();
    }
    OnlineClient& Add(const std::string& name) {
        Clients.push_back(std::make_unique<OnlineClient>(name, Port, NextSeed++));
        return *Clients.back();
    }
    // Adds a client and connects it through its matchmaker (region "eu" unless told).
    OnlineClient& Connect(const std::string& name, const std::string& region = "") {
        OnlineClient& c = Add(name);
        c.In([&] { c.MM->ConnectToMaster(region); });
        return c;
    }
    void Round() {
        if (Server) Server->Poll(0);
        for (auto& c : Clients) c->Step(STEP);
        if (Server) Server->Poll(0);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Rounds until done() holds, for at most the given wall-clock seconds.
    bool Until(const std::function<bool()>& done, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Round();
            if (done()) return true;
        }
        return done();
    }
    // Rounds for the given game seconds.
    void RunGame(double seconds) {
        for (double t = 0; t < seconds; t += STEP) Round();
    }
    static bool InSyncedRoom(const OnlineClient& c) { return c.Room->InRoom() && c.G->Synced(); }
};

// Clients paced to the wall clock: every round advances each client's clock by the wall time
// since the last round (at most 0.1 s) and rounds run at about 60 a second, so game time never
// runs ahead of real time and the server sees the call rates of real players.
struct PacedRig : OnlineRig {
    static constexpr double FRAME = 1.0 / 60;
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();

    void Round() {
        const auto now = std::chrono::steady_clock::now();
        const double dt = std::min(0.1, std::chrono::duration<double>(now - Last).count());
        Last = now;
        if (Server) Server->Poll(0);
        for (auto& c : Clients) c->Step(dt);
        if (Server) Server->Poll(0);
        const auto next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(FRAME));
        std::this_thread::sleep_until(next);
    }
    bool Until(const std::function<bool()>& done, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Round();
            if (done()) return true;
        }
        return done();
    }
    // Rounds for the given wall-clock (and game) seconds.
    void Run(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) Round();
    }
};

}  // namespace kravo::testing
