/*
 * Sets up one complete client without a window, so tests can play match frames at a speed they
 * choose. The constructor creates a manual clock, a context in a private folder, physics and the
 * room client, then spawns the matchmaker, teams, chat, camera and game and loads the game data. A
 * test enters the context with its own ContextScope, then calls Step or Run, which advance the
 * clock before the frame. Destroying the client ends the context first and deletes the folder
 * afterwards.
 */
#pragma once
// A headless match client for tests: manual clock, physics, the room client's offline room, the
// matchmaker flags, the match manager with the real data of data/, teams, chat and camera.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "online/chat.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/soldier.h"

namespace kravo::testing {

struct MatchOptions {
    bool Offline = true;  // Matchmaking.IsOffline
    bool Sandbox = false;
    bool Tutorial = false;
    // Independent of Offline, which sets just the matchmaker's flag: with Offline false and this
    // left true, the client still sits in a local room.
    bool Room = true;  // join the room client's offline room
};

// The constructor's scope ends with the constructor, so callers must open their own on Ctx before
// they touch the game.
class MatchClient {
public:
    explicit MatchClient(MatchOptions o = {}) {
        static int counter = 0;
        // The process id separates test processes running at once, and the counter separates
        // clients within one process.
        mFolder = std::filesystem::temp_directory_path() /
                  ("kravo_match_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(mFolder);
        Clock = std::make_shared<ManualClock>();
        Clock->Set(100);
        Ctx = std::make_unique<ClientContext>(Clock, mFolder);
        ContextScope scope(*Ctx);
        PhysicsWorld::Install(*Ctx);
        Room = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        if (o.Room) {
            Room->SetOfflineMode(true);
            Room->CreateRoom("offline", RoomOptions{});
        }
        Scene& scene = Ctx->GetScene();
        MM = scene.Spawn<Matchmaking>();
        MM->IsOffline = o.Offline;
        MM->IsSandbox = o.Sandbox;
        MM->IsTutorial = o.Tutorial;
        TeamsMgr = scene.Spawn<Teams>();
        ChatMgr = scene.Spawn<Chat>();
        Camera = scene.Spawn<GameCamera>();
        G = scene.Spawn<Game>();
        G->LoadData();
    }
    ~MatchClient() {
        // The context must be gone before its folder is removed. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        Ctx.reset();
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }

    // One frame of dt seconds.
    void Step(double dt = 1.0 / 60) {
        Clock->Advance(dt);
        Ctx->Step();
    }
    void Run(double seconds, double dt = 1.0 / 60) {
        // Whole steps are run until the time is reached, so the total may exceed it: Run(1, 0.3)
        // takes four steps, 1.2 seconds.
        for (double t = 0; t < seconds; t += dt) Step(dt);
    }

    std::shared_ptr<ManualClock> Clock;
    std::unique_ptr<ClientContext> Ctx;
    // These pointers are borrowed from the context and dangle once Ctx is reset.
    RoomClient* Room = nullptr;
    Matchmaking* MM = nullptr;
    Teams* TeamsMgr = nullptr;
    Chat* ChatMgr = nullptr;
    GameCamera* Camera = nullptr;
    Game* G = nullptr;

private:
    std::filesystem::path mFolder;
};

}  // namespace kravo::testing
