#pragma once
// Load on a room server: N headless room clients spread over M rooms, each sending its position
// 10 times a second to the others plus a burst of batched calls every second, as lords do. Relay
// latency is measured client to client through the server (every call carries its send time).
// Used by `kravo-bot --online` and by the benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace kravo {

struct LoadEntry {
    std::string Host;
    std::uint16_t Port = 0;
};

struct LoadOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 5055;
    // Further entry addresses of the fleet: a bot whose server is lost reconnects to the next one
    // in turn (Host:Port first) and joins its room again, as a game client does.
    std::vector<LoadEntry> MoreEntries;
    double ReconnectDelay = 0.3;  // seconds after a loss, plus a spread of up to as much again
    int Bots = 10;
    int Rooms = 1;
    double Seconds = 10;         // measured time, after every bot is in its room
    double PositionRate = 10;    // positions per second per bot
    double BurstPeriod = 1;      // seconds between bursts of batched calls
    int BurstCalls = 5;          // calls per burst
    int Threads = 0;             // 0: one per 200 bots, at most 8
    double JoinTimeout = 20;     // seconds for every bot to be in its room
    // When positive, measuring starts this many seconds after the run began, every bot in or not
    // (those not in count as errors): drivers started together then measure the same window.
    double JoinSeconds = 0;
    std::string AppVersion = "load";
    std::string RoomPrefix = "load-";
};

struct LoadResult {
    int Clients = 0;              // bots that were in their room while measuring
    int Rooms = 0;
    double MsgsPerS = 0;          // calls delivered to bots per second, all bots together
    double P50Ms = 0, P99Ms = 0;  // relay latency, sender to receiver
    double BytesPerSPerClient = 0;  // sent plus received, per bot
    double UpBytesPerSPerClient = 0, DownBytesPerSPerClient = 0;
    int Errors = 0;               // bots not in a room at the end, refused a room, or calls lost
    int Reconnects = 0;           // connections lost and made again while running
    double DriverLoopP99Ms = 0;   // one round over a thread's bots: the driver's own share of latency
};

LoadResult RunLoad(const LoadOptions& options);

// A bot's next send after now, on its own phase: next moved on by whole periods. A bot that fell
// behind skips the sends it missed rather than joining the others' step.
double NextSlot(double next, double now, double period);

// The one JSON line of `kravo-bot --online`.
std::string ToJson(const LoadResult& r);

}  // namespace kravo
