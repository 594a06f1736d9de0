#pragma once
// What the backend keeps, behind an interface that one database engine or another can fill.
// Every change runs inside Storage::Write as one database transaction: when the callback throws,
// nothing of it is kept.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kravo::backend {

struct GamerRow {
    std::string Id;
    std::string Network;    // "anonymous" until the account is linked to a network
    std::string NetworkId;  // empty for anonymous accounts
    std::string Profile;    // JSON object text
    bool NewLoginDone = false;
};

struct SessionRow {
    std::string Salt;
    std::string Hash;  // SHA-256 of salt + secret
    std::int64_t Expires = 0;  // Unix seconds; 0 for a session stored before sessions expired
    std::int64_t Created = 0;  // Unix seconds, set by the storage
};

struct LedgerRow {
    std::int64_t Id = 0;
    std::string Key;
    std::int64_t Delta = 0;
    std::int64_t Balance = 0;  // after the change
    std::string Description;
    std::string IdempotencyKey;
};

struct StoredAnswer {
    std::string RequestHash;
    int Status = 200;
    std::string Body;
};

struct EventRow {
    std::int64_t Id = 0;
    std::string Body;  // JSON text
};

struct AnalyticsRow {
    std::int64_t Id = 0;
    std::string GamerId;
    std::string Name;
    std::string Params;         // JSON object text
    std::int64_t Received = 0;  // server time, seconds since the epoch
};

struct IdpAccount {
    std::string Salt;
    std::string Hash;
    std::string Name;
};

class StorageTx {
public:
    virtual ~StorageTx() = default;

    // Serialises this transaction with every other that locks the same gamer, until it ends; what
    // is read after it includes all they committed. Rules that read a gamer's values and write
    // them back (counters, balances, markers, answers) take it first, so parallel requests of one
    // gamer apply one after the other. An engine with a single writer has nothing more to do.
    virtual void LockGamer(const std::string& gamerId) = 0;

    // Accounts.
    virtual void InsertGamer(const GamerRow& g) = 0;
    virtual std::optional<GamerRow> FindGamer(const std::string& id) = 0;
    virtual void SetGamerNetwork(const std::string& id, const std::string& network,
                                 const std::string& networkId) = 0;
    virtual void SetProfile(const std::string& id, const std::string& profileJson) = 0;
    virtual void SetNewLoginDone(const std::string& id) = 0;

    // A network account belongs to one gamer: false when it already has an owner.
    virtual bool InsertIdentity(const std::string& network, const std::string& networkId,
                                const std::string& gamerId) = 0;
    virtual std::optional<std::string> FindIdentityOwner(const std::string& network,
                                                         const std::string& networkId) = 0;
    // The gamer's account id on that network, if linked.
    virtual std::optional<std::string> FindIdentityOf(const std::string& gamerId,
                                                      const std::string& network) = 0;

    virtual void InsertSession(const std::string& gamerId, const SessionRow& s) = 0;
    virtual std::vector<SessionRow> Sessions(const std::string& gamerId) = 0;
    virtual void DeleteSession(const std::string& gamerId, const std::string& hash) = 0;
    // Moves a session's end (a rotated session lives on briefly for requests already under way).
    virtual void SetSessionExpiry(const std::string& gamerId, const std::string& hash, std::int64_t expires) = 0;

    // Per-gamer key-value storage.
    virtual std::map<std::string, std::string> Fs(const std::string& gamerId) = 0;
    virtual std::optional<std::string> GetFs(const std::string& gamerId, const std::string& key) = 0;
    virtual void SetFs(const std::string& gamerId, const std::string& key, const std::string& value) = 0;
    virtual void DeleteFs(const std::string& gamerId, const std::string& key) = 0;

    // Currencies. AddBalance changes the stored value in place and writes its ledger row; it
    // returns the new value, or nothing (and writes nothing) when the value would go below zero
    // or past MAX_BALANCE.
    static constexpr std::int64_t MAX_BALANCE = 2147483647;  // the game's balances are 32-bit signed
    virtual std::map<std::string, std::int64_t> Balances(const std::string& gamerId) = 0;
    virtual std::optional<std::int64_t> AddBalance(const std::string& gamerId, const std::string& key,
                                                   std::int64_t delta, const std::string& description,
                                                   const std::string& idempotencyKey) = 0;
    virtual std::vector<LedgerRow> Ledger(const std::string& gamerId, int limit) = 0;

    // First answers of mutating requests, by the client's idempotency key.
    virtual std::optional<StoredAnswer> FindAnswer(const std::string& gamerId, const std::string& key) = 0;
    virtual void SaveAnswer(const std::string& gamerId, const std::string& key, const StoredAnswer& a) = 0;

    // The gamer's event stream.
    virtual std::int64_t PushEvent(const std::string& gamerId, const std::string& domain,
                                   const std::string& body) = 0;
    virtual std::vector<EventRow> Events(const std::string& gamerId, const std::string& domain,
                                         std::int64_t after, int limit) = 0;
    // How far one device of the gamer has read a domain (0 when it never acknowledged anything).
    virtual std::int64_t GetCursor(const std::string& gamerId, const std::string& domain, const std::string& device) = 0;
    // Moves the cursor forward (never back).
    virtual void SetCursor(const std::string& gamerId, const std::string& domain, const std::string& device,
                           std::int64_t upTo) = 0;
    // Drops events and cursors older than olderThan and sessions that ended before it (Unix
    // seconds); the number of events dropped.
    virtual std::int64_t PruneOlderThan(std::int64_t olderThan) = 0;

    // Game-wide values (JSON text), seeded at start when missing.
    virtual std::optional<std::string> GetValue(const std::string& key) = 0;
    virtual void SeedValue(const std::string& key, const std::string& json) = 0;
    virtual void SetValue(const std::string& key, const std::string& json) = 0;

    // eventId (empty: none) is the client's id of the event: a second event of the gamer with the
    // same id is not stored. Returns whether the event was stored.
    virtual bool InsertAnalytics(const std::string& gamerId, const std::string& name, const std::string& paramsJson,
                                 double time, const std::string& eventId) = 0;
    // Removes the analytics events received before olderThan; returns how many.
    virtual std::int64_t PruneAnalyticsOlderThan(std::int64_t olderThan) = 0;
    // Events received in [from, to) (seconds since the epoch), in arrival order.
    virtual std::vector<AnalyticsRow> AnalyticsReceived(std::int64_t from, std::int64_t to) = 0;
    // Every event of one gamer, in arrival order.
    virtual std::vector<AnalyticsRow> AnalyticsOf(const std::string& gamerId) = 0;
    // Ids of the accounts created in [from, to).
    virtual std::vector<std::string> GamersCreated(std::int64_t from, std::int64_t to) = 0;

    // Server settings kept with the data (e.g. a generated signing key).
    virtual std::optional<std::string> GetSetting(const std::string& key) = 0;
    virtual void SetSetting(const std::string& key, const std::string& value) = 0;
    // Stores value under key unless one is there already (another server may be starting at the
    // same time); the value kept.
    virtual std::string SettingOnce(const std::string& key, const std::string& value) = 0;

    // Accounts of the local identity provider.
    virtual std::optional<IdpAccount> FindIdpAccount(const std::string& network, const std::string& account) = 0;
    virtual bool InsertIdpAccount(const std::string& network, const std::string& account, const IdpAccount& a) = 0;
};

// What one server keeps in memory that another server on the same database may change.
enum class SharedChange {
    Events,      // the gamer has a new event: wake his long polls
    Sessions,    // the gamer's sessions changed: read them again
    Everything,  // notices may have been missed: all of the above, for every gamer
};

class Storage {
public:
    virtual ~Storage() = default;
    // Whether several servers may share this storage at once; the rate limits then live in it.
    virtual bool Shared() const { return false; }
    // Calls fn, on a thread of the storage, for every change another server (or this one) made
    // that servers keep in memory; an empty fn stops the calls (and waits for one under way). A
    // storage one server owns alone never calls it.
    virtual void WatchChanges(std::function<void(SharedChange, const std::string& gamerId)> fn) { (void)fn; }
    // A token bucket kept for every server: takes one token from bucket; nothing when allowed,
    // else the seconds until a token is there.
    virtual std::optional<double> TakeToken(const std::string& bucket, double perSecond, double burst) {
        (void)bucket, (void)perSecond, (void)burst;
        return std::nullopt;
    }
    // One writing transaction; rolled back when fn throws (the exception is passed on).
    virtual void Write(const std::function<void(StorageTx&)>& fn) = 0;
    // A reading transaction (a consistent snapshot).
    virtual void Read(const std::function<void(StorageTx&)>& fn) = 0;
    // "ok" when the database is sound, else the engine's report.
    virtual std::string IntegrityCheck() = 0;
};

}  // namespace kravo::backend
