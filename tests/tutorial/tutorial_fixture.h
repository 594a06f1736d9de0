#pragma once
// A headless tutorial match: manual clock, physics, the offline room, the matchmaker in tutorial
// mode, the match manager and HUD with the real data of data/, the profile (cookie.dat in a folder
// of its own), analytics without outlets and the tutorial with the given steps.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "army/player.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/hud.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"
#include "tutorial/game_tutorial.h"

namespace kravo::testing {

// The tutorial data with these steps (JSON array text) and no pause between steps unless given.
inline nlohmann::json TutorialData(const std::string& steps, float timeBetweenSteps = 0,
                                   float moveDistanceAllowed = 5) {
    return nlohmann::json{{"SpawnPoint", {-60, -30}},
                          {"MoveDistanceAllowed", moveDistanceAllowed},
                          {"TimeBetweenSteps", timeBetweenSteps},
                          {"Steps", nlohmann::json::parse(steps)}};
}

class TutorialClient {
public:
    // prepare: runs on the profile before the lord is spawned (cards, slots).
    explicit TutorialClient(const nlohmann::json& tutorialData,
                            const std::function<void(PlayerData&)>& prepare = {}) {
        static int counter = 0;
        Folder = std::filesystem::temp_directory_path() /
                 ("kravo_tutorial_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(Folder);
        Clock = std::make_shared<ManualClock>();
        Clock->Set(100);
        Ctx = std::make_unique<ClientContext>(Clock, Folder);
        ContextScope scope(*Ctx);
        PhysicsWorld::Install(*Ctx);
        Room = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Scene& scene = Ctx->GetScene();
        scene.Spawn<ItemsManager>();
        scene.Spawn<CardsManager>();
        Profile = scene.Spawn<PlayerData>();
        Analytics = scene.Spawn<AnalyticsManager>();
        Analytics->Logged.Subscribe([this](const AnalyticsEvent& e) { Events.push_back(e); });
        MM = scene.Spawn<Matchmaking>();
        MM->IsTutorial = true;
        Camera = scene.Spawn<GameCamera>();
        Camera->LoadData();
        G = scene.Spawn<Game>();
        G->LoadData();
        HudModel = scene.Spawn<Hud>();
        Tutorial = scene.Spawn<GameTutorial>(data::Reader(tutorialData, "test tutorial"));
        Room->SetOfflineMode(true);
        Room->CreateRoom("tutorial", RoomOptions{});
        if (G->Synced()) G->Clear();
        if (prepare) prepare(*Profile);
        G->SetSeed(7);
        G->GenerateMap();
        G->StartGame();
    }
    ~TutorialClient() {
        {
            ContextScope scope(*Ctx);
            Ctx.reset();
        }
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }

    void Step(double dt = 1.0 / 60) {
        Clock->Advance(dt);
        ContextScope scope(*Ctx);
        Ctx->Step();
    }
    void Run(double seconds) {
        for (double t = 0; t < seconds; t += 1.0 / 60) Step();
    }
    // Steps until done() holds; false after the simulated deadline.
    bool RunUntil(const std::function<bool()>& done, double seconds = 30) {
        for (double t = 0; t < seconds; t += 1.0 / 60) {
            if (done()) return true;
            Step();
        }
        return done();
    }
    // Until the step of this index is in progress (started, not yet done).
    bool RunToStep(int index, double seconds = 30) {
        return RunUntil(
            [&] {
                return Tutorial->CurrentStepIndex() == index && Tutorial->CurrentStep() && !Tutorial->Initializing();
            },
            seconds);
    }
    Player* Lord() const { return G->MyPlayer; }
    std::vector<int> StepsLogged() const {
        std::vector<int> out;
        for (auto& e : Events)
            if (e.Name == "tutorialStep") out.push_back(std::get<int>(*e.Find("step")));
        return out;
    }

    std::filesystem::path Folder;
    std::shared_ptr<ManualClock> Clock;
    std::unique_ptr<ClientContext> Ctx;
    RoomClient* Room = nullptr;
    PlayerData* Profile = nullptr;
    AnalyticsManager* Analytics = nullptr;
    Matchmaking* MM = nullptr;
    GameCamera* Camera = nullptr;
    Game* G = nullptr;
    Hud* HudModel = nullptr;
    GameTutorial* Tutorial = nullptr;
    std::vector<AnalyticsEvent> Events;
};

}  // namespace kravo::testing
