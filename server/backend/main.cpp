// kravo-backend: the game backend.
#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/log.h"
#include "server/backend/service.h"

namespace {
// Set only once the service has started and before the handlers are installed, so a signal during
// start-up still has its default effect.
kravo::backend::BackendService* gService = nullptr;
// Ends the process with code 0 without running destructors or flushing stdio, which keeps it to
// calls allowed inside a signal handler.
void OnSignal(int) {
    // Every answered change is committed already; there is nothing to flush on the way out.
    if (gService) std::_Exit(0);
}
// An unset variable gives an empty string, the same as one set to nothing; building a std::string
// from getenv's null would be undefined behaviour.
std::string FromEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
}  // namespace

int main(int argc, char** argv) {
    kravo::log::InitFromEnvironment();
    kravo::backend::BackendConfig config;
    // Defaults have to be set before parsing, because an option missing from the command line
    // leaves its variable as it was.
    config.Port = 7350;
    CLI::App app{"kravo-backend: the game backend"};
    app.add_option("--port", config.Port, "port to listen on (0: any free port)");
    app.add_option("--db", config.DbPath, "SQLite database file");
    app.add_option("--bind", config.Bind, "address to listen on (loopback by default)");
    app.add_option("--postgres", config.PostgresUrl,
                   "PostgreSQL connection string; the data lives there instead of --db");
    app.add_option("--postgres-schema", config.PostgresSchema,
                   "with --postgres: keep the tables in this schema (made when missing)");
    app.add_option("--postgres-connections", config.PostgresConnections,
                   "with --postgres: connections in the pool (0: two per core, at most --threads)");
    app.add_option("--seed", config.SeedFolder, "folder with Version.json, Catalog.json, Youtuber.json");
    app.add_flag("--sync-full", config.SynchronousFull, "make every commit durable against power loss");
    app.add_option("--threads", config.Threads,
                   "work threads for requests and their database work (connections need none)");
    app.add_option("--io-threads", config.IoThreads, "threads carrying the connections");
    app.add_option("--tls-cert", config.TlsCertFile, "PEM certificate chain: serve HTTPS (with --tls-key)");
    app.add_option("--tls-key", config.TlsKeyFile, "PEM private key of --tls-cert");
    app.add_option("--anonymous-per-minute", config.AnonymousPerMinute,
                   "new anonymous accounts per address and minute (0: no limit)");
    app.add_flag("--rate-limit-loopback", config.RateLimitLoopback,
                 "apply the rate limits and the per-address connection cap to loopback too");
    app.add_flag("--trust-proxy", config.TrustProxy,
                 "behind a reverse proxy on loopback: count clients by the address it forwards (X-Forwarded-For)");
    app.add_option("--tutorial-steps", config.TutorialSteps,
                   "step number the tutorial logs at its end, for the analytics funnel (0: the length of the game's tutorial)");
    app.add_option("--max-parked-polls", config.MaxParkedPolls,
                   "long polls parked at once, later ones get 503 (0: the descriptor limit less a reserve)");
    // The macro returns from main on a bad option and on --help, so nothing below runs with
    // half-read settings.
    CLI11_PARSE(app, argc, argv);
    // Every parked poll holds a descriptor: take all the system allows this process.
    rlimit lim{};
    // Raises the soft limit to the hard one, for example from 1024 to 524288, which needs no
    // privilege. It has to happen before the service starts, because the default for parked polls
    // is worked out from this limit. If a call fails, the process simply goes on with the limit it
    // has.
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    // Keys come from the environment so they never show in the process list.
    config.IdentityKey = FromEnv("KRAVO_BACKEND_IDENTITY_KEY");
    config.AdminKey = FromEnv("KRAVO_BACKEND_ADMIN_KEY");

    kravo::backend::BackendService service(config);
    std::string error;
    if (!service.Start(&error)) {
        std::fprintf(stderr, "kravo-backend: %s\n", error.c_str());
        return 1;
    }
    gService = &service;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With PostgreSQL only the word is printed, so a password inside the connection string stays
    // out of the output.
    std::printf("kravo-backend: listening on %s (database %s)\n", service.BaseUrl().c_str(),
                config.PostgresUrl.empty() ? config.DbPath.c_str() : "PostgreSQL");
    // Into a pipe or file stdout is block-buffered: without the flush the line would sit in the
    // buffer while Wait blocks, and the _Exit in OnSignal would lose it.
    std::fflush(stdout);
    service.Wait();
    return 0;
}
