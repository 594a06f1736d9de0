// The load driver behind `kravo-bot --online`: bots spread over rooms, calls relayed between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/rooms/embedded_server.h"
#include "server/rooms/load_driver.h"
#include "server/rooms/room_server.h"
#include "server/rooms/stats_line.h"

using namespace kravo;

TEST(RoomsLoad, BotsSpreadOverRoomsAndMeasureTheRelay) {
    RoomServer server;
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Run(stop); });
    LoadOptions o;
    o.Port = server.Port();
    o.Bots = 9;
    o.Rooms = 3;
    o.Seconds = 1;
    RoomServerStats before = server.Stats();
    LoadResult r = RunLoad(o);
    RoomServerStats after = server.Stats();
    std::vector<float> residence = server.TakeResidenceMs();
    stop = true;
    serving.join();

    // The server's side of the same run: what it received, relayed and how long packets stayed.
    EXPECT_GE(after.Delivered - before.Delivered, static_cast<std::uint64_t>(9 * 2 * 14));
    EXPECT_GE(after.MessagesOut - before.MessagesOut, after.Delivered - before.Delivered);
    // Flushes send many datagrams a call; a datagram never needs more than one.
    EXPECT_GT(after.DatagramsOut - before.DatagramsOut, 0u);
    EXPECT_LE(after.SendCalls - before.SendCalls, after.DatagramsOut - before.DatagramsOut);
    EXPECT_GT(after.BytesIn - before.BytesIn, 0u);
    EXPECT_GT(after.BytesOut, after.BytesIn);
    ASSERT_FALSE(residence.empty());
    for (float ms : residence) ASSERT_GE(ms, 0);
    std::string line = StatsLine(before, after, 1.0, residence);
    for (const char* key : {"\"clients\":", "\"msgs_in_per_s\":", "\"msgs_out_per_s\":", "\"residence_p50_ms\":",
                            "\"residence_p99_ms\":", "\"cpu_s\":", "\"bytes_in_per_s\":", "\"bytes_out_per_s\":",
                            "\"datagrams_out_per_s\":", "\"send_calls_per_s\":"})
        EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;

    EXPECT_EQ(r.Clients, 9);
    EXPECT_EQ(r.Errors, 0);
    // Each bot: 10 positions and a burst of 5 batched calls a second to the 2 others of its room;
    // a one-second window holds one or two bursts.
    EXPECT_GE(r.MsgsPerS, 9 * 2 * 14);
    EXPECT_LE(r.MsgsPerS, 9 * 2 * 22);
    EXPECT_GT(r.P50Ms, 0);
    EXPECT_GE(r.P99Ms, r.P50Ms);
    EXPECT_GT(r.UpBytesPerSPerClient, 0);
    EXPECT_GT(r.DownBytesPerSPerClient, r.UpBytesPerSPerClient);
    std::string json = ToJson(r);
    for (const char* key : {"\"clients\":9,", "\"rooms\":3,", "\"msgs_per_s\":", "\"p50_ms\":", "\"p99_ms\":",
                            "\"bytes_per_s_per_client\":", "\"errors\":0,", "\"driver_loop_p99_ms\":"})
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
    EXPECT_EQ(json.front(), '{');
}

// A fixed join time: the measured window starts then, so drivers started together measure the same
// seconds, and the run lasts at least the join time plus the measured time.
TEST(RoomsLoad, AFixedJoinTimeStartsTheMeasuringThen) {
    RoomServer server;
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Run(stop); });
    LoadOptions o;
    o.Port = server.Port();
    o.Bots = 4;
    o.Rooms = 2;
    o.Seconds = 0.5;
    o.JoinSeconds = 1.5;
    auto t0 = std::chrono::steady_clock::now();
    LoadResult r = RunLoad(o);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    serving.join();
    EXPECT_GE(took, o.JoinSeconds + o.Seconds);
    EXPECT_EQ(r.Clients, 4);
    EXPECT_EQ(r.Errors, 0);
    EXPECT_GT(r.MsgsPerS, 0);
}

TEST(RoomsEmbedded, ASecondInstanceFindsThePortTaken) {
    EmbeddedRoomServer first;
    ASSERT_TRUE(first.Start("127.0.0.1", 0));
    EmbeddedRoomServer second;
    EXPECT_FALSE(second.Start("127.0.0.1", first.Port()));
    EXPECT_FALSE(second.Running());
    first.Stop();
    EXPECT_FALSE(first.Running());
}

// Two drivers on one server, each with rooms of its own: neither sees the other's bots.
TEST(RoomsLoad, DriversWithTheirOwnRoomPrefixesShareAServer) {
    RoomServer server;
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Run(stop); });
    LoadResult results[2];
    std::thread drivers[2];
    for (int d = 0; d < 2; ++d)
        drivers[d] = std::thread([&, d] {
            LoadOptions o;
            o.Port = server.Port();
            o.Bots = 6;
            o.Rooms = 2;
            o.Seconds = 1;
            o.Threads = 1;
            o.PositionRate = 20;
            o.BurstCalls = 0;
            o.RoomPrefix = d == 0 ? "first-" : "second-";
            results[d] = RunLoad(o);
        });
    for (auto& t : drivers) t.join();
    stop = true;
    serving.join();
    for (auto& r : results) {
        EXPECT_EQ(r.Clients, 6);
        EXPECT_EQ(r.Errors, 0);
        // Rooms of three: 20 positions a second to 2 others each (shared rooms would hold six).
        EXPECT_GE(r.MsgsPerS, 6 * 2 * 20 * 0.7);
        EXPECT_LE(r.MsgsPerS, 6 * 2 * 20 * 1.3);
        EXPECT_GT(r.DriverLoopP99Ms, 0);
    }
}

// A server of the fleet goes away mid-run: its bots reconnect to the next entry and join their
// rooms again there, so the run measures what players would see rather than counting them lost.
TEST(RoomsLoad, BotsReconnectToTheNextEntryWhenTheirServerGoes) {
    RoomServer first, second;
    ASSERT_TRUE(first.Start("127.0.0.1", 0));
    ASSERT_TRUE(second.Start("127.0.0.1", 0));
    std::atomic<bool> stopFirst{false}, stopSecond{false};
    std::thread servingFirst([&] { first.Run(stopFirst); });
    std::thread servingSecond([&] { second.Run(stopSecond); });
    LoadOptions o;
    o.Port = first.Port();
    o.MoreEntries = {{"127.0.0.1", second.Port()}};
    o.Bots = 6;
    o.Rooms = 2;
    o.Seconds = 3;
    o.Threads = 1;
    LoadResult r;
    std::thread driver([&] { r = RunLoad(o); });
    // Calls flow only once the driver measures: then the first server stops.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (first.Stats().Delivered == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(first.Stats().Delivered, 0u);
    stopFirst = true;
    servingFirst.join();
    driver.join();
    RoomServerStats onSecond = second.Stats();
    stopSecond = true;
    servingSecond.join();

    EXPECT_EQ(r.Clients, 6);
    EXPECT_EQ(r.Errors, 0);
    EXPECT_EQ(r.Reconnects, 6);
    EXPECT_GT(onSecond.Delivered, static_cast<std::uint64_t>(6 * 2 * 10));
    EXPECT_NE(ToJson(r).find("\"reconnects\":6,"), std::string::npos) << ToJson(r);
}

// A bot's sends stay on its own phase however far behind it fell: late bots do not fall into step.
TEST(RoomsLoad, ALateBotKeepsItsPhase) {
    struct Case {
        double Next, Now, Period, Want;
    } cases[] = {
        {1.05, 1.00, 0.1, 1.05},  // not due yet: unchanged
        {1.05, 1.05, 0.1, 1.15},  // due now: one period on
        {1.05, 1.12, 0.1, 1.15},  // a little late: the next slot of its phase
        {1.05, 9.99, 0.1, 10.05},  // far behind: the missed sends are skipped, the phase kept
        {0.30, 5.00, 1.0, 5.30},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(NextSlot(c.Next, c.Now, c.Period), c.Want, 1e-9) << c.Next << " at " << c.Now;
}
