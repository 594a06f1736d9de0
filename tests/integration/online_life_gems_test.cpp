// A headless life in a normal room with a backend: the result screen pays the life's gems, and the
// game, the account and the ledger agree on the balance afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "server/backend/service.h"
#include "server/rooms/room_server.h"
#include "tools/bot/online_play.h"

using namespace kravo;

namespace {

// Keeps a room server running on its own thread for as long as the object lives. The thread starts
// only after Start has succeeded, and the destructor sets Stop before joining, because Run is
// handed that flag to learn when to end.
struct RoomServerThread {
    RoomServer Server;
    std::atomic<bool> Stop{false};
    std::thread Thread;
    RoomServerThread() {
        // Port 0 lets the system choose a free port, which the test then reads from Server.Port().
        if (!Server.Start("127.0.0.1", 0)) throw std::runtime_error("room server did not start");
        Thread = std::thread([this] { Server.Run(Stop); });
    }
    ~RoomServerThread() {
        Stop = true;
        Thread.join();
    }
};

TEST(OnlineLifeGems, ALifePaysItsGemsAndGameAccountAndLedgerAgree) {
    RoomServerThread rooms;
    std::random_device rd;
    auto folder = std::filesystem::temp_directory_path() / ("kravo-life-gems-" + std::to_string(rd()));
    std::filesystem::create_directories(folder);
    {
        backend::BackendConfig config;
        config.DbPath = (folder / "backend.db").string();
        config.Threads = 8;
        backend::BackendService service(config);
        std::string error;
        ASSERT_TRUE(service.Start(&error)) << error;

        bot::OnlinePlayOptions options;
        options.Host = "127.0.0.1";
        options.Port = rooms.Server.Port();
        options.Bots = 2;
        options.Seconds = 8;
        options.BackendUrl = service.BaseUrl();
        bot::OnlinePlay play(options);
        while (play.Step()) {
        }
        // The results are read only after Finish, once the last step is done.
        play.Finish();
        auto results = play.Results();
        ASSERT_EQ(results.size(), 2u);
        for (auto& r : results) {
            EXPECT_TRUE(r.WithBackend);
            EXPECT_GE(r.Lives, 1) << "the life ended on the result screen";
            EXPECT_GT(r.Gems, 0) << "a life in a normal room pays gems";
            // Together the two equalities tie all three balances to each other, and the check
            // above keeps three zeros from passing as agreement.
            EXPECT_EQ(r.Gems, r.AccountGems);
            EXPECT_EQ(r.AccountGems, r.LedgerGems);
        }
    }
    std::error_code ec;
    // The inner block has already destroyed the clients and the backend that uses the database in
    // this folder. With the error code, a failed removal does not throw.
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
