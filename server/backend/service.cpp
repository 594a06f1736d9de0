#include "server/backend/service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <cctype>
#include <cstring>
#include <sstream>

#include "platform/data.h"
#include "platform/log.h"
#include "server/backend/analytics.h"
#include "server/backend/batches/batches.h"
#include "server/backend/crypto.h"
#include "server/backend/json_depth.h"
#include "server/backend/postgres_storage.h"
#include "server/backend/sqlite_storage.h"

namespace kravo::backend {

using nlohmann::json;

namespace {

constexpr const char* SEED_KEYS[] = {"Version", "Catalog", "Youtuber"};
constexpr std::size_t MAX_KEY = 64;
constexpr std::size_t MAX_FS_VALUE = 64 * 1024;
constexpr int MAX_ANALYTICS_EVENTS = 100;
// 1 to 64 characters, each a letter, a digit or one of extra.
bool IsKey(const std::string& s, const char* extra) {
    if (s.empty() || s.size() > MAX_KEY) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && !std::strchr(extra, c)) return false;
    return true;
}

HttpError BadRequest(const std::string& message) { return HttpError(400, "BadRequest", message); }
HttpError ReadOnlyKey(const std::string& key) {
    return HttpError(403, "ReadOnlyKey", "'" + key + "' holds value and is written by the server only");
}

json ParseBody(const httplib::Request& req, bool allowEmpty = false) {
    if (req.body.empty() && allowEmpty) return json::object();
    switch (CheckJsonShape(req.body)) {
        case JsonShape::Invalid: throw BadRequest("the body is not valid JSON");
        case JsonShape::TooDeep:
            throw BadRequest("the body nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        case JsonShape::Ok: break;
    }
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) throw BadRequest("the body is not valid JSON");
    if (!j.is_object()) throw BadRequest("the body must be a JSON object");
    return j;
}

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

bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address.rfind("127.", 0) == 0 ||
           address == "::ffff:127.0.0.1";
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Copies the fs and balance of a gamer into the layout the game reads.
json PrivateDomain(StorageTx& tx, const std::string& gamerId) {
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
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(mPort);
}

LocalIdentityProvider* BackendService::IdentityProvider(const std::string& network) {
    auto it = mProviders.find(network);
    return it == mProviders.end() ? nullptr : it->second.get();
}

bool BackendService::Start(std::string* error) {
    auto fail = [&](const std::string& e) {
        if (error) *error = e;
        log::Error("backend: {}", e);
        mStorage.reset();
        return false;
    };
    try {
        if (!mConfig.PostgresUrl.empty())
            mStorage = std::make_unique<PostgresStorage>(mConfig.PostgresUrl,
                                                         PostgresOptions{std::min(mConfig.Threads, 64), mConfig.PostgresSchema});
        else
            mStorage = std::make_unique<SqliteStorage>(mConfig.DbPath, SqliteOptions{mConfig.SynchronousFull, mConfig.Threads});
        auto seeds = mConfig.SeedFolder.empty() ? data::Root() / "backend" : mConfig.SeedFolder;
        auto rules = seeds / "Economy.json";
        if (!std::filesystem::exists(rules)) rules = data::Root() / "backend" / "Economy.json";
        mEconomy = std::make_unique<Economy>(EconomyRules::Load(rules, data::Root()));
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
        std::string identityKey = mConfig.IdentityKey;
        mStorage->Write([&](StorageTx& tx) {
            for (auto& [k, v] : values) tx.SeedValue(k, v);
            if (identityKey.empty()) {
                auto stored = tx.GetSetting("identity_key");
                if (!stored) {
                    stored = RandomHex(32);
                    tx.SetSetting("identity_key", *stored);
                }
                identityKey = *stored;
            }
        });
        for (const char* net : {"facebook", "googleplay"})
            mProviders[net] = std::make_unique<LocalIdentityProvider>(net, identityKey);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    mServer = std::make_unique<httplib::Server>();
    int threads = mConfig.Threads;
    mServer->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    mServer->set_payload_max_length(mConfig.MaxBodyBytes);
    mServer->set_tcp_nodelay(true);  // small answers must not wait for the peer's delayed ack
    mServer->set_keep_alive_max_count(100000);
    mServer->set_keep_alive_timeout(30);
    mServer->set_read_timeout(10);
    mServer->set_write_timeout(10);
    // The library listens with a tiny backlog; the socket is re-listened with a deep one below so
    // that a crowd of clients connecting at once is not turned away.
    int listenFd = -1;
    mServer->set_socket_options([&listenFd](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenFd = fd;
    });
    Routes();
    mStopping = false;
    if (mConfig.Port == 0)
        mPort = mServer->bind_to_any_port(mConfig.Bind);
    else
        mPort = mServer->bind_to_port(mConfig.Bind, mConfig.Port) ? mConfig.Port : -1;
    if (mPort <= 0) {
        mServer.reset();
        return fail("cannot listen on " + mConfig.Bind + ":" + std::to_string(mConfig.Port));
    }
    if (listenFd >= 0) ::listen(listenFd, 4096);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    mThread = std::thread([this, ended] {
        mServer->listen_after_bind();
        *ended = true;
    });
    // A stop that comes before the loop runs would be missed, and the loop would never end.
    while (!mServer->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void BackendService::Wait() {
    if (mThread.joinable()) mThread.join();
}

void BackendService::Stop() {
    mStopping = true;
    {
        std::lock_guard lock(mEventMutex);
        ++mEventSeq;
    }
    mEventCv.notify_all();
    if (mServer) mServer->stop();
    if (mThread.joinable()) mThread.join();
    mServer.reset();
    mStorage.reset();
}

void BackendService::Handle(const httplib::Request& req, httplib::Response& res,
                            const std::function<Answer(const httplib::Request&)>& fn) {
    Answer a;
    try {
        a = fn(req);
    } catch (const HttpError& e) {
        a.Status = e.Status;
        a.Body = {{"error", e.Code}, {"message", e.what()}};
        for (auto& [k, v] : e.Headers) res.set_header(k, v);
    } catch (const BatchError& e) {
        a.Status = 400;
        a.Body = {{"error", "BadRequest"}, {"message", e.what()}};
    } catch (const json::exception& e) {
        a.Status = 400;
        a.Body = {{"error", "BadRequest"}, {"message", std::string("bad value: ") + e.what()}};
    } catch (const std::exception& e) {
        log::Error("backend: {} {}: {}", req.method, req.path, e.what());
        a.Status = 500;
        a.Body = {{"error", "InternalError"}, {"message", "the server could not complete the request"}};
    }
    res.status = a.Status;
    res.set_content(a.Body.dump(), "application/json");
}

void BackendService::Routes() {
    auto& s = *mServer;
    auto bind = [this](Answer (BackendService::*m)(const httplib::Request&)) {
        return [this, m](const httplib::Request& req, httplib::Response& res) {
            Handle(req, res, [this, m](const httplib::Request& r) { return (this->*m)(r); });
        };
    };
    s.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ok":true})", "application/json");
    });
    s.Post("/v1/login/anonymous", bind(&BackendService::LoginAnonymous));
    s.Post("/v1/login/resume", bind(&BackendService::LoginResume));
    s.Post("/v1/login/network", bind(&BackendService::LoginNetwork));
    s.Post(R"(/v1/idp/(facebook|googleplay)/signin)", bind(&BackendService::IdpSignIn));
    s.Get("/v1/gamer", [this](const httplib::Request& req, httplib::Response& res) {
        Handle(req, res, [this](const httplib::Request& r) {
            auto id = Authenticate(r);
            Answer a;
            mStorage->Read([&](StorageTx& tx) { a.Body = GamerJson(tx, id); });
            return a;
        });
    });
    s.Post("/v1/gamer/logout", bind(&BackendService::Logout));
    s.Post("/v1/gamer/link", bind(&BackendService::Link));
    s.Post("/v1/gamer/profile", bind(&BackendService::Profile));
    s.Get("/v1/gamer/fs", bind(&BackendService::FsGet));
    s.Get(R"(/v1/gamer/fs/([A-Za-z0-9_.-]{1,64}))", bind(&BackendService::FsGet));
    s.Put(R"(/v1/gamer/fs/([A-Za-z0-9_.-]{1,64}))", bind(&BackendService::FsPut));
    s.Delete(R"(/v1/gamer/fs/([A-Za-z0-9_.-]{1,64}))", bind(&BackendService::FsDelete));
    s.Get("/v1/gamer/balance", bind(&BackendService::Balance));
    s.Get("/v1/gamer/ledger", bind(&BackendService::Ledger));
    s.Post("/v1/gamer/tx", bind(&BackendService::Transaction));
    s.Post(R"(/v1/gamer/batch/([A-Za-z0-9_]{1,64}))", bind(&BackendService::RunBatch));
    s.Get(R"(/v1/values/([A-Za-z0-9_]{1,64}))", bind(&BackendService::Value));
    s.Get(R"(/v1/gamer/events/([a-z]{1,32}))", bind(&BackendService::EventsPoll));
    s.Post("/v1/analytics", bind(&BackendService::Analytics));
    s.Post("/v1/admin/events", bind(&BackendService::AdminEvent));
    s.Get("/v1/admin/analytics", bind(&BackendService::AdminAnalytics));

    // The library reads a chunked body whole, past the body limit: such uploads are refused before
    // their body is read. The game's client always sends a length.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        auto te = req.get_header_value("Transfer-Encoding");
        if (te.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 413;
        res.set_header("Connection", "close");
        res.set_content(R"({"error":"BodyTooLarge","message":"chunked bodies are not taken; send a Content-Length"})",
                        "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Anything the routes did not answer (unknown path, body too large) still gets a JSON error.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        std::string code = res.status == 404   ? "NotFound"
                           : res.status == 413 ? "BodyTooLarge"
                           : res.status == 405 ? "MethodNotAllowed"
                                               : "BadRequest";
        std::string message = res.status == 404   ? "no such endpoint"
                              : res.status == 413 ? "the body is larger than the limit"
                              : res.status == 405 ? "method not allowed here"
                                                  : "bad request";
        json body = {{"error", code}, {"message", message}};
        res.set_content(body.dump(), "application/json");
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"error":"InternalError","message":"the server could not complete the request"})",
                        "application/json");
    });
}

std::string BackendService::Authenticate(const httplib::Request& req, std::string* sessionHash) {
    return CheckSession(req.get_header_value("X-Gamer-Id"), req.get_header_value("X-Gamer-Secret"), sessionHash);
}

std::string BackendService::CheckSession(const std::string& id, const std::string& secret,
                                         std::string* sessionHash) {
    if (id.empty() || secret.empty() || id.size() > 64 || secret.size() > 128)
        throw HttpError(401, "InvalidSession", "gamer id and secret are required");
    std::vector<SessionRow> sessions;
    bool cached = false;
    std::uint64_t generation;
    {
        std::lock_guard lock(mSessionMutex);
        generation = mSessionGeneration;
        auto it = mSessions.find(id);
        if (it != mSessions.end()) {
            sessions = it->second;
            cached = true;
        }
    }
    if (!cached) {
        mStorage->Read([&](StorageTx& tx) { sessions = tx.Sessions(id); });
        std::lock_guard lock(mSessionMutex);
        // Kept only when no session changed meanwhile, so the cache never holds a stale list.
        if (generation == mSessionGeneration) {
            if (mSessions.size() > 200000) mSessions.clear();
            mSessions[id] = sessions;
        }
    }
    bool ok = false;
    for (auto& s : sessions) {
        if (ConstantTimeEquals(Sha256Hex(s.Salt + secret), s.Hash)) {
            ok = true;
            if (sessionHash) *sessionHash = s.Hash;
        }
    }
    if (!ok) throw HttpError(401, "InvalidSession", "unknown gamer or wrong secret");
    return id;
}

json BackendService::GamerJson(StorageTx& tx, const std::string& gamerId) {
    auto g = tx.FindGamer(gamerId);
    if (!g) throw HttpError(404, "NotFound", "no such gamer");
    auto profile = json::parse(g->Profile, nullptr, false);
    if (!profile.is_object()) profile = json::object();
    return {{"gamer_id", g->Id},
            {"network", g->Network},
            {"network_id", g->NetworkId},
            {"profile", profile},
            {"domains", json::array({PrivateDomain(tx, gamerId)})}};
}

json BackendService::NewSession(StorageTx& tx, const std::string& gamerId) {
    std::string secret = RandomHex(16);  // 128 bits
    std::string salt = RandomHex(16);
    tx.InsertSession(gamerId, {salt, Sha256Hex(salt + secret)});
    json g = GamerJson(tx, gamerId);
    g["gamer_secret"] = secret;
    return g;
}

void BackendService::ForgetSessions(const std::string& gamerId) {
    std::lock_guard lock(mSessionMutex);
    ++mSessionGeneration;
    mSessions.erase(gamerId);
}

void BackendService::CheckAnonymousRate(const std::string& address) {
    if (mConfig.AnonymousPerMinute <= 0) return;
    if (IsLoopback(address) && !mConfig.RateLimitLoopback) return;
    std::lock_guard lock(mRateMutex);
    double now = SteadySeconds();
    double capacity = mConfig.AnonymousPerMinute;
    auto [it, fresh] = mRate.try_emplace(address, capacity, now);
    auto& [tokens, last] = it->second;
    if (!fresh) tokens = std::min(capacity, tokens + (now - last) * capacity / 60.0);
    last = now;
    if (tokens < 1.0) {
        HttpError e(429, "TooManyRequests", "too many new accounts from this address; try again later");
        e.Headers["Retry-After"] = std::to_string(static_cast<int>((1.0 - tokens) * 60.0 / capacity) + 1);
        throw e;
    }
    tokens -= 1.0;
    if (mRate.size() > 100000) mRate.clear();  // bounded memory under a flood of addresses
}

BackendService::Answer BackendService::LoginAnonymous(const httplib::Request& req) {
    ParseBody(req, true);
    CheckAnonymousRate(req.remote_addr);
    Answer a;
    mStorage->Write([&](StorageTx& tx) {
        std::string id = RandomHex(12);
        tx.InsertGamer({id, "anonymous", "", R"({"displayName":""})", false});
        a.Body = NewSession(tx, id);
    });
    return a;
}

BackendService::Answer BackendService::LoginResume(const httplib::Request& req) {
    auto body = ParseBody(req);
    auto id = StringField(body, "gamer_id", 64);
    auto secret = StringField(body, "gamer_secret", 128);
    CheckSession(id, secret, nullptr);
    Answer a;
    mStorage->Read([&](StorageTx& tx) { a.Body = GamerJson(tx, id); });
    return a;
}

VerifiedIdentity BackendService::VerifyNetwork(const json& body, std::string* network) {
    *network = StringField(body, "network", 32);
    auto id = StringField(body, "id", 128, false);
    auto secret = StringField(body, "secret", 4096, false);
    if (body.contains("options") && !body["options"].is_object())
        throw BadRequest("field 'options' must be an object");
    auto* provider = IdentityProvider(*network);
    if (!provider) throw BadRequest("unknown network '" + *network + "'");
    auto who = provider->Verify(id, secret);
    if (!who) throw HttpError(401, "InvalidToken", "the network token is not valid for this account");
    return *who;
}

BackendService::Answer BackendService::LoginNetwork(const httplib::Request& req) {
    auto body = ParseBody(req);
    std::string network;
    auto who = VerifyNetwork(body, &network);
    Answer a;
    struct Raced {};
    // A parallel first login of the same account may create it first: then log into that one.
    for (int attempt = 0;; ++attempt) {
        try {
            mStorage->Write([&](StorageTx& tx) {
                auto owner = tx.FindIdentityOwner(network, who.Id);
                if (!owner) {
                    std::string id = RandomHex(12);
                    tx.InsertGamer({id, network, who.Id, json{{"displayName", who.Name}}.dump(), false});
                    if (!tx.InsertIdentity(network, who.Id, id)) throw Raced{};
                    owner = id;
                }
                a.Body = NewSession(tx, *owner);
            });
            break;
        } catch (const Raced&) {
            if (attempt >= 3) throw std::runtime_error("network account creation kept racing");
        }
    }
    ForgetSessions(a.Body.value("gamer_id", ""));
    return a;
}

BackendService::Answer BackendService::IdpSignIn(const httplib::Request& req) {
    std::string network = req.matches[1];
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
        if (!ConstantTimeEquals(PasswordHash(password, acc->Salt), acc->Hash))
            throw HttpError(401, "WrongPassword", "wrong account or password");
    } else {
        IdpAccount fresh{RandomHex(16), "", name.empty() ? account : name};
        fresh.Hash = PasswordHash(password, fresh.Salt);
        bool inserted = false;
        mStorage->Write([&](StorageTx& tx) { inserted = tx.InsertIdpAccount(network, account, fresh); });
        if (!inserted) throw HttpError(409, "AccountTaken", "this account was just created; sign in again");
        acc = fresh;
    }
    Answer a;
    a.Body = {{"id", account}, {"name", acc->Name}, {"token", IdentityProvider(network)->Issue(account, acc->Name, UnixNow())}};
    return a;
}

BackendService::Answer BackendService::Link(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    auto body = ParseBody(req);
    std::string network;
    auto who = VerifyNetwork(body, &network);
    mStorage->Write([&](StorageTx& tx) {
        auto owner = tx.FindIdentityOwner(network, who.Id);
        if (owner && *owner == gamer) return;  // already linked: nothing to do
        if (owner) throw HttpError(409, "UserExists", "UserExists");
        if (tx.FindIdentityOf(gamer, network))
            throw HttpError(409, "AlreadyLinked", "this gamer is already linked to another " + network + " account");
        if (!tx.InsertIdentity(network, who.Id, gamer)) throw HttpError(409, "UserExists", "UserExists");
        auto g = tx.FindGamer(gamer);
        if (g && g->Network == "anonymous") tx.SetGamerNetwork(gamer, network, who.Id);
    });
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::Logout(const httplib::Request& req) {
    std::string hash;
    auto gamer = Authenticate(req, &hash);
    mStorage->Write([&](StorageTx& tx) { tx.DeleteSession(gamer, hash); });
    ForgetSessions(gamer);
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::Profile(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    auto body = ParseBody(req);
    if (body.empty()) throw BadRequest("no profile field given");
    for (auto& [k, v] : body.items()) {
        if (k != "displayName" && k != "lang" && k != "avatar")
            throw BadRequest("unknown profile field '" + k + "'");
        if (!v.is_string() || v.get<std::string>().size() > 64)
            throw BadRequest("profile field '" + k + "' must be a text of at most 64 bytes");
    }
    Answer a;
    mStorage->Write([&](StorageTx& tx) {
        auto g = tx.FindGamer(gamer);
        if (!g) throw HttpError(404, "NotFound", "no such gamer");
        auto profile = json::parse(g->Profile, nullptr, false);
        if (!profile.is_object()) profile = json::object();
        profile.update(body);
        tx.SetProfile(gamer, profile.dump());
        a.Body = {{"done", true}, {"profile", profile}};
    });
    return a;
}

BackendService::Answer BackendService::FsGet(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    Answer a;
    mStorage->Read([&](StorageTx& tx) {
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

BackendService::Answer BackendService::FsPut(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    std::string key = req.matches[1];
    auto body = ParseBody(req);
    auto value = StringField(body, "value", MAX_FS_VALUE);
    if (!mEconomy->IsWritableFsKey(key)) throw ReadOnlyKey(key);
    mStorage->Write([&](StorageTx& tx) { tx.SetFs(gamer, key, value); });
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::FsDelete(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    std::string key = req.matches[1];
    if (!mEconomy->IsWritableFsKey(key)) throw ReadOnlyKey(key);
    mStorage->Write([&](StorageTx& tx) { tx.DeleteFs(gamer, key); });
    Answer a;
    a.Body = {{"done", true}};
    return a;
}

BackendService::Answer BackendService::Balance(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    Answer a;
    mStorage->Read([&](StorageTx& tx) {
        json b = json::object();
        for (auto& [k, v] : tx.Balances(gamer)) b[k] = v;
        a.Body = {{"balance", b}};
    });
    return a;
}

BackendService::Answer BackendService::Ledger(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    int limit = 100;
    if (req.has_param("limit")) {
        try {
            limit = std::stoi(req.get_param_value("limit"));
        } catch (const std::exception&) {
            throw BadRequest("'limit' must be a number");
        }
    }
    limit = std::clamp(limit, 1, 10000);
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

BackendService::Answer BackendService::Once(const httplib::Request& req, const std::string& gamerId,
                                            const std::function<Answer(StorageTx&, const std::string&)>& fn) {
    auto key = req.get_header_value("Idempotency-Key");
    if (key.size() > 128) throw BadRequest("the Idempotency-Key header is too long");
    std::string requestHash = Sha256Hex(req.method + " " + req.path + "\n" + req.body);
    Answer a;
    std::optional<Refusal> refused;
    try {
        mStorage->Write([&](StorageTx& tx) {
            if (!key.empty()) {
                if (auto first = tx.FindAnswer(gamerId, key)) {
                    if (first->RequestHash != requestHash)
                        throw HttpError(422, "IdempotencyKeyReused",
                                        "this idempotency key was used for a different request");
                    a.Status = first->Status;
                    a.Body = json::parse(first->Body);
                    return;
                }
            }
            a = fn(tx, key);
            if (a.Status != 200) throw Refusal{a.Status, a.Body};
            if (!key.empty()) tx.SaveAnswer(gamerId, key, {requestHash, a.Status, a.Body.dump()});
        });
    } catch (const Refusal& r) {
        // The refusal changed nothing; it is kept so that a repeat gets the same answer.
        if (!key.empty())
            mStorage->Write([&](StorageTx& tx) {
                if (!tx.FindAnswer(gamerId, key)) tx.SaveAnswer(gamerId, key, {requestHash, r.Status, r.Body.dump()});
            });
        a.Status = r.Status;
        a.Body = r.Body;
    }
    return a;
}

BackendService::Answer BackendService::Transaction(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    auto body = ParseBody(req);
    auto it = body.find("tx");
    if (it == body.end() || !it->is_object() || it->empty())
        throw BadRequest("field 'tx' must be an object of currency keys and amounts");
    if (it->size() > 32) throw BadRequest("too many currencies in one transaction");
    std::vector<std::pair<std::string, std::int64_t>> changes;
    for (auto& [k, v] : it->items()) {
        if (!IsKey(k, "_.-")) throw BadRequest("currency key '" + k + "' is not valid");
        if (!v.is_number_integer()) throw BadRequest("amount of '" + k + "' must be a whole number");
        auto amount = Economy::ReadAmount(v);
        if (!amount) throw BadRequest("amount of '" + k + "' is outside 32-bit signed range");
        changes.emplace_back(k, *amount);
    }
    auto description = StringField(body, "description", 256, false);
    return Once(req, gamer, [&](StorageTx& tx, const std::string& key) {
        Answer a;
        if (auto refused = mEconomy->ApplyTransaction(tx, gamer, changes, description, key)) {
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

BackendService::Answer BackendService::RunBatch(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    std::string name = req.matches[1];
    auto& batches = Batches();
    auto b = batches.find(name);
    if (b == batches.end()) throw HttpError(404, "NotFound", "no batch named '" + name + "'");
    auto body = ParseBody(req);
    auto params = body.contains("params") ? body["params"] : json::object();
    if (!params.is_object()) throw BadRequest("field 'params' must be an object");
    return Once(req, gamer, [&](StorageTx& tx, const std::string& key) {
        BatchCall call{tx, gamer, params, key, *mEconomy};
        Answer a;
        a.Body = b->second(call);
        return a;
    });
}

BackendService::Answer BackendService::Value(const httplib::Request& req) {
    Authenticate(req);
    std::string key = req.matches[1];
    std::optional<std::string> v;
    mStorage->Read([&](StorageTx& tx) { v = tx.GetValue(key); });
    if (!v) throw HttpError(404, "NotFound", "no game value named '" + key + "'");
    Answer a;
    a.Body = {{"result", {{key, json::parse(*v)}}}};
    return a;
}

std::int64_t BackendService::PushEvent(const std::string& gamerId, const std::string& domain,
                                       const json& message) {
    std::int64_t id = 0;
    mStorage->Write([&](StorageTx& tx) { id = tx.PushEvent(gamerId, domain, message.dump()); });
    {
        std::lock_guard lock(mEventMutex);
        ++mEventSeq;
    }
    mEventCv.notify_all();
    return id;
}

BackendService::Answer BackendService::EventsPoll(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    std::string domain = req.matches[1];
    std::int64_t after = 0;
    int timeout = mConfig.LongPollMaxSeconds;
    try {
        if (req.has_param("after")) after = std::stoll(req.get_param_value("after"));
        if (req.has_param("timeout")) timeout = std::stoi(req.get_param_value("timeout"));
    } catch (const std::exception&) {
        throw BadRequest("'after' and 'timeout' must be numbers");
    }
    timeout = std::clamp(timeout, 0, mConfig.LongPollMaxSeconds);
    // Events up to 'after' were received: they are dropped from the stream.
    if (after > 0) mStorage->Write([&](StorageTx& tx) { tx.DeleteEvents(gamer, domain, after); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    std::vector<EventRow> rows;
    while (true) {
        std::uint64_t seq;
        {
            std::lock_guard lock(mEventMutex);
            seq = mEventSeq;
        }
        mStorage->Read([&](StorageTx& tx) { rows = tx.Events(gamer, domain, after, 100); });
        if (!rows.empty() || mStopping) break;
        std::unique_lock lock(mEventMutex);
        if (!mEventCv.wait_until(lock, deadline, [&] { return mEventSeq != seq || mStopping.load(); })) break;
    }
    json events = json::array();
    for (auto& r : rows) events.push_back({{"id", r.Id}, {"message", json::parse(r.Body)}});
    Answer a;
    a.Body = {{"events", events}, {"last", rows.empty() ? after : rows.back().Id}};
    return a;
}

BackendService::Answer BackendService::Analytics(const httplib::Request& req) {
    auto gamer = Authenticate(req);
    auto body = ParseBody(req);
    auto it = body.find("events");
    if (it == body.end() || !it->is_array()) throw BadRequest("field 'events' must be an array");
    if (it->size() > MAX_ANALYTICS_EVENTS) throw BadRequest("too many events in one request");
    struct Row {
        std::string Name, Params;
        double Time;
    };
    std::vector<Row> rows;
    for (auto& e : *it) {
        if (!e.is_object()) throw BadRequest("every event must be an object");
        auto name = StringField(e, "name", MAX_KEY);
        if (name.empty()) throw BadRequest("an event needs a name");
        json params = e.contains("params") ? e["params"] : json::object();
        if (!params.is_object()) throw BadRequest("event 'params' must be an object");
        double time = e.contains("time") && e["time"].is_number() ? e["time"].get<double>() : 0.0;
        rows.push_back({name, params.dump(), time});
    }
    mStorage->Write([&](StorageTx& tx) {
        for (auto& r : rows) tx.InsertAnalytics(gamer, r.Name, r.Params, r.Time);
    });
    Answer a;
    a.Body = {{"accepted", rows.size()}};
    return a;
}

// The analytics report (server/backend/analytics.h).
BackendService::Answer BackendService::AdminAnalytics(const httplib::Request& req) {
    if (mConfig.AdminKey.empty()) throw HttpError(404, "NotFound", "operator endpoints are off");
    if (!ConstantTimeEquals(req.get_header_value("X-Admin-Key"), mConfig.AdminKey))
        throw HttpError(401, "InvalidAdminKey", "wrong operator key");
    auto period = ParseReportPeriod(req.get_param_value("from"), req.get_param_value("to"),
                                    std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    Answer a;
    mStorage->Read([&](StorageTx& tx) { a.Body = AnalyticsReport(tx, period, mConfig.TutorialSteps); });
    return a;
}

BackendService::Answer BackendService::AdminEvent(const httplib::Request& req) {
    if (mConfig.AdminKey.empty()) throw HttpError(404, "NotFound", "operator endpoints are off");
    if (!ConstantTimeEquals(req.get_header_value("X-Admin-Key"), mConfig.AdminKey))
        throw HttpError(401, "InvalidAdminKey", "wrong operator key");
    auto body = ParseBody(req);
    auto gamer = StringField(body, "gamer_id", 64);
    auto domain = body.contains("domain") ? StringField(body, "domain", 32) : std::string("private");
    if (!body.contains("message")) throw BadRequest("field 'message' is missing");
    bool exists = false;
    mStorage->Read([&](StorageTx& tx) { exists = tx.FindGamer(gamer).has_value(); });
    if (!exists) throw HttpError(404, "NotFound", "no such gamer");
    Answer a;
    a.Body = {{"id", PushEvent(gamer, domain, body["message"])}};
    return a;
}

}  // namespace kravo::backend
