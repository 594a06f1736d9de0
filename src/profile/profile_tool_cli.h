#pragma once
// The "profile" command of kravo-bot (header-only so that the meta library needs no CLI11).
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "platform/device.h"
#include "profile/profile_tool.h"

namespace kravo::profile_tool {

// Adds "profile show" and "profile set"; *exitCode receives the command's exit code.
inline void AddCommand(CLI::App& app, int* exitCode) {
    struct Options {
        std::string Home;
        std::string Field;
        std::string Value;
        bool Null = false;
    };
    auto opts = std::make_shared<Options>();
    auto* profile = app.add_subcommand("profile", "show or change the local player profile (cookie.dat)");
    profile->require_subcommand(1);
    auto home = [opts] {
        return opts->Home.empty() ? PersistentDataFolder() : std::filesystem::path(opts->Home);
    };
    // Log lines go to the error stream so that the output stays one JSON object.
    auto quietLog = [] { spdlog::set_default_logger(spdlog::stderr_color_st("profile")); };

    auto* show =
        profile->add_subcommand("show", "print the loaded, normalised profile as JSON; saves nothing");
    show->add_option("--home", opts->Home, "data folder holding cookie.dat (default: the game's own)");
    show->callback([=] {
        quietLog();
        *exitCode = Show(home(), std::cout, std::cerr);
    });

    auto* set = profile->add_subcommand("set", "set one field and save (arrays: comma-separated values)");
    set->add_option("FIELD", opts->Field, "field name as in the profile record")->required();
    auto* value = set->add_option("VALUE", opts->Value, "new value");
    auto* null = set->add_flag("--null", opts->Null, "set a text or array field to null");
    value->excludes(null);
    set->add_option("--home", opts->Home, "data folder holding cookie.dat (default: the game's own)");
    set->callback([=] {
        quietLog();
        if (!opts->Null && value->count() == 0) {
            std::cerr << "profile set: give a VALUE or --null\n";
            *exitCode = 2;
            return;
        }
        std::optional<std::string> v;
        if (!opts->Null) v = opts->Value;
        *exitCode = Set(home(), opts->Field, v, std::cout, std::cerr);
    });
}

}  // namespace kravo::profile_tool
