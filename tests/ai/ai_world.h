#pragma once
// A small offline match for the brain's tests: an offline room with the match manager, physics and
// the AI personalities, no generated map, lords and buildings placed by hand.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ai/ai_controller.h"
#include "ai/ai_manager.h"
#include "army/player.h"
#include "match/game.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

// Reaches the brain's private state the tests set up and check.
struct AIControllerTestAccess {
    static Vec2& LastPositionDetected(AIController& c) { return c.mLastPositionDetected; }
    static int& GoldSpentInArmy(AIController& c) { return c.mGoldSpentInArmy; }
    static int& GoldSpentInBuildings(AIController& c) { return c.mGoldSpentInBuildings; }
    static int& GoldGoal(AIController& c) { return c.mGoldGoal; }
    static int& NextType(AIController& c) { return c.mNextType; }
    static bool& NeedMoreFood(AIController& c) { return c.mNeedMoreFood; }
    static double& LastDetection(AIController& c) { return c.mLastDetection; }
    static float& PreviousWeight(AIController& c) { return c.mPreviousWeight; }
    static void SetTargetPlayer(AIController& c, Player* p) { c.mTargetPlayer = p; }
    static void SetTargetBuilding(AIController& c, Building* b) { c.mTargetBuilding = b; }
    static void SetTargetPositionRaw(AIController& c, Vec2 p) { c.mTargetPosition = p; }
    // Enters a building into the brain's lists as if it had placed it.
    static void Adopt(AIController& c, Building* b) {
        c.mBuildings[static_cast<std::size_t>(ToInt(b->Type))][static_cast<std::size_t>(b->GetLevel())].push_back(b);
    }
    static void Update(AIController& c) { c.Update(); }
    static Building* ChooseEnemyBuilding(AIController& c) { return c.ChooseEnemyBuilding(); }
};

class AIWorld {
public:
    // Test cases run as parallel processes: the folder carries the process id.
    AIWorld()
        : mFolder(std::filesystem::temp_directory_path() /
                  ("kravo-ai-test-" + std::to_string(::getpid()) + "-" + std::to_string(sCount++))) {
        Clock = std::make_shared<ManualClock>();
        Clock->Set(100);
        Ctx = std::make_unique<ClientContext>(Clock, mFolder);
        Scope = std::make_unique<ContextScope>(*Ctx);
        PhysicsWorld::Install(*Ctx);
        Room = std::make_unique<RoomClient>(*Ctx);
        Scene& scene = Ctx->GetScene();
        Mm = scene.Spawn<Matchmaking>();
        Mm->IsOffline = true;
        AIManager& ai = AIManager::Install(*Ctx);
        ai.SeedRandom(11);
        // A handful of lords is what the end of a match looks like: the press of the end is off
        // for the brains made here unless a test turns it on (PressAtTheEnd).
        for (const char* level : {"easy", "normal", "hard"})
            if (AIDifficulty* d = ai.FindDifficulty(level)) {
                ShippedPress[level] = d->PressWhenLordsLeft;
                d->PressWhenLordsLeft = 0;
            }
        G = scene.Spawn<Game>();
        G->LoadData();
        Building::RegisterFactories(*Room);
        Room->SetOfflineMode(true);
        Room->CreateRoom("ai-test", RoomOptions{});
        Step();
    }
    ~AIWorld() {
        Ctx->GetScene().DestroyAll();
        Ctx->GetScene().EndFrame();
        Room.reset();
        Scope.reset();
        Ctx.reset();
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }

    void Step(int frames = 1, double dt = 1.0 / 60) {
        for (int i = 0; i < frames; ++i) {
            Clock->Advance(dt);
            Ctx->Step();
        }
    }

    // The shipped rule of the match's end.
    void PressAtTheEnd() {
        for (const auto& [level, lords] : ShippedPress) AIManager::Get()->FindDifficulty(level)->PressWhenLordsLeft = lords;
    }

    Player* Lord(Vec2 pos, bool ai) {
        Player* p = G->SpawnPlayer(pos, ai ? "Bot" : "Me", ai);
        return p;
    }

    // The brain of an AI lord (attached here when the lord side has not done it).
    AIController* Brain(Player& lord) {
        for (AIController* c : G->PlayersAI)
            if (c && c->Lord() == &lord) return c;
        return AIController::Attach(lord);
    }

    AIController* AILord(Vec2 pos, Player** lordOut = nullptr) {
        Player* p = Lord(pos, true);
        if (lordOut) *lordOut = p;
        return p ? Brain(*p) : nullptr;
    }

    Building* Place(BuildingType type, Vec2 pos, Player& owner) {
        const auto& tpl = G->BuildingsTemplates[static_cast<std::size_t>(ToInt(type))];
        NetArgs values{NetValue(static_cast<std::int32_t>(owner.NetworkId())), NetValue(owner.Nickname)};
        NetView* view = Room->Spawn(tpl.TemplateName, pos, 0, values);
        return view ? dynamic_cast<Building*>(view->Host()) : nullptr;
    }

    std::shared_ptr<ManualClock> Clock;
    std::unique_ptr<ClientContext> Ctx;
    std::unique_ptr<ContextScope> Scope;
    std::unique_ptr<RoomClient> Room;
    Matchmaking* Mm = nullptr;
    Game* G = nullptr;
    std::map<std::string, int> ShippedPress;  // PressWhenLordsLeft by level, as shipped

private:
    static inline int sCount = 0;
    std::filesystem::path mFolder;
};

}  // namespace kravo
