#pragma once
// Headless spectators: kravo-bot --online --spectate ROOM --server HOST:PORT --seconds T watches a
// live room, kravo-bot --replay FILE plays a recording as fast as it can. Each prints one JSON line
// with every lord's state as the players' own lines give it (tools/bot/lords_state.h):
//   {"mode":"spectate"|"replay","room":…,"players":n,"seconds":s,"lords":[…],"frozen":b, …}
// "lords" is the state at the first departure of a player (the moment before the room starts
// to empty, "frozen" true) or else at the end; a replay adds "recorded_s", "wall_s" and
// "speed_x" (recorded seconds per wall-clock second).
#include <cstdint>
#include <string>

namespace kravo::bot {

struct SpectateOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 5055;
    std::string Region = "eu";
    std::string Room;  // "*": the first room the lobby lists
    double Seconds = 10;
    double FrameTime = 1.0 / 60.0;
};

// Exit codes: 0 when a room was watched (or the recording played), 1 otherwise, 2 for bad input.
int RunSpectate(const SpectateOptions& options);
int RunReplay(const std::string& path);

}  // namespace kravo::bot
