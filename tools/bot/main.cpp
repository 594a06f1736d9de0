// kravo-bot: headless game clients.
#include <CLI/CLI.hpp>

#include "tools/bot/offline_match.h"

int main(int argc, char** argv) {
    CLI::App app{"kravo-bot: headless game clients"};
    bool offline = false;
    app.add_flag("--offline", offline, "play one offline match against nine AI lords and print one JSON line");
    kravo::bot::OfflineMatchOptions offlineOptions;
    kravo::bot::AddOfflineOptions(app, offlineOptions);
    CLI11_PARSE(app, argc, argv);
    if (offline) return kravo::bot::RunOfflineCommand(offlineOptions);
    std::puts("kravo-bot: nothing to run; see --help");
    return 0;
}
