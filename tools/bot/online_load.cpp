/*
 * Registers the load driver's command-line options and runs the load they describe. The options
 * write straight into an OnlineOptions, which must therefore outlive parsing. After parsing,
 * RunOnlineCommand splits and checks the server list, hands the finished settings to RunLoad and
 * prints its result as one JSON line.
 */
#include "tools/bot/online_load.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/log.h"

namespace kravo::bot {

void AddOnlineOptions(CLI::App& app, OnlineOptions& o) {
    app.add_option("--server", o.Server,
                   "room server address HOST:PORT, or a fleet's entries HOST:PORT,HOST:PORT,... tried in turn "
                   "when a server is lost (--online)");
    app.add_option("--bots", o.Load.Bots, "number of headless clients (--online)")->check(CLI::Range(1, 4000));
    app.add_option("--rooms", o.Load.Rooms, "number of rooms the clients spread over (--online)")
        ->check(CLI::Range(1, 4000));
    // CLI11 throws when an option name is added twice, so an existing --seconds is kept. Its value
    // then lands in the other owner's variable, and RunOnlineCommand has to copy it over.
    if (!app.get_option_no_throw("--seconds")) app.add_option("--seconds", o.Load.Seconds, "measured seconds");
    app.add_option("--room-prefix", o.Load.RoomPrefix,
                   "room names are PREFIX0, PREFIX1, ... (--online; several drivers on one server need distinct ones)");
    app.add_option("--threads", o.Load.Threads, "driver threads (--online; 0: one per 200 clients, at most 8)")
        ->check(CLI::Range(0, 64));
    app.add_option("--rate", o.Load.PositionRate, "positions per second per client (--online)")
        ->check(CLI::Range(0.1, 1000.0));
    app.add_option("--burst-calls", o.Load.BurstCalls, "batched calls per client each second (--online)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--join-seconds", o.Load.JoinSeconds,
                   "start measuring this many seconds after the start, every bot in or not (--online; 0: once "
                   "every bot is in); drivers started together then measure the same window")
        ->check(CLI::Range(0.0, 600.0));
}

int RunOnlineCommand(const CLI::App& app, OnlineOptions& o) {
    if (const CLI::Option* s = app.get_option_no_throw("--seconds"); s && s->count() > 0)
        o.Load.Seconds = s->as<double>();
    std::vector<LoadEntry> entries;
    // The <= gives an empty string or a trailing comma one last empty entry, which the check below
    // rejects, so entries is never empty afterwards. "a:1,b:2" (size 7) yields 0-3 and 4-7, then
    // start is 8 and the loop ends.
    for (std::size_t start = 0; start <= o.Server.size();) {
        std::size_t end = o.Server.find(',', start);
        if (end == std::string::npos) end = o.Server.size();
        std::string one = o.Server.substr(start, end - start);
        start = end + 1;
        // Splitting at the last colon lets the host contain colons itself: "::1:7000" gives "::1"
        // and 7000.
        auto colon = one.rfind(':');
        int port = 0;
        try {
            if (colon != std::string::npos) port = std::stoi(one.substr(colon + 1));
        } catch (const std::exception&) {
            // std::stoi throws on non-numeric or out-of-range text; 0 sends both to the error
            // below.
            port = 0;
        }
        if (colon == std::string::npos || colon == 0 || port <= 0 || port > 65535) {
            std::fprintf(stderr, "kravo-bot: --server wants HOST:PORT[,HOST:PORT...], got '%s'\n", o.Server.c_str());
            return 2;
        }
        entries.push_back({one.substr(0, colon), static_cast<std::uint16_t>(port)});
    }
    if (o.Load.Seconds <= 0) {
        std::fprintf(stderr, "kravo-bot: --seconds must be positive\n");
        return 2;
    }
    o.Load.Host = entries[0].Host;
    o.Load.Port = entries[0].Port;
    o.Load.MoreEntries.assign(entries.begin() + 1, entries.end());
    spdlog::set_level(spdlog::level::err);  // the JSON line is the output
    LoadResult r = RunLoad(o.Load);
    std::puts(ToJson(r).c_str());
    // Exit code 1 means the run ended with no clients counted; 2 is kept for bad arguments.
    return r.Clients > 0 ? 0 : 1;
}

}  // namespace kravo::bot
