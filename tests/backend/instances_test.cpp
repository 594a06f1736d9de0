// Several backends on one PostgreSQL, as behind a reverse proxy: a gamer's requests move between
// them while another posts him an event; sessions and rate limits hold for all of them.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/data.h"
#include "postgres_fixture.h"
#include "server/backend/limits.h"
#include "server_fixture.h"

#ifdef KRAVO_WITH_POSTGRES
#include <libpq-fe.h>
#endif

namespace kravo::testing {
namespace {

using nlohmann::json;
constexpr const char* ADMIN_KEY = "operator-key-for-tests";

class Instances : public ::testing::Test {
protected:
    void Start(const std::optional<backend::BackendLimits>& limits = std::nullopt) {
        if (!mSchema.WhyNot().empty()) GTEST_SKIP() << mSchema.WhyNot();
        backend::BackendConfig config;
        config.PostgresUrl = mSchema.Url;
        config.PostgresSchema = mSchema.Name;
        config.AdminKey = ADMIN_KEY;
        config.Limits = limits;
        config.RateLimitLoopback = limits.has_value();
        A = std::make_unique<ServerFixture>(config);
        B = std::make_unique<ServerFixture>(config);
    }
    // Waits for a condition another server brings about, up to a bound well past its usual time.
    template <class F>
    static bool Eventually(F done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    PostgresSchema mSchema;
    std::unique_ptr<ServerFixture> A, B;
};

TEST_F(Instances, AGamerMovesBetweenServersWhileAnotherPostsHimAnEvent) {
    Start();
    if (IsSkipped()) return;
    auto first = NewGamer(*A);
    ASSERT_EQ(A->Call("GET", "/v1/gamer/balance", "", first.Auth()).Status, 200);  // A knows his sessions now

    // His session is renewed on B; the new secret works on A at once.
    auto resumed = B->Call("POST", "/v1/login/resume", json{{"gamer_id", first.Id}, {"gamer_secret", first.Secret}}.dump());
    ASSERT_EQ(resumed.Status, 200);
    TestGamer g{first.Id, resumed.Body.value("gamer_secret", "")};
    EXPECT_EQ(A->Call("PUT", "/v1/gamer/fs/Note", R"({"value":"from A"})", g.Auth()).Status, 200);
    EXPECT_EQ(B->Call("GET", "/v1/gamer/fs/Note", "", g.Auth()).Body.value("value", ""), "from A");

    // A long poll parked on B is answered by an event posted through A.
    auto poll = std::async(std::launch::async, [&] {
        return B->Call("GET", "/v1/gamer/events/private?timeout=20&device=phone", "", g.Auth());
    });
    ASSERT_TRUE(Eventually([&] { return B->Service().ParkedPolls() == 1; }));
    auto posted = A->Call("POST", "/v1/admin/events",
                          json{{"gamer_id", g.Id}, {"message", {{"type", "gift"}, {"gems", 5}}}}.dump(),
                          {{"X-Admin-Key", ADMIN_KEY}});
    ASSERT_EQ(posted.Status, 200) << posted.Body.dump();
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the poll on B was not woken";
    auto answer = poll.get();
    ASSERT_EQ(answer.Status, 200);
    ASSERT_EQ(answer.Body["events"].size(), 1u) << answer.Body.dump();
    EXPECT_EQ(answer.Body["events"][0]["id"], posted.Body["id"]);
    EXPECT_EQ(answer.Body["events"][0]["message"]["type"], "gift");

    // He logs out on B: A, which knew the session, refuses it from then on.
    ASSERT_EQ(A->Call("GET", "/v1/gamer/balance", "", g.Auth()).Status, 200);
    ASSERT_EQ(B->Call("POST", "/v1/gamer/logout", "{}", g.Auth()).Status, 200);
    EXPECT_TRUE(Eventually([&] { return A->Call("GET", "/v1/gamer/balance", "", g.Auth()).Status == 401; }));
}

#ifdef KRAVO_WITH_POSTGRES
// The database drops the servers' listening connections (a restart, a network cut): an event
// posted meanwhile still reaches a poll parked on the other server.
TEST_F(Instances, AnEventPostedWhileTheListenersWereCutStillWakesThePoll) {
    Start();
    if (IsSkipped()) return;
    auto g = NewGamer(*A);
    auto poll = std::async(std::launch::async, [&] {
        return B->Call("GET", "/v1/gamer/events/private?timeout=20&device=phone", "", g.Auth());
    });
    ASSERT_TRUE(Eventually([&] { return B->Service().ParkedPolls() == 1; }));
    PGconn* c = PQconnectdb(mSchema.Url.c_str());
    std::string listen = "LISTEN \"kravo_" + mSchema.Name + "\"";
    const char* params[] = {listen.c_str()};
    PGresult* r = PQexecParams(c, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE query = $1",
                               1, nullptr, params, nullptr, nullptr, 0);
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
    EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), "2");  // A's and B's
    PQclear(r);
    PQfinish(c);
    auto posted = A->Call("POST", "/v1/admin/events", json{{"gamer_id", g.Id}, {"message", {{"type", "gift"}}}}.dump(),
                          {{"X-Admin-Key", ADMIN_KEY}});
    ASSERT_EQ(posted.Status, 200);
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the poll on B was not woken";
    auto answer = poll.get();
    ASSERT_EQ(answer.Body["events"].size(), 1u) << answer.Body.dump();
    EXPECT_EQ(answer.Body["events"][0]["id"], posted.Body["id"]);
}
#endif

TEST_F(Instances, RateLimitsCountTheRequestsOfEveryServer) {
    auto limits = backend::LoadBackendLimits(data::Root() / "backend" / "limits.json");
    limits.WritesPerGamer = {0.001, 4};  // four changes, then about one in 17 minutes
    limits.WritesPerAddress = {1000, 1000};
    Start(limits);
    if (IsSkipped()) return;
    auto g = NewGamer(*A);
    std::vector<int> statuses;
    for (int i = 0; i < 6; ++i) {
        auto& server = i % 2 ? *B : *A;
        statuses.push_back(server.Call("PUT", "/v1/gamer/fs/Note", R"({"value":"x"})", g.Auth()).Status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 429, 429}));
}

// Behind a proxy every client comes from loopback: with --trust-proxy the limits count the
// address the proxy forwards (the last one), not what the client wrote before it.
TEST(BehindAProxy, RateLimitsCountTheForwardedAddress) {
    struct Case {
        bool Trust;
        std::vector<std::string> ForwardedFor;  // one entry per request
        std::vector<int> Statuses;
    };
    const std::vector<Case> cases = {
        {true, {"198.51.100.7", "198.51.100.7", "198.51.100.7", "198.51.100.8"}, {200, 200, 429, 200}},
        // The client forged a first entry; the proxy's own (last) one counts.
        {true, {"198.51.100.7", "10.0.0.1, 198.51.100.7", "10.0.0.2,198.51.100.7"}, {200, 200, 429}},
        // Not trusted: the header is the client's word; loopback stays exempt.
        {false, {"198.51.100.7", "198.51.100.7", "198.51.100.7"}, {200, 200, 200}},
    };
    for (auto& c : cases) {
        backend::BackendConfig config;
        config.TrustProxy = c.Trust;
        config.AnonymousPerMinute = 2;
        ServerFixture s(config);
        std::vector<int> statuses;
        for (auto& forwarded : c.ForwardedFor)
            statuses.push_back(s.Call("POST", "/v1/login/anonymous", "{}", {{"X-Forwarded-For", forwarded}}).Status);
        EXPECT_EQ(statuses, c.Statuses) << "trust " << c.Trust << ", first " << c.ForwardedFor[0];
    }
    // Two header lines: the proxy adds the last.
    ServerFixture s([] {
        backend::BackendConfig config;
        config.TrustProxy = true;
        config.AnonymousPerMinute = 1;
        return config;
    }());
    EXPECT_EQ(s.Call("POST", "/v1/login/anonymous", "{}", {{"X-Forwarded-For", "203.0.113.5"}}).Status, 200);
    EXPECT_EQ(s.Call("POST", "/v1/login/anonymous", "{}",
                     {{"X-Forwarded-For", "203.0.113.6"}, {"X-Forwarded-For", "203.0.113.5"}})
                  .Status,
              429);
}

}  // namespace
}  // namespace kravo::testing
