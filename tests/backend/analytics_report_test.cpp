// The operator's analytics report: counts per name and day, the funnel, the key and the period.
#include <gtest/gtest.h>

#include "server/backend/analytics.h"
#include "server_fixture.h"

namespace kravo {
namespace {

using nlohmann::json;
using testing::NewGamer;
using testing::ServerFixture;
using testing::TestGamer;

// Setting the key is what turns the report endpoint on. With three tutorial steps configured, an
// account has to report step 3 to count as done.
backend::BackendConfig WithAdminKey() {
    backend::BackendConfig c;
    c.AdminKey = "operator-key-for-tests";
    c.TutorialSteps = 3;
    return c;
}

// The events are stored under the gamer whose login headers are sent, which is what lets the
// funnel follow single accounts. A failed ASSERT leaves this helper, not the test that called it.
void Post(ServerFixture& s, const TestGamer& g, const json& events) {
    auto r = s.Call("POST", "/v1/analytics", json{{"events", events}}.dump(), g.Auth());
    ASSERT_EQ(r.Status, 200) << r.Body.dump();
}

json Step(int n) {
    return {{"name", "tutorialStep"}, {"params", {{"step", n}, {"geoServer", ""}}}};
}
json Named(const std::string& name, json params = json::object()) {
    return {{"name", name}, {"params", std::move(params)}};
}

TEST(AnalyticsReport, CountsByNameAndDayAndFollowsTheFunnel) {
    ServerFixture s(WithAdminKey());
    TestGamer newcomer = NewGamer(s);  // tutorial only
    TestGamer player = NewGamer(s);    // tutorial, then a match
    TestGamer buyer = NewGamer(s);     // all the way
    TestGamer quitter = NewGamer(s);   // left the tutorial half way
    Post(s, newcomer, {Named("StartMatch", {{"gameMode", "Offline"}}), Step(0), Step(1), Step(2), Step(3)});
    Post(s, player, {Named("StartMatch", {{"gameMode", "Offline"}}), Step(0), Step(1), Step(2), Step(3),
                     Named("StartMatch", {{"gameMode", "normal"}})});
    Post(s, buyer, {Step(0), Step(1), Step(2), Step(3), Named("StartMatch", {{"gameMode", "normal"}}),
                    Named("BuyCardOrChest", {{"id", "Chest_Rare"}, {"gems", 0}}),
                    Named("PurchaseSkin", {{"skinName", "Knight_Gold"}, {"skinCost", 300}, {"skinAction", "Buy"}})});
    // A purchase before any match does not count as the funnel's last stage.
    Post(s, quitter, {Named("SpendGems", {{"amount", 5}, {"source", "buySkin"}}), Step(0), Step(1)});

    auto r = s.Call("GET", "/v1/admin/analytics", "", {{"X-Admin-Key", "operator-key-for-tests"}});
    ASSERT_EQ(r.Status, 200) << r.Body.dump();
    // 5 events from the newcomer, 6 from the player, 7 from the buyer and 3 from the quitter. The
    // tutorial steps among them are 4 + 4 + 4 + 2 = 14.
    EXPECT_EQ(r.Body["events"], 21);
    EXPECT_EQ(r.Body["by_name"]["tutorialStep"], 14);
    EXPECT_EQ(r.Body["by_name"]["StartMatch"], 4);
    EXPECT_EQ(r.Body["by_name"]["PurchaseSkin"], 1);
    ASSERT_EQ(r.Body["by_day"].size(), 1u);
    EXPECT_EQ(r.Body["by_day"][0]["day"], backend::UtcDay(std::time(nullptr)));
    EXPECT_EQ(r.Body["by_day"][0]["counts"]["tutorialStep"], 14);
    // The funnel counts accounts, not events. The quitter stopped at step 1, so three finished the
    // tutorial. Of the four StartMatch events two are Offline and do not count as a first match,
    // which leaves the player and the buyer. Only the buyer goes on to purchase.
    EXPECT_EQ(r.Body["funnel"], (json{{"new_accounts", 4}, {"tutorial_done", 3}, {"first_match", 2}, {"first_purchase", 1}}));

    // A period before any of it: nothing.
    auto old = s.Call("GET", "/v1/admin/analytics?from=2020-01-01&to=2020-01-31", "",
                      {{"X-Admin-Key", "operator-key-for-tests"}});
    ASSERT_EQ(old.Status, 200);
    EXPECT_EQ(old.Body["events"], 0);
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
    // A missing and a wrong key get the same 401. With the right key, a word, a day the calendar
    // does not have and a start after the end are each refused with 400, while a plain 0 is
    // accepted as a bound beside a date.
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
    // The key that works on the other server is sent here too, so the 404 comes from the
    // configuration and not from a bad key.
    EXPECT_EQ(off.Call("GET", "/v1/admin/analytics", "", key).Status, 404);
}

TEST(AnalyticsReport, PeriodBoundsAreWholeUtcDays) {
    auto p = backend::ParseReportPeriod("2026-12-23", "2026-12-23", 0);
    // The last day is included whole: To is the midnight after it, so the same day at both ends
    // spans 24 * 3600 = 86400 seconds.
    EXPECT_EQ(p.To - p.From, 86400);
    EXPECT_EQ(backend::UtcDay(p.From), "2026-12-23");
    // Without bounds the period runs from 0 to one past the given time, here 1000. To is
    // exclusive, so an event of second 1000 itself is still counted.
    auto open = backend::ParseReportPeriod("", "", 1000);
    EXPECT_EQ(open.From, 0);
    EXPECT_EQ(open.To, 1001);
}

}  // namespace
}  // namespace kravo
