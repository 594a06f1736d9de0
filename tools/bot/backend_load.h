#pragma once
// kravo-bot --backend-load: the backend under the load of a real player base. Parks long polls
// (--polls), holds half-open connections that never finish a request (--half-open), and meanwhile
// runs --clients clients doing gem transactions back to back (or --tx-rate of them a second) for
// --load-seconds, plus one client
// timing /v1/health. Against --backend URL, or, without it, against a backend it starts itself on
// loopback (SQLite in a temporary folder, or --postgres CONNINFO), which also lets it report the
// memory each parked poll costs. Prints one JSON line:
//   {"storage", "polls_parked", "half_open", "clients", "seconds", "tx", "tx_per_s", "tx_p50_ms",
//    "tx_p99_ms", "tx_errors", "health_p99_ms", "health_max_ms", "rss_per_parked_poll_bytes"}
#include <string>

namespace CLI {
class App;
}

namespace kravo::bot {

struct BackendLoadOptions {
    std::string Url;       // empty: start one in this process
    std::string Postgres;  // with no Url: the in-process backend stores in PostgreSQL
    int Polls = 10000;
    int HalfOpen = 1000;
    int Clients = 64;
    double Seconds = 10;
    double TxPerSecond = 0;  // 0: every client runs its transactions back to back
};

void AddBackendLoadOptions(CLI::App& app, BackendLoadOptions& options);
int RunBackendLoad(const BackendLoadOptions& options);

}  // namespace kravo::bot
