// The benchmark program: every bench/<area>_bench.cpp adds its benchmarks to it.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
