/*
 * Builds the operator's analytics report as JSON. A request's bounds first become a half-open
 * period in epoch seconds, and AnalyticsReport then reads through one transaction. It selects
 * events by time received for the counts and accounts by time created for the funnel, so the two
 * halves of the report describe different sets.
 */
#include "server/backend/analytics.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <set>

#include "server/backend/service.h"

namespace kravo::backend {

namespace {

using nlohmann::json;

constexpr std::int64_t DAY = 86400;

// The whole text must be a number: "12x", "" and an overflowing value fail. After "12x" out
// already holds 12, so read it only on true.
bool ParseNumber(const std::string& text, std::int64_t& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// Seconds at 00:00 UTC of a "YYYY-MM-DD" date.
bool ParseDay(const std::string& text, std::int64_t& out) {
    // Fixed length and dashes make the substr positions below valid.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::int64_t y, m, d;
    if (!ParseNumber(text.substr(0, 4), y) || !ParseNumber(text.substr(5, 2), m) || !ParseNumber(text.substr(8, 2), d))
        return false;
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m - 1);
    tm.tm_mday = static_cast<int>(d);
    // timegm rewrites tm in place, so the requested day and month are kept for the comparison:
    // "2023-02-29" comes back as 1 March, and 1 differs from 29.
    std::tm asked = tm;
    std::time_t t = timegm(&tm);
    // timegm normalises 31 February into March: such a date is not a date.
    std::tm back{};
    gmtime_r(&t, &back);
    if (back.tm_mday != asked.tm_mday || back.tm_mon != asked.tm_mon) return false;
    out = static_cast<std::int64_t>(t);
    return true;
}

// The end bound is exclusive, so a date there moves to the next midnight: "1970-01-02" gives 86400
// as a start and 172800 as an end. Plain seconds are taken unchanged for both.
std::int64_t ParseBound(const std::string& name, const std::string& text, bool end) {
    std::int64_t v = 0;
    if (ParseDay(text, v)) return end ? v + DAY : v;
    if (ParseNumber(text, v) && v >= 0) return v;
    throw HttpError(400, "BadRequest", "'" + name + "' must be a date YYYY-MM-DD or seconds since the epoch");
}

bool IsPurchase(const std::string& name, const json& params) {
    if (name == "PurchaseSkin" || name == "SpendGems") return true;
    if (name == "BuyCardOrChest") return params.value("gems", 0) > 0;
    return false;
}

// -1 stands for a missing or non-integer step; it stays below every positive last step, so such an
// event cannot finish the tutorial.
int StepOf(const json& params) {
    auto it = params.find("step");
    return it != params.end() && it->is_number_integer() ? it->get<int>() : -1;
}

}  // namespace

std::string UtcDay(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

ReportPeriod ParseReportPeriod(const std::string& from, const std::string& to, std::int64_t now) {
    ReportPeriod p;
    p.From = from.empty() ? 0 : ParseBound("from", from, false);
    // now + 1 keeps events received in the current second inside the exclusive bound.
    p.To = to.empty() ? now + 1 : ParseBound("to", to, true);
    if (p.From >= p.To) throw HttpError(400, "BadRequest", "'from' must come before 'to'");
    return p;
}

json AnalyticsReport(StorageTx& tx, const ReportPeriod& period, int tutorialSteps) {
    std::map<std::string, std::int64_t> byName;
    std::map<std::string, std::map<std::string, std::int64_t>> byDay;
    const auto rows = tx.AnalyticsReceived(period.From, period.To);
    for (const auto& r : rows) {
        ++byName[r.Name];
        ++byDay[UtcDay(r.Received)][r.Name];
    }

    // The funnel follows each new account through all its events, also those after the period.
    const auto gamers = tx.GamersCreated(period.From, period.To);
    std::vector<std::vector<AnalyticsRow>> histories;
    histories.reserve(gamers.size());
    // Without the tutorial's length no stage after the first can be told: the highest step logged
    // would count a tutorial everybody left half way as done.
    const int lastStep = tutorialSteps;
    // With no known length histories stays empty, which also spares one query per account.
    if (lastStep > 0)
        for (const auto& id : gamers) histories.push_back(tx.AnalyticsOf(id));
    std::int64_t tutorialDone = 0, firstMatch = 0, firstPurchase = 0;
    for (const auto& events : histories) {
        // An event moves the stage by at most one, in row order. A StartMatch seen before the last
        // tutorial step is ignored, and a later one is needed for stage 2.
        int stage = 0;  // 1: tutorial done, 2: then a match, 3: then a purchase
        for (const auto& r : events) {
            // Parsing without exceptions turns malformed text into a discarded value, which the
            // object check skips.
            json params = json::parse(r.Params, nullptr, false);
            if (!params.is_object()) continue;
            if (stage == 0 && r.Name == "tutorialStep" && StepOf(params) >= lastStep)
                stage = 1;
            else if (stage == 1 && r.Name == "StartMatch")
                stage = 2;
            else if (stage == 2 && IsPurchase(r.Name, params))
                stage = 3;
        }
        // An account at stage 3 adds one to all three counts, so the numbers never rise along the
        // funnel.
        tutorialDone += stage >= 1;
        firstMatch += stage >= 2;
        firstPurchase += stage >= 3;
    }

    json days = json::array();
    for (auto& [day, counts] : byDay) days.push_back({{"day", day}, {"counts", counts}});
    json funnel = {{"new_accounts", gamers.size()},
                   {"tutorial_done", tutorialDone},
                   {"first_match", firstMatch},
                   {"first_purchase", firstPurchase}};
    // Null tells "not known" apart from a real count of zero.
    if (lastStep <= 0)
        for (const char* stage : {"tutorial_done", "first_match", "first_purchase"}) funnel[stage] = nullptr;
    return {{"from", period.From},
            {"to", period.To},
            {"events", rows.size()},
            {"by_name", byName},
            {"by_day", days},
            {"funnel", funnel}};
}

}  // namespace kravo::backend
