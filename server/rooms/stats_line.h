#pragma once
// The server's own figures over an interval, as the one JSON line `kravo-rooms --stats-every S`
// writes to standard error:
// {"clients":…,"rooms":…,"msgs_in_per_s":…,"msgs_out_per_s":…,"delivered_per_s":…,
//  "residence_p50_ms":…,"residence_p99_ms":…,"cpu_s":…,"cpu_share":…,"bytes_in_per_s":…,
//  "bytes_out_per_s":…,"datagrams_out_per_s":…,"send_calls_per_s":…}
// and, with several serving threads, "thread_clients":[…] (clients of each thread).
// Residence is the time a message caused by a packet spends in the server, from the packet's
// receipt to the flush that sent the message to its recipient (one sample per recipient); cpu_s is the serving threads' CPU time since start, so a
// cpu_share above 1 is several cores' worth.
#include <cstdint>
#include <string>
#include <vector>

#include "server/rooms/room_server.h"

namespace kravo {

std::string StatsLine(const RoomServerStats& before, const RoomServerStats& now, double seconds,
                      std::vector<float> residenceMs, const std::vector<std::uint64_t>& threadClients = {});

}  // namespace kravo
