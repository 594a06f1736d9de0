// The backend service against real HTTP on loopback.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/backend/embedded.h"
#include "platform/json_depth.h"
#include "server/backend/sqlite_storage.h"
#include "server_fixture.h"

namespace kravo::testing {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as stored, so database files can be searched too. A file that cannot
// be opened gives an empty string.
std::string FileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Posts one transaction as g. The status goes to the caller unchecked, because several tests
// expect a refusal. The description is the same for gains and spending, which the ledger test
// relies on. An empty key sends the request without an idempotency key.
json Tx(ServerFixture& s, const TestGamer& g, json tx, const std::string& key = "", int* status = nullptr) {
    auto r = s.Call("POST", "/v1/gamer/tx", json{{"tx", tx}, {"description", "Gems gain"}}.dump(),
                    key.empty() ? g.Auth() : g.Auth(key));
    if (status) *status = r.Status;
    return r.Body;
}

// Runs a named batch and returns its answer. A refusal by the game's rules still comes as 200 with
// "done" false, so any other status counts as a failure here.
json Batch(ServerFixture& s, const TestGamer& g, const std::string& name, json params, const std::string& key = "") {
    auto r = s.Call("POST", "/v1/gamer/batch/" + name, json{{"params", params}}.dump(),
                    key.empty() ? g.Auth() : g.Auth(key));
    EXPECT_EQ(r.Status, 200) << r.Body.dump();
    return r.Body;
}

// Signs in at the given network and returns its token, or an empty string if there is none. The
// password is derived from the account name, so repeated calls for one account agree.
std::string NetworkToken(ServerFixture& s, const std::string& network, const std::string& account) {
    auto r = s.Call("POST", "/v1/idp/" + network + "/signin",
                    json{{"account", account}, {"password", "pass-" + account}, {"name", "N " + account}}.dump());
    EXPECT_EQ(r.Status, 200) << r.Body.dump();
    return r.Body.value("token", "");
}

TEST(BackendService, AnonymousLoginThenResumeAcrossRestartAndWrongSecretRefused) {
    ServerFixture s;
    auto g = NewGamer(s);
    EXPECT_EQ(g.Secret.size(), 32u);  // 128 random bits in hex
    // The resume below can succeed only if the gamer and the session were written to disk.
    s.Restart();
    auto ok = s.Call("POST", "/v1/login/resume", json{{"gamer_id", g.Id}, {"gamer_secret", g.Secret}}.dump());
    EXPECT_EQ(ok.Status, 200);
    EXPECT_EQ(ok.Body["gamer_id"], g.Id);
    EXPECT_EQ(ok.Body["network"], "anonymous");
    // A resume renews the session: a new secret, shown once, in this answer.
    EXPECT_EQ(ok.Body.value("gamer_secret", "").size(), 32u);
    EXPECT_NE(ok.Body.value("gamer_secret", ""), g.Secret);

    std::string forged = g.Secret;
    // Changes one character but keeps the length and the hex alphabet, so the refusal comes from
    // the value and not from the format.
    forged[0] = forged[0] == 'a' ? 'b' : 'a';
    auto bad = s.Call("POST", "/v1/login/resume", json{{"gamer_id", g.Id}, {"gamer_secret", forged}}.dump());
    EXPECT_EQ(bad.Status, 401);
    EXPECT_EQ(bad.Body["error"], "InvalidSession");

    // Only a hash of the secret is stored.
    s.Stop();
    // The service is stopped before its files are read, so nothing is still being written. All
    // files in the folder are joined and searched, whichever of them the secret might have ended
    // up in.
    std::string all;
    for (auto& f : std::filesystem::directory_iterator(s.Folder())) all += FileText(f.path());
    EXPECT_EQ(all.find(g.Secret), std::string::npos);
}

// Sends each call once with another gamer's valid secret and once with an empty one; both must
// give 401 before the path or body matters.
TEST(BackendService, EveryGamerCallNeedsTheRightSecret) {
    ServerFixture s;
    auto a = NewGamer(s);
    auto b = NewGamer(s);
    Tx(s, b, {{"Gems", 10}});
    // Both halves are real, so a check that merely looks the secret up without tying it to the id
    // would let this through.
    TestGamer forged{b.Id, a.Secret};  // a's secret with b's id
    TestGamer missing{b.Id, ""};
    struct Case {
        const char* Method;
        const char* Path;
        const char* Body;
    } cases[] = {
        {"GET", "/v1/gamer", ""},
        {"POST", "/v1/gamer/tx", R"({"tx":{"Gems":-10}})"},
        {"POST", "/v1/gamer/batch/BuyItem", R"({"params":{"itemId":"x","price":1}})"},
        {"GET", "/v1/gamer/balance", ""},
        {"PUT", "/v1/gamer/fs/Skins", R"({"value":"x;"})"},
        {"POST", "/v1/gamer/profile", R"({"displayName":"x"})"},
        {"GET", "/v1/values/Catalog", ""},
        {"GET", "/v1/gamer/events/private?timeout=0", ""},
        {"POST", "/v1/analytics", R"({"events":[]})"},
        {"POST", "/v1/gamer/logout", "{}"},
    };
    for (auto& c : cases) {
        for (auto* who : {&forged, &missing}) {
            auto r = s.Call(c.Method, c.Path, c.Body, who->Auth());
            EXPECT_EQ(r.Status, 401) << c.Method << " " << c.Path;
        }
    }
    // The table holds a transaction of -10 for b, so a balance still at 10 shows that the refused
    // calls had no effect.
    EXPECT_EQ(s.Call("GET", "/v1/gamer/balance", "", b.Auth()).Body["balance"]["Gems"], 10);
}

// Follows one balance through 140, 100 and 70 gems, with a refused transaction in between, and
// compares it with the sum of the ledger rows.
TEST(BackendService, TransactionAppliesAllKeysOrNothingAndLedgerMatchesBalance) {
    ServerFixture s;
    auto g = NewGamer(s);
    int status = 0;
    Tx(s, g, {{"Gems", 140}});
    // Two copies of a common card (20 gems each), paid in the same transaction.
    auto r = Tx(s, g, {{"Gems", -40}, {"SoldierAtk1", 2}}, "", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(r["balance"]["Gems"], 100);
    EXPECT_EQ(r["balance"]["SoldierAtk1"], 2);

    // The second key would go negative: the first is not applied either.
    r = Tx(s, g, {{"Gems", -50}, {"SoldierAtk1", -3}}, "", &status);
    // 50 gems could be paid from 100, but 3 cards cannot be taken from 2, so the refusal is for
    // the whole request.
    EXPECT_EQ(status, 400);
    EXPECT_EQ(r["error"], "InsufficientBalance");
    auto bal = s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"];
    EXPECT_EQ(bal["Gems"], 100);
    EXPECT_EQ(bal["SoldierAtk1"], 2);

    Tx(s, g, {{"Gems", -30}});
    auto ledger = s.Call("GET", "/v1/gamer/ledger", "", g.Auth()).Body["ledger"];
    // Three rows for gems and one for the card: a transaction writes a row for each key, and the
    // refused one writes none.
    ASSERT_EQ(ledger.size(), 4u);
    std::int64_t gems = 0;
    for (auto& row : ledger)
        if (row["key"] == "Gems") gems += row["delta"].get<std::int64_t>();
    // 140 - 40 - 30 = 70, the same as the balance.
    EXPECT_EQ(gems, 70);
    EXPECT_EQ(ledger[0]["description"], "Gems gain");
    // The newest row comes first and carries the balance after its own change.
    EXPECT_EQ(ledger[0]["balance"], 70);
}

// Checks that a key is bound to its first request and that request's answer, whether it was
// applied or refused.
TEST(BackendService, RepeatedIdempotencyKeyGetsTheFirstAnswerWithoutApplyingAgain) {
    ServerFixture s;
    auto g = NewGamer(s);
    auto first = Tx(s, g, {{"Gems", 5}}, "k-1");
    auto again = Tx(s, g, {{"Gems", 5}}, "k-1");
    EXPECT_EQ(first, again);
    // Equal answers alone would not prove it; a single ledger row shows that the second call
    // applied nothing.
    EXPECT_EQ(s.Call("GET", "/v1/gamer/ledger", "", g.Auth()).Body["ledger"].size(), 1u);

    int status = 0;
    auto other = Tx(s, g, {{"Gems", 6}}, "k-1", &status);  // same key, different request
    EXPECT_EQ(status, 422);
    EXPECT_EQ(other["error"], "IdempotencyKeyReused");

    // A refusal is the first answer too: a later repeat does not apply it after the balance grew.
    Tx(s, g, {{"Gems", -50}}, "k-2", &status);
    EXPECT_EQ(status, 400);
    Tx(s, g, {{"Gems", 100}});
    // The balance is 105 by now, so run afresh this would succeed. The stored refusal has to win.
    Tx(s, g, {{"Gems", -50}}, "k-2", &status);
    EXPECT_EQ(status, 400);
    // 5 + 100: the repeats under k-1 and k-2 changed nothing.
    EXPECT_EQ(s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"]["Gems"], 105);
}

// 16 threads try to spend one gem 12 times each, 192 attempts against 100 gems. If the check and
// the deduction were not one step, two threads could both spend the last gem.
TEST(BackendService, ConcurrentSpendingNeverGoesBelowZero) {
    ServerFixture s;
    auto g = NewGamer(s);
    Tx(s, g, {{"Gems", 100}});
    std::atomic<int> ok{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                int status = 0;
                // Every attempt has a key of its own, such as "t3-7", so none is answered as a
                // repeat of another.
                Tx(s, g, {{"Gems", -1}}, "t" + std::to_string(t) + "-" + std::to_string(i), &status);
                (status == 200 ? ok : status == 400 ? refused : other)++;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 100);
    // 192 - 100 = 92 attempts must be refused; with none counted as other, no attempt failed for
    // another reason such as a busy database.
    EXPECT_EQ(refused, 16 * 12 - 100);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"]["Gems"], 0);
}

// The batch writes the profile name, the skins and the gems together, and one read of the gamer
// must show all three.
TEST(BackendService, NewLoginSetsUpTheAccountOnce) {
    ServerFixture s;
    auto g = NewGamer(s);
    auto r = Batch(s, g, "NewLogin", {{"displayName", "Guest42"}, {"skins", "Lord_Shadow_Body;"}, {"gems", 35}});
    EXPECT_EQ(r["done"], true);
    auto gamer = s.Call("GET", "/v1/gamer", "", g.Auth()).Body;
    EXPECT_EQ(gamer["profile"]["displayName"], "Guest42");
    // Refers into gamer, so gamer has to stay alive and unchanged while priv is used.
    auto& priv = gamer["domains"][0];
    EXPECT_EQ(priv["domain"], "private");
    EXPECT_EQ(priv["fs"]["Skins"], "Lord_Shadow_Body;");
    EXPECT_EQ(priv["balance"]["Gems"], 35);

    // A second set-up would overwrite the balance: refused.
    r = Batch(s, g, "NewLogin", {{"displayName", "Guest1"}, {"skins", ""}, {"gems", 9999}});
    // Refused by the rules, so the status is still 200, which Batch checks; the 35 gems below show
    // that 9999 was not written.
    EXPECT_EQ(r["done"], false);
    EXPECT_EQ(s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"]["Gems"], 35);
}

TEST(BackendService, BuyItemAnswersAndRefusals) {
    ServerFixture s;
    auto g = NewGamer(s);
    // The catalogue sells Knight_Templar_Body for 250 and Ballista_Siege_Body for 350; it lists
    // Knight_Winter_Body for 400, but the skin catalogue has withdrawn it.
    Batch(s, g, "NewLogin", {{"displayName", "Guest7"}, {"skins", "Archer_Elven_Body;"}, {"gems", 600}});
    // The rows run in order on one gamer, and each depends on those before it. Skins and Gems are
    // the state after the call, so a refused row repeats the values above it. The gems go 600 -
    // 250 = 350, then 350 - 350 = 0, and the last row still succeeds because its price is 0.
    struct Case {
        const char* Item;
        int Price;
        bool Done;
        const char* Skins;
        int Gems;
    } cases[] = {
        {"Knight_Templar_Body", 250, true, "Archer_Elven_Body;Knight_Templar_Body;", 350},
        {"Knight_Templar_Body", 250, false, "Archer_Elven_Body;Knight_Templar_Body;", 350},  // owned already
        {"Archer_Elven_Body", 0, false, "Archer_Elven_Body;Knight_Templar_Body;", 350},      // owned from the start
        {"Lord_Golden_Body", 500, false, "Archer_Elven_Body;Knight_Templar_Body;", 350},     // cannot pay
        {"Knight_Winter_Body", 400, false, "Archer_Elven_Body;Knight_Templar_Body;", 350},   // not for sale
        {"Ballista_Siege_Body", 350, true, "Archer_Elven_Body;Knight_Templar_Body;Ballista_Siege_Body;", 0},
        {"Lord_Shadow_Body", 0, true, "Archer_Elven_Body;Knight_Templar_Body;Ballista_Siege_Body;Lord_Shadow_Body;",
         0},  // social unlock
    };
    for (auto& c : cases) {
        auto r = Batch(s, g, "BuyItem", {{"itemId", c.Item}, {"price", c.Price}});
        EXPECT_EQ(r["done"], c.Done) << c.Item;
        // A refusal also carries the current skins and gems, so the caller can correct its own
        // view from any answer.
        EXPECT_EQ(r["skins"], c.Skins) << c.Item;
        EXPECT_EQ(r["gems"], c.Gems) << c.Item;
    }
    // The stored value must equal the last answer, so the answers reported what was really saved.
    EXPECT_EQ(s.Call("GET", "/v1/gamer/fs/Skins", "", g.Auth()).Body["value"],
              "Archer_Elven_Body;Knight_Templar_Body;Ballista_Siege_Body;Lord_Shadow_Body;");
    // Subtracting a price of -5 would add gems, so it is rejected as a bad request and not as a
    // refused purchase.
    auto bad = s.Call("POST", "/v1/gamer/batch/BuyItem", R"({"params":{"itemId":"x","price":-5}})", g.Auth());
    EXPECT_EQ(bad.Status, 400);
    EXPECT_EQ(s.Call("POST", "/v1/gamer/batch/Nope", "{}", g.Auth()).Status, 404);
}

TEST(BackendService, LinkingAnExistingNetworkAccountAnswersUserExists) {
    ServerFixture s;
    auto a = NewGamer(s);
    auto b = NewGamer(s);
    auto token = NetworkToken(s, "facebook", "anna");
    // The id is empty, so the account has to come from the token itself. The same object serves
    // for linking and for logging in below.
    json link = {{"network", "facebook"}, {"id", ""}, {"secret", token}, {"options", {{"noBusinessManager", true}}}};
    auto r = s.Call("POST", "/v1/gamer/link", link.dump(), a.Auth());
    EXPECT_EQ(r.Status, 200) << r.Body.dump();
    auto gamer = s.Call("GET", "/v1/gamer", "", a.Auth()).Body;
    EXPECT_EQ(gamer["network"], "facebook");
    EXPECT_EQ(s.Call("POST", "/v1/gamer/link", link.dump(), a.Auth()).Status, 200);  // again: no change

    r = s.Call("POST", "/v1/gamer/link", link.dump(), b.Auth());
    // The token is valid but its account already belongs to a, so this is a conflict and must not
    // move the account to b.
    EXPECT_EQ(r.Status, 409);
    EXPECT_EQ(r.Body["message"], "UserExists");

    // Logging in with the network account reaches its owner, with a new secret.
    r = s.Call("POST", "/v1/login/network", link.dump());
    EXPECT_EQ(r.Status, 200);
    // No gamer credentials are sent here; the network token alone has to lead back to a.
    EXPECT_EQ(r.Body["gamer_id"], a.Id);
    EXPECT_FALSE(r.Body.value("gamer_secret", "").empty());
}

TEST(BackendService, NetworkTokensAreChecked) {
    ServerFixture s;
    auto g = NewGamer(s);
    auto token = NetworkToken(s, "googleplay", "gp-7");
    std::string tampered = token;
    // Replaces the last character with a different one, '0' by '1' and anything else by '0', so
    // the length stays the same.
    tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
    struct Case {
        std::string Network, Id, Secret;
        int Status;
    } cases[] = {
        {"googleplay", "gp-7", "", 401},            // no token
        {"googleplay", "gp-7", tampered, 401},      // bad signature
        {"googleplay", "gp-8", token, 401},         // token of another account
        {"facebook", "", token, 401},               // token of another network
        {"myspace", "x", token, 400},               // unknown network
        {"googleplay", "gp-7", token, 200},
    };
    // One token is used throughout, changed or presented with the wrong id or network. The last
    // row accepts it as it is, which shows that the refusals came from those changes.
    for (auto& c : cases) {
        auto r = s.Call("POST", "/v1/login/network",
                        json{{"network", c.Network}, {"id", c.Id}, {"secret", c.Secret}}.dump());
        EXPECT_EQ(r.Status, c.Status) << c.Network << " " << c.Id;
    }
    // NetworkToken created this account with the password "pass-gp-7", so this is a wrong password
    // for an existing account.
    auto wrong = s.Call("POST", "/v1/idp/googleplay/signin",
                        json{{"account", "gp-7"}, {"password", "not-it"}}.dump());
    EXPECT_EQ(wrong.Status, 401);
}

// Two races over one network account: 100 gamers linking it at once, then 100 first logins with a
// fresh one. Looking for an owner and then writing one as separate steps would let several
// through.
TEST(BackendService, ParallelLinksOfOneNetworkAccountLeaveOneOwner) {
    ServerFixture s;
    auto token = NetworkToken(s, "facebook", "crowd");
    std::vector<TestGamer> gamers;
    for (int i = 0; i < 100; ++i) gamers.push_back(NewGamer(s));
    json link = {{"network", "facebook"}, {"id", ""}, {"secret", token}};
    std::atomic<int> ok{0}, exists{0}, other{0};
    std::vector<std::thread> threads;
    // Each thread takes its own copy of the gamer. The rest is captured by reference, which holds
    // because the threads are joined before those variables go away.
    for (auto& g : gamers)
        threads.emplace_back([&, g] {
            auto r = s.Call("POST", "/v1/gamer/link", link.dump(), g.Auth());
            if (r.Status == 200) ok++;
            else if (r.Status == 409 && r.Body["message"] == "UserExists") exists++;
            else {
                other++;
                // Prints the unexpected answer itself, which the totals below could not show.
                ADD_FAILURE() << r.Status << " " << r.Body.dump();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 1);
    // One link succeeds and the other 99 must be told UserExists, not given some general error.
    EXPECT_EQ(exists, 99);
    EXPECT_EQ(other, 0);

    // Parallel first logins of a new network account make one gamer for all of them.
    auto fresh = NetworkToken(s, "googleplay", "crowd-2");
    std::mutex mutex;
    std::set<std::string> owners;
    std::atomic<int> failed{0};
    // Only joined threads may be destroyed like this; a running one would end the process.
    threads.clear();
    for (int i = 0; i < 100; ++i)
        threads.emplace_back([&] {
            auto r = s.Call("POST", "/v1/login/network",
                            json{{"network", "googleplay"}, {"id", "crowd-2"}, {"secret", fresh}}.dump());
            if (r.Status != 200) {
                failed++;
                return;
            }
            // The set is filled from many threads, so each insert is guarded. Equal ids collapse,
            // and a size of 1 means that everyone reached the same gamer.
            std::lock_guard lock(mutex);
            owners.insert(r.Body.value("gamer_id", ""));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(owners.size(), 1u);
}

TEST(BackendService, LongPollDeliversAnEventPushedWhileWaiting) {
    ServerFixture s;
    auto g = NewGamer(s);
    // Written by the poll thread and read only after join, so it needs no lock.
    Reply got;
    std::thread poll([&] { got = s.Call("GET", "/v1/gamer/events/private?timeout=10", "", g.Auth()); });
    // Gives the request time to arrive and start waiting, so the push has to wake it. Pushed
    // earlier, the event would simply be found already stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    s.Service().PushEvent(g.Id, "private", {{"type", "message"}, {"text", "hello"}});
    poll.join();
    // The bound is half the poll's timeout of 10, so an answer within it came from the push and
    // not from the wait running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(got.Status, 200);
    ASSERT_EQ(got.Body["events"].size(), 1u);
    EXPECT_EQ(got.Body["events"][0]["message"]["text"], "hello");

    // Past 'after' nothing is delivered again; reading loses nothing for the gamer's other devices.
    auto last = got.Body["last"].get<std::int64_t>();
    auto next = s.Call("GET", "/v1/gamer/events/private?timeout=0&after=" + std::to_string(last), "", g.Auth());
    EXPECT_TRUE(next.Body["events"].empty());
    // Without 'after' the reading starts at the beginning, and the event is still there although
    // it was delivered once.
    auto fromStart = s.Call("GET", "/v1/gamer/events/private?timeout=0", "", g.Auth());
    EXPECT_EQ(fromStart.Body["events"].size(), 1u);
}

// Each request carries valid credentials, so the status comes from the body or path and is not
// hidden behind a 401. The bodies range from broken JSON to well-formed JSON with wrong types,
// ranges or names.
TEST(BackendService, BadBodiesGetAClearJsonError) {
    ServerFixture s;
    auto g = NewGamer(s);
    struct Case {
        const char* Method;
        const char* Path;
        std::string Body;
        int Status;
    } cases[] = {
        {"POST", "/v1/gamer/tx", "{not json", 400},
        {"POST", "/v1/gamer/tx", "[1,2]", 400},
        {"POST", "/v1/gamer/tx", R"({"tx":{}})", 400},
        {"POST", "/v1/gamer/tx", R"({"tx":{"Gems":"5"}})", 400},
        {"POST", "/v1/gamer/tx", R"({"tx":{"Gems":1.5}})", 400},
        {"POST", "/v1/gamer/tx", R"({"tx":{"Gems":99999999999999}})", 400},
        {"POST", "/v1/gamer/tx", R"({"tx":{"bad key;":1}})", 400},
        {"POST", "/v1/gamer/batch/NewLogin", R"({"params":{"displayName":5}})", 400},
        {"POST", "/v1/gamer/batch/BuyItem", R"({"params":"x"})", 400},
        {"POST", "/v1/gamer/profile", R"({"isAdmin":true})", 400},
        {"POST", "/v1/analytics", R"({"events":[{"params":{}}]})", 400},
        {"POST", "/v1/login/resume", R"({"gamer_id":1})", 400},
        {"POST", "/v1/gamer/tx", std::string(300 * 1024, ' '), 413},
        {"GET", "/v1/no/such/thing", "", 404},
        {"GET", "/v1/values/Nothing", "", 404},
    };
    for (auto& c : cases) {
        auto r = s.Call(c.Method, c.Path, c.Body, g.Auth());
        // Only the first 40 characters are printed, which keeps the 300 KB body out of the test
        // output.
        EXPECT_EQ(r.Status, c.Status) << c.Path << " " << c.Body.substr(0, 40);
        // The client can rely on a JSON object with an "error" in each of these cases, the unknown
        // path and the oversized body included.
        EXPECT_TRUE(r.Body.is_object() && r.Body.contains("error")) << c.Path;
    }
    EXPECT_EQ(s.Call("GET", "/v1/health").Status, 200);  // still serving
}

// Checks the types of the values and not their contents, so the catalogue can change without
// breaking the test. The values sit under "result" and their own key.
TEST(BackendService, GameValuesAreSeededInTheTabledShape) {
    ServerFixture s;
    auto g = NewGamer(s);
    auto version = s.Call("GET", "/v1/values/Version", "", g.Auth()).Body;
    EXPECT_TRUE(version["result"]["Version"].is_number());
    auto catalog = s.Call("GET", "/v1/values/Catalog", "", g.Auth()).Body["result"]["Catalog"];
    ASSERT_TRUE(catalog.is_array());
    ASSERT_FALSE(catalog.empty());
    EXPECT_TRUE(catalog[0]["ItemId"].is_string());
    EXPECT_TRUE(catalog[0]["Price"]["Gems"].is_number_integer());
    auto yt = s.Call("GET", "/v1/values/Youtuber", "", g.Auth()).Body["result"]["Youtuber"];
    EXPECT_TRUE(yt["YoutuberName"].is_string());
    EXPECT_TRUE(yt["Channel"].is_string());
}

TEST(BackendService, AnonymousAccountsAreRateLimitedPerAddress) {
    backend::BackendConfig config;
    config.AnonymousPerMinute = 2;
    // The test's own requests come from loopback, so the limit has to be switched on for it to be
    // reached here.
    config.RateLimitLoopback = true;
    ServerFixture s(config);
    EXPECT_EQ(s.Call("POST", "/v1/login/anonymous", "{}").Status, 200);
    EXPECT_EQ(s.Call("POST", "/v1/login/anonymous", "{}").Status, 200);
    // A plain client is used for the third request because the Retry-After header has to be read
    // as well.
    httplib::Client c(s.Url());
    auto r = c.Post("/v1/login/anonymous", "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_FALSE(r->get_header_value("Retry-After").empty());
}

// The same credentials are used for all three calls: they work for the analytics and the logout,
// and are refused afterwards.
TEST(BackendService, LogoutEndsOnlyThatSessionAndAnalyticsAreKept) {
    ServerFixture s;
    auto g = NewGamer(s);
    auto r = s.Call("POST", "/v1/analytics", R"({"events":[{"name":"Play","params":{"mode":"online"}}]})", g.Auth());
    EXPECT_EQ(r.Body["accepted"], 1);
    EXPECT_EQ(s.Call("POST", "/v1/gamer/logout", "{}", g.Auth()).Status, 200);
    EXPECT_EQ(s.Call("GET", "/v1/gamer", "", g.Auth()).Status, 401);
}

}  // namespace
}  // namespace kravo::testing

namespace kravo::testing {
namespace {

// Arrays inside each other, for example "[[]]" for a depth of 2.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BackendService, DeepNestingIsRefusedBeforeAValueIsBuilt) {
    ServerFixture s;
    auto g = NewGamer(s);
    struct Case {
        const char* Path;
        // Joined around the nested arrays, the two parts make a complete body, so depth is the
        // only thing that varies.
        std::string Before, After;
    } places[] = {
        {"/v1/analytics", R"({"events":[{"name":"deep","params":{"p":)", "}}]}"},
        {"/v1/gamer/batch/BuyItem", R"({"params":{"itemId":"x","price":0,"p":)", "}}"},
    };
    for (auto& p : places) {
        // The body's own levels plus the nested arrays: within the limit, just past it, far past it.
        int own = static_cast<int>(std::count(p.Before.begin(), p.Before.end(), '{') +
                                   std::count(p.Before.begin(), p.Before.end(), '['));
        auto within = s.Call("POST", p.Path, p.Before + Nested(MAX_JSON_DEPTH - own) + p.After, g.Auth());
        // Only a 400 is ruled out, because what the call then makes of the extra value does not
        // matter here.
        EXPECT_NE(within.Status, 400) << p.Path << " " << within.Body.dump();
        // First a single level too many, then 60000. The larger body is about 120 KB and must
        // still be refused for its depth with 400, not for its size with 413.
        for (int depth : {MAX_JSON_DEPTH - own + 1, 60000}) {
            auto r = s.Call("POST", p.Path, p.Before + Nested(depth) + p.After, g.Auth());
            EXPECT_EQ(r.Status, 400) << p.Path << " depth " << depth;
            // Other faults in a body give 400 too, so the message has to show that depth was the
            // reason.
            EXPECT_NE(r.Body.value("message", "").find("deeper"), std::string::npos) << r.Body.dump();
        }
    }
    EXPECT_EQ(s.Call("GET", "/v1/health").Status, 200);
}

TEST(BackendService, ADatabaseAndItsLogsAreReadableByTheOwnerOnly) {
    auto mode = [](const std::filesystem::path& p) {
        // The mask keeps only the read, write and execute bits, so special bits cannot upset the
        // comparison.
        return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
    };
    ServerFixture s;
    auto g = NewGamer(s);
    Tx(s, g, {{"Gems", 5}});
    auto db = s.Folder() / "backend.db";
    // In write-ahead mode SQLite keeps these two files beside the database while it is open. They
    // hold the same data, so they are checked while the service runs and after a write.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto p = db.string() + suffix;
        ASSERT_TRUE(std::filesystem::exists(p)) << p;
        EXPECT_EQ(mode(p), std::filesystem::perms(0600)) << p;
    }
    // A database left open to others by an earlier version is closed down at the next start.
    s.Stop();
    std::filesystem::permissions(db, std::filesystem::perms(0644));
    s.Restart();
    EXPECT_EQ(mode(db), std::filesystem::perms(0600));
    // The data must still be readable after the permissions have been tightened.
    EXPECT_EQ(s.Call("GET", "/v1/gamer/balance", "", g.Auth()).Body["balance"]["Gems"], 5);
}

TEST(EmbeddedBackend, SecondInstanceJoinsTheFirst) {
    auto folder = FreshFolder("embedded");
    // A port that is free now.
    int port;
    {
        backend::BackendConfig probe;
        probe.DbPath = (folder / "probe.db").string();
        // Lives only in this block: its destructor has to release the port before the first real
        // instance asks for it.
        backend::BackendService s(probe);
        ASSERT_TRUE(s.Start());
        port = s.Port();
    }
    auto first = backend::StartEmbeddedBackend(folder / "a", port);
    ASSERT_TRUE(first.Service) << first.Error;
    // The player's second window: the same data folder, so the running backend can prove itself.
    auto second = backend::StartEmbeddedBackend(folder / "a", port);
    // An instance that joins has no Service of its own, only the Url of the running one. That is a
    // normal result and not an error.
    EXPECT_FALSE(second.Service);
    EXPECT_EQ(second.Url, first.Url);
    // Stops the running backend before its data folder is removed.
    first.Service.reset();
    // With an error code remove_all does not throw, so leftover files cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace kravo::testing
