/*
 * Turns two snapshots of running totals and a set of latency samples into one JSON object.
 * Counters become differences per second, while clients, rooms and cpu_s come straight from the
 * later snapshot. The formatted text is left without its closing brace so that the thread list can
 * still be appended.
 */
#include "server/rooms/stats_line.h"

#include <algorithm>
#include <cstdio>

namespace kravo {

namespace {
// Picks a sample by rank, rounded down, without interpolating: for 100 samples, 0.5 gives index 49
// and 0.99 gives index 98. It reorders v, which is why StatsLine takes its samples by value.
double Quantile(std::vector<float>& v, double q) {
    if (v.empty()) return 0;
    std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1)));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}
}  // namespace

std::string StatsLine(const RoomServerStats& before, const RoomServerStats& now, double seconds,
                      std::vector<float> residenceMs, const std::vector<std::uint64_t>& threadClients) {
    // A zero or negative interval counts as one second, which avoids dividing by zero.
    double dt = seconds > 0 ? seconds : 1;
    // The subtraction is unsigned: a counter lower in now than in before would wrap to a huge
    // rate.
    auto rate = [dt](std::uint64_t a, std::uint64_t b) { return static_cast<double>(b - a) / dt; };
    char buf[768];
    std::snprintf(buf, sizeof buf,
                  "{\"clients\":%llu,\"rooms\":%llu,\"msgs_in_per_s\":%.1f,\"msgs_out_per_s\":%.1f,"
                  "\"delivered_per_s\":%.1f,\"residence_p50_ms\":%.3f,\"residence_p99_ms\":%.3f,\"cpu_s\":%.3f,"
                  "\"cpu_share\":%.3f,\"bytes_in_per_s\":%.1f,\"bytes_out_per_s\":%.1f,"
                  "\"datagrams_out_per_s\":%.1f,\"send_calls_per_s\":%.1f",
                  static_cast<unsigned long long>(now.Clients), static_cast<unsigned long long>(now.Rooms),
                  rate(before.MessagesIn, now.MessagesIn), rate(before.MessagesOut, now.MessagesOut),
                  rate(before.Delivered, now.Delivered), Quantile(residenceMs, 0.5), Quantile(residenceMs, 0.99),
                  now.CpuSeconds, (now.CpuSeconds - before.CpuSeconds) / dt, rate(before.BytesIn, now.BytesIn),
                  rate(before.BytesOut, now.BytesOut), rate(before.DatagramsOut, now.DatagramsOut),
                  rate(before.SendCalls, now.SendCalls));
    std::string line = buf;
    if (threadClients.size() > 1) {
        line += ",\"thread_clients\":[";
        for (std::size_t i = 0; i < threadClients.size(); ++i)
            line += (i ? "," : "") + std::to_string(threadClients[i]);
        line += "]";
    }
    return line + "}";
}

}  // namespace kravo
