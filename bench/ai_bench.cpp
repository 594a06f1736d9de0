// The cost of a whole offline match (the local lord and nine AI lords on a generated map), played
// headless on a manual clock at 60 frames per simulated second on one core: simulated seconds per
// wall-clock second of simulation (the frames' steps) and the frame-cost percentiles.
#include <benchmark/benchmark.h>

#include "platform/log.h"
#include "tools/bot/offline_match.h"

namespace kravo {
namespace {

// One match of range(0) simulated seconds (a cap: it may end earlier with a winner), seed range(1).
void BM_OfflineMatch(benchmark::State& state) {
    spdlog::set_level(spdlog::level::err);
    for (auto _ : state) {
        bot::OfflineMatch match({.Seed = static_cast<std::int32_t>(state.range(1)),
                                 .Seconds = static_cast<double>(state.range(0)),
                                 .UntilWin = true});
        while (match.Step()) {
        }
        bot::OfflineMatchResult r = match.Result();
        double stepSeconds = r.MsPerFrameMean * static_cast<double>(r.Frames) / 1000.0;
        state.SetIterationTime(stepSeconds);
        state.counters["sim_s"] = r.SimSeconds;
        state.counters["sim_s_per_wall_s"] = stepSeconds > 0 ? r.SimSeconds / stepSeconds : 0;
        state.counters["ms_frame_mean"] = r.MsPerFrameMean;
        state.counters["ms_frame_p50"] = r.MsPerFrameP50;
        state.counters["ms_frame_p99"] = r.MsPerFrameP99;
        state.counters["ms_frame_max"] = r.MsPerFrameMax;
        state.counters["lords_left"] = r.LordsAlive;
    }
}
BENCHMARK(BM_OfflineMatch)
    ->Args({1800, 1})
    ->Args({1800, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kravo
