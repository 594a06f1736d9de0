#pragma once
// The game's own attacks, beside the protocol catalogue of hostile_rooms.h: complete headless game
// clients (kravo-bot --online --play bots) play a room of their own while one hostile member,
// speaking the wire format by hand, sends what a modified client could: lords and buildings at
// positions that are no numbers, lord, soldier and building bombs, a storm of state requests, a
// team hijack, chat spoofing and a chat flood. Each case says whether the honest clients
// survived (still in the room, synced, nobody cut off), kept agreeing (every lord's soldiers the
// same on every client) and stayed within the rules (lords, soldiers, buildings).
//
//   auto results = bot::RunHostileGame({.Host = "127.0.0.1", .Port = 5055}, print);
//
// Results are HostileCase lines as in hostile_rooms.h, their detail naming survival and agreement.
// The bots play in a region of their own (named after the process), so no real player meets them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/bot/hostile_rooms.h"

namespace kravo::bot {

struct HostileGameOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 5055;
    int Bots = 2;         // honest clients
    double Timeout = 20;  // seconds any one awaited outcome may take
};

std::vector<HostileCase> RunHostileGame(const HostileGameOptions& options,
                                        const std::function<void(const HostileCase&)>& onCase = {});

}  // namespace kravo::bot
