/*
 * Reads the backend's limits from JSON and meters calls against rate rules in memory.
 * LoadBackendLimits goes through the file section by section with Number and Rule, and the first
 * bad field ends the load, so a caller gets either a complete set or an exception.
 * RateLimiter::Take applies one rule to one key's bucket, refilling it by the time passed since
 * its last use, so no background thread is needed. All callers share the bucket table under one
 * mutex.
 */
#include "server/backend/limits.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/data.h"

namespace kravo::backend {

namespace {

double Number(const data::Reader& r, const std::string& field, double lo, double hi) {
    auto v = r.Get<double>(field);
    if (v < lo || v > hi)
        r.Fail(field, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    return v;
}

// With per_second above 0, a burst below 1 could never hold the whole token that Take charges, so
// every call would be refused. With per_second 0 the burst is not used and may be 0.
RateRule Rule(const data::Reader& parent, const std::string& field) {
    auto r = parent.Child(field);
    RateRule rule{Number(r, "per_second", 0, 1e6), Number(r, "burst", 0, 1e6)};
    if (rule.PerSecond > 0 && rule.Burst < 1) r.Fail("burst", "must be at least 1 when per_second is set");
    return rule;
}

// Monotonic, so setting the system clock neither refills nor drains a bucket.
double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

BackendLimits LoadBackendLimits(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw data::DataError(file.string() + ": cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_discarded()) throw data::DataError(file.string() + ": not valid JSON");
    data::Reader root(j, file.string());
    BackendLimits l;
    auto c = root.Child("connections");
    l.IdleSeconds = Number(c, "idle_seconds", 1, 3600);
    l.HeaderSeconds = Number(c, "header_seconds", 0.1, 600);
    l.BodySeconds = Number(c, "body_seconds", 0.1, 600);
    l.WriteSeconds = Number(c, "write_seconds", 0.1, 600);
    l.ConnectionsPerAddress = static_cast<int>(Number(c, "per_address", 1, 1e6));
    l.MaxHeaderBytes = static_cast<std::size_t>(Number(c, "max_header_bytes", 1024, 1 << 20));
    auto r = root.Child("rate_limits");
    l.WritesPerGamer = Rule(r, "writes_per_gamer");
    l.WritesPerAddress = Rule(r, "writes_per_address");
    l.SignInsPerAddress = Rule(r, "signins_per_address");
    auto s = root.Child("sessions");
    l.SessionSeconds = Number(s, "lifetime_seconds", 1, 400 * 86400.0);
    // The upper bound is the lifetime read on the line before, so the order matters: with a
    // lifetime of 3600, renewing after 7200 is refused.
    l.RenewAfterSeconds = Number(s, "renew_after_seconds", 0.5, l.SessionSeconds);
    l.RotationGraceSeconds = Number(s, "rotation_grace_seconds", 0, 86400);
    auto e = root.Child("events");
    l.EventMaxAgeSeconds = Number(e, "max_age_seconds", 1, 400 * 86400.0);
    l.PruneEverySeconds = Number(e, "prune_every_seconds", 0.1, 86400);
    auto a = root.Child("analytics");
    l.AnalyticsPerGamer = Rule(a, "events_per_gamer");
    l.AnalyticsMaxParamsBytes = static_cast<std::size_t>(Number(a, "max_params_bytes", 64, 1 << 20));
    l.AnalyticsMaxAgeSeconds = Number(a, "max_age_seconds", 1, 10 * 366 * 86400.0);
    return l;
}

// With PerSecond 2 and Burst 5, five calls at once pass and the sixth is told 0.5 s; 0.25 s later
// the bucket holds 0.5 tokens and the answer is 0.25 s.
std::optional<double> RateLimiter::Take(const std::string& key, const RateRule& rule) {
    if (rule.PerSecond <= 0) return std::nullopt;
    double now = SteadyNow();
    std::lock_guard lock(mMutex);
    if (mBuckets.size() > 200000) {
        // A flood of keys: forget the buckets that have refilled, which lose nothing.
        std::erase_if(mBuckets, [&](auto& kv) {
            return kv.second.Tokens + (now - kv.second.Last) * rule.PerSecond >= rule.Burst;
        });
        if (mBuckets.size() > 200000) mBuckets.clear();
    }
    auto [it, fresh] = mBuckets.try_emplace(key, Bucket{rule.Burst, now});
    auto& b = it->second;
    if (!fresh) b.Tokens = std::min(rule.Burst, b.Tokens + (now - b.Last) * rule.PerSecond);
    // Moved even when the call is refused: the refill up to now is already in Tokens and would
    // otherwise count twice.
    b.Last = now;
    if (b.Tokens < 1.0) return (1.0 - b.Tokens) / rule.PerSecond;
    b.Tokens -= 1.0;
    return std::nullopt;
}

}  // namespace kravo::backend
