/*
 * Builds a single-client match in a temporary folder of its own and moves it forward by hand. The
 * constructor sets up the context, physics, an offline room, the scene objects and the game data,
 * in that order. Step then advances the shared clock and runs one frame of the context. The
 * constructor's ContextScope ends with it, so callers open their own around direct work on the
 * game.
 */
#pragma once
// One offline game client with the match's real data, stepped at 60 frames a second on a manual
// clock: the common ground of the match benchmarks.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "match/game.h"
#include "match/game_camera.h"
#include "online/chat.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"

namespace kravo::bench {

struct BenchMatch {
    std::shared_ptr<ManualClock> Clock = std::make_shared<ManualClock>();
    std::filesystem::path Folder;
    std::unique_ptr<ClientContext> Ctx;
    Game* G = nullptr;

    BenchMatch() {
        spdlog::set_level(spdlog::level::err);
        static int n = 0;
        Folder = std::filesystem::temp_directory_path() /
                 ("kravo_bench_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::create_directories(Folder);
        Clock->Set(100);
        Ctx = std::make_unique<ClientContext>(Clock, Folder);
        ContextScope s(*Ctx);
        PhysicsWorld::Install(*Ctx);
        auto& room = Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        room.SetOfflineMode(true);
        room.CreateRoom("bench", RoomOptions{});
        Scene& scene = Ctx->GetScene();
        scene.Spawn<Matchmaking>()->IsOffline = true;
        scene.Spawn<Teams>();
        scene.Spawn<Chat>();
        scene.Spawn<GameCamera>();
        G = scene.Spawn<Game>();
        G->LoadData();
        Building::RegisterFactories(room);
    }
    ~BenchMatch() {
        // The context is destroyed before its folder is deleted, so nothing it owns can still be
        // using the files. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        Ctx.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    BenchMatch(const BenchMatch&) = delete;
    BenchMatch& operator=(const BenchMatch&) = delete;

    void Step() {
        Clock->Advance(1.0 / 60);
        Ctx->Step();
    }
};

}  // namespace kravo::bench
