#pragma once
// A headless offline match for unit tests: manual clock, physics, the offline room, the match
// manager with the real data, and helpers to make lords and step frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ai/ai_controller.h"
#include "army/player.h"
#include "match/game.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/projectile.h"
#include "units/soldier.h"

namespace kravo::testing {

class MatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        mFolder =
            std::filesystem::temp_directory_path() /
            ("kravo-units-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(mFolder);
        Clock = std::make_shared<ManualClock>();
        Clock->Set(100);
        Ctx = std::make_unique<ClientContext>(Clock, mFolder);
        mScope = std::make_unique<ContextScope>(*Ctx);
        Physics = &PhysicsWorld::Install(*Ctx);
        Room = &Ctx->Own(std::make_unique<RoomClient>(*Ctx));
        Room->SetOfflineMode(true);
        Room->CreateRoom("units", {});
        Mm = CurrentScene().Spawn<Matchmaking>();
        Mm->IsOffline = true;
        G = CurrentScene().Spawn<Game>();
        G->LoadData();
        Building::RegisterFactories(*Room);
        Step();
    }

    void TearDown() override {
        mScope.reset();
        Ctx.reset();
        std::filesystem::remove_all(mFolder);
    }

    // One frame of dt seconds.
    void Step(double dt = 1.0 / 60) {
        Clock->Advance(dt);
        Ctx->Step();
    }
    void Run(double seconds, double dt = 1.0 / 60) {
        for (double t = 0; t < seconds; t += dt) Step(dt);
    }

    // A lord of this client with only his lord soldier. ai lords get their own team.
    Player* Lord(Vec2 at, bool ai = true) {
        Player* p = G->SpawnPlayer(at, ai ? "Bot" : "Me", ai);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        // The tests drive the lords themselves: no brain moves them (switched off, not destroyed:
        // losing the last brain would end the offline match).
        for (AIController* ai : G->PlayersAI)
            if (ai) ai->SetActive(false);
        p->InvincibilityTime = 0;
        p->RegenSpeed = 0;
        Step();
        return p;
    }

    Soldier* Add(Player* p, SoldierType type) {
        auto ids = p->AddSoldiers(ToInt(type), 1, false, 0);
        return ids.empty() || ids[0] == 0 ? nullptr : p->FindSoldier(ids[0]);
    }

    // A live building of the lord, spawned over the offline room as the build step does.
    Building* Build(Player* owner, BuildingType type, Vec2 at) {
        const auto& t = G->BuildingsTemplates[ToInt(type)];
        NetView* v =
            Room->Spawn(t.TemplateName, at, 0,
                        {NetValue(static_cast<std::int32_t>(owner->NetworkId())), NetValue(owner->Nickname)});
        EXPECT_NE(v, nullptr);
        return v ? dynamic_cast<Building*>(v->Host()) : nullptr;
    }

    std::shared_ptr<ManualClock> Clock;
    std::unique_ptr<ClientContext> Ctx;
    PhysicsWorld* Physics = nullptr;
    RoomClient* Room = nullptr;
    Matchmaking* Mm = nullptr;
    Game* G = nullptr;

private:
    std::filesystem::path mFolder;
    std::unique_ptr<ContextScope> mScope;
};

}  // namespace kravo::testing
