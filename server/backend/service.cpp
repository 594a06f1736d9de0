/*
 * Serves the game's HTTP interface: logins, a gamer's stored values, balances, batches, events and
 * analytics, on a PostgreSQL or SQLite storage. Start prepares the storage, rules, limits and seed
 * values before it opens the server; Stop takes them down with the storage last. A typical request
 * passes from Routes through Handle to a method that authenticates, checks its rate, parses the
 * body and then works inside a storage Write or Read, while Handle turns exceptions into error
 * answers. Currency changes and batches also pass through Once. The session cache, the parked
 * polls and the operator lockouts are shared between threads, each under its own mutex.
 */
#include "server/backend/service.h"

#include <chrono>
#include <fstream>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "platform/data.h"
#include "platform/log.h"
#include "server/backend/analytics.h"
#include "server/backend/batches/batches.h"
#include "server/backend/crypto.h"
#include "platform/json_depth.h"
#include "server/backend/embedded.h"
#include "server/backend/postgres_storage.h"
#include "server/backend/sqlite_storage.h"

namespace kravo::backend {

using nlohmann::json;

namespace {

// Each name needs a file <name>.json in the seed folder; Start fails when one is absent or is not
// valid JSON.
constexpr const char* SEED_KEYS[] = {"Version", "Catalog", "Youtuber"};
// Counted in bytes. It also bounds the names and ids of analytics events.
constexpr std::size_t MAX_KEY = 64;
constexpr std::size_t MAX_FS_VALUE = 64 * 1024;
constexpr int MAX_ANALYTICS_EVENTS = 100;
// 1 to 64 characters, each a letter, a digit or one of extra.
bool IsKey(const std::string& s, const char* extra) {
    if (s.empty() || s.size() > MAX_KEY) return false;
    // Taken as unsigned char, because isalnum is undefined for the negative values a plain char
    // can have in UTF-8 text.
    for (unsigned char c : s)
        if (!std::isalnum(c) && !std::strchr(extra, c)) return false;
    return true;
}

HttpError BadRequest(const std::string& message) { return HttpError(400, "BadRequest", message); }
HttpError ReadOnlyKey(const std::string& key) {
    return HttpError(403, "ReadOnlyKey", "'" + key + "' holds value and is written by the server only");
}

// Whether the request says its body is JSON (parameters such as a charset may follow).
bool IsJsonType(const std::string& type) {
    auto semi = type.find(';');
    // Without a ';' the position is npos and substr keeps the whole text. "application/json ;
    // charset=utf-8" leaves a trailing space, which the loop below removes.
    std::string t = type.substr(0, semi);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    // Media types ignore case, so "Application/JSON" is accepted too.
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "application/json";
}

// Returns a JSON object or throws, so callers can use find and contains on the result without a
// further test. With allowEmpty an empty body counts as {} before the content type is looked at,
// so such a request needs no Content-Type.
json ParseBody(const HttpRequest& req, bool allowEmpty = false) {
    if (req.body.empty() && allowEmpty) return json::object();
    if (!IsJsonType(req.get_header_value("Content-Type")))
        throw HttpError(415, "UnsupportedMediaType", "the body must be sent as application/json");
    // The nesting is judged before the body is parsed into a tree, because dump() recurses once
    // per level and bodies are dumped again later.
    switch (CheckJsonShape(req.body)) {
        case JsonShape::Invalid: throw BadRequest("the body is not valid JSON");
        case JsonShape::TooDeep:
            throw BadRequest("the body nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        case JsonShape::Ok: break;
    }
    // With exceptions turned off, a failed parse comes back as a discarded value, which is tested
    // next.
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) throw BadRequest("the body is not valid JSON");
    if (!j.is_object()) throw BadRequest("the body must be a JSON object");
    return j;
}

// A null counts as missing: a required field then throws, an optional one gives an empty text. A
// required field may still be present and empty, so a caller that needs content tests for that
// itself. maxLen counts bytes, not characters.
std::string StringField(const json& j, const char* name, std::size_t maxLen, bool required = true) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) {
        if (required) throw BadRequest(std::string("field '") + name + "' is missing");
        return {};
    }
    if (!it->is_string()) throw BadRequest(std::string("field '") + name + "' must be a text");
    auto s = it->get<std::string>();
    if (s.size() > maxLen) throw BadRequest(std::string("field '") + name + "' is too long");
    return s;
}

// rfind from position 0 is a prefix test, so the whole 127 block counts and not just its first
// host. The rate checks let these addresses pass unless RateLimitLoopback is set.
bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address.rfind("127.", 0) == 0 ||
           address == "::ffff:127.0.0.1";
}

// A query parameter that must be a whole number, all of it ("2abc" is no number).
std::optional<std::int64_t> WholeParam(const HttpRequest& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    auto text = req.get_param_value(name);
    std::int64_t v = 0;
    // from_chars takes a minus but no plus and no leading space. A number beyond 64 bits sets ec,
    // and "2abc" stops before the end; both are refused, as is a parameter given without a value.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size())
        throw BadRequest(std::string("'") + name + "' must be a whole number");
    return v;
}

// Copies the fs and balance of a gamer into the layout the game reads.
json PrivateDomain(StorageTx& tx, const std::string& gamerId) {
    // Made as an object from the start, so a gamer without values gets {} and not null.
    json fs = json::object();
    for (auto& [k, v] : tx.Fs(gamerId)) fs[k] = v;
    json balance = json::object();
    for (auto& [k, v] : tx.Balances(gamerId)) balance[k] = v;
    return {{"domain", "private"}, {"fs", fs}, {"balance", balance}};
}

}  // namespace

BackendService::BackendService(BackendConfig config) : mConfig(std::move(config)) {}

BackendService::~BackendService() { Stop(); }

std::string BackendService::BaseUrl() const {
    std::string host = mConfig.Bind == "0.0.0.0" ? "127.0.0.1" : mConfig.Bind;
    // An IPv6 address needs brackets, or its colons would run into the port: "::1" with port 8080
    // becomes [::1]:8080.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    // The certificate alone decides the scheme, since Start refuses one TLS file without the
    // other. mPort is set once the server listens.
    return (mConfig.TlsCertFile.empty() ? "http://" : "https://") + host + ":" + std::to_string(mPort);
}

// The pointer stays owned by mProviders and is null for an unknown network. The map is filled in
// Start before the server accepts requests, so it is read without a lock.
LocalIdentityProvider* BackendService::IdentityProvider(const std::string& network) {
    auto it = mProviders.find(network);
    return it == mProviders.end() ? nullptr : it->second.get();
}

bool BackendService::Start(std::string* error) {
    // Reports, logs and drops the storage, then returns false, so that every failing step can
    // simply return its result.
    auto fail = [&](const std::string& e) {
        if (error) *error = e;
        log::Error("backend: {}", e);
        mStorage.reset();
        return false;
    };
    try {
        // A PostgreSQL URL takes precedence over the SQLite path. Without a configured pool size
        // the smaller of Threads and the default is used: 8 threads with a default of 16 give 8
        // connections.
        if (!mConfig.PostgresUrl.empty())
            mStorage = std::make_unique<PostgresStorage>(mConfig.PostgresUrl,
                                                         PostgresOptions{mConfig.PostgresConnections ? mConfig.PostgresConnections
                                                                                         : std::min(mConfig.Threads, DefaultPostgresConnections()),
                                                                         mConfig.PostgresSchema});
        else
            mStorage = std::make_unique<SqliteStorage>(mConfig.DbPath, SqliteOptions{mConfig.SynchronousFull, mConfig.Threads});
        auto seeds = mConfig.SeedFolder.empty() ? data::Root() / "backend" : mConfig.SeedFolder;
        auto rules = seeds / "Economy.json";
        // A seed folder of its own may leave out Economy.json, and limits.json below, which then
        // come from the game's data. The files named by SEED_KEYS have no such fallback.
        if (!std::filesystem::exists(rules)) rules = data::Root() / "backend" / "Economy.json";
        mEconomy = std::make_unique<Economy>(EconomyRules::Load(rules, data::Root()));
        if (mConfig.TutorialSteps <= 0) mConfig.TutorialSteps = TutorialStepsOfTheGame();
        if (mConfig.Limits) {
            mLimits = *mConfig.Limits;
        } else {
            auto file = seeds / "limits.json";
            if (!std::filesystem::exists(file)) file = data::Root() / "backend" / "limits.json";
            mLimits = LoadBackendLimits(file);
        }
        // All seed files are read and checked first and written together below, so a bad file ends
        // the start before any seed value is written.
        std::map<std::string, std::string> values;
        for (const char* key : SEED_KEYS) {
            auto file = seeds / (std::string(key) + ".json");
            std::ifstream in(file);
            if (!in) return fail("cannot read the seed value " + file.string());
            std::stringstream ss;
            ss << in.rdbuf();
            auto j = json::parse(ss.str(), nullptr, false);
            if (j.is_discarded()) return fail("the seed value " + file.string() + " is not valid JSON");
            values[key] = j.dump();
        }
        // A configured key wins. Otherwise a random one is offered to SettingOnce and its return
        // value is used, which need not be the key just generated; the providers must work with
        // the returned one.
        std::string identityKey = mConfig.IdentityKey;
        mStorage->Write([&](StorageTx& tx) {
            for (auto& [k, v] : values) tx.SeedValue(k, v);
            if (identityKey.empty()) identityKey = tx.SettingOnce("identity_key", RandomHex(32));
        });
        // These names must match the words in the sign-in route's pattern: IdpSignIn uses the
        // provider it looks up without testing for null.
        for (const char* net : {"facebook", "googleplay"})
            mProviders[net] = std::make_unique<LocalIdentityProvider>(net, identityKey);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    HttpLimits http;
    http.MaxBodyBytes = mConfig.MaxBodyBytes;
    http.MaxHeaderBytes = mLimits.MaxHeaderBytes;
    http.IdleSeconds = mLimits.IdleSeconds;
    http.HeaderSeconds = mLimits.HeaderSeconds;
    http.BodySeconds = mLimits.BodySeconds;
    http.WriteSeconds = mLimits.WriteSeconds;
    http.MaxConnectionsPerAddress = mLimits.ConnectionsPerAddress;
    http.CapLoopback = mConfig.RateLimitLoopback;
    http.IoThreads = mConfig.IoThreads;
    http.WorkThreads = mConfig.Threads;
    http.MaxWaiting = mConfig.MaxParkedPolls;
    mServer = std::make_unique<HttpServer>(http);
    // The routes are in place and mStopping is cleared before the server starts, because the first
    // request may arrive at once and CheckPoll reads that flag.
    Routes();
    mStopping = false;
    TlsFiles tls{mConfig.TlsCertFile, mConfig.TlsKeyFile};
    // Either file asks for TLS. One without the other is an error rather than a silent fall back
    // to plain HTTP.
    bool useTls = !tls.CertFile.empty() || !tls.KeyFile.empty();
    if (useTls && (tls.CertFile.empty() || tls.KeyFile.empty())) {
        mServer.reset();
        return fail("TLS needs both a certificate and a key file");
    }
    std::string listenError;
    if (!mServer->Start(mConfig.Bind, mConfig.Port, useTls ? &tls : nullptr, &listenError)) {
        // The server goes before fail drops the storage, since the handlers use the storage.
        mServer.reset();
        return fail(listenError);
    }
    mPort = mServer->Port();
    {
        std::lock_guard lock(mStopMutex);
        mRunning = true;
    }
    // Other servers on the same database post events and change sessions too.
    if (mStorage->Shared())
        mStorage->WatchChanges([this](SharedChange what, const std::string& gamer) {
            // A poll parked on this server learns of an event posted through another one only by
            // this notice; woken, it reads the storage again.
            if (what == SharedChange::Events) WakePolls(gamer);
            if (what == SharedChange::Sessions) ForgetSessions(gamer);
            if (what == SharedChange::Everything) {
                // An empty id means every gamer. Notices may have been missed before this one, so
                // all polls look again and all cached sessions are read anew.
                WakePolls({});
                ForgetSessions({});
            }
        });
    // Prunes once right away and then keeps itself going by a timer. A failure in it is only
    // logged, so it does not fail the start.
    PruneLoop();
    return true;
}

// The step number the tutorial logs when it ends: its number of steps (data/tutorial/tutorial.json).
// 0 when the file cannot be read: the report then says the funnel's tutorial stage is unknown.
int BackendService::TutorialStepsOfTheGame() {
    auto file = data::Root() / "tutorial" / "tutorial.json";
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto j = json::parse(text.str(), nullptr, false);
    // A missing file gives an empty text, which does not parse, so absent, broken and empty step
    // lists all end in the one warning below.
    if (j.is_object() && j.contains("Steps") && j["Steps"].is_array() && !j["Steps"].empty())
        return static_cast<int>(j["Steps"].size());
    log::Warn("backend: the tutorial's steps could not be read from {}; pass --tutorial-steps for the funnel",
              file.string());
    return 0;
}

// Each run arranges the next one only after its own work, so runs do not pile up when pruning is
// slow. An error is logged and the next run is arranged all the same; stopping ends the chain.
void BackendService::PruneLoop() {
    if (mStopping || !mServer) return;
    try {
        // Events and analytics have separate ages. With EventMaxAgeSeconds at 86400 the cutoff for
        // events lies one day back.
        auto cutoff = UnixNow() - static_cast<std::int64_t>(mLimits.EventMaxAgeSeconds);
        auto analyticsCutoff = UnixNow() - static_cast<std::int64_t>(mLimits.AnalyticsMaxAgeSeconds);
        mStorage->Write([&](StorageTx& tx) {
            tx.PruneOlderThan(cutoff);
            tx.PruneAnalyticsOlderThan(analyticsCutoff);
        });
    } catch (const std::exception& e) {
        log::Warn("backend: pruning old events failed: {}", e.what());
    }
    mPruneTimer = mServer->After(mLimits.PruneEverySeconds, [this] { PruneLoop(); });
}

void BackendService::Wait() {
    std::unique_lock lock(mStopMutex);
    // The condition is tested before sleeping and after each wake-up, so a Stop that came first is
    // not missed and a spurious wake-up does not end the wait.
    mStopCv.wait(lock, [&] { return !mRunning; });
}

// Runs from the destructor as well, so each step copes with a server or storage that is already
// gone or was never made. The flag comes first: polls woken while the server stops must see it, or
// they would park again.
void BackendService::Stop() {
    mStopping = true;
    // Ends the notices while the polls and the server still exist, because the callback reaches
    // into this object.
    if (mStorage) mStorage->WatchChanges(nullptr);
    // Every parked poll is answered as the server stops (its timer runs at once).
    if (mServer) mServer->Stop();
    // Timers belong to the server's clock: they go before it does.
    {
        std::lock_guard lock(mPollMutex);
        mPolls.clear();
    }
    mPruneTimer.reset();
    mServer.reset();
    // Last of the parts, since handlers and the prune timer work on the storage until the server
    // is gone.
    mStorage.reset();
    {
        std::lock_guard lock(mStopMutex);
        // Changed under the mutex that Wait holds while testing it; otherwise the notification
        // could fall between its test and its sleep and be lost.
        mRunning = false;
    }
    mStopCv.notify_all();
}

namespace {
void Fill(HttpResponse& res, int status, const json& body, const std::map<std::string, std::string>& headers = {}) {
    res.status = status;
    for (auto& [k, v] : headers) res.set_header(k, v);
    res.set_content(body.dump(), "application/json");
}
}  // namespace

// Runs fn and writes its answer, or the error its exception stands for. The specific handlers must
// stay ahead of std::exception: json::exception derives from it, and a wrongly typed value would
// otherwise give 500 instead of 400.
void BackendService::Handle(const HttpRequest& req, HttpResponse& res,
                            const std::function<Answer(const HttpRequest&)>& fn) {
    Answer a;
    try {
        a = fn(req);
    } catch (const HttpError& e) {
        a.Status = e.Status;
        a.Body = {{"error", e.Code}, {"message", e.what()}};
        // This is how the Retry-After of a refused rate reaches the client.
        for (auto& [k, v] : e.Headers) res.set_header(k, v);
    } catch (const BatchError& e) {
        a.Status = 400;
        a.Body = {{"error", "BadRequest"}, {"message", e.what()}};
    } catch (const json::exception& e) {
        a.Status = 400;
        a.Body = {{"error", "BadRequest"}, {"message", std::string("bad value: ") + e.what()}};
    } catch (const std::exception& e) {
        // The cause goes to the log only; the client gets a general text, as the message may tell
        // of the server's insides.
        log::Error("backend: {} {}: {}", req.method, req.path, e.what());
        a.Status = 500;
        a.Body = {{"error", "InternalError"}, {"message", "the server could not complete the request"}};
    }
    Fill(res, a.Status, a.Body);
}

void BackendService::Routes() {
    auto& s = *mServer;
    // Makes a route handler from a member function and runs it through Handle, so the methods can
    // throw instead of filling in error responses.
    auto bind = [this](Answer (BackendService::*m)(const HttpRequest&)) {
        return [this, m](const HttpRequest& req, HttpResponse& res) {
            Handle(req, res, [this, m](const HttpRequest& r) { return (this->*m)(r); });
        };
    };
    s.RouteInline("GET", "/v1/health", [](const HttpRequest&, HttpResponse& res) {
        res.set_content(R"({"ok":true})", "application/json");
    });
    // Without a configured key the route does not exist at all.
    if (!mConfig.LocalProofKey.empty())
        s.RouteInline("GET", "/v1/local/proof", [this](const HttpRequest& req, HttpResponse& res) {
            auto nonce = req.get_param_value("nonce");
            // Both length and characters are checked before the nonce is used: 15 characters are
            // refused, 16 are accepted.
            if (nonce.size() < 16 || nonce.size() > 64 || !IsKey(nonce, "")) {
                res.status = 400;
                res.set_content(R"({"error":"BadRequest","message":"'nonce' must be 16 to 64 letters and digits"})",
                                "application/json");
                return;
            }
            res.set_content(json{{"proof", LocalServiceProof(mConfig.LocalProofKey, nonce)}}.dump(), "application/json");
        });
    s.Route("POST", "/v1/login/anonymous", bind(&BackendService::LoginAnonymous));
    s.Route("POST", "/v1/login/resume", bind(&BackendService::LoginResume));
    s.Route("POST", "/v1/login/network", bind(&BackendService::LoginNetwork));
    s.Route("POST", R"(/v1/idp/(facebook|googleplay)/signin)", bind(&BackendService::IdpSignIn));
    s.Route("GET", "/v1/gamer", [this](const HttpRequest& req, HttpResponse& res) {
        Handle(req, res, [this](const HttpRequest& r) {
            // The id comes from the checked session and never from a parameter, so a gamer can
            // read only his own record.
            auto id = Authenticate(r);
            Answer a;
            mStorage->Read([&](StorageTx& tx) { a.Body = GamerJson(tx, id); });
            return a;
        });
    });
    s.Route("POST", "/v1/gamer/logout", bind(&BackendService::Logout));
    s.Route("POST", "/v1/gamer/link", bind(&BackendService::Link));
    s.Route("POST", "/v1/gamer/profile", bind(&BackendService::Profile));
    // One method serves this route and the next; it tells them apart by whether the pattern's
    // group left a second entry in matches.
    s.Route("GET", "/v1/gamer/fs", bind(&BackendService::FsGet));
    s.Route("GET", R"(/v1/gamer/fs/([A-Za-z0-9_.-]{1,64}))", bind(&BackendService::FsGet));
    s.Route("PUT", R"(/v1/gamer/fs/([A-Za-z0-9_.-]{1,64}))", bind(&BackendService::FsPut));
    s.Route("DELETE", R"(/v1/gamer/fs/([A-Za-z0-9_.-]{1,64}))", bind(&BackendService::FsDelete));
    s.Route("GET", "/v1/gamer/balance", bind(&BackendService::Balance));
    s.Route("GET", "/v1/gamer/ledger", bind(&BackendService::Ledger));
    s.Route("POST", "/v1/gamer/tx", bind(&BackendService::Transaction));
    s.Route("POST", R"(/v1/gamer/batch/([A-Za-z0-9_]{1,64}))", bind(&BackendService::RunBatch));
    s.Route("GET", R"(/v1/values/([A-Za-z0-9_]{1,64}))", bind(&BackendService::Value));
    // Answered later through done, so a waiting poll does not hold a worker thread for its whole
    // timeout.
    s.RouteAsync("GET", R"(/v1/gamer/events/([a-z]{1,32}))",
                 [this](std::shared_ptr<const HttpRequest> req, HttpServer::Done done) {
                     EventsPoll(std::move(req), std::move(done));
                 });
    s.Route("POST", "/v1/analytics", bind(&BackendService::Analytics));
    s.Route("POST", "/v1/admin/events", bind(&BackendService::AdminEvent));
    s.Route("GET", "/v1/admin/analytics", bind(&BackendService::AdminAnalytics));
}

std::string BackendService::Authenticate(const HttpRequest& req, std::string* sessionHash) {
    return CheckSession(req.get_header_value("X-Gamer-Id"), req.get_header_value("X-Gamer-Secret"), sessionHash);
}

// Returns the id when the secret fits a session that has not ended, and throws 401 otherwise. Only
// salted hashes are held, so the secret is hashed with each session's salt and compared.
// sessionHash, when given, receives the hash of the matching session, by which callers end or
// delete exactly that one.
std::string BackendService::CheckSession(const std::string& id, const std::string& secret,
                                         std::string* sessionHash) {
    if (id.empty() || secret.empty() || id.size() > 64 || secret.size() > 128)
        throw HttpError(401, "InvalidSession", "gamer id and secret are required");
    std::vector<SessionRow> sessions;
    bool cached = false;
    std::uint64_t generation;
    {
        std::lock_guard lock(mSessionMutex);
        // Read under the same lock as the cache and before the storage. If it is 7 here and a
        // logout makes it 8 during the read below, the list serves this request but is not kept.
        generation = mSessionGeneration;
        auto it = mSessions.find(id);
        if (it != mSessions.end()) {
            // Copied, so that hashing and the storage read happen without the lock.
            sessions = it->second;
            cached = true;
        }
    }
    // A secret the cached list does not know may be a session another server just made: the
    // list is read again before refusing it.
    auto known = [&] {
        // Looks at the hash only, not at the end time, so an ended session that is cached does not
        // cause a storage read on each try.
        for (auto& s : sessions)
            if (ConstantTimeEquals(Sha256Hex(s.Salt + secret), s.Hash)) return true;
        return false;
    };
    // With a storage of its own the cached list is final, so whoever changes the sessions of a
    // gamer that may be cached must call ForgetSessions.
    if (cached && mStorage->Shared() && !known()) cached = false;
    if (!cached) {
        mStorage->Read([&](StorageTx& tx) { sessions = tx.Sessions(id); });
        std::lock_guard lock(mSessionMutex);
        // Kept only when no session changed meanwhile, so the cache never holds a stale list.
        if (generation == mSessionGeneration) {
            // Ids that do not exist are cached too, with an empty list, so the map needs a bound.
            // Dropping all of it costs no more than fresh reads.
            if (mSessions.size() > 200000) mSessions.clear();
            mSessions[id] = sessions;
        }
    }
    bool ok = false, expired = false;
    auto now = UnixNow();
    for (auto& s : sessions) {
        if (ConstantTimeEquals(Sha256Hex(s.Salt + secret), s.Hash)) {
            // Sessions stored before they had an end last their lifetime from their creation.
            auto ends = s.Expires ? s.Expires : s.Created + static_cast<std::int64_t>(mLimits.SessionSeconds);
            // The end itself no longer counts: created at 1000 with a lifetime of 3600 and no
            // stored end, a session works up to 4599 and is refused at 4600.
            if (now >= ends) {
                expired = true;
                continue;
            }
            ok = true;
            if (sessionHash) *sessionHash = s.Hash;
        }
    }
    // Tells a client with an old secret to log in again. This matters only when no live session
    // matched.
    if (!ok && expired) throw HttpError(401, "InvalidSession", "the session has ended; log in again");
    if (!ok) throw HttpError(401, "InvalidSession", "unknown gamer or wrong secret");
    return id;
}

// Works in the caller's transaction, so it also sees a gamer inserted a moment earlier in the same
// write, as at a first login.
json BackendService::GamerJson(StorageTx& tx, const std::string& gamerId) {
    auto g = tx.FindGamer(gamerId);
    if (!g) throw HttpError(404, "NotFound", "no such gamer");
    auto profile = json::parse(g->Profile, nullptr, false);
    // A stored profile that does not parse is shown as {} instead of failing the whole login.
    if (!profile.is_object()) profile = json::object();
    return {{"gamer_id", g->Id},
            {"network", g->Network},
            {"network_id", g->NetworkId},
            {"profile", profile},
            {"domains", json::array({PrivateDomain(tx, gamerId)})}};
}

// Stores a new session and returns the gamer's record with the secret in it. This answer is the
// only place the secret appears, since the storage gets just salt and hash. A caller whose gamer
// may already be cached must call ForgetSessions after the commit.
json BackendService::NewSession(StorageTx& tx, const std::string& gamerId) {
    std::string secret = RandomHex(16);  // 128 bits
    std::string salt = RandomHex(16);
    // Salt first, then secret: CheckSession hashes in the same order, and changing one alone would
    // lock out every session.
    tx.InsertSession(gamerId, {salt, Sha256Hex(salt + secret), UnixNow() + static_cast<std::int64_t>(mLimits.SessionSeconds)});
    json g = GamerJson(tx, gamerId);
    g["gamer_secret"] = secret;
    g["session_renew_in"] = mLimits.RenewAfterSeconds;
    return g;
}

// To be called after the change is committed. Called earlier, a request could read the old list
// again and cache it under the new generation.
void BackendService::ForgetSessions(const std::string& gamerId) {
    std::lock_guard lock(mSessionMutex);
    // Raised even when nothing is cached for the gamer, because a request may have read his
    // sessions and be about to store them.
    ++mSessionGeneration;
    if (gamerId.empty())
        mSessions.clear();
    else
        mSessions.erase(gamerId);
}

namespace {
HttpError TooMany(double retrySeconds, const std::string& what) {
    HttpError e(429, "TooManyRequests", what);
    // Whole seconds, rounded up and at least 1: a wait of 0.2 becomes 1 and 2.1 becomes 3, so a
    // client that obeys does not return too early.
    e.Headers["Retry-After"] = std::to_string(std::max(1, static_cast<int>(std::ceil(retrySeconds))));
    return e;
}
}  // namespace

std::string BackendService::ClientAddress(const HttpRequest& req) const {
    // The forwarded header counts only with TrustProxy set and a peer on this machine; from anyone
    // else it would let a client choose the address it is limited by.
    if (!mConfig.TrustProxy || !IsLoopback(req.remote_addr)) return req.remote_addr;
    // The proxy appends the address it saw to the last X-Forwarded-For line; what comes before
    // it was written by the client and proves nothing.
    auto [first, end] = req.headers.equal_range("X-Forwarded-For");
    if (first == end) return req.remote_addr;
    std::string last = std::prev(end)->second;
    auto comma = last.rfind(',');
    // From "a, b" this leaves " b", and the trimming below gives "b".
    if (comma != std::string::npos) last = last.substr(comma + 1);
    auto b = last.find_first_not_of(" \t");
    auto e = last.find_last_not_of(" \t");
    // An empty or overlong entry falls back to the peer's address, which also keeps the bucket
    // keys short.
    if (b == std::string::npos || e - b + 1 > 64) return req.remote_addr;
    return last.substr(b, e - b + 1);
}

// Gives nothing when the request may go on, and otherwise the seconds to wait. A rule with a rate
// of zero or less is switched off.
std::optional<double> BackendService::TakeToken(RateLimiter& local, const char* kind, const std::string& key,
                                                const RateRule& rule) {
    if (rule.PerSecond <= 0) return std::nullopt;
    // Servers sharing a database share the buckets too, or each would allow the whole rate.
    if (mStorage->Shared()) return mStorage->TakeToken(std::string(kind) + ":" + key, rule.PerSecond, rule.Burst);
    // The kind is not needed here, since each kind has a limiter of its own. In the shared storage
    // the prefix keeps a gamer id and an address with the same text apart.
    return local.Take(key, rule);
}

void BackendService::CheckAnonymousRate(const std::string& address) {
    if (mConfig.AnonymousPerMinute <= 0) return;
    if (IsLoopback(address) && !mConfig.RateLimitLoopback) return;
    // A minute's worth at once, then refilled evenly over the minute.
    RateRule rule{mConfig.AnonymousPerMinute / 60.0, static_cast<double>(mConfig.AnonymousPerMinute)};
    // With AnonymousPerMinute at 30 the rule is 0.5 per second with a burst of 30.
    if (auto wait = TakeToken(mNewAccounts, "new", address, rule))
        throw TooMany(*wait, "too many new accounts from this address; try again later");
}

// Two limits apply: one for a gamer, whatever addresses he comes from, and one for an address,
// however many gamers are behind it. Exempt loopback clients skip both.
void BackendService::CheckWriteRate(const HttpRequest& req, const std::string& gamerId) {
    auto address = ClientAddress(req);
    if (IsLoopback(address) && !mConfig.RateLimitLoopback) return;
    if (auto wait = TakeToken(mGamerWrites, "gamer", gamerId, mLimits.WritesPerGamer))
        throw TooMany(*wait, "too many changes for this gamer; try again shortly");
    if (auto wait = TakeToken(mAddressWrites, "write", address, mLimits.WritesPerAddress))
        throw TooMany(*wait, "too many changes from this address; try again shortly");
}

// There is no checked gamer yet, so only the address can be limited. Callers run it before they
// look at the secret or password, so failed attempts count as well.
void BackendService::CheckSignInRate(const HttpRequest& req) {
    auto address = ClientAddress(req);
    if (IsLoopback(address) && !mConfig.RateLimitLoopback) return;
    if (auto wait = TakeToken(mAddressSignIns, "signin", address, mLimits.SignInsPerAddress))
        throw TooMany(*wait, "too many sign-ins from this address; try again shortly");
}

BackendService::Answer BackendService::LoginAnonymous(const HttpRequest& req) {
    // The content is not used; this only refuses a malformed body, before it costs the address one
    // of its new accounts.
    ParseBody(req, true);
    CheckAnonymousRate(ClientAddress(req));
    Answer a;
    // Gamer and session are made in one write, so a failure leaves no account behind that nobody
    // holds a secret for.
    mStorage->Write([&](StorageTx& tx) {
        std::string id = RandomHex(12);
        tx.InsertGamer({id, "anonymous", "", R"({"displayName":""})", false});
        a.Body = NewSession(tx, id);
    });
    return a;
}

BackendService::Answer BackendService::LoginResume(const HttpRequest& req) {
    CheckSignInRate(req);
    auto body = ParseBody(req);
    auto id = StringField(body, "gamer_id", 64);
    auto secret = StringField(body, "gamer_secret", 128);
    // Tested here for a clear message; value() below would throw a type error of its own for a
    // number or null. An absent field means true.
    if (body.contains("rotate") && !body["rotate"].is_boolean()) throw BadRequest("field 'rotate' must be a bool");
    bool rotate = body.value("rotate", true);
    std::string hash;
    // The hash singles out the session that was used, so that only this one is shortened below and
    // the gamer's other devices are left alone.
    CheckSession(id, secret, &hash);
    Answer a;
    if (!rotate) {
        // A device that cannot store a new secret goes on with its session as it is.
        mStorage->Read([&](StorageTx& tx) { a.Body = GamerJson(tx, id); });
        return a;
    }
    // A resume renews the session: a new secret with a new lifetime; the old one keeps working
    // for a short grace, for the requests the device has under way.
    mStorage->Write([&](StorageTx& tx) {
        // Shortening the old session and making the new one are one write. If it fails, the device
        // still has its old session with the full lifetime.
        tx.SetSessionExpiry(id, hash, UnixNow() + static_cast<std::int64_t>(mLimits.RotationGraceSeconds));
        a.Body = NewSession(tx, id);
    });
    ForgetSessions(id);
    return a;
}

VerifiedIdentity BackendService::VerifyNetwork(const json& body, std::string* network) {
    *network = StringField(body, "network", 32);
    auto id = StringField(body, "id", 128, false);
    auto secret = StringField(body, "secret", 4096, false);
    if (body.contains("options") && !body["options"].is_object())
        throw BadRequest("field 'options' must be an object");
    // An unknown network is a fault of the request and gives 400; a token its provider does not
    // accept gives 401. An absent id or secret reaches Verify as an empty text.
    auto* provider = IdentityProvider(*network);
    if (!provider) throw BadRequest("unknown network '" + *network + "'");
    auto who = provider->Verify(id, secret);
    if (!who) throw HttpError(401, "InvalidToken", "the network token is not valid for this account");
    return *who;
}

BackendService::Answer BackendService::LoginNetwork(const HttpRequest& req) {
    CheckSignInRate(req);
    auto body = ParseBody(req);
    std::string network;
    auto who = VerifyNetwork(body, &network);
    Answer a;
    // Thrown to leave the write and roll it back, so the gamer inserted just before does not stay
    // behind without an identity.
    struct Raced {};
    // A parallel first login of the same account may create it first: then log into that one.
    for (int attempt = 0;; ++attempt) {
        try {
            mStorage->Write([&](StorageTx& tx) {
                auto owner = tx.FindIdentityOwner(network, who.Id);
                if (!owner) {
                    std::string id = RandomHex(12);
                    tx.InsertGamer({id, network, who.Id, json{{"displayName", who.Name}}.dump(), false});
                    // False means that another login took this identity since the lookup above.
                    // The next attempt then finds its owner.
                    if (!tx.InsertIdentity(network, who.Id, id)) throw Raced{};
                    owner = id;
                }
                a.Body = NewSession(tx, *owner);
            });
            break;
        } catch (const Raced&) {
            // Attempts count from 0, so the fourth lost race gives up, and Handle answers 500.
            if (attempt >= 3) throw std::runtime_error("network account creation kept racing");
        }
    }
    // For a gamer who already has a cached list: without this, the SQLite storage would refuse the
    // new secret, as the old list does not contain it.
    ForgetSessions(a.Body.value("gamer_id", ""));
    return a;
}

// Signs in to an account of the built-in identity provider. An account name not seen before on
// this network is created with the password given, so the first sign-in is also the registration.
BackendService::Answer BackendService::IdpSignIn(const HttpRequest& req) {
    std::string network = req.matches[1];
    CheckSignInRate(req);
    auto body = ParseBody(req);
    auto account = StringField(body, "account", 64);
    auto password = StringField(body, "password", 256);
    auto name = StringField(body, "name", 64, false);
    if (!IsKey(account, "_.@-"))
        throw BadRequest("field 'account' may hold letters, digits and . _ @ - only");
    if (password.size() < 4) throw BadRequest("field 'password' must have at least 4 characters");
    std::optional<IdpAccount> acc;
    mStorage->Read([&](StorageTx& tx) { acc = tx.FindIdpAccount(network, account); });
    if (acc) {
        // Hashed with the account's own salt, and compared in a time that does not tell how much
        // of the hash was right.
        if (!ConstantTimeEquals(PasswordHash(password, acc->Salt), acc->Hash))
            throw HttpError(401, "WrongPassword", "wrong account or password");
    } else {
        IdpAccount fresh{RandomHex(16), "", name.empty() ? account : name};
        // Done outside the write, so the transaction does not last as long as the password
        // hashing.
        fresh.Hash = PasswordHash(password, fresh.Salt);
        bool inserted = false;
        mStorage->Write([&](StorageTx& tx) { inserted = tx.InsertIdpAccount(network, account, fresh); });
        // A parallel request created the account between the read and this write, perhaps with
        // another password, so this one must not sign in as if it owned it.
        if (!inserted) throw HttpError(409, "AccountTaken", "this account was just created; sign in again");
        acc = fresh;
    }
    Answer a;
    // The token comes from the same provider object that VerifyNetwork later asks to verify it.
    // The account name serves as the network id.
    a.Body = {{"id", account}, {"name", acc->Name}, {"token", IdentityProvider(network)->Issue(account, acc->Name, UnixNow())}};
    return a;
}

BackendService::Answer BackendService::Link(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    CheckWriteRate(req, gamer);
    auto body = ParseBody(req);
    std::string network;
    auto who = VerifyNetwork(body, &network);
    mStorage->Write([&](StorageTx& tx) {
        tx.LockGamer(gamer);  // one network account per network, also for parallel links
        auto owner = tx.FindIdentityOwner(network, who.Id);
        // Leaves only the lambda; the answer below is still done, so a client may repeat a link
        // whose answer it lost.
        if (owner && *owner == gamer) return;  // already linked: nothing to do
        if (owner) throw HttpError(409, "UserExists", "UserExists");
        if (tx.FindIdentityOf(gamer, network))
            throw HttpError(409, "AlreadyLinked", "this gamer is already linked to another " + network + " account");
        // The lock covers this gamer only. Another gamer may have linked the same account since
        // the lookup, and the insert is what decides.
        if (!tx.InsertIdentity(network, who.Id, gamer)) throw HttpError(409, "UserExists", "UserExists");
        auto g = tx.FindGamer(gamer);
        // Only an anonymous gamer takes on the network as his main one; a gamer who came through
        // another network keeps that and gains a second way to log in.
        if (g && g->Network == "anonymous") tx.SetGamerNetwork(gamer, network, who.Id);
    });
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::Logout(const HttpRequest& req) {
    std::string hash;
    auto gamer = Authenticate(req, &hash);
    // Deletes just the session whose secret was sent; the gamer's other devices stay logged in.
    mStorage->Write([&](StorageTx& tx) { tx.DeleteSession(gamer, hash); });
    ForgetSessions(gamer);
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::Profile(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    CheckWriteRate(req, gamer);
    auto body = ParseBody(req);
    if (body.empty()) throw BadRequest("no profile field given");
    // Every field is checked before anything is written, so one unknown field refuses the whole
    // request. The fixed list also keeps a client from overwriting what the server itself keeps in
    // the profile.
    for (auto& [k, v] : body.items()) {
        if (k != "displayName" && k != "lang" && k != "avatar")
            throw BadRequest("unknown profile field '" + k + "'");
        if (!v.is_string() || v.get<std::string>().size() > 64)
            throw BadRequest("profile field '" + k + "' must be a text of at most 64 bytes");
    }
    Answer a;
    mStorage->Write([&](StorageTx& tx) {
        tx.LockGamer(gamer);  // the profile also holds the server's chest markers
        auto g = tx.FindGamer(gamer);
        if (!g) throw HttpError(404, "NotFound", "no such gamer");
        auto profile = json::parse(g->Profile, nullptr, false);
        if (!profile.is_object()) profile = json::object();
        // Replaces the fields that were sent and keeps the others: sending only lang leaves
        // displayName as it was.
        profile.update(body);
        tx.SetProfile(gamer, profile.dump());
        a.Body = {{"done", true}, {"profile", profile}};
    });
    return a;
}

BackendService::Answer BackendService::FsGet(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    Answer a;
    mStorage->Read([&](StorageTx& tx) {
        // matches always holds the path itself, so a second entry means that a key was named.
        if (req.matches.size() > 1) {
            std::string key = req.matches[1];
            auto v = tx.GetFs(gamer, key);
            if (!v) throw HttpError(404, "NotFound", "no value under '" + key + "'");
            a.Body = {{"key", key}, {"value", *v}};
        } else {
            json fs = json::object();
            for (auto& [k, v] : tx.Fs(gamer)) fs[k] = v;
            a.Body = {{"fs", fs}};
        }
    });
    return a;
}

BackendService::Answer BackendService::FsPut(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    CheckWriteRate(req, gamer);
    std::string key = req.matches[1];
    auto body = ParseBody(req);
    // An empty text is accepted as a value; the limit is 64 KiB, counted in bytes.
    auto value = StringField(body, "value", MAX_FS_VALUE);
    // The economy rules decide which keys a client may write. Without this test a client could set
    // values that only transactions and batches are meant to change.
    if (!mEconomy->IsWritableFsKey(key)) throw ReadOnlyKey(key);
    mStorage->Write([&](StorageTx& tx) { tx.SetFs(gamer, key, value); });
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::FsDelete(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    CheckWriteRate(req, gamer);
    std::string key = req.matches[1];
    // The same test as for writing, because removing a key the server keeps would also change what
    // it stands for.
    if (!mEconomy->IsWritableFsKey(key)) throw ReadOnlyKey(key);
    mStorage->Write([&](StorageTx& tx) { tx.DeleteFs(gamer, key); });
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::Balance(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    Answer a;
    mStorage->Read([&](StorageTx& tx) {
        json b = json::object();
        for (auto& [k, v] : tx.Balances(gamer)) b[k] = v;
        a.Body = {{"balance", b}};
    });
    return a;
}

BackendService::Answer BackendService::Ledger(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    // Clamped as a 64-bit number before the cast, so a huge value cannot wrap: 0 becomes 1, 50000
    // becomes 10000, and an absent limit gives 100.
    int limit = static_cast<int>(std::clamp<std::int64_t>(WholeParam(req, "limit").value_or(100), 1, 10000));
    Answer a;
    mStorage->Read([&](StorageTx& tx) {
        json rows = json::array();
        for (auto& r : tx.Ledger(gamer, limit))
            rows.push_back({{"id", r.Id},
                            {"key", r.Key},
                            {"delta", r.Delta},
                            {"balance", r.Balance},
                            {"description", r.Description},
                            {"idempotency_key", r.IdempotencyKey}});
        a.Body = {{"ledger", rows}};
    });
    return a;
}

namespace {
// Thrown inside a write to roll it back while keeping the refusal to store as the key's answer.
struct Refusal {
    int Status;
    json Body;
};
}  // namespace

// Runs fn in one write, and at most once with success for each gamer and Idempotency-Key: a repeat
// gets the stored answer. Without the header nothing is stored and each request runs anew. fn
// refuses by returning a status other than 200; an exception also rolls back but leaves no stored
// answer, so a repeat runs again.
BackendService::Answer BackendService::Once(const HttpRequest& req, const std::string& gamerId,
                                            const std::function<Answer(StorageTx&, const std::string&)>& fn) {
    auto key = req.get_header_value("Idempotency-Key");
    if (key.size() > 128) throw BadRequest("the Idempotency-Key header is too long");
    // Ties the key to method, path and body, so reusing it for another amount gives 422 instead of
    // the first request's answer.
    std::string requestHash = Sha256Hex(req.method + " " + req.path + "\n" + req.body);
    Answer a;
    std::optional<Refusal> refused;
    try {
        mStorage->Write([&](StorageTx& tx) {
            // Taken before the lookup: of two parallel requests with the same key, the second
            // waits here and then finds the answer of the first.
            tx.LockGamer(gamerId);
            if (!key.empty()) {
                if (auto first = tx.FindAnswer(gamerId, key)) {
                    if (first->RequestHash != requestHash)
                        throw HttpError(422, "IdempotencyKeyReused",
                                        "this idempotency key was used for a different request");
                    a.Status = first->Status;
                    a.Body = json::parse(first->Body);
                    // A refusal changed nothing, so the balance it told of may be old by now:
                    // the repeat tells the balance as it is, which the client follows.
                    if (a.Status != 200 && a.Body.is_object() && a.Body.contains("balance")) {
                        json b = json::object();
                        for (auto& [k, v] : tx.Balances(gamerId)) b[k] = v;
                        a.Body["balance"] = b;
                    }
                    // Returns for a stored refusal too, without throwing Refusal, since nothing
                    // was changed and the answer is already saved.
                    return;
                }
            }
            a = fn(tx, key);
            // Leaves by an exception, so that whatever fn wrote before it refused is rolled back.
            if (a.Status != 200) throw Refusal{a.Status, a.Body};
            // Saved in the same write as the change itself. In a separate one, a crash between the
            // two would let a repeat apply the change twice.
            if (!key.empty()) tx.SaveAnswer(gamerId, key, {requestHash, a.Status, a.Body.dump()});
        });
    } catch (const Refusal& r) {
        // The refusal changed nothing; it is kept so that a repeat gets the same answer.
        if (!key.empty())
            mStorage->Write([&](StorageTx& tx) {
                tx.LockGamer(gamerId);
                // Looked up again because the lock was released with the rollback, and a parallel
                // request with the same key may have saved its answer meanwhile.
                if (!tx.FindAnswer(gamerId, key)) tx.SaveAnswer(gamerId, key, {requestHash, r.Status, r.Body.dump()});
            });
        a.Status = r.Status;
        a.Body = r.Body;
    }
    return a;
}

BackendService::Answer BackendService::Transaction(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    CheckWriteRate(req, gamer);
    auto body = ParseBody(req);
    auto it = body.find("tx");
    if (it == body.end() || !it->is_object() || it->empty())
        throw BadRequest("field 'tx' must be an object of currency keys and amounts");
    if (it->size() > 32) throw BadRequest("too many currencies in one transaction");
    std::vector<std::pair<std::string, std::int64_t>> changes;
    for (auto& [k, v] : it->items()) {
        if (!IsKey(k, "_.-")) throw BadRequest("currency key '" + k + "' is not valid");
        // A number written as 1.0 is parsed as a floating point value and refused here.
        if (!v.is_number_integer()) throw BadRequest("amount of '" + k + "' must be a whole number");
        auto amount = Economy::ReadAmount(v);
        if (!amount) throw BadRequest("amount of '" + k + "' is outside 32-bit signed range");
        changes.emplace_back(k, *amount);
    }
    auto description = StringField(body, "description", 256, false);
    // All checks of the form come before this, so a malformed request does not use up its
    // idempotency key.
    return Once(req, gamer, [&](StorageTx& tx, const std::string& key) {
        Answer a;
        if (auto refused = mEconomy->ApplyTransaction(tx, gamer, changes, description, key)) {
            // Returned and not thrown, so Once rolls back and stores the refusal.
            a.Status = refused->Status;
            a.Body = refused->Body;
            return a;
        }
        json b = json::object();
        for (auto& [k, v] : tx.Balances(gamer)) b[k] = v;
        a.Body = {{"balance", b}};
        return a;
    });
}

BackendService::Answer BackendService::RunBatch(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    CheckWriteRate(req, gamer);
    std::string name = req.matches[1];
    auto& batches = Batches();
    auto b = batches.find(name);
    // The route allows any name of the right form, so unknown ones are sorted out here, before the
    // body is parsed.
    if (b == batches.end()) throw HttpError(404, "NotFound", "no batch named '" + name + "'");
    auto body = ParseBody(req);
    auto params = body.contains("params") ? body["params"] : json::object();
    if (!params.is_object()) throw BadRequest("field 'params' must be an object");
    return Once(req, gamer, [&](StorageTx& tx, const std::string& key) {
        BatchCall call{tx, gamer, params, key, *mEconomy};
        Answer a;
        // The status keeps its default, so a batch refuses by throwing. The exception passes
        // through Once, which rolls back, and Handle turns a BatchError into 400.
        a.Body = b->second(call);
        return a;
    });
}

BackendService::Answer BackendService::Value(const HttpRequest& req) {
    // Only the check matters here; the values are the same for all gamers.
    Authenticate(req);
    std::string key = req.matches[1];
    std::optional<std::string> v;
    mStorage->Read([&](StorageTx& tx) { v = tx.GetValue(key); });
    if (!v) throw HttpError(404, "NotFound", "no game value named '" + key + "'");
    Answer a;
    // The stored text is parsed so that it is embedded as JSON and not as a quoted string:
    // {"result": {"Catalog": ...}}.
    a.Body = {{"result", {{key, json::parse(*v)}}}};
    return a;
}

// A long poll between its checks: parked under its gamer, woken by his next event or its timer.
struct BackendService::Poll {
    std::string Gamer, Domain, Device;
    // The last event id the client has; only later ones are sent.
    std::int64_t After = 0;
    // On the steady clock, so setting the system time neither shortens nor prolongs a wait.
    std::chrono::steady_clock::time_point Deadline;
    HttpServer::Done Done;
    std::shared_ptr<HttpServer::Timer> Timer;  // under mPollMutex
    bool Gone = false;                         // the client hung up; under mPollMutex
};

std::int64_t BackendService::PushEvent(const std::string& gamerId, const std::string& domain,
                                       const json& message) {
    std::int64_t id = 0;
    mStorage->Write([&](StorageTx& tx) {
        // One after the other per gamer, so that his events commit in the order of their ids: a
        // poll that has read up to an id never misses a lower one committed later.
        tx.LockGamer(gamerId);
        id = tx.PushEvent(gamerId, domain, message.dump());
    });
    // After the commit: a poll woken sooner would find nothing and park again.
    WakePolls(gamerId);
    return id;
}

std::size_t BackendService::ParkedPolls() {
    std::lock_guard lock(mPollMutex);
    std::size_t n = 0;
    // Counts waiting polls only; one that is reading the storage at this moment is not in the map.
    for (auto& [gamer, polls] : mPolls) n += polls.size();
    return n;
}

// Takes the gamer's polls, or everyone's for an empty id, out of the map and fires their timers;
// each timer then runs CheckPoll again.
void BackendService::WakePolls(const std::string& gamerId) {
    std::vector<std::shared_ptr<Poll>> woken;
    {
        std::lock_guard lock(mPollMutex);
        // Raised even when nobody is parked, for a poll that has read but not parked yet. The
        // number is shared by all gamers, so an event of another gamer costs such a poll one
        // needless read.
        ++mEventSeq;
        if (gamerId.empty()) {
            for (auto& [gamer, polls] : mPolls) woken.insert(woken.end(), polls.begin(), polls.end());
            mPolls.clear();
        } else if (auto it = mPolls.find(gamerId); it != mPolls.end()) {
            woken = std::move(it->second);
            mPolls.erase(it);
        }
    }
    // Fired without the lock, because the timer's callback takes mPollMutex in Unpark.
    for (auto& p : woken)
        if (p->Timer) p->Timer->Fire();
}

void BackendService::EventsPoll(std::shared_ptr<const HttpRequest> reqPtr, HttpServer::Done done) {
    auto& req = *reqPtr;
    auto poll = std::make_shared<Poll>();
    HttpResponse res;
    // Handle is used here for its error answers. The empty Answer only stands for success and is
    // not sent; a refused request is answered right below and never becomes a poll.
    Handle(req, res, [&](const HttpRequest& r) {
        poll->Gamer = Authenticate(r);
        poll->Domain = r.matches[1];
        poll->Device = r.get_param_value("device");
        if (!poll->Device.empty() && !IsKey(poll->Device, "_.-"))
            throw BadRequest("'device' may hold 1 to 64 letters, digits and _ . - only");
        auto after = WholeParam(r, "after").value_or(0);
        auto timeout = WholeParam(r, "timeout").value_or(mConfig.LongPollMaxSeconds);
        // With a maximum of 30, a timeout of 100 becomes 30 and -5 becomes 0, which answers at
        // once with whatever is there.
        timeout = std::clamp<std::int64_t>(timeout, 0, mConfig.LongPollMaxSeconds);
        // A device's cursor: what it acknowledges is kept, so it resumes there after a restart;
        // events stay for the gamer's other devices until they are old.
        if (!poll->Device.empty()) {
            mStorage->Write([&](StorageTx& tx) {
                // Only a position above 0 is stored, so a device that starts without one does not
                // reset its cursor: with 40 stored and no after given, it goes on from 40.
                if (after > 0) tx.SetCursor(poll->Gamer, poll->Domain, poll->Device, after);
                after = std::max(after, tx.GetCursor(poll->Gamer, poll->Domain, poll->Device));
            });
        }
        poll->After = std::max<std::int64_t>(after, 0);
        poll->Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
        return Answer{};
    });
    if (res.status != 200) return done(std::move(res));
    poll->Done = std::move(done);
    // A client that hangs up is let go at once rather than when its poll would end.
    if (reqPtr->hangup)
        reqPtr->hangup->OnHangup([this, weak = std::weak_ptr<Poll>(poll)] {
            // Held weakly, so the callback does not keep a finished poll alive.
            auto p = weak.lock();
            if (!p) return;
            std::shared_ptr<HttpServer::Timer> timer;
            {
                std::lock_guard lock(mPollMutex);
                // Set together with reading the timer under one lock. If there is no timer yet,
                // CheckPoll sees the flag before it parks and does not wait.
                p->Gone = true;
                timer = p->Timer;
            }
            if (timer) timer->Fire();
        });
    CheckPoll(poll);
}

// Needed when a poll's own timer runs out. After WakePolls the poll has already left the map and
// this changes nothing.
void BackendService::Unpark(const std::shared_ptr<Poll>& poll) {
    std::lock_guard lock(mPollMutex);
    auto it = mPolls.find(poll->Gamer);
    if (it == mPolls.end()) return;
    std::erase(it->second, poll);
    // Empty lists are removed, or the map would keep an entry for every gamer who ever polled.
    if (it->second.empty()) mPolls.erase(it);
}

// One round of a poll: read the events, then answer, or park until an event or the deadline starts
// the next round. It answers on events, an error, the deadline, a hang-up or a stopping server.
void BackendService::CheckPoll(std::shared_ptr<Poll> poll) {
    std::uint64_t seq;
    {
        std::lock_guard lock(mPollMutex);
        // Noted before the storage is read, so that an event committed during or after the read
        // shows as a different number when the poll is about to park.
        seq = mEventSeq;
        if (poll->Gone) return poll->Done(HttpResponse{});  // nobody reads it
    }
    std::vector<EventRow> rows;
    HttpResponse res;
    Handle(HttpRequest{}, res, [&](const HttpRequest&) {
        // At most 100 events go into an answer; the rest follow when the client polls again from
        // the last id. A stopping server skips the read and answers with none.
        if (!mStopping) mStorage->Read([&](StorageTx& tx) { rows = tx.Events(poll->Gamer, poll->Domain, poll->After, 100); });
        return Answer{};
    });
    if (res.status != 200) return poll->Done(std::move(res));
    auto now = std::chrono::steady_clock::now();
    if (rows.empty() && !mStopping && now < poll->Deadline) {
        double left = std::chrono::duration<double>(poll->Deadline - now).count();
        auto timer = mServer->After(left, [this, poll] {
            Unpark(poll);
            CheckPoll(poll);
        });
        std::unique_lock lock(mPollMutex);
        poll->Timer = timer;
        // Compared and parked under the lock WakePolls uses to raise the number, so no event slips
        // in between. If it was 12 before the read and is 13 now, the poll looks again instead of
        // parking.
        if (mEventSeq == seq && !poll->Gone) {
            mPolls[poll->Gamer].push_back(poll);
            return;
        }
        // An event came while reading: look again at once.
        lock.unlock();
        poll->Timer->Fire();
        return;
    }
    json events = json::array();
    for (auto& r : rows) events.push_back({{"id", r.Id}, {"message", json::parse(r.Body, nullptr, false)}});
    // Without events, last repeats the position the poll started from, so the client can always
    // send it as its next after: from 40 with events 41 and 45 it is 45, with none it stays 40.
    Fill(res, 200, {{"events", events}, {"last", rows.empty() ? poll->After : rows.back().Id}});
    poll->Done(std::move(res));
}

BackendService::Answer BackendService::Analytics(const HttpRequest& req) {
    auto gamer = Authenticate(req);
    CheckWriteRate(req, gamer);
    auto body = ParseBody(req);
    auto it = body.find("events");
    if (it == body.end() || !it->is_array()) throw BadRequest("field 'events' must be an array");
    if (it->size() > MAX_ANALYTICS_EVENTS) throw BadRequest("too many events in one request");
    struct Row {
        std::string Name, Params, Id;
        double Time;
    };
    // Rows are collected and checked in full before any is stored, so one bad event refuses the
    // whole request and the client can send it again corrected.
    std::vector<Row> rows;
    for (auto& e : *it) {
        if (!e.is_object()) throw BadRequest("every event must be an object");
        auto name = StringField(e, "name", MAX_KEY);
        if (name.empty()) throw BadRequest("an event needs a name");
        json params = e.contains("params") ? e["params"] : json::object();
        if (!params.is_object()) throw BadRequest("event 'params' must be an object");
        // An absent time, or one that is not a number, is stored as 0.
        double time = e.contains("time") && e["time"].is_number() ? e["time"].get<double>() : 0.0;
        std::string id;
        if (e.contains("id")) {
            id = StringField(e, "id", MAX_KEY);
            if (!IsKey(id, "_-")) throw BadRequest("event 'id' may hold 1 to 64 letters, digits, _ and - only");
        }
        auto text = params.dump();
        // Measured on the compact text that is stored, so spaces in the request do not count.
        if (text.size() > mLimits.AnalyticsMaxParamsBytes)
            throw BadRequest("event 'params' is larger than " + std::to_string(mLimits.AnalyticsMaxParamsBytes) +
                             " bytes");
        rows.push_back({name, std::move(text), std::move(id), time});
    }
    // Each gamer's share of the intake is bounded whatever the addresses: past it events are
    // dropped (and said so), since a client sending on would only fill the disk.
    std::size_t allowed = 0;
    while (allowed < rows.size() && !mAnalyticsQuota.Take(gamer, mLimits.AnalyticsPerGamer)) ++allowed;
    std::size_t stored = 0;
    mStorage->Write([&](StorageTx& tx) {
        // Counted from zero inside the write, so the sum stays right even if the lambda is run
        // more than once.
        stored = 0;
        for (std::size_t i = 0; i < allowed; ++i)
            stored += tx.InsertAnalytics(gamer, rows[i].Name, rows[i].Params, rows[i].Time, rows[i].Id);
    });
    Answer a;
    // The three numbers add up to the events sent. Of 10 events with room for 6 and 2 of those
    // known already, 4 are accepted, 2 are duplicates and 4 are dropped.
    a.Body = {{"accepted", stored}, {"duplicates", allowed - stored}, {"dropped", rows.size() - allowed}};
    return a;
}

// The analytics report (server/backend/analytics.h).
void BackendService::CheckAdminKey(const HttpRequest& req) {
    // Stands before the comparison, which must not run against an empty configured key.
    if (mConfig.AdminKey.empty()) throw HttpError(404, "NotFound", "operator endpoints are off");
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mAdminMutex);
    if (mAdminFailures.size() > 10000) mAdminFailures.clear();  // a flood of addresses forgets, never grows
    // Counted by the peer's address and not by ClientAddress, so a forwarded header does not
    // change whose count it is. A new address starts with an empty entry.
    auto& f = mAdminFailures[req.remote_addr];
    // While the lock lasts, even the right key is refused.
    if (f.LockedUntil > now) {
        HttpError e(429, "AdminLocked", "too many wrong operator keys from this address; try again later");
        e.Headers["Retry-After"] = std::to_string(
            std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(f.LockedUntil - now).count()));
        throw e;
    }
    if (ConstantTimeEquals(req.get_header_value("X-Admin-Key"), mConfig.AdminKey)) {
        // Removes the entry f refers to, so f must not be used after this.
        mAdminFailures.erase(req.remote_addr);
        return;
    }
    // Failures count within a window that starts with the first of them; once it is older than
    // ADMIN_LOCKOUT, the count begins again.
    if (now - f.First > ADMIN_LOCKOUT) f = {};
    if (f.Count++ == 0) f.First = now;
    // The try that reaches the limit still gets the 401 below; the 429 begins with the next one.
    if (f.Count >= ADMIN_MAX_FAILURES) {
        f.LockedUntil = now + ADMIN_LOCKOUT;
        log::Warn("backend: {} wrong operator keys from {}; locked out for {} s", f.Count, req.remote_addr,
                  std::chrono::duration_cast<std::chrono::seconds>(ADMIN_LOCKOUT).count());
    }
    throw HttpError(401, "InvalidAdminKey", "wrong operator key");
}

BackendService::Answer BackendService::AdminAnalytics(const HttpRequest& req) {
    CheckAdminKey(req);
    // Parsed before the storage is touched. The current time is handed over in seconds, next to
    // the two limits as the client gave them.
    auto period = ParseReportPeriod(req.get_param_value("from"), req.get_param_value("to"),
                                    std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    Answer a;
    mStorage->Read([&](StorageTx& tx) { a.Body = AnalyticsReport(tx, period, mConfig.TutorialSteps); });
    return a;
}

BackendService::Answer BackendService::AdminEvent(const HttpRequest& req) {
    CheckAdminKey(req);
    auto body = ParseBody(req);
    auto gamer = StringField(body, "gamer_id", 64);
    // An absent domain means "private"; one that is given must be a text, and null is refused as
    // missing.
    auto domain = body.contains("domain") ? StringField(body, "domain", 32) : std::string("private");
    if (!body.contains("message")) throw BadRequest("field 'message' is missing");
    bool exists = false;
    // Checked in a read of its own first, so no event is stored for a gamer who does not exist.
    mStorage->Read([&](StorageTx& tx) { exists = tx.FindGamer(gamer).has_value(); });
    if (!exists) throw HttpError(404, "NotFound", "no such gamer");
    Answer a;
    // The message may be any JSON value. PushEvent also wakes the gamer's polls, so a waiting
    // client gets it at once.
    a.Body = {{"id", PushEvent(gamer, domain, body["message"])}};
    return a;
}

}  // namespace kravo::backend
