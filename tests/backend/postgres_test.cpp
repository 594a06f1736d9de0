// The backend on its PostgreSQL storage (see postgres_fixture.h); each test works in a schema of
// its own, dropped afterwards.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "postgres_fixture.h"

namespace kravo::testing {
namespace {

using nlohmann::json;

// Drives a real backend on PostgreSQL over HTTP: first one gamer's accounting call by call, then
// bursts of threads competing for the same gems or the same network identity, then the game client
// across two starts on one device folder. SetUp passes the schema's Url and Name to a new
// ServerFixture, or skips the test with the schema's reason. Tests go through Server, and Tx and
// Token wrap the two requests they repeat. The server has to be gone before mSchema drops the
// schema, which both TearDown and the member order ensure.
class OnPostgres : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mSchema.WhyNot().empty()) GTEST_SKIP() << mSchema.WhyNot();
        backend::BackendConfig config;
        config.PostgresUrl = mSchema.Url;
        config.PostgresSchema = mSchema.Name;
        // More than the 40 client threads of the biggest burst below.
        config.Threads = 48;
        Server = std::make_unique<ServerFixture>(config);
    }
    void TearDown() override { Server.reset(); }
    // Returns the answer's body and writes its HTTP status to *status. Passing the same key twice
    // makes the second call a repeat of the first.
    json Tx(const TestGamer& g, json tx, const std::string& key, int* status) {
        auto r = Server->Call("POST", "/v1/gamer/tx", json{{"tx", tx}, {"description", "Gems gain"}}.dump(), g.Auth(key));
        *status = r.Status;
        return r.Body;
    }
    // The password follows from the account name: "crowd" signs in with "pw-crowd". An answer
    // without a token gives an empty string.
    std::string Token(const std::string& account) {
        auto r = Server->Call("POST", "/v1/idp/facebook/signin", json{{"account", account}, {"password", "pw-" + account}}.dump());
        return r.Body.value("token", "");
    }
    PostgresSchema mSchema;
    std::unique_ptr<ServerFixture> Server;
};

TEST_F(OnPostgres, AccountsCurrenciesBatchesAndIdempotency) {
    auto g = NewGamer(*Server);
    auto resumed = Server->Call("POST", "/v1/login/resume", json{{"gamer_id", g.Id}, {"gamer_secret", g.Secret}}.dump());
    EXPECT_EQ(resumed.Status, 200);
    EXPECT_EQ(Server->Call("POST", "/v1/login/resume", json{{"gamer_id", g.Id}, {"gamer_secret", "00"}}.dump()).Status, 401);

    auto nl = Server->Call("POST", "/v1/gamer/batch/NewLogin",
                           R"({"params":{"displayName":"Guest5","skins":"Archer_Elven_Body;","gems":270}})", g.Auth());
    EXPECT_EQ(nl.Body["done"], true);
    int status = 0;
    auto first = Tx(g, {{"Gems", -20}, {"SoldierAtk1", 1}}, "k1", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Tx(g, {{"Gems", -20}, {"SoldierAtk1", 1}}, "k1", &status), first);
    Tx(g, {{"SoldierAtk1", -5}, {"Gems", -1}}, "k2", &status);  // the first key fails: nothing applied
    EXPECT_EQ(status, 400);
    // The price is exactly what is left, 270 - 20 = 250. Had the refused "k2" taken its one gem,
    // 249 would not pay for it.
    auto buy = Server->Call("POST", "/v1/gamer/batch/BuyItem",
                            R"({"params":{"itemId":"Knight_Templar_Body","price":250}})", g.Auth());
    EXPECT_EQ(buy.Body["done"], true);
    EXPECT_EQ(buy.Body["gems"], 0);
    auto again = Server->Call("POST", "/v1/gamer/batch/BuyItem",
                              R"({"params":{"itemId":"Knight_Templar_Body","price":250}})", g.Auth());
    EXPECT_EQ(again.Body["done"], false);
    auto bal = Server->Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"];
    EXPECT_EQ(bal["Gems"], 0);
    EXPECT_EQ(bal["SoldierAtk1"], 1);
    // One row for the 270 gems, two for "k1" (gems and card), one for the purchase. The repeat,
    // the refusal and the second purchase add none.
    EXPECT_EQ(Server->Call("GET", "/v1/gamer/ledger", "", g.Auth()).Body["ledger"].size(), 4u);
    EXPECT_EQ(Server->Service().GetStorage().IntegrityCheck(), "ok");
}

TEST_F(OnPostgres, ConcurrentSpendingAndLinkingKeepTheirRules) {
    auto g = NewGamer(*Server);
    int status = 0;
    Tx(g, {{"Gems", 100}}, "fill", &status);
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int s = 0;
                // Each spend has its own key, such as "s3-7", so none passes as a repeat. 16 x 10
                // = 160 spends meet 100 gems: 100 succeed, 60 are refused.
                Tx(g, {{"Gems", -1}}, "s" + std::to_string(t) + "-" + std::to_string(i), &s);
                (s == 200 ? ok : refused)++;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 100);
    EXPECT_EQ(refused, 60);

    // One identity for 40 gamers: a single link may win, and the losers must get the UserExists
    // conflict rather than a server error.
    auto token = Token("crowd");
    std::vector<TestGamer> gamers;
    for (int i = 0; i < 40; ++i) gamers.push_back(NewGamer(*Server));
    std::atomic<int> linked{0}, exists{0}, other{0};
    threads.clear();
    for (auto& gm : gamers)
        threads.emplace_back([&, gm] {
            auto r = Server->Call("POST", "/v1/gamer/link", json{{"network", "facebook"}, {"secret", token}}.dump(), gm.Auth());
            (r.Status == 200 ? linked : r.Status == 409 && r.Body["message"] == "UserExists" ? exists : other)++;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(exists, 39);
    EXPECT_EQ(other, 0);

    // Nobody is linked to this account yet, so the 40 logins race to create its gamer and must all
    // end up with the same one.
    auto fresh = Token("crowd-2");
    std::mutex mutex;
    std::set<std::string> owners;
    threads.clear();
    for (int i = 0; i < 40; ++i)
        threads.emplace_back([&] {
            auto r = Server->Call("POST", "/v1/login/network", json{{"network", "facebook"}, {"secret", fresh}}.dump());
            std::lock_guard lock(mutex);
            // A failure goes in as text such as "failed 500", so one beside good answers makes a
            // second entry.
            owners.insert(r.Status == 200 ? r.Body.value("gamer_id", "") : "failed " + std::to_string(r.Status));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(owners.size(), 1u) << *owners.begin();
}

TEST_F(OnPostgres, GameClientFirstStartThenResume) {
    auto device = FreshFolder("pg-device");
    std::string id;
    {
        TestClient c(Server->Url(), device);
        // Set before Connect, as the first login is what carries the local gems to the backend.
        c.Profile.LocalGems = 12;
        ASSERT_TRUE(c.Connect());
        id = c.Server->GamerId;
    }
    // The first client is destroyed by now. This one is given no gems, so the id and the 12 come
    // from what the first start left behind.
    TestClient c(Server->Url(), device);
    ASSERT_TRUE(c.Connect());
    EXPECT_EQ(c.Server->GamerId, id);
    EXPECT_EQ(c.Data.Currency, 12);
    std::error_code ec;
    std::filesystem::remove_all(device, ec);
}

}  // namespace
}  // namespace kravo::testing
