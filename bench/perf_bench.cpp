// Physics of armies as the match drives them: each unit's position eased toward its formation slot
// every frame, five pairs of armies pressed into each other. Measures what an army's own collision
// group saves against every unit touching every other.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/object.h"
#include "platform/physics.h"
#include "platform/scheduler.h"

using namespace kravo;

namespace {

struct Unit : Object {
    std::unique_ptr<Collider> C;
    Vec2 Slot;
};

struct Armies {
    ManualClock clock;
    Time time{clock};
    Scheduler sched{time};
    PhysicsWorld world;
    Scene scene{sched};
    std::vector<Unit*> units;

    // Ten armies of n / 10 units on a triangular lattice of spacing 1.1 (radius 0.45); the two armies
    // of a pair have their slots overlapping by a third of their depth, so the front keeps pushing.
    Armies(int n, bool grouped) {
        const int perArmy = n / 10;
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(perArmy))));
        const float depth = 0.95f * static_cast<float>(side);
        for (int a = 0; a < 10; ++a) {
            auto* lord = scene.Spawn<Object>();
            ColliderDef def{.Kind = BodyKind::Dynamic, .Radius = 0.45f, .Layer = Layer::Soldiers};
            if (grouped) def.Group = world.GroupOf(*lord);
            const Vec2 origin{60.0f * static_cast<float>(a / 2), a % 2 ? depth * 0.33f : -depth * 0.33f};
            for (int i = 0; i < perArmy; ++i) {
                const int row = i / side, col = i % side;
                Vec2 slot = origin + Vec2{1.1f * (static_cast<float>(col) + (row % 2) * 0.5f) - depth * 0.6f,
                                          0.95f * static_cast<float>(row) - depth * 0.5f};
                auto* u = scene.Spawn<Unit>();
                u->Slot = slot;
                u->Position = slot + Vec2{0, a % 2 ? 3.0f : -3.0f};  // marching in
                u->C = world.CreateCircle(*u, def);
                units.push_back(u);
            }
        }
        for (int i = 0; i < 120; ++i) Frame();
    }
    void Frame() {
        const float dt = 1.0f / 60.0f;
        for (Unit* u : units) u->Position += (u->Slot - u->Position) * (dt * 2.5f);
        world.Step(dt);
    }
};

void ArmiesPressing(benchmark::State& state) {
    Armies s(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) s.Frame();
    int awake = 0;
    for (Unit* u : s.units) awake += u->C->IsAwake();
    state.counters["awake"] = awake;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ArmiesPressing)
    ->ArgNames({"units", "grouped"})
    ->ArgsProduct({{500, 2000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
