// kravo-bot: headless game clients.
#include <iostream>

#include <CLI/CLI.hpp>

#include "backend/backend_tool_cli.h"
#include "platform/device.h"
#include "profile/profile_tool_cli.h"
#include "tools/bot/backend_load.h"
#include "tools/bot/cheat.h"
#include "tools/bot/hostile_backend.h"
#include "tools/bot/hostile_rooms.h"
#include "tools/bot/offline_match.h"
#include "tools/bot/online_load.h"
#include "tools/bot/online_play.h"
#include "tools/bot/print_map.h"
#include "tools/bot/tutorial_run.h"
#include "tools/bot/watch_run.h"

int main(int argc, char** argv) {
    CLI::App app{"kravo-bot: headless game clients"};
    bool offline = false;
    app.add_flag("--offline", offline, "play one offline match against nine AI lords and print one JSON line");
    kravo::bot::OfflineMatchOptions offlineOptions;
    kravo::bot::AddOfflineOptions(app, offlineOptions);
    bool online = false;
    app.add_flag("--online", online, "load a room server with headless clients and print one JSON line");
    kravo::bot::OnlineOptions onlineOptions;
    kravo::bot::AddOnlineOptions(app, onlineOptions);
    bool play = false;
    app.add_flag("--play", play, "with --online: full game clients play normal rooms; one JSON line per bot");
    double calm = 0;
    app.add_option("--calm", calm, "with --online --play: the bots let go of their controls for the last S seconds")
        ->check(CLI::Range(0.0, 3600.0));
    std::string recordClient;
    app.add_option("--record", recordClient,
                   "with --online --play: the first bot records the room it plays in into DIR, as a player's "
                   "client does with recording on");
    std::string spectate;
    app.add_option("--spectate", spectate,
                   "with --online: watch room ROOM (\"*\": the first listed) as a spectator for --seconds and print "
                   "one JSON line with every lord's state");
    std::string replay;
    app.add_option("--replay", replay, "play the recording FILE headless as fast as it can and print one JSON line");
    bool tutorial = false;
    app.add_flag("--tutorial", tutorial, "play the tutorial with a scripted brain and print one JSON line");
    kravo::bot::TutorialRunOptions tutorialOptions;
    kravo::bot::AddTutorialOptions(app, tutorialOptions);
    bool printMap = false;
    app.add_flag("--print-map", printMap, "print the map of --seed (16-bit), one object per line: kind x y");
    bool hostile = false;
    app.add_flag("--hostile", hostile,
                 "run a catalogue of hostile clients against --backend URL (or --server HOST:PORT); "
                 "one JSON line per case and a summary, exit 0 when every case held");
    bool backendLoad = false;
    app.add_flag("--backend-load", backendLoad,
                 "load a backend (--backend URL, or one started here) with parked polls, half-open "
                 "connections and transaction clients; one JSON line");
    kravo::bot::BackendLoadOptions loadOptions;
    kravo::bot::AddBackendLoadOptions(app, loadOptions);
    int profileExit = -1;
    kravo::profile_tool::AddCommand(app, &profileExit);
    int backendExit = -1;
    kravo::backend_tool::AddCommands(app, &backendExit);
    auto* cheat = app.add_subcommand("cheat", "with --backend: try every attack on value and print one JSON line");
    CLI11_PARSE(app, argc, argv);
    if (cheat->parsed()) {
        auto url = app.get_option("--backend")->as<std::string>();
        auto home = app.get_option("--home")->as<std::string>();
        if (url.empty()) {
            std::cerr << "give the backend address with --backend URL\n";
            return 2;
        }
        // Log lines go to the error stream so that the output stays one JSON line.
        spdlog::set_default_logger(spdlog::stderr_color_st("cheat"));
        return kravo::bot::RunCheat(url, home.empty() ? kravo::PersistentDataFolder() : std::filesystem::path(home),
                                    std::cout, std::cerr);
    }
    if (profileExit >= 0) return profileExit;
    if (backendExit >= 0) return backendExit;
    if (backendLoad) {
        if (auto* url = app.get_option("--backend"); url && !url->empty()) loadOptions.Url = url->as<std::string>();
        return kravo::bot::RunBackendLoad(loadOptions);
    }
    if (hostile) {
        if (auto* url = app.get_option("--backend"); url && !url->empty())
            return kravo::bot::RunHostileBackend(url->as<std::string>(), std::cout);
        if (auto* server = app.get_option("--server"); server && !server->empty())
            return kravo::bot::RunHostileRoomsCommand(server->as<std::string>());
    }
    if (printMap) return kravo::bot::RunPrintMap(offlineOptions.Seed, std::cout);
    if (tutorial) {
        tutorialOptions.Seed = offlineOptions.Seed;
        tutorialOptions.FrameTime = offlineOptions.FrameTime;
        return kravo::bot::RunTutorialCommand(tutorialOptions);
    }
    if (offline) return kravo::bot::RunOfflineCommand(offlineOptions);
    if (!replay.empty()) return kravo::bot::RunReplay(replay);
    if (online && !spectate.empty()) {
        kravo::bot::SpectateOptions so;
        so.Room = spectate;
        const auto colon = onlineOptions.Server.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            std::fprintf(stderr, "kravo-bot: --server wants HOST:PORT\n");
            return 2;
        }
        so.Host = onlineOptions.Server.substr(0, colon);
        so.Port = static_cast<std::uint16_t>(std::atoi(onlineOptions.Server.c_str() + colon + 1));
        if (const auto* s = app.get_option_no_throw("--seconds"); s && s->count() > 0) so.Seconds = s->as<double>();
        return kravo::bot::RunSpectate(so);
    }
    if (online && play) return kravo::bot::RunOnlinePlayCommand(app, onlineOptions);
    if (online) return kravo::bot::RunOnlineCommand(app, onlineOptions);
    std::puts("kravo-bot: nothing to run; see --help");
    return 0;
}
