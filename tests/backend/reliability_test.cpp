// Currency integrity while the backend process is killed: 64 clients run gem and card transactions,
// each with its idempotency key and retried until answered, some repeated on purpose after the
// answer came, while kravo-backend is killed with SIGKILL and restarted; on SQLite and, when
// KRAVO_TEST_POSTGRES names a server, on PostgreSQL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/data.h"
#include "server/backend/postgres_storage.h"
#include "server/backend/sqlite_storage.h"
#include "postgres_fixture.h"
#include "server_fixture.h"

// Checks the backend's ledger against what its clients were told, across abrupt process deaths.
// BackendProcess spawns the server on a port from FreePort and can kill and restart it there.
// Client threads send transactions and note each final answer in their own slot of acked or
// refused, while a killer thread takes the server down and brings it back; killerDone tells the
// clients when they may stop. Once all threads are joined, each gamer's ledger and balance are
// compared with the notes. environ passes the test's environment on to the child.
extern char** environ;

namespace kravo::testing {
namespace {

using nlohmann::json;

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed again so that the backend can bind the port itself.
int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// kravo-backend as a child process on a fixed port and storage (its arguments).
class BackendProcess {
public:
    BackendProcess(std::filesystem::path binary, std::vector<std::string> storage, int port)
        : mBinary(std::move(binary)), mStorage(std::move(storage)), mPort(port) {}
    // A test that ends early through an ASSERT leaves no backend running.
    ~BackendProcess() { Kill(); }

    // Returns true only once the health check answers, so the caller can send requests at once. A
    // failed spawn, a child that exits, or 200 tries without an answer give false.
    bool Start() {
        std::string port = std::to_string(mPort), seed = (data::Root() / "backend").string();
        std::vector<std::string> args = {mBinary.string(), "--port", port, "--seed", seed};
        args.insert(args.end(), mStorage.begin(), mStorage.end());
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change from here until the spawn.
        // The list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, mBinary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
        httplib::Client c("127.0.0.1", mPort);
        c.set_connection_timeout(0, 200000);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            // With WNOHANG this returns 0 while the child runs. Once it has exited, the call also
            // reaps it, and mPid is cleared so that Kill cannot signal a process id that may since
            // belong to another process.
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = 0;
                return false;  // it stopped: the reason is on its error output
            }
            if (auto r = c.Get("/v1/health"); r && r->status == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // SIGKILL cannot be caught, so the backend gets no chance to flush or close anything. Waiting
    // for the child ensures it is gone before a restart takes the same port and storage. A second
    // call does nothing.
    void Kill() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = 0;
    }

private:
    std::filesystem::path mBinary;
    std::vector<std::string> mStorage;
    int mPort;
    pid_t mPid = 0;
};

// A transaction answered with 200; its key must appear in the ledger exactly once.
struct Acked {
    std::string Key;  // idempotency key
    std::string Currency;
    int Amount;
};

class BackendReliability : public ::testing::TestWithParam<std::string> {};

TEST_P(BackendReliability, KilledServerNeitherLosesNorDoublesTransactions) {
    auto binary = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kravo-backend";
    if (!std::filesystem::exists(binary)) GTEST_SKIP() << "kravo-backend is not built next to this test: " << binary;
    const bool onPostgres = GetParam() == "Postgres";
    // Declared before the server: destruction runs in reverse, so the backend dies before its
    // schema is dropped.
    PostgresSchema schema;
    if (onPostgres && schema.Name.empty())
        GTEST_SKIP() << "set KRAVO_TEST_POSTGRES to a PostgreSQL connection string to run this";
    auto folder = FreshFolder("reliability");
    std::string db = (folder / "backend.db").string();
    std::vector<std::string> storage = {"--db", db};
    if (onPostgres) storage = {"--postgres", schema.Url, "--postgres-schema", schema.Name};
    int port = FreePort();
    BackendProcess server(binary, storage, port);
    ASSERT_TRUE(server.Start());

    constexpr int CLIENTS = 64;
    constexpr int OPS = 25;
    const char* CURRENCIES[] = {"Gems", "card_knight", "additionalSlots"};

    // The gamers, made while the server is up.
    std::vector<TestGamer> gamers;
    {
        httplib::Client c("127.0.0.1", port);
        for (int i = 0; i < CLIENTS; ++i) {
            auto r = c.Post("/v1/login/anonymous", "{}", "application/json");
            ASSERT_TRUE(r && r->status == 200);
            auto j = json::parse(r->body);
            gamers.push_back({j["gamer_id"], j["gamer_secret"]});
        }
    }

    std::atomic<bool> killerDone{false};
    std::atomic<int> failedAttempts{0};
    std::atomic<int> repeatsChecked{0}, mismatches{0}, unanswered{0};
    // One slot per client, created up front, so the threads fill them without a lock.
    std::vector<std::vector<Acked>> acked(CLIENTS);
    std::vector<std::set<std::string>> refused(CLIENTS);
    std::vector<std::thread> clients;
    for (int t = 0; t < CLIENTS; ++t)
        clients.emplace_back([&, t] {
            // Fixed seeds give each client the same sequence of choices in every run; only the
            // timing against the kills varies.
            std::mt19937 rng(1000 + t);
            httplib::Client c("127.0.0.1", port);
            c.set_connection_timeout(0, 300000);
            // A request caught by a kill must fail in the end, or its client would never get to
            // retry.
            c.set_read_timeout(5);
            // Keep going until the killer is through, so every kill lands in the middle of traffic.
            for (int i = 0; i < OPS || !killerDone; ++i) {
                std::string currency = CURRENCIES[rng() % 3];
                // From -5 to 10: gains outweigh spends, so balances tend to grow, while a spend on
                // a low balance still brings refusals.
                int amount = static_cast<int>(rng() % 16) - 5;
                // Unique per client and operation, such as "c3-17". If the server committed the
                // change but died before answering, the retry's key lets it recognise the change.
                std::string key = "c" + std::to_string(t) + "-" + std::to_string(i);
                json body = {{"tx", {{currency, amount}}}, {"description", "Gems gain"}};
                auto headers = gamers[t].Auth(key);
                // Retried with the same key until the server answers.
                int status = 0;
                std::string first;
                // The pauses alone add up to 400 x 25 ms = 10 s, far more than the 50 ms the
                // killer leaves the server down before restarting it.
                for (int attempt = 0; attempt < 400; ++attempt) {
                    auto r = c.Post("/v1/gamer/tx", headers, body.dump(), "application/json");
                    // Only these two settle the transaction. No answer, or any other status,
                    // leaves the outcome open, so the request is sent again.
                    if (r && (r->status == 200 || r->status == 400)) {
                        status = r->status;
                        first = r->body;
                        break;
                    }
                    failedAttempts++;
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
                if (status == 0) {
                    // The outcome is unknown, so the key goes into neither record; a single such
                    // case fails the test below.
                    unanswered++;
                    continue;
                }
                if (status == 400)
                    refused[t].insert(key);
                else
                    acked[t].push_back({key, currency, amount});
                // Now and then the answer is "lost" and the request sent again: same first answer.
                if (rng() % 4 == 0) {
                    for (int attempt = 0; attempt < 400; ++attempt) {
                        auto again = c.Post("/v1/gamer/tx", headers, body.dump(), "application/json");
                        if (again && (again->status == 200 || again->status == 400)) {
                            repeatsChecked++;
                            // Compared as parsed JSON, so formatting and key order do not count.
                            if (json::parse(again->body) != json::parse(first)) mismatches++;
                            break;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(25));
                    }
                }
            }
        });
    std::thread killer([&] {
        std::mt19937 rng(7);
        for (int k = 0; k < 4; ++k) {
            // 100 to 249 ms of traffic before each of the four kills.
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 150));
            server.Kill();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Records the failure without leaving the loop: killerDone must still be set, or the
            // clients would loop for ever.
            if (!server.Start()) ADD_FAILURE() << "restart failed";
        }
        killerDone = true;
    });
    // The clients stop only after killerDone is set, so by then the killer has finished its last
    // restart.
    for (auto& c : clients) c.join();
    killer.join();

    EXPECT_EQ(unanswered, 0);
    EXPECT_GT(failedAttempts, 0) << "no request met a killed server";
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(repeatsChecked, 0);

    // Every balance is the sum of its ledger rows; every acknowledged change is there once, every
    // refused one not at all.
    httplib::Client c("127.0.0.1", port);
    for (int t = 0; t < CLIENTS; ++t) {
        auto headers = gamers[t].Auth();
        // The sums below are right only over the whole ledger, hence the high limit.
        auto ledger = json::parse(c.Get("/v1/gamer/ledger?limit=10000", headers)->body)["ledger"];
        auto balance = json::parse(c.Get("/v1/gamer/balance", headers)->body)["balance"];
        std::map<std::string, long long> sums;
        std::map<std::string, int> seen;
        for (auto& row : ledger) {
            sums[row["key"]] += row["delta"].get<long long>();
            seen[row["idempotency_key"]]++;
        }
        for (auto& [currency, value] : balance.items()) {
            EXPECT_GE(value.get<long long>(), 0);
            EXPECT_EQ(value.get<long long>(), sums[currency]) << gamers[t].Id << " " << currency;
        }
        // Looking up a key that is not there yields 0, so a lost change shows as 0 and a doubled
        // one as 2.
        for (auto& a : acked[t]) EXPECT_EQ(seen[a.Key], 1) << a.Key;
        for (auto& k : refused[t]) EXPECT_EQ(seen[k], 0) << k;
        // Each transaction changes one currency and so makes one row; an extra row would be a
        // change no client was told of.
        EXPECT_EQ(ledger.size(), acked[t].size());
    }
    // The last process has to be gone before the test opens the database file itself.
    server.Kill();
    if (!onPostgres) {
        backend::SqliteStorage sqlite(db);
        EXPECT_EQ(sqlite.IntegrityCheck(), "ok");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The value also serves as the test's name, and the body compares it with "Postgres" to choose the
// storage.
INSTANTIATE_TEST_SUITE_P(Storages, BackendReliability, ::testing::Values("Sqlite", "Postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kravo::testing
