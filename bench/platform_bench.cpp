// Engine layer: physics step and queries at army scale, routine scheduling at scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/object.h"
#include "platform/physics.h"
#include "platform/random.h"
#include "platform/scheduler.h"

using namespace kravo;

namespace {

struct Body : Object {
    std::unique_ptr<Collider> C;
};

struct PhysicsScene {
    ManualClock clock;
    Time time{clock};
    Scheduler sched{time};
    PhysicsWorld world;
    Scene scene{sched};
    std::vector<Body*> bodies;

    Body* Add(Vec2 p, const ColliderDef& def) {
        auto* b = scene.Spawn<Body>();
        b->Position = p;
        b->C = world.CreateCircle(*b, def);
        bodies.push_back(b);
        return b;
    }
};

const ColliderDef SOLDIER{.Kind = BodyKind::Dynamic, .Radius = 0.5f, .Layer = Layer::Soldiers};

}  // namespace

// n soldiers packed closer than their size, all pressing towards the middle, so that most of them
// touch several others in every step (the worst case of big armies meeting).
static void PhysicsStep(benchmark::State& state) {
    PhysicsScene s;
    const int n = static_cast<int>(state.range(0));
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    for (int i = 0; i < n; ++i)
        s.Add({0.9f * static_cast<float>(i % side), 0.9f * static_cast<float>(i / side)}, SOLDIER);
    const Vec2 middle{0.45f * static_cast<float>(side), 0.45f * static_cast<float>(side)};
    for (auto _ : state) {
        for (Body* b : s.bodies) b->C->SetVelocity((middle - b->Position).Normalized() * 3.0f);
        s.world.Step(1.0f / 60.0f);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(PhysicsStep)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Circle overlap queries (radius 5, buffer of 30) among 1,000 soldiers and buildings on a
// 100 x 100 map.
static void PhysicsOverlap(benchmark::State& state) {
    PhysicsScene s;
    Random rng(7);
    for (int i = 0; i < 1000; ++i) {
        Vec2 p{rng.Range(0.0f, 100.0f), rng.Range(0.0f, 100.0f)};
        if (i % 10 == 0)
            s.Add(p, {.Radius = 1.5f, .Layer = Layer::Buildings});
        else
            s.Add(p, SOLDIER);
    }
    s.world.Step(0);
    std::vector<Vec2> centres;
    for (int i = 0; i < 256; ++i) centres.push_back({rng.Range(0.0f, 100.0f), rng.Range(0.0f, 100.0f)});
    Collider* hits[30];
    std::size_t i = 0;
    long found = 0;
    for (auto _ : state) {
        int n = s.world.OverlapCircle(centres[i++ & 255], 5.0f, Layer::Soldiers | Layer::Buildings, hits);
        found += n;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits/query"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PhysicsOverlap);

namespace {
Routine Patrol(int& done) {
    co_await Wait(0.05);
    co_await NextFrame();
    co_await Wait(0.05);
    co_await NextFrame();
    ++done;
}
}  // namespace

// Starts n routines and ticks frames of 1/60 s until all of them have finished.
static void RoutineScheduling(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ManualClock clock;
    Time time{clock};
    Scheduler sched{time};
    std::vector<RoutineHandle> handles;
    handles.reserve(static_cast<std::size_t>(n));
    long frames = 0;
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < n; ++i) handles.push_back(sched.Start(Patrol(done)));
        while (done < n) {
            clock.Advance(1.0 / 60.0);
            time.BeginFrame();
            sched.Tick();
            ++frames;
        }
        handles.clear();
    }
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(RoutineScheduling)->Arg(10000)->Unit(benchmark::kMillisecond);
