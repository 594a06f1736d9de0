// Every rule for value under a burst of parallel requests of one gamer, against a real backend on
// loopback: the same table on SQLite and on PostgreSQL (when KRAVO_TEST_POSTGRES is set).
#include <functional>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "postgres_fixture.h"
#include "server_fixture.h"

namespace kravo::testing {
namespace {

using nlohmann::json;

// Fires PARALLEL simultaneous requests for one gamer at a backend and checks that a limit or a
// one-time rule still holds. Each rule is a row of Races(): an optional setup, the request to
// send, and a check of the answers and the balance. AllRaces pairs every row with both storages,
// RaceTable starts the matching server, and the single test body runs the row. A new rule needs
// only a new row.
constexpr int PARALLEL = 24;

struct Race {
    const char* Name;
    // Runs alone before the burst; nullptr when a fresh gamer will do.
    std::function<void(ServerFixture&, const TestGamer&)> Setup;
    std::string Path;
    // Called from all the request threads at once, so it must not change shared state.
    std::function<json(int request)> Body;
    bool SharedKey;  // every request carries the same idempotency key
    // Called with the answers in request order and the gamer's balance afterwards.
    std::function<void(const std::vector<Reply>&, const json& balance, ServerFixture&, const TestGamer&)> Check;
};

// An empty key sends the request without an idempotency key.
Reply Post(ServerFixture& s, const TestGamer& g, const std::string& path, const json& body, const std::string& key = "") {
    return s.Call("POST", path, body.dump(), key.empty() ? g.Auth() : g.Auth(key));
}

void NewLogin(ServerFixture& s, const TestGamer& g, int gems) {
    auto r = Post(s, g, "/v1/gamer/batch/NewLogin", {{"params", {{"displayName", "Racer"}, {"skins", ""}, {"gems", gems}}}});
    // A failed ASSERT leaves only this function, so the test body looks at HasFatalFailure after
    // the setup.
    ASSERT_EQ(r.Body.value("done", false), true) << r.Body.dump();
}

int Count(const std::vector<Reply>& replies, const std::function<bool(const Reply&)>& applied) {
    return static_cast<int>(std::count_if(replies.begin(), replies.end(), applied));
}
bool Ok(const Reply& r) { return r.Status == 200; }
// A batch can answer 200 and still report done as false, so the batch rows count with this and the
// tx rows with Ok.
bool Done(const Reply& r) { return r.Status == 200 && r.Body.value("done", false); }

int LedgerRows(ServerFixture& s, const TestGamer& g, const std::string& description) {
    auto ledger = s.Call("GET", "/v1/gamer/ledger", "", g.Auth()).Body["ledger"];
    return static_cast<int>(std::count_if(ledger.begin(), ledger.end(),
                                          [&](const json& row) { return row.value("description", "") == description; }));
}

json OpenChest(const char* rarity, const char* payment) {
    return {{"params", {{"rarity", rarity}, {"payment", payment}}}};
}

// A local static, so the table is ready whenever it is first asked for, even while the test suites
// are being registered before main.
const std::vector<Race>& Races() {
    static const std::vector<Race> races = {
        {"DailyGemBudget", nullptr, "/v1/gamer/tx", [](int) { return json{{"tx", {{"Gems", 500}}}}; }, false,
         [](auto& replies, auto& balance, auto&, auto&) {
             // 24 requests ask for 12,000 gems in all; 5,000 / 500 = 10 of them fit.
             EXPECT_EQ(Count(replies, Ok), 10);  // 5,000 a day
             EXPECT_EQ(balance.value("Gems", 0), 5000);
         }},
        {"VideoChestsPerDay", nullptr, "/v1/gamer/batch/OpenChest", [](int) { return OpenChest("Common", "Videos"); },
         false, [](auto& replies, auto&, auto&, auto&) { EXPECT_EQ(Count(replies, Done), 6); }},
        {"FreeChestOnce", nullptr, "/v1/gamer/batch/OpenChest", [](int) { return OpenChest("Rare", "FreeChest"); },
         false, [](auto& replies, auto&, auto&, auto&) { EXPECT_EQ(Count(replies, Done), 1); }},
        {"ExtraSlotsAndTheirPrice", [](auto& s, auto& g) { NewLogin(s, g, 1000); }, "/v1/gamer/batch/BuySlot",
         // Half ask for the first slot, half for the second: each is sold once, in order, at its price.
         [](int i) { return json{{"params", {{"slot", 1 + i % 2}}}}; }, false,
         [](auto& replies, auto& balance, auto&, auto&) {
             // Whether the second slot is sold depends on arrival: if all its requests come before
             // the first slot is bought, only one is sold. So the check takes the count from the
             // balance.
             int slots = balance.value("additionalSlots", 0);
             EXPECT_GE(slots, 1);
             EXPECT_LE(slots, 2);
             EXPECT_EQ(Count(replies, Done), slots);
             // The first slot costs 100 and the second 250, which leaves 900 or 650 gems.
             EXPECT_EQ(balance.value("Gems", 0), 1000 - (slots == 2 ? 350 : 100));
         }},
        {"CardCopyPaidOnce",
         [](auto& s, auto& g) {
             NewLogin(s, g, 1000);
             // These 20 gems cover a single copy, so of the 24 requests for one only one may pass.
             ASSERT_EQ(Post(s, g, "/v1/gamer/tx", {{"tx", {{"Gems", -20}}}}).Status, 200);  // one copy's price
         },
         "/v1/gamer/tx", [](int) { return json{{"tx", {{"SoldierAtk1", 1}}}}; }, false,
         [](auto& replies, auto& balance, auto&, auto&) {
             EXPECT_EQ(Count(replies, Ok), 1);
             EXPECT_EQ(balance.value("SoldierAtk1", 0), 1);
         }},
        {"NewLoginOnce", nullptr, "/v1/gamer/batch/NewLogin",
         [](int i) { return json{{"params", {{"displayName", "R" + std::to_string(i)}, {"skins", ""}, {"gems", 270}}}}; },
         false,
         [](auto& replies, auto& balance, auto& s, auto& g) {
             // The requests differ in name and key, so the rule itself has to stop the other 23,
             // not the idempotency check.
             EXPECT_EQ(Count(replies, Done), 1);
             EXPECT_EQ(balance.value("Gems", 0), 270);
             EXPECT_EQ(LedgerRows(s, g, "New login"), 1);
         }},
        {"SkinChargedOnce", [](auto& s, auto& g) { NewLogin(s, g, 1000); }, "/v1/gamer/batch/BuyItem",
         [](int) { return json{{"params", {{"itemId", "Knight_Templar_Body"}, {"price", 250}}}}; }, false,
         [](auto& replies, auto& balance, auto& s, auto& g) {
             EXPECT_EQ(Count(replies, Done), 1);
             // One charge of 250 from 1,000, however many requests saw the skin as not yet owned.
             EXPECT_EQ(balance.value("Gems", 0), 750);
             EXPECT_EQ(LedgerRows(s, g, "Buy item Knight_Templar_Body"), 1);
         }},
        {"OneIdempotencyKey", nullptr, "/v1/gamer/tx", [](int) { return json{{"tx", {{"Gems", 10}}}}; }, true,
         [](auto& replies, auto& balance, auto&, auto&) {
             EXPECT_EQ(Count(replies, Ok), PARALLEL);  // never a 500: every twin gets the first answer
             for (auto& r : replies) EXPECT_EQ(r.Body, replies[0].Body);
             // Applied once, not 24 times, which would give 240.
             EXPECT_EQ(balance.value("Gems", 0), 10);
         }},
    };
    return races;
}

// Holds an index into Races() instead of the row, which keeps the parameter small and easy to
// copy.
struct RaceParam {
    const char* Storage;
    std::size_t Race;
};
// GoogleTest finds this by argument-dependent lookup and prints, say, "sqlite FreeChestOnce"
// instead of raw bytes.
void PrintTo(const RaceParam& p, std::ostream* os) { *os << p.Storage << " " << Races()[p.Race].Name; }

class RaceTable : public ::testing::TestWithParam<RaceParam> {
protected:
    void SetUp() override {
        backend::BackendConfig config;
        if (std::string(GetParam().Storage) == "postgres") {
            if (!mSchema.WhyNot().empty()) GTEST_SKIP() << mSchema.WhyNot();
            config.PostgresUrl = mSchema.Url;
            config.PostgresSchema = mSchema.Name;
        }
        // One for each request of the burst.
        config.Threads = PARALLEL;
        Server = std::make_unique<ServerFixture>(config);
    }
    // Declared before Server, so it is destroyed after it and the schema is dropped once no server
    // uses it.
    PostgresSchema mSchema;
    std::unique_ptr<ServerFixture> Server;
};

TEST_P(RaceTable, ParallelRequestsOfOneGamerApplyTheRuleOnce) {
    const Race& race = Races()[GetParam().Race];
    auto gamer = NewGamer(*Server);
    if (race.Setup) race.Setup(*Server, gamer);
    if (HasFatalFailure()) return;

    // Sized in advance: each thread writes only its own element, so no lock is needed and the
    // answers stay in request order.
    std::vector<Reply> replies(PARALLEL);
    std::latch start(PARALLEL);
    std::vector<std::thread> threads;
    for (int i = 0; i < PARALLEL; ++i)
        threads.emplace_back([&, i] {
            auto body = race.Body(i);
            auto key = race.SharedKey ? std::string("the-key") : "k" + std::to_string(i);
            // Body and key are built before this point, so when the last thread arrives all of
            // them go straight to sending.
            start.arrive_and_wait();
            replies[i] = Post(*Server, gamer, race.Path, body, key);
        });
    for (auto& t : threads) t.join();
    // A refusal is a proper answer; a storage conflict that surfaces as a server error is not.
    for (auto& r : replies) EXPECT_LT(r.Status, 500) << r.Body.dump();
    auto balance = Server->Call("GET", "/v1/gamer/balance", "", gamer.Auth()).Body["balance"];
    race.Check(replies, balance, *Server, gamer);
    EXPECT_EQ(Server->Service().GetStorage().IntegrityCheck(), "ok");
}

// Two storages times eight rows give 16 tests.
std::vector<RaceParam> AllRaces() {
    std::vector<RaceParam> out;
    for (const char* storage : {"sqlite", "postgres"})
        for (std::size_t i = 0; i < Races().size(); ++i) out.push_back({storage, i});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Storages, RaceTable, ::testing::ValuesIn(AllRaces()),
                         [](const ::testing::TestParamInfo<RaceParam>& info) {
                             // Gives names such as postgres_SkinChargedOnce. They must be unique
                             // and hold only letters, digits and underscores, which binds the Name
                             // of each row too.
                             return std::string(info.param.Storage) + "_" + Races()[info.param.Race].Name;
                         });

}  // namespace
}  // namespace kravo::testing
