#pragma once
// kravo-bot --hostile --server HOST:PORT: a catalogue of hostile room clients against a running
// kravo-rooms. Each case attacks the service from fresh connections (garbage, malformed and
// overlong messages, forged ids, floods of messages and of bytes, oversized properties, many
// connections from one address, ...) while a few well-behaved clients play beside it, and says
// whether the service held: the attacker was refused or cut off, and the others kept playing.
//
//   auto results = bot::RunHostileRooms({.Host = "127.0.0.1", .Port = 5055}, print);
//
// One JSON line per case, {"case":"...","held":true|false,"detail":"..."}, then
// {"summary":true,"cases":N,"held":H,"not_held":M}. Every case uses rooms of its own (named after
// the process), so it can run against a deployment that serves players.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kravo::bot {

struct HostileRoomsOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 5055;
    std::string AppVersion = "hostile";  // the lobby partition the cases play in
    std::string Region = "eu";
    double Timeout = 15;  // seconds any one awaited outcome may take
    // Connections one case opens from this address to find the server's per-address cap.
    int AddressProbe = 200;
};

struct HostileCase {
    std::string Case;
    bool Held = false;
    std::string Detail;
};

// Runs every case in turn; onCase sees each result as it is known.
std::vector<HostileCase> RunHostileRooms(const HostileRoomsOptions& options,
                                         const std::function<void(const HostileCase&)>& onCase = {});

std::string ToJson(const HostileCase& c);
std::string SummaryJson(const std::vector<HostileCase>& cases);

// Prints the lines of these cases and then of the game's own (hostile_game.h); exit code 0 only
// when every case held, 2 for a bad address.
int RunHostileRoomsCommand(const std::string& server);

}  // namespace kravo::bot
