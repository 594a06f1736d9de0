// kravo-bot --hostile --server: the whole catalogue against a room server on loopback, served on
// its own thread with the shipped settings. Every case holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/rooms/room_server.h"
#include "tools/bot/hostile_rooms.h"

using namespace kravo;

TEST(RoomsHostileCatalogue, EveryCaseHoldsAgainstTheShippedSettings) {
    RoomServer server(RoomServerConfig::Load());
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.Run(stop); });
    bot::HostileRoomsOptions o;
    o.Port = server.Port();
    auto results = bot::RunHostileRooms(o);
    stop = true;
    serving.join();

    ASSERT_GE(results.size(), 15u);
    for (auto& c : results) EXPECT_TRUE(c.Held) << bot::ToJson(c);
    std::string summary = bot::SummaryJson(results);
    EXPECT_EQ(summary, "{\"summary\":true,\"cases\":" + std::to_string(results.size()) + ",\"held\":" +
                           std::to_string(results.size()) + ",\"not_held\":0}");
    EXPECT_EQ(bot::ToJson({"x", false, "a \"quoted\" cause"}),
              "{\"case\":\"x\",\"held\":false,\"detail\":\"a \\\"quoted\\\" cause\"}");
}
