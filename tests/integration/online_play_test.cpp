// kravo-bot's online play: complete clients through the matchmaker into a normal room on a room
// server in this process, playing their lords.
#include "tools/bot/online_play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/rooms/room_server.h"

using namespace kravo;

namespace {
// A room server on a free loopback port, polled on its own thread as a separate process would be.
struct ServerThread {
    RoomServer Server;
    std::atomic<bool> Stop{false};
    std::thread Thread;
    ServerThread() {
        if (!Server.Start("127.0.0.1", 0)) throw std::runtime_error("room server did not start");
        Thread = std::thread([this] { Server.Run(Stop); });
    }
    ~ServerThread() {
        Stop = true;
        Thread.join();
    }
};
}  // namespace

TEST(OnlinePlay, TwoBotsShareOneNormalRoomPlayAndOneOfThemIsMaster) {
    ServerThread server;
    // Played until both lords walked a few units (at most a minute): a loaded machine only makes
    // the joins take longer.
    bot::OnlinePlayOptions options;
    options.Port = server.Server.Port();
    options.Bots = 2;
    options.Seconds = 60;
    bot::OnlinePlay play(options);
    int mostPlaying = 0;
    auto walked = [&] {
        auto r = play.Results();
        return std::all_of(r.begin(), r.end(), [](const auto& b) { return b.Travelled > 3.0; });
    };
    for (int frame = 0; play.Step(); ++frame) {
        mostPlaying = std::max(mostPlaying, play.Playing());
        if (frame % 30 == 0 && mostPlaying == 2 && walked()) break;
    }
    EXPECT_EQ(mostPlaying, 2) << "both lords took the field";

    auto results = play.Results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].Room.empty());
    EXPECT_EQ(results[0].Room, results[1].Room);
    // Region "eu" names its rooms "1.a.b.c".
    EXPECT_EQ(results[0].Room.rfind("1.", 0), 0u) << results[0].Room;
    int masters = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i].Bot, i);
        EXPECT_EQ(results[i].PlayersSeen, 2);
        EXPECT_EQ(results[i].Reconnects, 0);
        EXPECT_GT(results[i].Travelled, 3.0) << "the brain walks the lord through the input layer";
        masters += results[i].Master ? 1 : 0;
    }
    EXPECT_EQ(masters, 1);
}

TEST(OnlinePlay, TheJsonLineHasTheDocumentedKeysInOrder) {
    bot::OnlinePlayResult r;
    r.Bot = 1;
    r.Room = "1.2.3.4";
    r.PlayersSeen = 2;
    r.Master = true;
    r.Reconnects = 0;
    r.DownBytesPerSecond = 1234.56;
    r.Views = {{10.04, {{1, 7, "[b0]", true}, {2, 0, "2", false}}}};
    r.EndLords = {{1, 7, 2, "[b0]", true, 40}, {2, 0, 0, "2", false, -1}};
    EXPECT_EQ(bot::ToJson(r), R"({"bot":1,"room":"1.2.3.4","players_seen":2,"master":true,"reconnects":0,)"
                              R"("views_agree":true,"disagree_seconds":0.0,"longest_disagreement_s":0.0,)"
                              R"("down_bytes_per_s":1234.6,"master_changes":0,"rejoins":[],)"
                              R"("views":[{"t":10.0,"lords":[[1,7,"[b0]",true],[2,0,"2",false]]}],)"
                              R"("end_lords":[{"id":1,"soldiers":7,"buildings":2,"team":"[b0]","alive":true,"gold":40},)"
                              R"({"id":2,"soldiers":0,"buildings":0,"team":"2","alive":false,"gold":null}]})");
}

TEST(OnlinePlay, BotsFormTeamsChatAndAgreeOnEveryLord) {
    ServerThread server;
    bot::OnlinePlayOptions options;
    options.Port = server.Server.Port();
    options.Bots = 3;
    options.Seconds = 60;
    options.Seed = 7;
    options.ViewPeriod = 2;
    bot::OnlinePlay play(options);
    auto social = [&] {
        auto r = play.Results();
        return std::all_of(r.begin(), r.end(), [](const auto& b) { return b.TeamsJoined > 0 && b.LinesSent > 0; }) &&
               std::all_of(r.begin(), r.end(), [](const auto& b) { return b.LinesSeen >= 2 && b.Views.size() >= 3; });
    };
    bool done = false;
    for (int frame = 0; play.Step(); ++frame)
        if (frame % 30 == 0 && (done = social())) break;
    ASSERT_TRUE(done) << "every bot joined a team, spoke and heard the others";
    for (const auto& r : play.Results()) {
        EXPECT_TRUE(r.ViewsAgree) << "bot " << r.Bot;
        // Bot 0 founds the team "[b0]"; the others asked to join the only team there was.
        ASSERT_FALSE(r.Views.empty());
        const auto& last = r.Views.back().Lords;
        EXPECT_EQ(last.size(), 3u);
        for (const auto& lord : last) EXPECT_EQ(lord.Team, "[b0]") << "bot " << r.Bot << " sees lord " << lord.Id;
    }
}
