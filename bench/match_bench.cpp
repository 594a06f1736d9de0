// Frame cost of a match: ten lords with their armies clustered into fights, and map generation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ai/ai_controller.h"
#include "bench/bench_match.h"
#include "army/player.h"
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
#include "units/soldier.h"

namespace kravo {
namespace {

using bench::BenchMatch;

// Ten lords in five pairs, each pair facing each other; soldiers are made unkillable so the fights
// go on for the whole measurement. Brains are switched off: this measures the armies.
void SetUpFights(BenchMatch& m, int soldiersPerLord) {
    ContextScope s(*m.Ctx);
    Game& g = *m.G;
    g.AddPlayer(false);
    m.Step();
    std::vector<Player*> lords{g.MyPlayer};
    for (int i = 0; i < 9; ++i) lords.push_back(g.SpawnPlayer({}, "Sir Bench", true));
    for (AIController* brain : g.PlayersAI) brain->SetActive(false);
    const int kinds[] = {ToInt(SoldierType::Soldier), ToInt(SoldierType::Knight), ToInt(SoldierType::Archer),
                         ToInt(SoldierType::Barbarian), ToInt(SoldierType::Mage)};
    for (std::size_t i = 0; i < lords.size(); ++i) {
        Player* p = lords[i];
        const int pair = static_cast<int>(i / 2);
        p->Position = {-80.0f + pair * 40.0f, (i % 2 ? 9.0f : -9.0f)};
        p->InvincibilityTime = 0;
        for (int k = 1; k < soldiersPerLord; ++k) p->AddSoldiers(kinds[k % 5], 1, false, 0);
        for (auto& [id, ref] : p->AllSoldiers())
            if (ref) ref->CurrentHP = 1e9f;
    }
    for (int i = 0; i < 120; ++i) m.Step();  // into formation and into the fight
    // Each pair closes in so that the armies keep touching.
    for (std::size_t i = 0; i < lords.size(); ++i) lords[i]->Position.y = i % 2 ? 4.0f : -4.0f;
    for (int i = 0; i < 60; ++i) m.Step();
}

void FrameStepTenLords(benchmark::State& state) {
    BenchMatch m;
    const int total = static_cast<int>(state.range(0));
    {
        ContextScope s(*m.Ctx);
        m.G->MaxSoldier = std::max(m.G->MaxSoldier, total / 10);
    }
    SetUpFights(m, total / 10);
    int fighting = 0;
    {
        ContextScope s(*m.Ctx);
        for (Player* p : m.G->Players)
            for (auto& [id, ref] : p->AllSoldiers())
                if (ref && ref->CurrentState == SoldierState::Attacking) ++fighting;
    }
    for (auto _ : state) m.Step();
    state.counters["soldiers"] = total;
    state.counters["attacking_at_start"] = fighting;
}
BENCHMARK(FrameStepTenLords)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The full map: ten lords at Game.MaxSoldier soldiers each.
void FrameStepFullMap(benchmark::State& state) {
    BenchMatch m;
    int perLord;
    {
        ContextScope s(*m.Ctx);
        perLord = m.G->MaxSoldier;
    }
    SetUpFights(m, perLord);
    for (auto _ : state) m.Step();
    state.counters["soldiers"] = perLord * 10;
}
BENCHMARK(FrameStepFullMap)->Unit(benchmark::kMicrosecond);

void MapGeneration(benchmark::State& state) {
    BenchMatch m;
    ContextScope s(*m.Ctx);
    std::int16_t seed = 1;
    for (auto _ : state) {
        // Clearing the previous map and one frame (as a room change has) are not measured.
        state.PauseTiming();
        m.G->Clear();
        m.Step();
        state.ResumeTiming();
        m.G->SetSeed(seed++);
        m.G->GenerateMap();
    }
    state.counters["objects"] = static_cast<double>(m.G->GeneratedMap().size());
}
BENCHMARK(MapGeneration)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kravo
