#pragma once
// kravo-backend: accounts, sessions, profile, per-gamer storage, currencies with a ledger, server
// batches, game-wide values, the gamer's event stream and the analytics intake, over HTTP/1.1 +
// JSON (see docs/BACKEND_API.md). Runs standalone or inside the game's process.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/backend/economy.h"
#include "server/backend/http_server.h"
#include "server/backend/identity.h"
#include "server/backend/limits.h"
#include "server/backend/storage.h"


namespace kravo::backend {

struct BackendConfig {
    std::string Bind = "127.0.0.1";
    int Port = 0;  // 0: a free port, read back with Port()
    std::string DbPath = "kravo-backend.db";
    // A PostgreSQL connection string: when set, the data lives there instead of DbPath.
    std::string PostgresUrl;
    std::string PostgresSchema;  // tables in this schema (created when missing)
    // Connections to PostgreSQL; 0: two per core this process may use (at least 4, at most Threads).
    int PostgresConnections = 0;
    bool SynchronousFull = false;
    // Folder with the seed values of the game-wide keys (Version.json, Catalog.json, Youtuber.json)
    // and the rules for value (Economy.json, else data/backend/Economy.json).
    std::filesystem::path SeedFolder;
    // Work threads: route handlers and their database work (and SQLite's reading connections, or
    // PostgreSQL's connections, up to 64). Connections themselves cost no thread.
    int Threads = 16;
    int IoThreads = 2;
    std::size_t MaxBodyBytes = 256 * 1024;
    // Anonymous accounts a single address may create per minute. Loopback is exempt from this, the
    // other rate limits and the per-address connection cap unless RateLimitLoopback is set.
    int AnonymousPerMinute = 60;
    bool RateLimitLoopback = false;
    // Behind a reverse proxy on loopback: the client's address is the last one the proxy put in
    // X-Forwarded-For (rate limits count by it). Only for a proxy that sets that header itself.
    bool TrustProxy = false;
    // Timeouts, caps, rate limits, session and event lifetimes; when empty, read from
    // SeedFolder/limits.json.
    std::optional<BackendLimits> Limits;
    // With both set, the server speaks HTTPS only.
    std::string TlsCertFile;
    std::string TlsKeyFile;
    // Key that signs the local identity provider's tokens. Empty: a random key kept in the database.
    std::string IdentityKey;
    // Key the machine's own services prove themselves with to the player's game (GET
    // /v1/local/proof, server/backend/embedded.h). Empty: that endpoint is off.
    std::string LocalProofKey;
    // Key for the operator endpoints (/v1/admin/...). Empty: those endpoints are off.
    std::string AdminKey;
    // The step number the tutorial logs when it ends (the analytics report's funnel); 0: the
    // number of steps of the game's tutorial (data/tutorial/tutorial.json).
    int TutorialSteps = 0;
    int LongPollMaxSeconds = 25;
    // Long polls parked at once; later ones get 503 TooManyWaiting. 0: the descriptor limit less
    // a reserve (kravo-backend raises its soft limit to the hard one at start).
    int MaxParkedPolls = 0;
};

// An error answered as {"error": Code, "message": Message} with the HTTP status.
struct HttpError : std::runtime_error {
    HttpError(int status, std::string code, const std::string& message)
        : std::runtime_error(message), Status(status), Code(std::move(code)) {}
    int Status;
    std::string Code;
    std::map<std::string, std::string> Headers;
};

class BackendService {
public:
    explicit BackendService(BackendConfig config);
    ~BackendService();
    BackendService(const BackendService&) = delete;
    BackendService& operator=(const BackendService&) = delete;

    // Opens the database, seeds the game-wide values, binds and starts serving on a thread.
    // False with a clear text in error when any step fails.
    bool Start(std::string* error = nullptr);
    // Stops serving, wakes long polls and waits for the serving thread.
    void Stop();
    // Serves on the calling thread until Stop() (standalone program).
    void Wait();

    int Port() const { return mPort; }
    std::string BaseUrl() const;
    // Connections open now, and calls waiting for their answer (long polls), for measurements.
    std::size_t OpenConnections() const { return mServer ? mServer->OpenConnections() : 0; }
    std::size_t WaitingCalls() const { return mServer ? mServer->WaitingCalls() : 0; }
    // The operator key's lockout: ADMIN_MAX_FAILURES wrong keys from one address within
    // ADMIN_LOCKOUT lock that address out (429 AdminLocked, even with the right key) for ADMIN_LOCKOUT.
    static constexpr int ADMIN_MAX_FAILURES = 5;
    static constexpr std::chrono::minutes ADMIN_LOCKOUT{15};
    Storage& GetStorage() { return *mStorage; }
    Economy& GetEconomy() { return *mEconomy; }

    // Puts an event on the gamer's stream (domain "private" for the game) and wakes its long polls.
    std::int64_t PushEvent(const std::string& gamerId, const std::string& domain, const nlohmann::json& message);
    // Long polls parked on this server now, waiting for an event or their time.
    std::size_t ParkedPolls();
    // The local identity provider of a network, or nullptr.
    LocalIdentityProvider* IdentityProvider(const std::string& network);

private:
    struct Answer {
        int Status = 200;
        nlohmann::json Body;
    };
    void Routes();
    void Handle(const HttpRequest& req, HttpResponse& res,
                const std::function<Answer(const HttpRequest&)>& fn);
    std::string Authenticate(const HttpRequest& req, std::string* sessionHash = nullptr);
    std::string CheckSession(const std::string& id, const std::string& secret, std::string* sessionHash);
    nlohmann::json GamerJson(StorageTx& tx, const std::string& gamerId);
    nlohmann::json NewSession(StorageTx& tx, const std::string& gamerId);
    VerifiedIdentity VerifyNetwork(const nlohmann::json& body, std::string* network);
    // Runs a mutating request once per idempotency key: a repeated key gets the first answer.
    Answer Once(const HttpRequest& req, const std::string& gamerId,
                const std::function<Answer(StorageTx&, const std::string& key)>& fn);
    void CheckAnonymousRate(const std::string& address);
    // The client's address: behind a trusted proxy on loopback, the one it forwarded.
    std::string ClientAddress(const HttpRequest& req) const;
    std::optional<double> TakeToken(RateLimiter& local, const char* kind, const std::string& key, const RateRule& rule);

    Answer LoginAnonymous(const HttpRequest& req);
    Answer LoginResume(const HttpRequest& req);
    Answer LoginNetwork(const HttpRequest& req);
    Answer IdpSignIn(const HttpRequest& req);
    Answer Link(const HttpRequest& req);
    Answer Logout(const HttpRequest& req);
    Answer Profile(const HttpRequest& req);
    Answer FsGet(const HttpRequest& req);
    Answer FsPut(const HttpRequest& req);
    Answer FsDelete(const HttpRequest& req);
    Answer Balance(const HttpRequest& req);
    Answer Ledger(const HttpRequest& req);
    Answer Transaction(const HttpRequest& req);
    Answer RunBatch(const HttpRequest& req);
    Answer Value(const HttpRequest& req);
    void EventsPoll(std::shared_ptr<const HttpRequest> req, HttpServer::Done done);
    struct Poll;
    void CheckPoll(std::shared_ptr<Poll> poll);
    void Unpark(const std::shared_ptr<Poll>& poll);
    void CheckWriteRate(const HttpRequest& req, const std::string& gamerId);
    void CheckSignInRate(const HttpRequest& req);
    void PruneLoop();
    static int TutorialStepsOfTheGame();
    Answer Analytics(const HttpRequest& req);
    Answer AdminEvent(const HttpRequest& req);
    Answer AdminAnalytics(const HttpRequest& req);
    void CheckAdminKey(const HttpRequest& req);
    struct AdminFailures {
        int Count = 0;
        std::chrono::steady_clock::time_point First, LockedUntil;
    };
    std::mutex mAdminMutex;
    std::map<std::string, AdminFailures> mAdminFailures;

    BackendConfig mConfig;
    std::unique_ptr<Storage> mStorage;
    std::unique_ptr<Economy> mEconomy;
    BackendLimits mLimits;
    std::unique_ptr<HttpServer> mServer;
    std::map<std::string, std::unique_ptr<LocalIdentityProvider>> mProviders;
    int mPort = 0;
    std::atomic<bool> mStopping{false};
    std::mutex mStopMutex;
    std::condition_variable mStopCv;
    bool mRunning = false;

    // Long polls parked until an event for their gamer comes or their time is up.
    std::mutex mPollMutex;
    std::uint64_t mEventSeq = 0;
    std::map<std::string, std::vector<std::shared_ptr<Poll>>> mPolls;
    std::shared_ptr<HttpServer::Timer> mPruneTimer;

    // Sessions by gamer, read through: every authenticated call needs them.
    // Of one gamer, or of every gamer when gamerId is empty.
    void ForgetSessions(const std::string& gamerId);
    void WakePolls(const std::string& gamerId);
    std::mutex mSessionMutex;
    std::map<std::string, std::vector<SessionRow>> mSessions;
    std::uint64_t mSessionGeneration = 0;

    RateLimiter mGamerWrites, mAddressWrites, mAddressSignIns, mNewAccounts;
    RateLimiter mAnalyticsQuota;  // by gamer, one token per stored event
};

}  // namespace kravo::backend
