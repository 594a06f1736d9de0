// Disk use of the SQLite storage stays bounded: the write-ahead log is emptied past its limit even
// while readers hold it back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "server/backend/sqlite_storage.h"
#include "server_fixture.h"

namespace kravo::testing {
namespace {

TEST(SqliteStorageBounds, TheLogIsTruncatedPastItsLimitAfterAReaderHeldItBack) {
    auto folder = FreshFolder("wal");
    auto path = (folder / "b.db").string();
    backend::SqliteOptions options;
    options.WalLimitBytes = 256 * 1024;
    {
        backend::SqliteStorage storage(path, options);
        // A reader holds its snapshot while the writes pile up, so no checkpoint can take the log.
        std::mutex m;
        std::condition_variable cv;
        bool reading = false, release = false;
        std::thread reader([&] {
            storage.Read([&](backend::StorageTx& tx) {
                tx.GetSetting("x");
                std::unique_lock lock(m);
                reading = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            });
        });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return reading; });
        }
        const std::string value(1024, 'v');
        for (int i = 0; i < 3000; ++i)
            storage.Write([&](backend::StorageTx& tx) { tx.SetSetting("k" + std::to_string(i), value); });
        auto walBytes = [&] {
            std::error_code ec;
            auto n = std::filesystem::file_size(path + "-wal", ec);
            return ec ? 0 : n;
        };
        EXPECT_GT(walBytes(), 4u * options.WalLimitBytes);
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        reader.join();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (walBytes() > static_cast<std::uintmax_t>(options.WalLimitBytes) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LE(walBytes(), static_cast<std::uintmax_t>(options.WalLimitBytes));
        // Nothing was lost on the way.
        std::optional<std::string> last;
        storage.Read([&](backend::StorageTx& tx) { last = tx.GetSetting("k2999"); });
        EXPECT_EQ(last, value);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace kravo::testing
