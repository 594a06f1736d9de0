#pragma once
// kravo-bot --online --server HOST:PORT --bots N --rooms M --seconds T: load on a room server,
// printed as one JSON line.
#include "server/rooms/load_driver.h"

namespace CLI {
class App;
}

namespace kravo::bot {

struct OnlineOptions {
    std::string Server = "127.0.0.1:5055";
    LoadOptions Load;
};

// Adds --server, --bots, --rooms, --room-prefix, --threads, --rate, --burst-calls and (unless
// another mode added it) --seconds.
void AddOnlineOptions(CLI::App& app, OnlineOptions& options);
// Runs the load and prints the JSON line; the exit code.
int RunOnlineCommand(const CLI::App& app, OnlineOptions& options);

}  // namespace kravo::bot
