#pragma once
// What the backend allows one client: connection timeouts and caps, token-bucket rate limits,
// session lifetimes and how long events are kept. Read from data/backend/limits.json.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kravo::backend {

// A token bucket: Burst calls at once, then PerSecond on average. PerSecond 0 turns it off.
struct RateRule {
    double PerSecond = 0;
    double Burst = 0;
};

struct BackendLimits {
    double IdleSeconds = 30;
    double HeaderSeconds = 10;
    double BodySeconds = 10;
    double WriteSeconds = 10;
    int ConnectionsPerAddress = 256;
    std::size_t MaxHeaderBytes = 16 * 1024;

    RateRule WritesPerGamer;     // every authenticated change
    RateRule WritesPerAddress;   // the same, counted by address
    RateRule SignInsPerAddress;  // resumes, network logins, identity provider sign-ins

    double SessionSeconds = 30 * 86400.0;  // a session ends this long after it was issued
    double RenewAfterSeconds = 86400;      // the client renews a session this old
    double RotationGraceSeconds = 120;     // a renewed session's old secret still works this long

    double EventMaxAgeSeconds = 7 * 86400.0;
    double PruneEverySeconds = 600;

    // Analytics: events one gamer may have stored (a token per event; past it they are dropped),
    // the size of one event's parameters, and how long events are kept.
    RateRule AnalyticsPerGamer{0.1, 3000};
    std::size_t AnalyticsMaxParamsBytes = 2048;
    double AnalyticsMaxAgeSeconds = 90 * 86400.0;
};

// Reads and checks the file (every field required, each within sane bounds). Throws
// data::DataError naming the file and the field.
BackendLimits LoadBackendLimits(const std::filesystem::path& file);

// Token buckets by key (a gamer id, an address), safe to share between threads. Memory stays
// bounded: idle full buckets are forgotten when the table grows large.
class RateLimiter {
public:
    // Takes one token from key's bucket: nothing when allowed, else the seconds until one is there.
    std::optional<double> Take(const std::string& key, const RateRule& rule);

private:
    struct Bucket {
        double Tokens;
        double Last;
    };
    std::mutex mMutex;
    std::map<std::string, Bucket> mBuckets;
};

}  // namespace kravo::backend
