// Frame cost of buildings at war: forty castles and mage towers shooting at one enemy army.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "ai/ai_controller.h"
#include "bench/bench_match.h"
#include "army/player.h"
#include "match/game.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "platform/physics.h"
#include "units/building.h"
#include "units/projectile.h"
#include "units/soldier.h"

namespace kravo {
namespace {

using bench::BenchMatch;

// Forty buildings (three in four castles with three archers, the rest mage towers) on two rings
// around an unkillable enemy army of `soldiers` units standing in their reach.
void FrameStepFortyShootingBuildings(benchmark::State& state) {
    BenchMatch m;
    const int soldiers = static_cast<int>(state.range(0));
    {
        ContextScope s(*m.Ctx);
        Game& g = *m.G;
        RoomClient& room = *RoomClient::Get();
        Player* builder = g.SpawnPlayer({-100, -100}, "Builder", true);
        Player* army = g.SpawnPlayer({0, 0}, "Army", true);
        for (AIController* brain : g.PlayersAI) brain->SetActive(false);
        army->InvincibilityTime = 0;
        for (int k = 1; k < soldiers; ++k)
            army->AddSoldiers(ToInt(k % 2 ? SoldierType::Soldier : SoldierType::Knight), 1, false, 0);
        for (auto& [id, ref] : army->AllSoldiers())
            if (ref) ref->CurrentHP = 1e9f;
        for (int i = 0; i < 40; ++i) {
            const bool tower = i % 4 == 3;
            const auto& t =
                g.BuildingsTemplates[ToInt(tower ? BuildingType::MageTower : BuildingType::Castle)];
            const float radius = i % 2 ? 11.0f : 14.0f;
            const float a = static_cast<float>(i) * 2 * PI / 40;
            room.Spawn(
                t.TemplateName, {radius * std::cos(a), radius * std::sin(a)}, 0,
                {NetValue(static_cast<std::int32_t>(builder->NetworkId())), NetValue(builder->Nickname)});
        }
        for (int i = 0; i < 120; ++i) m.Step();  // formation, first targets, first volleys
    }
    for (auto _ : state) m.Step();
    ContextScope s(*m.Ctx);
    int shooting = 0;
    for (Building* b : m.G->Buildings) shooting += !b->Targets.empty();
    state.counters["buildings_with_targets"] = shooting;
    state.counters["projectiles_in_flight"] =
        static_cast<double>(m.Ctx->GetScene().FindAll<Projectile>().size());
    state.counters["soldiers"] = soldiers;
}
BENCHMARK(FrameStepFortyShootingBuildings)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kravo
