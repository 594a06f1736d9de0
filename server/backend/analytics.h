#pragma once
// The operator's read-only report of the analytics intake: GET /v1/admin/analytics?from=&to=
// (behind the operator key). For the events received in the period: counts per event name and per
// day (UTC), and the funnel of the accounts created in the period: new account -> tutorial done ->
// first match -> first purchase, each stage counting the accounts that reached it after the
// previous one.
//
//   auto period = backend::ParseReportPeriod(from, to, now);        // throws HttpError 400
//   storage.Read([&](StorageTx& tx) { body = backend::AnalyticsReport(tx, period, 0); });
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "server/backend/storage.h"

namespace kravo::backend {

struct ReportPeriod {
    std::int64_t From = 0;  // seconds since the epoch, inclusive
    std::int64_t To = 0;    // exclusive
};

// from and to: a date "YYYY-MM-DD" (UTC; to takes the whole day) or seconds since the epoch;
// empty from: the beginning, empty to: now. A bad value or an empty period: HttpError 400.
ReportPeriod ParseReportPeriod(const std::string& from, const std::string& to, std::int64_t now);

// tutorialSteps: the step number logged when the tutorial ends ("tutorialStep" with that "step");
// 0 (not known): the funnel's stages after "new_accounts" are null.
nlohmann::json AnalyticsReport(StorageTx& tx, const ReportPeriod& period, int tutorialSteps);

// "YYYY-MM-DD" of a time in seconds since the epoch (UTC).
std::string UtcDay(std::int64_t seconds);

}  // namespace kravo::backend
