// The game's backend client against servers that fail, lie or stall: the player's account is never
// given up for a fault of the server or of the data folder, and no answer crashes the game, fills
// its memory or keeps it from exiting.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "client_fixture.h"
#include "platform/data.h"
#include "scripted_server.h"
#include "server/backend/limits.h"

namespace kravo::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Reads the server's database file through a connection of its own. When the query cannot be
// prepared, the statement stays null, the step fails and the result is -1, which matches no
// expected count.
int GamerCount(ServerFixture& server) {
    sqlite3* db = nullptr;
    sqlite3_open((server.Folder() / "backend.db").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM gamers", -1, &st, nullptr);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Returns true once it has answered, which tells a handler to go no further. The scripted servers
// call it first, so that health checks succeed and the fault falls on the call under test.
bool AnswerHealth(int fd, const ScriptedRequest& r) {
    if (r.Path != "/v1/health") return false;
    ScriptedServer::Reply(fd, 200, R"({"ok":true})");
    return true;
}

// Each test gets one device folder and one log. Clients created in turn on the folder share its
// stored account, and the log gathers the lines of all of them.
class ClientResilience : public ::testing::Test {
protected:
    std::filesystem::path Device = FreshFolder("device");
    LogCapture Log;
    void TearDown() override {
        std::error_code ec;
        // Permissions come first, since entries cannot be deleted from a folder without write
        // permission. The error code keeps a failed cleanup from throwing.
        std::filesystem::permissions(Device, std::filesystem::perms(0755), ec);
        std::filesystem::remove_all(Device, ec);
    }
    std::string StoredId(TestClient& c) {
        return c.Ctx.GetDevice().GetSettings().GetString(XtraLifeServer::GAMER_ID_PREF_KEY);
    }
    // The secret is kept in the credentials store, apart from the id in the settings; an empty
    // string means that none is stored.
    std::string StoredSecret(TestClient& c) {
        return c.Ctx.GetDevice().Credentials().Get(XtraLifeServer::GAMER_SECRET_PREF_KEY).value_or("");
    }
};

TEST_F(ClientResilience, AResumeThatFailsKeepsTheStoredAccountAndTriesAgain) {
    ServerFixture real;
    std::string id, secret;
    {
        TestClient c(real.Url(), Device);
        ASSERT_TRUE(c.Connect());
        id = c.Server->GamerId;
        secret = StoredSecret(c);
    }
    struct Failure {
        const char* Name;
        std::function<void(int)> Answer;
    };
    // The last case is a 401 whose error code does not speak of the credentials: the status alone
    // must not make the client give up the account.
    const std::vector<Failure> failures = {
        {"500 with an error body",
         [](int fd) { ScriptedServer::Reply(fd, 500, R"({"error":"InternalError","message":"down"})"); }},
        {"503 without a body", [](int fd) { ScriptedServer::Reply(fd, 503, ""); }},
        {"closed without an answer", [](int) {}},
        {"a refusal for another reason",
         [](int fd) { ScriptedServer::Reply(fd, 401, R"({"error":"TooManyRequests","message":"later"})"); }},
    };
    // Every round starts from the account the real server gave out, so it also shows that the
    // round before left the stored pair intact.
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.Name);
        ScriptedServer server([&](int fd, const ScriptedRequest& r, const std::atomic<bool>&) {
            if (AnswerHealth(fd, r)) return true;
            if (r.Path == "/v1/login/resume") failure.Answer(fd);
            // Creating a new account would be the wrong way out. It is answered with an error and
            // counted, so the checks below can show that it was not tried.
            if (r.Path == "/v1/login/anonymous") ScriptedServer::Reply(fd, 500, "{}");
            return false;
        });
        auto clock = std::make_shared<ManualClock>();
        TestClient c(server.Url(), Device, clock);
        ContextScope scope(c.Ctx);
        c.Server->ConnectToBackEnd();
        // The log is shared by all rounds, so a round has to see this count rise rather than find
        // the line present.
        int before = Log.Count("Resume failed ›› the stored account is kept");
        // The failed request's one retry, then the resume gives up for now.
        ASSERT_TRUE(c.StepUntil([&] { return server.Count("POST /v1/login/resume") == 1; }));
        // The predicate never holds: this just runs frames for 0.2 real seconds, so that the
        // failed answer is taken in before the manual clock moves past the wait for the retry. A
        // failure that gives up sooner passes too, as the log count was taken beforehand.
        c.StepUntil([] { return false; }, 0.2);
        clock->Advance(1.1);
        ASSERT_TRUE(c.StepUntil([&] { return Log.Count("Resume failed ›› the stored account is kept") > before; }))
            << Log.Text();
        EXPECT_FALSE(c.Server->IsLoggedIn());
        EXPECT_FALSE(c.Server->IsConnecting());
        EXPECT_EQ(server.Count("POST /v1/login/anonymous"), 0);
        EXPECT_EQ(StoredId(c), id);
        EXPECT_EQ(StoredSecret(c), secret);
        // Later the stored account is tried again, never a new one.
        int asked = server.Count("POST /v1/login/resume");
        clock->Advance(XtraLifeServer::RESUME_RETRY_FIRST_SECONDS + 0.1);
        ASSERT_TRUE(c.StepUntil([&] { return server.Count("POST /v1/login/resume") > asked; }));
        EXPECT_EQ(server.Count("POST /v1/login/anonymous"), 0);
    }
    // With the server back, the same account is resumed.
    TestClient c(real.Url(), Device);
    ASSERT_TRUE(c.Connect());
    EXPECT_EQ(c.Server->GamerId, id);
    EXPECT_EQ(GamerCount(real), 1);
}

// Every write to the data folder fails while its files stay (as on a full disk).
void BlockWrites(const std::filesystem::path& folder, bool blocked) {
    // A non-empty directory takes the name of each temporary file, so it can be neither opened for
    // writing nor replaced by a rename. Unlike a read-only folder, this stops root too. Clearing
    // the names first lets the call be repeated, and with blocked false it just lifts the block.
    for (const char* name : {"settings.json.tmp", "credentials.tmp"}) {
        std::filesystem::remove_all(folder / name);
        if (blocked) std::filesystem::create_directories(folder / name / "taken");
    }
}

TEST_F(ClientResilience, ALoginWhileTheFolderCannotBeWrittenKeepsTheAccount) {
    backend::BackendConfig config;
    config.Limits = backend::LoadBackendLimits(data::Root() / "backend" / "limits.json");
    // With no grace, a client that accepted a new secret and failed to save it would be locked out
    // at its next start, holding an old one.
    config.Limits->RotationGraceSeconds = 0;  // an old secret is done with at once
    ServerFixture server(config);
    std::string id;
    {
        TestClient c(server.Url(), Device);
        ASSERT_TRUE(c.Connect());
        id = c.Server->GamerId;
    }
    BlockWrites(Device, true);
    {
        TestClient c(server.Url(), Device);
        ASSERT_TRUE(c.Connect());
        EXPECT_EQ(c.Server->GamerId, id);
        EXPECT_TRUE(Log.Has("cannot be written ›› the session is resumed without a new secret")) << Log.Text();
    }
    BlockWrites(Device, false);
    // Two starts: the first resumes with the secret that survived the block, the second with
    // whatever the first one stored.
    for (int start = 0; start < 2; ++start) {
        TestClient c(server.Url(), Device);
        ASSERT_TRUE(c.Connect());
        EXPECT_EQ(c.Server->GamerId, id);
    }
    EXPECT_EQ(GamerCount(server), 1);
}

TEST_F(ClientResilience, ASwitchToAnotherAccountThatCannotBeStoredKeepsTheCurrentOne) {
    ServerFixture server;
    TestClient c(server.Url(), Device);
    ASSERT_TRUE(c.Connect());
    std::string id = c.Server->GamerId, secret = StoredSecret(c);
    BlockWrites(Device, true);
    ContextScope scope(c.Ctx);
    c.Server->DoLogin("facebook", "", "token", "Anna");
    // No frame is stepped after DoLogin, so the refusal and its notice must come within the call
    // itself.
    EXPECT_EQ(c.Server->GamerId, id);
    EXPECT_FALSE(c.Server->AccountNotice.empty());
    BlockWrites(Device, false);
    EXPECT_EQ(StoredId(c), id);
    EXPECT_EQ(StoredSecret(c), secret);
}

// Nested(2) gives [[]]. At a depth of 200,000 the text is valid JSON of just 400,000 characters,
// so it is the depth and not the size that has to be refused; recursion that deep could exhaust
// the stack.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(ClientResilience, HostileAnswersEndTheCallWithAnError) {
    struct Case {
        const char* Name;
        std::function<void(int, const std::atomic<bool>&)> Answer;
        const char* Logged;
    };
    // Written on the server's side and read by the test, hence atomic; declared out here so that
    // it outlives each round's server.
    std::atomic<bool> endlessDone{false};
    const std::vector<Case> cases = {
        {"200,000 levels deep", [](int fd, const std::atomic<bool>&) { ScriptedServer::Reply(fd, 200, Nested(200000)); },
         "nests too deeply"},
        {"an error 200,000 levels deep",
         [](int fd, const std::atomic<bool>&) { ScriptedServer::Reply(fd, 500, Nested(200000)); }, "nests too deeply"},
        {"an endless body",
         [&](int fd, const std::atomic<bool>& stopping) {
             // Announces a trillion bytes and then sends spaces, which JSON allows before a value,
             // so the content gives no cause to stop reading early.
             ScriptedServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n");
             std::string chunk(64 * 1024, ' ');
             while (!stopping && ScriptedServer::WriteAll(fd, chunk)) {
             }
             endlessDone = true;
         },
         "larger than"},
    };
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.Name);
        ScriptedServer server([&](int fd, const ScriptedRequest& r, const std::atomic<bool>& stopping) {
            if (AnswerHealth(fd, r)) return true;
            // Every path but the health check gets the hostile answer, so no login can succeed in
            // these rounds.
            hostile.Answer(fd, stopping);
            return false;
        });
        TestClient c(server.Url(), Device);
        ContextScope scope(c.Ctx);
        c.Server->ConnectToBackEnd();
        ASSERT_TRUE(c.StepUntil([&] { return Log.Has("[XtraLife:LogVeskException]") && Log.Has(hostile.Logged); }, 20))
            << Log.Text();
        EXPECT_FALSE(c.Server->IsLoggedIn());
    }
    // The endless body was cut: the client hung up rather than reading on.
    EXPECT_TRUE(endlessDone);
}

TEST_F(ClientResilience, AServerThatDripsEndsTheCallAtItsDeadlineAndNeverHoldsTheExit) {
    ScriptedServer server([](int fd, const ScriptedRequest& r, const std::atomic<bool>& stopping) {
        if (AnswerHealth(fd, r)) return true;
        // At six waits of 50 ms per byte the whole body would take 100000 * 0.3 s, over eight
        // hours. The wait is cut into short pieces so that a stopping server is noticed quickly.
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, ' ');
        for (char ch : answer) {
            if (!ScriptedServer::WriteAll(fd, std::string(1, ch))) return false;
            // A byte well within the read timeout each time: only a deadline for the whole call ends it.
            for (int i = 0; i < 6 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stopping) return false;
        }
        return false;
    });
    {
        HttpWorker worker(server.Url(), 1);
        HttpRequest request;
        request.Path = "/drip";
        request.TimeoutSeconds = 1;
        bool done = false;
        HttpResponse answer;
        worker.Send(request, [&](const HttpResponse& r) {
            done = true;
            answer = r;
        });
        // A guard for the test itself: the worker's own limit is 1 second, and this loop ends even
        // if that limit fails. The callback's result is collected through Deliver, so the loop has
        // to keep calling it.
        auto end = Clock::now() + std::chrono::seconds(20);
        while (!done && Clock::now() < end) {
            worker.Deliver();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(done);
        // The headers had arrived, but an answer cut off at the deadline still counts as not
        // reached.
        EXPECT_FALSE(answer.Reached);
        EXPECT_NE(answer.Error.find("no complete answer within 1 s"), std::string::npos) << answer.Error;
    }
    // The game exits while its login drips: it does not wait for the answer.
    auto c = std::make_unique<TestClient>(server.Url(), Device);
    {
        ContextScope scope(c->Ctx);
        c->Server->ConnectToBackEnd();
    }
    // Waits until the server has seen the login, so that the call is really under way when the
    // client is destroyed.
    ASSERT_TRUE(c->StepUntil([&] { return server.Count("POST /v1/login/anonymous") == 1; }));
    auto start = Clock::now();
    c.reset();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
}

}  // namespace
}  // namespace kravo::testing
