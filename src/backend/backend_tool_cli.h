#pragma once
// kravo-bot's backend commands (header-only so that the meta library needs no CLI11):
//   kravo-bot --backend URL [--home DIR] account
//   kravo-bot --backend URL [--home DIR] gems N
//   kravo-bot --backend URL [--home DIR] chest RARITY [--payment Gems|Videos|FreeChest] [--count N]
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "backend/backend_tool.h"
#include "platform/device.h"

namespace kravo::backend_tool {

// *exitCode receives the command's exit code.
inline void AddCommands(CLI::App& app, int* exitCode) {
    struct Options {
        std::string Url;
        std::string Home;
        int Amount = 0;
        std::string Rarity;
        std::string Payment = "Gems";
        int Count = 1;
    };
    auto opts = std::make_shared<Options>();
    app.add_option("--backend", opts->Url, "game backend address, e.g. http://127.0.0.1:7350 (account, gems)");
    if (!app.get_option_no_throw("--home"))
        app.add_option("--home", opts->Home, "device folder of the client (default: the game's own)");
    auto home = [opts] { return opts->Home.empty() ? PersistentDataFolder() : std::filesystem::path(opts->Home); };
    auto check = [opts, exitCode] {
        // Log lines go to the error stream so that the output stays one JSON line.
        spdlog::set_default_logger(spdlog::stderr_color_st("backend"));
        if (opts->Url.empty()) {
            std::cerr << "give the backend address with --backend URL\n";
            *exitCode = 2;
            return false;
        }
        return true;
    };
    auto* account = app.add_subcommand("account", "log in as the game does and print the account as one JSON line");
    account->callback([=] {
        if (check()) *exitCode = Account(opts->Url, home(), std::cout, std::cerr);
    });
    auto* gems = app.add_subcommand("gems", "log in, add N gems (negative to spend) and print the new balance");
    gems->add_option("N", opts->Amount, "gems to add")->required();
    gems->callback([=] {
        if (check()) *exitCode = Gems(opts->Url, home(), opts->Amount, std::cout, std::cerr);
    });
    auto* chest = app.add_subcommand("chest", "log in, open chests drawn by the server and print one JSON line each");
    chest->add_option("RARITY", opts->Rarity, "Common, Rare, Epic or Legendary")->required();
    chest->add_option("--payment", opts->Payment, "Gems (default), Videos or FreeChest");
    chest->add_option("--count", opts->Count, "chests to open (default 1)")->check(CLI::Range(1, 10000));
    chest->callback([=] {
        if (check())
            *exitCode = Chest(opts->Url, home(), opts->Rarity, opts->Payment, opts->Count, std::cout, std::cerr);
    });
}

}  // namespace kravo::backend_tool
