// kravo: the game.
#include <CLI/CLI.hpp>

#include "app/application.h"

// The parser writes straight into options, so a switch that is not given leaves the default from
// AppOptions. Run()'s result is the exit code.
int main(int argc, char** argv) {
    kravo::app::AppOptions options;
    CLI::App cli{"Kravo.io"};
    cli.add_option("--frames", options.Frames, "quit after N frames")->check(CLI::NonNegativeNumber);
    cli.add_option("--screenshot", options.Screenshot, "write the last frame as a PNG file");
    cli.add_flag("--offline", options.Offline, "start an offline match at once");
    cli.add_flag("--tutorial", options.Tutorial, "start the tutorial at once");
    cli.add_flag("--sandbox", options.Sandbox, "with --offline: a sandbox match, every lord rich");
    cli.add_flag("--no-services", options.NoServices,
                 "start no online services and connect nowhere (also KRAVO_NO_SERVICES=1)");
    cli.add_option("--nickname", options.Nickname, "the lord's name");
    cli.add_option("--width", options.Width, "window width")->check(CLI::Range(320, 16384));
    cli.add_option("--height", options.Height, "window height")->check(CLI::Range(240, 16384));
    cli.add_flag("--fullscreen", options.Fullscreen, "start in fullscreen");
    cli.add_option("--script", options.Script, "feed scripted input from FILE (keys, mouse, buys, screenshots)")
        ->check(CLI::ExistingFile);
    cli.add_option("--fixed-step", options.FixedStep,
                   "advance the game clock by SECONDS per frame, whatever the machine's speed (scripted runs)")
        ->check(CLI::Range(0.001, 0.1));
    // The range starts at 1 because the offline match reads a seed of 0 as none given and then
    // draws one of its own.
    cli.add_option("--seed", options.Seed, "seed of the offline maps (default: a new one each match)")
        ->check(CLI::Range(1, 30000));
    cli.add_option("--output-dir", options.OutputDir, "folder for scripted screenshots");
    cli.add_option("--replay", options.Replay, "play a recorded match from FILE as a spectator saw it")
        ->check(CLI::ExistingFile);
    // This macro returns from main with the parser's exit code on --help or a bad value, so no
    // Application is built then.
    CLI11_PARSE(cli, argc, argv);
    // The options are moved into the application: nothing may read them here afterwards.
    kravo::app::Application app(std::move(options));
    return app.Run();
}
