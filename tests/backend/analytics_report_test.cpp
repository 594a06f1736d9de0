// The operator's analytics report: counts per name and day, the funnel, the key and the period.
#include <gtest/gtest.h>

#include "engagement/analytics_uplink.h"
#include "platform/data.h"
#include "server/backend/analytics.h"
#include "server/backend/limits.h"
#include "server_fixture.h"

namespace kravo {
namespace {

using nlohmann::json;
using testing::NewGamer;
using testing::ServerFixture;
using testing::TestGamer;

// Settings the tests here start from: the operator key that the report asks for and a tutorial
// length of 3, with which gamers who log steps 0 to 3 count as done. A test that needs other
// settings changes its own copy.
backend::BackendConfig WithAdminKey() {
    backend::BackendConfig c;
    c.AdminKey = "operator-key-for-tests";
    c.TutorialSteps = 3;
    return c;
}

// Sends the events as one batch under the gamer's own credentials. A failed ASSERT_EQ in a helper
// leaves just the helper, so the calling test runs on after a refused batch.
void Post(ServerFixture& s, const TestGamer& g, const json& events) {
    auto r = s.Call("POST", "/v1/analytics", json{{"events", events}}.dump(), g.Auth());
    ASSERT_EQ(r.Status, 200) << r.Body.dump();
}

// nlohmann::json reads a braced list of pairs that each begin with a string as an object, so both
// levels here become objects and not nested arrays.
json Step(int n) {
    return {{"name", "tutorialStep"}, {"params", {{"step", n}, {"geoServer", ""}}}};
}
// The default is an explicit empty object because a default-constructed json would be sent as
// null.
json Named(const std::string& name, json params = json::object()) {
    return {{"name", name}, {"params", std::move(params)}};
}

TEST(AnalyticsReport, CountsByNameAndDayAndFollowsTheFunnel) {
    ServerFixture s(WithAdminKey());
    TestGamer newcomer = NewGamer(s);  // tutorial only
    TestGamer player = NewGamer(s);    // tutorial, then a match
    TestGamer buyer = NewGamer(s);     // all the way
    TestGamer quitter = NewGamer(s);   // left the tutorial half way
    // The newcomer's one StartMatch is an Offline one ahead of the steps; it must not lift him to
    // the first_match stage.
    Post(s, newcomer, {Named("StartMatch", {{"gameMode", "Offline"}}), Step(0), Step(1), Step(2), Step(3)});
    Post(s, player, {Named("StartMatch", {{"gameMode", "Offline"}}), Step(0), Step(1), Step(2), Step(3),
                     Named("StartMatch", {{"gameMode", "normal"}})});
    // His purchases come after a normal match, which the last stage asks for. Two purchase events
    // still make him one gamer in the funnel.
    Post(s, buyer, {Step(0), Step(1), Step(2), Step(3), Named("StartMatch", {{"gameMode", "normal"}}),
                    Named("BuyCardOrChest", {{"id", "Chest_Rare"}, {"gems", 0}}),
                    Named("PurchaseSkin", {{"skinName", "Knight_Gold"}, {"skinCost", 300}, {"skinAction", "Buy"}})});
    // A purchase before any match does not count as the funnel's last stage.
    Post(s, quitter, {Named("SpendGems", {{"amount", 5}, {"source", "buySkin"}}), Step(0), Step(1)});

    auto r = s.Call("GET", "/v1/admin/analytics", "", {{"X-Admin-Key", "operator-key-for-tests"}});
    ASSERT_EQ(r.Status, 200) << r.Body.dump();
    // The four batches hold 5 + 6 + 7 + 3 events.
    EXPECT_EQ(r.Body["events"], 21);
    // Three gamers logged steps 0 to 3 and the quitter logged two steps: 3 * 4 + 2 = 14.
    EXPECT_EQ(r.Body["by_name"]["tutorialStep"], 14);
    // Events are counted by name whatever their mode: one from the newcomer, two from the player,
    // one from the buyer. The Offline ones are in this number though the funnel leaves them out.
    EXPECT_EQ(r.Body["by_name"]["StartMatch"], 4);
    EXPECT_EQ(r.Body["by_name"]["PurchaseSkin"], 1);
    ASSERT_EQ(r.Body["by_day"].size(), 1u);
    EXPECT_EQ(r.Body["by_day"][0]["day"], backend::UtcDay(std::time(nullptr)));
    EXPECT_EQ(r.Body["by_day"][0]["counts"]["tutorialStep"], 14);
    // The funnel counts gamers, not events: four accounts made, three with the whole tutorial, the
    // player and the buyer with a normal match after it, and the buyer alone with a purchase.
    EXPECT_EQ(r.Body["funnel"], (json{{"new_accounts", 4}, {"tutorial_done", 3}, {"first_match", 2}, {"first_purchase", 1}}));

    // A period before any of it: nothing.
    auto old = s.Call("GET", "/v1/admin/analytics?from=2020-01-01&to=2020-01-31", "",
                      {{"X-Admin-Key", "operator-key-for-tests"}});
    ASSERT_EQ(old.Status, 200);
    EXPECT_EQ(old.Body["events"], 0);
    // The period bounds the accounts as well as the events: the four made in this run lie outside
    // January 2020.
    EXPECT_EQ(old.Body["funnel"]["new_accounts"], 0);
}

TEST(AnalyticsReport, OnlyTheOperatorKeyOpensItAndBadPeriodsAreRefused) {
    ServerFixture s(WithAdminKey());
    struct Case {
        std::string Path;
        httplib::Headers Headers;
        int Status;
    };
    const httplib::Headers key{{"X-Admin-Key", "operator-key-for-tests"}};
    // A missing and a wrong key both give 401. With the right key, a word, a day the calendar
    // lacks and a start after the end give 400, while from=0 passes, so a bound need not be
    // written as a date.
    for (const Case& c : {Case{"/v1/admin/analytics", {}, 401},
                          Case{"/v1/admin/analytics", {{"X-Admin-Key", "guess"}}, 401},
                          Case{"/v1/admin/analytics?from=yesterday", key, 400},
                          Case{"/v1/admin/analytics?from=2026-02-31", key, 400},
                          Case{"/v1/admin/analytics?from=2026-03-02&to=2026-03-01", key, 400},
                          Case{"/v1/admin/analytics?from=0&to=2026-03-01", key, 200}}) {
        auto r = s.Call("GET", c.Path, "", c.Headers);
        EXPECT_EQ(r.Status, c.Status) << c.Path << " " << r.Body.dump();
    }
    ServerFixture off;  // no operator key configured: the endpoint is not there
    EXPECT_EQ(off.Call("GET", "/v1/admin/analytics", "", key).Status, 404);
}

// Asks without bounds, so the report runs from time 0 to now. The status is not checked here: a
// refused call shows up as a mismatch in the caller's comparison.
json Report(ServerFixture& s) {
    return s.Call("GET", "/v1/admin/analytics", "", {{"X-Admin-Key", "operator-key-for-tests"}}).Body;
}

TEST(AnalyticsReport, WithoutTheStepCountTheGamesTutorialLengthDecidesWhatIsDone) {
    auto config = WithAdminKey();
    // Zero means that no length is configured, and the server falls back on the ten steps of the
    // game's own tutorial.
    config.TutorialSteps = 0;
    ServerFixture s(config);
    // Everybody left half way: the highest step logged is not the tutorial's end.
    for (int i = 0; i < 3; ++i) {
        auto g = NewGamer(s);
        // These three gamers start a normal match, yet first_match stays 0 below: a stage counts a
        // gamer only if he has passed the stage before it.
        Post(s, g, {Step(0), Step(1), Step(2), Named("StartMatch", {{"gameMode", "normal"}})});
    }
    auto done = NewGamer(s);
    json all = json::array();
    for (int step = 0; step <= 10; ++step) all.push_back(Step(step));  // the game's tutorial has ten steps
    Post(s, done, all);
    EXPECT_EQ(Report(s)["funnel"], (json{{"new_accounts", 4}, {"tutorial_done", 1}, {"first_match", 0}, {"first_purchase", 0}}));
}

TEST(AnalyticsIntake, AnEventSentTwiceByItsIdIsStoredOnce) {
    ServerFixture s(WithAdminKey());
    auto g = NewGamer(s);
    json batch = json::array();
    for (int i = 0; i < 3; ++i) {
        auto e = Named("StartMatch");
        e["id"] = "ev" + std::to_string(i);
        batch.push_back(e);
    }
    auto first = s.Call("POST", "/v1/analytics", json{{"events", batch}}.dump(), g.Auth());
    EXPECT_EQ(first.Body, (json{{"accepted", 3}, {"duplicates", 0}, {"dropped", 0}}));
    auto again = s.Call("POST", "/v1/analytics", json{{"events", batch}}.dump(), g.Auth());
    // A full repeat is still answered as a success that reports three duplicates, so a sender can
    // drop its queue.
    EXPECT_EQ(again.Body, (json{{"accepted", 0}, {"duplicates", 3}, {"dropped", 0}}));
    // Ids are the gamer's own: another gamer's event with the same id is his.
    auto other = NewGamer(s);
    EXPECT_EQ(s.Call("POST", "/v1/analytics", json{{"events", {batch[0]}}}.dump(), other.Auth()).Body["accepted"], 1);
    // Three events from the first gamer and one from the other; the repeated batch added nothing.
    EXPECT_EQ(Report(s)["events"], 4);
    // An id with a space, one that is not a string and one of 65 characters. Each fails the
    // request with 400 rather than being counted as dropped.
    for (auto bad : {json("a b"), json(7), json(std::string(65, 'x'))}) {
        auto e = Named("StartMatch");
        e["id"] = bad;
        EXPECT_EQ(s.Call("POST", "/v1/analytics", json{{"events", {e}}}.dump(), g.Auth()).Status, 400) << bad;
    }
}

TEST(AnalyticsIntake, AResentQueueAfterAKillIsNotCountedTwice) {
    ServerFixture s(WithAdminKey());
    auto g = NewGamer(s);
    auto folder = testing::FreshFolder("uplink");
    auto file = folder / AnalyticsUplink::QUEUE_FILE;
    // Stands in for the network: it posts at once and reports the outcome before returning. The
    // outcome rests on the status alone, so a 200 for a batch of duplicates counts as Delivered,
    // which is what empties the queue on the second run.
    auto sender = [&](const json& events, std::function<void(AnalyticsUplink::Outcome)> done) {
        auto r = s.Call("POST", "/v1/analytics", json{{"events", events}}.dump(), g.Auth());
        done(r.Status == 200 ? AnalyticsUplink::Outcome::Delivered : AnalyticsUplink::Outcome::Failed);
        return true;
    };
    {
        AnalyticsUplink up(file, sender);
        for (int i = 0; i < 5; ++i) up.Add("StartMatch", json::object(), 1000.0 + i);
        up.Save();
        // Delivered, then the game is killed before the queue file says so.
        std::filesystem::copy_file(file, folder / "kept");
        // The copy has to be taken before these calls, while the saved queue still holds all five
        // events.
        up.Pump(100.0);
        up.Pump(100.0 + AnalyticsUplink::FLUSH_PERIOD);
        ASSERT_EQ(up.Delivered(), 5u);
    }
    // Put back after the first uplink is destroyed, so that nothing it writes on closing can
    // replace the old queue.
    std::filesystem::rename(folder / "kept", file);
    AnalyticsUplink next(file, sender);
    ASSERT_EQ(next.Waiting(), 5u);
    next.Pump(100.0);
    next.Pump(100.0 + AnalyticsUplink::FLUSH_PERIOD);
    EXPECT_EQ(next.Waiting(), 0u);
    // Five and not ten: the events must keep their ids through the queue file for the server to
    // know them again.
    EXPECT_EQ(Report(s)["events"], 5);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST(AnalyticsIntake, EachGamerHasAQuotaAndOldEventsArePruned) {
    auto config = WithAdminKey();
    // Starts from the limits file and narrows just the values under test; the others stay as the
    // file has them.
    auto limits = backend::LoadBackendLimits(data::Root() / "backend" / "limits.json");
    limits.AnalyticsPerGamer = {0.001, 5};
    limits.AnalyticsMaxParamsBytes = 256;
    limits.AnalyticsMaxAgeSeconds = 1;
    limits.PruneEverySeconds = 0.2;
    config.Limits = limits;
    config.RateLimitLoopback = true;
    ServerFixture s(config);
    json eight = json::array();
    for (int i = 0; i < 8; ++i) eight.push_back(Named("StartMatch"));
    // Two gamers from one address: each has his own share, no more.
    for (int i = 0; i < 2; ++i) {
        auto g = NewGamer(s);
        auto r = s.Call("POST", "/v1/analytics", json{{"events", eight}}.dump(), g.Auth());
        // Eight events against a share of five: the first answer and the second are the same, so
        // one gamer's use does not eat into the other's. The surplus is dropped without failing
        // the batch.
        EXPECT_EQ(r.Body, (json{{"accepted", 5}, {"duplicates", 0}, {"dropped", 3}}));
    }
    // Read straight after the posts, since events live for one second here.
    EXPECT_EQ(Report(s)["events"], 10);
    auto big = Named("StartMatch", {{"note", std::string(300, 'x')}});
    // A new gamer, because the two above have used up their share. The 300 characters of the note
    // alone exceed the 256 bytes allowed for params.
    EXPECT_EQ(s.Call("POST", "/v1/analytics", json{{"events", {big}}}.dump(), NewGamer(s).Auth()).Status, 400);
    // Past their age the events go.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Pruning runs on the server's own schedule, so the report is polled for up to 15 seconds; the
    // check after the loop gives the verdict.
    while (Report(s)["events"] != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Report(s)["events"], 0);
}

TEST(AnalyticsReport, RepeatedWrongKeysLockTheAddressOut) {
    ServerFixture s(WithAdminKey());
    const httplib::Headers wrong{{"X-Admin-Key", "guess"}}, right{{"X-Admin-Key", "operator-key-for-tests"}};
    // A right key clears the count of wrong ones.
    for (int i = 0; i < backend::BackendService::ADMIN_MAX_FAILURES - 1; ++i)
        EXPECT_EQ(s.Call("GET", "/v1/admin/analytics", "", wrong).Status, 401);
    EXPECT_EQ(s.Call("GET", "/v1/admin/analytics", "", right).Status, 200);
    // Without the reset, the first wrong key here would complete the count and later ones would
    // get 429. The failure that reaches the limit is itself still answered with 401; the lock
    // shows from the next call.
    for (int i = 0; i < backend::BackendService::ADMIN_MAX_FAILURES; ++i)
        EXPECT_EQ(s.Call("GET", "/v1/admin/analytics", "", wrong).Status, 401);
    // Locked: not even the right key passes now, on either operator endpoint.
    auto locked = s.Call("GET", "/v1/admin/analytics", "", right);
    EXPECT_EQ(locked.Status, 429);
    EXPECT_EQ(locked.Body["error"], "AdminLocked");
    EXPECT_EQ(s.Call("POST", "/v1/admin/events", R"({"gamer_id":"x","message":1})", right).Status, 429);
}

TEST(AnalyticsReport, PeriodBoundsAreWholeUtcDays) {
    // The end is exclusive: a period from a day to the same day runs to the next midnight, 86400
    // seconds on.
    auto p = backend::ParseReportPeriod("2026-12-23", "2026-12-23", 0);
    EXPECT_EQ(p.To - p.From, 86400);
    EXPECT_EQ(backend::UtcDay(p.From), "2026-12-23");
    // Without bounds the period starts at 0 and ends one second past the given now: 1000 gives
    // 1001, so that events of the current second are included.
    auto open = backend::ParseReportPeriod("", "", 1000);
    EXPECT_EQ(open.From, 0);
    EXPECT_EQ(open.To, 1001);
}

}  // namespace
}  // namespace kravo
