// The load driver behind `kravo-bot --online`: bots spread over rooms, calls relayed between them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/rooms/embedded_server.h"
#include "server/rooms/load_driver.h"
#include "server/rooms/room_server.h"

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
    LoadResult r = RunLoad(o);
    stop = true;
    serving.join();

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
                            "\"bytes_per_s_per_client\":", "\"errors\":0}"})
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
    EXPECT_EQ(json.front(), '{');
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
