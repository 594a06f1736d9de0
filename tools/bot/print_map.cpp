/*
 * Sets up a client context on a manual clock in a temporary folder, has the game generate the
 * seed's map without starting a match, and writes the objects to the given stream.
 */
#include "tools/bot/print_map.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "match/game.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"

namespace kravo::bot {

int RunPrintMap(std::int64_t seed, std::ostream& out) {
    // The default spdlog logger writes to stdout, so its info lines would mix with the map lines
    // when out is stdout too.
    spdlog::set_level(spdlog::level::warn);
    const auto folder =
        std::filesystem::temp_directory_path() / ("kravo_print_map_" + std::to_string(::getpid()));
    int code = 0;
    try {
        std::filesystem::create_directories(folder);
        auto clock = std::make_shared<ManualClock>();
        ClientContext ctx(clock, folder);
        ContextScope scope(ctx);
        ctx.GetScene().Spawn<Matchmaking>();
        Game* game = ctx.GetScene().Spawn<Game>();
        game->LoadData();
        game->SetSeed(Game::SeedFromClock(seed));
        game->GenerateMap();
        char line[160];
        for (const auto& o : game->GeneratedMap()) {
            std::snprintf(line, sizeof line, "%s %.9g %.9g\n", o.Kind.c_str(),
                          static_cast<double>(o.Position.x), static_cast<double>(o.Position.y));
            out << line;
        }
        out.flush();
    } catch (const data::DataError& e) {
        std::cerr << "kravo-bot: " << e.what() << "\n";
        code = 1;
    }
    std::error_code ec;
    // The context and its scope ended with the try block, before their folder goes; with ec a
    // failed removal does not throw.
    std::filesystem::remove_all(folder, ec);
    return code;
}

}  // namespace kravo::bot
