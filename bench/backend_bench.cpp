// The game backend under load: currency transactions and new anonymous accounts from 64 concurrent
// clients over loopback HTTP against the in-process service (SQLite with synchronous NORMAL and
// FULL; PostgreSQL when KRAVO_BENCH_POSTGRES names a server).
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "server/backend/service.h"

namespace kravo {
namespace {

using nlohmann::json;

// Storage of a benchmark: 0 SQLite synchronous=NORMAL, 1 SQLite synchronous=FULL, 2 PostgreSQL
// (KRAVO_BENCH_POSTGRES holds its connection string).
enum StorageKind { SQLITE_NORMAL = 0, SQLITE_FULL = 1, POSTGRES = 2 };

// One running service per storage, kept for the whole program.
backend::BackendService& Service(int kind) {
    // The lock covers lookup, construction and Start. When 64 benchmark threads arrive together,
    // one builds the service while the others wait, and then all of them get the same instance.
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<backend::BackendService>> services;
    std::lock_guard lock(mutex);
    // The lookup inserts an empty pointer for a kind not seen before, and that null is what tells
    // the code below to build the service.
    auto& s = services[kind];
    bool syncFull = kind == SQLITE_FULL;
    if (!s) {
        spdlog::set_level(spdlog::level::err);
        auto folder = std::filesystem::temp_directory_path() /
                      ("kravo_backend_bench_" + std::to_string(::getpid()) + "_" + std::to_string(kind));
        // Process ids get reused, so a folder with this name may be left from an earlier run;
        // removing it first makes the database start empty.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        backend::BackendConfig config;
        config.DbPath = (folder / "backend.db").string();
        config.SynchronousFull = syncFull;
        if (kind == POSTGRES) {
            // getenv returns null for an unset variable, which must not reach this assignment;
            // BM_BackendTransactions therefore checks the variable before it calls Service.
            config.PostgresUrl = std::getenv("KRAVO_BENCH_POSTGRES");
            // A schema named after the process keeps runs that share one PostgreSQL server apart.
            config.PostgresSchema = "kravo_bench_" + std::to_string(::getpid());
        }
        config.Threads = 160;
        s = std::make_unique<backend::BackendService>(config);
        std::string error;
        if (!s->Start(&error)) std::fprintf(stderr, "backend bench: %s\n", error.c_str());
    }
    return *s;
}

// Sorts the caller's samples in place and converts microseconds to milliseconds. The index is size
// * 99 / 100, so 200 samples give index 198 and a single sample gives index 0; no samples give 0.
double P99Ms(std::vector<double>& us) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, us.size() * 99 / 100)] / 1000.0;
}

// Gem transactions (+1, -1 in turn), each with its own idempotency key, one keep-alive connection
// per client.
void BM_BackendTransactions(benchmark::State& state) {
    int kind = static_cast<int>(state.range(0));
    if (kind == POSTGRES && !std::getenv("KRAVO_BENCH_POSTGRES")) {
        state.SkipWithError("set KRAVO_BENCH_POSTGRES to a PostgreSQL connection string");
        return;
    }
    auto& service = Service(kind);
    // The library calls this function once in each benchmark thread, so every thread has its own
    // connection and its own account.
    httplib::Client client(service.BaseUrl());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    auto login = client.Post("/v1/login/anonymous", "{}", "application/json");
    if (!login || login->status != 200) {
        state.SkipWithError("anonymous login failed");
        return;
    }
    auto gamer = json::parse(login->body);
    httplib::Headers auth = {{"X-Gamer-Id", gamer["gamer_id"].get<std::string>()},
                             {"X-Gamer-Secret", gamer["gamer_secret"].get<std::string>()}};
    // Funds the account outside the timed loop. The loop starts with +1 and alternates, so while
    // calls succeed the balance never drops below this starting point.
    client.Post("/v1/gamer/tx", auth, R"({"tx":{"Gems":1000},"description":"Gems gain"})", "application/json");
    const std::string plus = R"({"tx":{"Gems":1},"description":"Gems gain"})";
    const std::string minus = R"({"tx":{"Gems":-1},"description":"Gems gain"})";
    std::vector<double> latencies;
    latencies.reserve(1 << 16);
    long n = 0, failed = 0;
    // The library may call this function again with more iterations, and n then restarts at 0. The
    // clock reading keeps the new keys different from those already used, which the thread index
    // and process id alone would not.
    std::string prefix = std::to_string(state.thread_index()) + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-";
    for (auto _ : state) {
        // Headers is a multimap, so adding the key to a shared object would pile up keys instead
        // of replacing the last one; each request starts from a fresh copy.
        httplib::Headers h = auth;
        h.emplace("Idempotency-Key", prefix + std::to_string(n));
        auto start = std::chrono::steady_clock::now();
        auto r = client.Post("/v1/gamer/tx", h, (n & 1) ? minus : plus, "application/json");
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // An empty result means that no response came at all. Failed requests still count as items
        // and keep their latency sample.
        if (!r || r->status != 200) ++failed;
        ++n;
    }
    state.SetItemsProcessed(n);
    // Counters are summed over threads by default. With kAvgThreads this is the mean of the
    // per-thread percentiles, not the percentile of all requests pooled.
    state.counters["p99_ms"] = benchmark::Counter(P99Ms(latencies), benchmark::Counter::kAvgThreads);
    state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
}
// storage: 0 SQLite (synchronous=NORMAL), 1 SQLite (synchronous=FULL), 2 PostgreSQL.
BENCHMARK(BM_BackendTransactions)->ArgName("storage")->Arg(SQLITE_NORMAL)->Arg(SQLITE_FULL)->Threads(64)->UseRealTime();
BENCHMARK(BM_BackendTransactions)->ArgName("storage")->Arg(SQLITE_NORMAL)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BackendTransactions)->ArgName("storage")->Arg(POSTGRES)->Threads(64)->UseRealTime();

// New anonymous accounts (loopback is not rate-limited).
void BM_BackendAnonymousLogins(benchmark::State& state) {
    // This is the same instance the NORMAL transaction runs use, so accounts from both benchmarks
    // gather in one database.
    auto& service = Service(SQLITE_NORMAL);
    httplib::Client client(service.BaseUrl());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> latencies;
    long n = 0, failed = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto r = client.Post("/v1/login/anonymous", "{}", "application/json");
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!r || r->status != 200) ++failed;
        ++n;
    }
    state.SetItemsProcessed(n);
    state.counters["p99_ms"] = benchmark::Counter(P99Ms(latencies), benchmark::Counter::kAvgThreads);
    state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
}
BENCHMARK(BM_BackendAnonymousLogins)->Threads(64)->UseRealTime();

}  // namespace
}  // namespace kravo
