/*
 * Keeps the backend's data in PostgreSQL through libpq; a build without libpq gets stubs whose
 * constructor throws. Write and Read go through Run, which takes a connection from a bounded pool,
 * opens a transaction, hands the caller's function a PgTx, and commits or rolls back. PgTx turns
 * storage calls into statements on the connection's pipeline: calls that need an answer wait for
 * it, the others are only queued, and their errors surface later. Changes to sessions and events
 * also queue a notice, which a separate listening connection passes to the watcher's callback.
 */
#include "server/backend/postgres_storage.h"

#include <cctype>
#include <stdexcept>

#ifdef KRAVO_WITH_POSTGRES
#include <libpq-fe.h>

#include <poll.h>
#include <sched.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <unordered_map>
#endif

namespace kravo::backend {

#ifndef KRAVO_WITH_POSTGRES

// Lets a caller find out without constructing a PostgresStorage, which throws in this build.
bool PostgresAvailable() { return false; }
int DefaultPostgresConnections() { return 4; }
// Empty but complete, so that a unique_ptr to it can be destroyed in this build too.
class PgConnection {};
PostgresStorage::PostgresStorage(std::string, PostgresOptions) {
    throw std::runtime_error("this build has no PostgreSQL support (libpq was not found)");
}
PostgresStorage::~PostgresStorage() = default;
// Since the constructor throws, no object exists on which this and the methods below could run;
// they only satisfy the linker.
void PostgresStorage::Write(const std::function<void(StorageTx&)>&) {}
void PostgresStorage::Read(const std::function<void(StorageTx&)>&) {}
std::string PostgresStorage::IntegrityCheck() { return "unavailable"; }
void PostgresStorage::WatchChanges(std::function<void(SharedChange, const std::string&)>) {}
std::optional<double> PostgresStorage::TakeToken(const std::string&, double, double) { return std::nullopt; }

#else

bool PostgresAvailable() { return true; }

namespace {

// Runs at every start, so each statement has to be harmless on tables that already hold data. A
// change inside an existing CREATE TABLE does not reach a database that has the table; a new
// column needs its own ALTER TABLE, with a default or nullable so that old rows stay valid
// (expires becomes 0, event_id NULL). rate_buckets is UNLOGGED: its writes skip the write-ahead
// log and PostgreSQL empties it after a crash, which only means that every bucket starts full
// again.
const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS gamers(
  id TEXT PRIMARY KEY, network TEXT NOT NULL, network_id TEXT NOT NULL DEFAULT '',
  profile TEXT NOT NULL, new_login_done BOOLEAN NOT NULL DEFAULT FALSE, created BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS identities(
  network TEXT NOT NULL, network_id TEXT NOT NULL, gamer_id TEXT NOT NULL,
  PRIMARY KEY(network, network_id));
CREATE INDEX IF NOT EXISTS identities_gamer ON identities(gamer_id, network);
CREATE TABLE IF NOT EXISTS sessions(
  gamer_id TEXT NOT NULL, salt TEXT NOT NULL, hash TEXT NOT NULL, created BIGINT NOT NULL,
  PRIMARY KEY(gamer_id, hash));
CREATE TABLE IF NOT EXISTS fs(
  gamer_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(gamer_id, key));
CREATE TABLE IF NOT EXISTS balances(
  gamer_id TEXT NOT NULL, key TEXT NOT NULL, value BIGINT NOT NULL CHECK(value >= 0),
  PRIMARY KEY(gamer_id, key));
CREATE TABLE IF NOT EXISTS ledger(
  id BIGSERIAL PRIMARY KEY, gamer_id TEXT NOT NULL, key TEXT NOT NULL,
  delta BIGINT NOT NULL, balance BIGINT NOT NULL, description TEXT NOT NULL,
  idempotency_key TEXT NOT NULL, created BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS ledger_gamer ON ledger(gamer_id, id);
CREATE TABLE IF NOT EXISTS answers(
  gamer_id TEXT NOT NULL, key TEXT NOT NULL, request_hash TEXT NOT NULL, status INTEGER NOT NULL,
  body TEXT NOT NULL, created BIGINT NOT NULL, PRIMARY KEY(gamer_id, key));
CREATE TABLE IF NOT EXISTS events(
  id BIGSERIAL PRIMARY KEY, gamer_id TEXT NOT NULL, domain TEXT NOT NULL,
  body TEXT NOT NULL, created BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS events_gamer ON events(gamer_id, domain, id);
CREATE INDEX IF NOT EXISTS events_created ON events(created);
CREATE TABLE IF NOT EXISTS event_cursors(
  gamer_id TEXT NOT NULL, domain TEXT NOT NULL, device TEXT NOT NULL, upto BIGINT NOT NULL,
  updated BIGINT NOT NULL, PRIMARY KEY(gamer_id, domain, device));
CREATE INDEX IF NOT EXISTS event_cursors_updated ON event_cursors(updated);
CREATE INDEX IF NOT EXISTS answers_created ON answers(created);
ALTER TABLE sessions ADD COLUMN IF NOT EXISTS expires BIGINT NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS sessions_expires ON sessions(expires) WHERE expires>0;
CREATE TABLE IF NOT EXISTS game_values(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS analytics(
  id BIGSERIAL PRIMARY KEY, gamer_id TEXT NOT NULL, name TEXT NOT NULL,
  params TEXT NOT NULL, time DOUBLE PRECISION NOT NULL, received BIGINT NOT NULL);
ALTER TABLE analytics ADD COLUMN IF NOT EXISTS event_id TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS analytics_event ON analytics(gamer_id, event_id) WHERE event_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS analytics_received ON analytics(received);
CREATE INDEX IF NOT EXISTS analytics_gamer ON analytics(gamer_id, id);
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE UNLOGGED TABLE IF NOT EXISTS rate_buckets(
  key TEXT PRIMARY KEY, tokens DOUBLE PRECISION NOT NULL, at DOUBLE PRECISION NOT NULL,
  granted BOOLEAN NOT NULL);
CREATE TABLE IF NOT EXISTS idp_accounts(
  network TEXT NOT NULL, account TEXT NOT NULL, salt TEXT NOT NULL, hash TEXT NOT NULL,
  name TEXT NOT NULL, PRIMARY KEY(network, account));
)sql";

// Wall-clock time, because the stored values are compared across restarts and between servers; a
// steady clock has no meaning outside one machine's uptime.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A result that frees itself.
struct Result {
    // Owned. It may be null, which PQclear accepts.
    PGresult* R = nullptr;
    explicit Result(PGresult* r) : R(r) {}
    ~Result() { PQclear(R); }
    // A copy would free the same PGresult twice, so results are handed around in a unique_ptr.
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    int Rows() const { return PQntuples(R); }
    // SQL NULL comes back as empty text, so the two cannot be told apart here.
    std::string Text(int row, int col) const {
        return std::string(PQgetvalue(R, row, col), static_cast<std::size_t>(PQgetlength(R, row, col)));
    }
    // Throws when the text is not a number, which includes the empty text of a NULL; use it on NOT
    // NULL integer columns.
    std::int64_t Int(int row, int col) const { return std::stoll(Text(row, col)); }
    // The count is empty for commands that touch no rows, and that becomes 0. An INSERT that
    // stored its row gives 1, one stopped by ON CONFLICT DO NOTHING gives 0.
    int Affected() const {
        const char* n = PQcmdTuples(R);
        return n && *n ? std::atoi(n) : 0;
    }
};

}  // namespace

// One connection in pipeline mode: statements are prepared once and sent without waiting, and
// what was sent is read back at the next Sync (one round trip for all of it). Writes whose
// answer nobody needs are only sent; reads sync.
class PgConnection {
public:
    // A throwing constructor never reaches the destructor, so the handle is finished here, after
    // its message has been copied. PQconnectdb returns null only when memory runs out, and
    // PQstatus reports a null handle as bad.
    explicit PgConnection(const std::string& conninfo) : mConn(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(mConn) != CONNECTION_OK) {
            std::string msg = mConn ? PQerrorMessage(mConn) : "out of memory";
            PQfinish(mConn);
            mConn = nullptr;
            throw std::runtime_error("cannot connect to PostgreSQL: " + msg);
        }
    }
    ~PgConnection() { PQfinish(mConn); }

    // Several statements in one text, before pipelining starts (set-up only).
    void Plain(const std::string& sql) {
        // PQexec runs a text of several statements as one transaction unless the text says
        // otherwise, so a failure halfway through SCHEMA leaves none of it behind.
        Result r(PQexec(mConn, sql.c_str()));
        auto status = PQresultStatus(r.R);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(std::string("database error: ") + PQerrorMessage(mConn));
    }
    void StartPipeline() {
        // From here on libpq refuses PQexec on this connection, so Plain can no longer be used.
        if (!PQenterPipelineMode(mConn)) throw std::runtime_error("PostgreSQL: cannot enter pipeline mode");
    }

    // Queues sql with text parameters (bound, never spliced into the text); its result goes to
    // *into at the next Sync. A quiet statement's error is not reported.
    void Send(const std::string& sql, const std::vector<std::string>& params = {}, std::unique_ptr<Result>* into = nullptr,
              bool quiet = false) {
        // The SQL text itself is the key, so it has to be a constant with its values in params. A
        // value written into the text would prepare another statement for each value and keep it,
        // here and on the server, for the life of the connection.
        auto it = mPrepared.find(sql);
        if (it == mPrepared.end()) {
            std::string name = "k" + std::to_string(mPrepared.size());
            // No parameter types are given, so the server infers them from the statement; where
            // arithmetic leaves that open, the SQL casts, as in $3::bigint.
            if (!PQsendPrepare(mConn, name.c_str(), sql.c_str(), 0, nullptr)) Fail();
            it = mPrepared.emplace(sql, name).first;
            mSent.push_back({Kind::Prepare, sql, nullptr, false});
        }
        // Pointers into params. libpq copies the values into its send buffer during the call, so
        // params need not outlive Send.
        std::vector<const char*> values;
        values.reserve(params.size());
        for (auto& p : params) values.push_back(p.c_str());
        if (!PQsendQueryPrepared(mConn, it->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                 nullptr, 0))
            Fail();
        // Results carry no name and come back in the order sent, so each successful send must add
        // exactly one entry in the same order.
        mSent.push_back({Kind::Query, {}, into, quiet});
    }
    // Ends what was sent with a sync point and flushes it; the results are read later.
    void SyncLater() {
        // The mark also limits an error: after a failed statement the server skips everything up
        // to the next mark, then works normally again.
        if (!PQpipelineSync(mConn)) Fail();
        mSent.push_back({Kind::Sync, {}, nullptr, true});
    }
    // Reads every result sent so far; throws the first error among them.
    void Sync() {
        // With nothing outstanding there is no round trip.
        if (mSent.empty()) return;
        // A mark may already stand in the middle of the queue: after a Read it holds COMMIT and a
        // mark, and the next transaction's BEGIN follows them. Only a mark at the very end makes
        // the server answer everything.
        if (mSent.back().What != Kind::Sync) SyncLater();
        // Remembered and thrown after the loop. Throwing at once would leave results unread, and
        // the next Sync would match them with the wrong entries.
        std::string error;
        while (!mSent.empty()) {
            Sent e = std::move(mSent.front());
            mSent.pop_front();
            PGresult* r = PQgetResult(mConn);
            if (!r) Fail();
            auto status = PQresultStatus(r);
            // A mark gives a single result with no null after it, hence the continue past the
            // check for the closing null.
            if (e.What == Kind::Sync) {
                PQclear(r);
                if (status != PGRES_PIPELINE_SYNC) Fail();
                continue;
            }
            bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            // Statements skipped because of an earlier failure report PGRES_PIPELINE_ABORTED. They
            // are passed over, so the message names the statement that really failed.
            if (!ok && error.empty() && !e.Quiet && status != PGRES_PIPELINE_ABORTED)
                error = std::string("database error: ") + PQresultErrorMessage(r);
            if (!ok && e.What == Kind::Prepare) mPrepared.erase(e.Sql);  // prepared again next time
            // Ownership of r moves to the Result here; on failure *Into is left as it was and r is
            // freed.
            if (ok && e.Into)
                *e.Into = std::make_unique<Result>(r);
            else
                PQclear(r);
            // Each statement's results end with a null.
            if (PGresult* extra = PQgetResult(mConn)) {
                PQclear(extra);
                Fail();
            }
        }
        if (!error.empty()) throw std::runtime_error(error);
    }
    // Waits for everything queued before it as well, so an exception from here may belong to an
    // earlier Send and not to this sql.
    std::unique_ptr<Result> Exec(const std::string& sql, const std::vector<std::string>& params = {}) {
        std::unique_ptr<Result> r;
        Send(sql, params, &r);
        Sync();
        return r;
    }
    // Ends a failed transaction: whatever is still queued is read (its errors no longer
    // matter), then rolled back.
    void Rollback() {
        // Reading up to the mark brings the pipeline out of its aborted state; until then the
        // server would skip the ROLLBACK too.
        try {
            Sync();
        } catch (const std::runtime_error&) {
        }
        Exec("ROLLBACK");
    }
    // A statement that fails, such as a broken constraint, leaves the connection healthy and
    // reusable. Only a lost connection or a pipeline out of step makes this false.
    bool Healthy() const { return !mBroken && PQstatus(mConn) == CONNECTION_OK; }

    // For a listening connection: waits up to ms for input (-1 when the connection is gone),
    // reads it, and hands out the notices' payloads.
    int WaitReadable(int ms) {
        pollfd p{PQsocket(mConn), POLLIN, 0};
        if (p.fd < 0) return -1;
        int n = ::poll(&p, 1, ms);
        if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
        return n < 0 && errno != EINTR ? -1 : n;
    }
    // Takes what has arrived without blocking. It has to come before NextNotice, which only looks
    // at data already read.
    bool ConsumeInput() { return PQconsumeInput(mConn) == 1 && PQstatus(mConn) == CONNECTION_OK; }
    std::optional<std::string> NextNotice() {
        PGnotify* n = PQnotifies(mConn);
        if (!n) return std::nullopt;
        std::string payload = n->extra ? n->extra : "";
        PQfreemem(n);
        return payload;
    }

private:
    // Prepare and Query each give one result followed by a null, Sync gives one result alone; the
    // loop in Sync relies on this difference.
    enum class Kind { Prepare, Query, Sync };
    struct Sent {
        Kind What;
        std::string Sql;  // of a Prepare
        std::unique_ptr<Result>* Into;
        bool Quiet;
    };
    [[noreturn]] void Fail() {
        mBroken = true;  // the pipeline is out of step: the connection is not used again
        throw std::runtime_error(std::string("database connection error: ") + PQerrorMessage(mConn));
    }

    PGconn* mConn;
    bool mBroken = false;
    // SQL text to the statement's name on the server. It belongs to this one connection and
    // outlasts a rollback, because preparing is not undone with the transaction.
    std::unordered_map<std::string, std::string> mPrepared;
    // Sent but not yet read, oldest first: the front entry is the one the next PQgetResult
    // answers.
    std::deque<Sent> mSent;
};

namespace {

std::string S(std::int64_t v) { return std::to_string(v); }

// The storage calls of one transaction. A method that uses Send returns before the server has
// judged its statement, so a try block around that call alone does not catch its failure: the
// exception comes from the next call that waits, or from COMMIT. Either way the transaction is
// lost as a whole.
class PgTx final : public StorageTx {
public:
    PgTx(PgConnection& c, const std::string& channel) : mC(c), mChannel(channel) {}

    // The gamer's row lock until the transaction ends, and his balances read in the same round
    // trip as whatever the rule reads first: while the lock is held they change only through
    // this transaction.
    void LockGamer(const std::string& id) override {
        mC.Send("SELECT 1 FROM gamers WHERE id=$1 FOR UPDATE", {id});
        // A statement of its own: one that waited for the lock reads with the snapshot it began
        // with, so the balances are read by the next statement, which sees what the holder
        // committed.
        mC.Send("SELECT key, value FROM balances WHERE gamer_id=$1", {id}, &mLockedBalancesRead);
        // From now on Balances and AddBalance answer for this gamer from the copy kept here
        // instead of asking the server.
        mLocked = id;
    }
    // A duplicate id is not reported here; it fails the transaction at the next Sync.
    void InsertGamer(const GamerRow& g) override {
        mC.Send("INSERT INTO gamers(id, network, network_id, profile, new_login_done, created) "
                "VALUES($1,$2,$3,$4,$5,$6)",
                {g.Id, g.Network, g.NetworkId, g.Profile, g.NewLoginDone ? "true" : "false", S(NowSeconds())});
    }
    std::optional<GamerRow> FindGamer(const std::string& id) override {
        auto r = mC.Exec("SELECT id, network, network_id, profile, new_login_done FROM gamers WHERE id=$1", {id});
        if (!r->Rows()) return std::nullopt;
        return GamerRow{r->Text(0, 0), r->Text(0, 1), r->Text(0, 2), r->Text(0, 3), r->Text(0, 4) == "t"};
    }
    void SetGamerNetwork(const std::string& id, const std::string& network, const std::string& networkId) override {
        mC.Send("UPDATE gamers SET network=$1, network_id=$2 WHERE id=$3", {network, networkId, id});
    }
    void SetProfile(const std::string& id, const std::string& profileJson) override {
        mC.Send("UPDATE gamers SET profile=$1 WHERE id=$2", {profileJson, id});
    }
    void SetNewLoginDone(const std::string& id) override {
        mC.Send("UPDATE gamers SET new_login_done=TRUE WHERE id=$1", {id});
    }
    // False when the pair is already taken, even by the same gamer. If another transaction is just
    // inserting the pair, the statement waits until that one ends.
    bool InsertIdentity(const std::string& network, const std::string& networkId, const std::string& gamerId) override {
        auto r = mC.Exec("INSERT INTO identities(network, network_id, gamer_id) VALUES($1,$2,$3) "
                         "ON CONFLICT DO NOTHING",
                         {network, networkId, gamerId});
        return r->Affected() == 1;
    }
    std::optional<std::string> FindIdentityOwner(const std::string& network, const std::string& networkId) override {
        auto r = mC.Exec("SELECT gamer_id FROM identities WHERE network=$1 AND network_id=$2", {network, networkId});
        if (!r->Rows()) return std::nullopt;
        return r->Text(0, 0);
    }
    std::optional<std::string> FindIdentityOf(const std::string& gamerId, const std::string& network) override {
        auto r = mC.Exec("SELECT network_id FROM identities WHERE gamer_id=$1 AND network=$2", {gamerId, network});
        if (!r->Rows()) return std::nullopt;
        return r->Text(0, 0);
    }
    void InsertSession(const std::string& gamerId, const SessionRow& s) override {
        mC.Send("INSERT INTO sessions(gamer_id, salt, hash, created, expires) VALUES($1,$2,$3,$4,$5)",
                {gamerId, s.Salt, s.Hash, S(NowSeconds()), S(s.Expires)});
        Notify('s', gamerId);
    }
    std::vector<SessionRow> Sessions(const std::string& gamerId) override {
        auto r = mC.Exec("SELECT salt, hash, expires, created FROM sessions WHERE gamer_id=$1", {gamerId});
        std::vector<SessionRow> out;
        // SessionRow is filled by position, so the order of the selected columns has to follow the
        // order of its fields.
        for (int i = 0; i < r->Rows(); ++i) out.push_back({r->Text(i, 0), r->Text(i, 1), r->Int(i, 2), r->Int(i, 3)});
        return out;
    }
    void SetSessionExpiry(const std::string& gamerId, const std::string& hash, std::int64_t expires) override {
        mC.Send("UPDATE sessions SET expires=$1 WHERE gamer_id=$2 AND hash=$3", {S(expires), gamerId, hash});
        Notify('s', gamerId);
    }
    void DeleteSession(const std::string& gamerId, const std::string& hash) override {
        mC.Send("DELETE FROM sessions WHERE gamer_id=$1 AND hash=$2", {gamerId, hash});
        Notify('s', gamerId);
    }
    std::map<std::string, std::string> Fs(const std::string& gamerId) override {
        auto r = mC.Exec("SELECT key, value FROM fs WHERE gamer_id=$1", {gamerId});
        std::map<std::string, std::string> out;
        for (int i = 0; i < r->Rows(); ++i) out[r->Text(i, 0)] = r->Text(i, 1);
        return out;
    }
    std::optional<std::string> GetFs(const std::string& gamerId, const std::string& key) override {
        auto r = mC.Exec("SELECT value FROM fs WHERE gamer_id=$1 AND key=$2", {gamerId, key});
        if (!r->Rows()) return std::nullopt;
        return r->Text(0, 0);
    }
    void SetFs(const std::string& gamerId, const std::string& key, const std::string& value) override {
        mC.Send("INSERT INTO fs(gamer_id, key, value) VALUES($1,$2,$3) "
                "ON CONFLICT(gamer_id, key) DO UPDATE SET value=excluded.value",
                {gamerId, key, value});
    }
    void DeleteFs(const std::string& gamerId, const std::string& key) override {
        mC.Send("DELETE FROM fs WHERE gamer_id=$1 AND key=$2", {gamerId, key});
    }
    std::map<std::string, std::int64_t> Balances(const std::string& gamerId) override {
        // The copy already includes this transaction's own AddBalance calls, even those the server
        // has not answered yet.
        if (gamerId == mLocked) return LockedBalances();
        return ReadBalances(*mC.Exec("SELECT key, value FROM balances WHERE gamer_id=$1", {gamerId}));
    }
    // Changes a balance and records it in the ledger, or returns nothing and writes no ledger row
    // when the result would leave 0..MAX_BALANCE. Under the lock, with 30 stored, a delta of -50
    // gives -20 and is refused without sending anything; a delta of -10 stores 20 and a ledger row
    // with delta -10 and balance 20. Without the lock the database does the sum and the check.
    std::optional<std::int64_t> AddBalance(const std::string& gamerId, const std::string& key, std::int64_t delta,
                                           const std::string& description,
                                           const std::string& idempotencyKey) override {
        std::int64_t value = 0;
        if (gamerId == mLocked) {
            // Under the gamer's lock the balance known here is the stored one: the change is only sent.
            auto& balances = LockedBalances();
            auto it = balances.find(key);
            std::int64_t before = it == balances.end() ? 0 : it->second;
            value = before + delta;
            if (value < 0 || value > MAX_BALANCE) return std::nullopt;
            // The balance and its ledger row in one statement.
            const std::vector<std::string> params{gamerId, key, S(value), S(delta), description, idempotencyKey,
                                                  S(NowSeconds())};
            // A key missing from the copy has no row yet, so it needs an INSERT where the others
            // need an UPDATE. PostgreSQL carries out the change inside WITH even though nothing
            // reads b, and $3 is both the new balance and the one recorded in the ledger.
            if (it == balances.end())
                mC.Send("WITH b AS (INSERT INTO balances(gamer_id, key, value) VALUES($1,$2,$3)) "
                        "INSERT INTO ledger(gamer_id, key, delta, balance, description, idempotency_key, created) "
                        "VALUES($1,$2,$4,$3,$5,$6,$7)",
                        params);
            else
                mC.Send("WITH b AS (UPDATE balances SET value=$3 WHERE gamer_id=$1 AND key=$2) "
                        "INSERT INTO ledger(gamer_id, key, delta, balance, description, idempotency_key, created) "
                        "VALUES($1,$2,$4,$3,$5,$6,$7)",
                        params);
            // The next change builds on this value without waiting for the server: after 30 - 10 =
            // 20, a delta of -5 sends 15. It also makes a new key count as present, so its second
            // change is an UPDATE.
            balances[key] = value;
            return value;
        } else {
            // The UPDATE below needs a row to work on, so a gain first makes one with 0. A spend
            // from a missing key finds no row and is refused, which is right for a balance of 0.
            if (delta >= 0)
                mC.Send("INSERT INTO balances(gamer_id, key, value) VALUES($1,$2,0) ON CONFLICT DO NOTHING",
                        {gamerId, key});
            // In place, under the row lock the update takes; never from a value read before.
            auto r = mC.Exec("UPDATE balances SET value = value + $3::bigint WHERE gamer_id=$1 AND key=$2 "
                             "AND value + $3::bigint >= 0 AND value + $3::bigint <= $4::bigint RETURNING value",
                             {gamerId, key, S(delta), S(MAX_BALANCE)});
            // No row means the condition failed. With 50 stored and two spends of 30 at once, the
            // second waits for the first one's row lock, then under PostgreSQL's default isolation
            // checks again against 20 and changes nothing.
            if (!r->Rows()) return std::nullopt;
            value = r->Int(0, 0);
        }
        // A separate statement because the new balance is known only now; the shared transaction
        // still keeps both or neither.
        mC.Send("INSERT INTO ledger(gamer_id, key, delta, balance, description, idempotency_key, created) "
                "VALUES($1,$2,$3,$4,$5,$6,$7)",
                {gamerId, key, S(delta), S(value), description, idempotencyKey, S(NowSeconds())});
        return value;
    }
    std::vector<LedgerRow> Ledger(const std::string& gamerId, int limit) override {
        auto r = mC.Exec("SELECT id, key, delta, balance, description, idempotency_key FROM ledger "
                         "WHERE gamer_id=$1 ORDER BY id DESC LIMIT $2",
                         {gamerId, S(limit)});
        std::vector<LedgerRow> out;
        for (int i = 0; i < r->Rows(); ++i)
            out.push_back({r->Int(i, 0), r->Text(i, 1), r->Int(i, 2), r->Int(i, 3), r->Text(i, 4), r->Text(i, 5)});
        return out;
    }
    std::optional<StoredAnswer> FindAnswer(const std::string& gamerId, const std::string& key) override {
        auto r = mC.Exec("SELECT request_hash, status, body FROM answers WHERE gamer_id=$1 AND key=$2", {gamerId, key});
        if (!r->Rows()) return std::nullopt;
        return StoredAnswer{r->Text(0, 0), static_cast<int>(r->Int(0, 1)), r->Text(0, 2)};
    }
    // The duplicate key is reported at the next Sync, at the latest at COMMIT, and takes
    // everything else the request changed down with it.
    void SaveAnswer(const std::string& gamerId, const std::string& key, const StoredAnswer& a) override {
        // A concurrent twin of this request fails here and rolls back: the key is applied once.
        mC.Send("INSERT INTO answers(gamer_id, key, request_hash, status, body, created) VALUES($1,$2,$3,$4,$5,$6)",
                {gamerId, key, a.RequestHash, S(a.Status), a.Body, S(NowSeconds())});
    }
    // Waits, because the caller needs the id the database assigned. Ids grow but may have gaps,
    // since a rolled-back insert does not return its number.
    std::int64_t PushEvent(const std::string& gamerId, const std::string& domain, const std::string& body) override {
        auto r = mC.Exec("INSERT INTO events(gamer_id, domain, body, created) VALUES($1,$2,$3,$4) RETURNING id",
                         {gamerId, domain, body, S(NowSeconds())});
        Notify('e', gamerId);
        return r->Int(0, 0);
    }
    // after is exclusive, so the last id received can be passed back to get the next page: after
    // 12 the first candidate is 13.
    std::vector<EventRow> Events(const std::string& gamerId, const std::string& domain, std::int64_t after,
                                 int limit) override {
        auto r = mC.Exec("SELECT id, body FROM events WHERE gamer_id=$1 AND domain=$2 AND id>$3 ORDER BY id LIMIT $4",
                         {gamerId, domain, S(after), S(limit)});
        std::vector<EventRow> out;
        for (int i = 0; i < r->Rows(); ++i) out.push_back({r->Int(i, 0), r->Text(i, 1)});
        return out;
    }
    std::int64_t GetCursor(const std::string& gamerId, const std::string& domain, const std::string& device) override {
        auto r = mC.Exec("SELECT upto FROM event_cursors WHERE gamer_id=$1 AND domain=$2 AND device=$3",
                         {gamerId, domain, device});
        // 0 lies before every event, because the ids of a BIGSERIAL column start at 1.
        return r->Rows() ? r->Int(0, 0) : 0;
    }
    void SetCursor(const std::string& gamerId, const std::string& domain, const std::string& device,
                   std::int64_t upTo) override {
        // A cursor never moves back: with 12 stored, a late call with 9 leaves 12. The updated
        // time still moves on, which keeps the cursor of an active device from being pruned.
        mC.Send("INSERT INTO event_cursors(gamer_id, domain, device, upto, updated) VALUES($1,$2,$3,$4,$5) "
                "ON CONFLICT(gamer_id, domain, device) DO UPDATE SET upto=GREATEST(event_cursors.upto, "
                "excluded.upto), updated=excluded.updated",
                {gamerId, domain, device, S(upTo), S(NowSeconds())});
    }
    // The returned count covers the events only. A session with expires 0 has no end date and
    // stays. Once an answer is deleted, a repeat of its key is no longer recognised, so the cutoff
    // also limits how late a request can be retried.
    std::int64_t PruneOlderThan(std::int64_t olderThan) override {
        auto r = mC.Exec("WITH gone AS (DELETE FROM events WHERE created<$1 RETURNING 1) SELECT count(*) FROM gone",
                         {S(olderThan)});
        mC.Send("DELETE FROM event_cursors WHERE updated<$1", {S(olderThan)});
        mC.Send("DELETE FROM sessions WHERE expires>0 AND expires<$1", {S(olderThan)});
        mC.Send("DELETE FROM answers WHERE created<$1", {S(olderThan)});
        mC.Send("DELETE FROM rate_buckets WHERE at<$1", {S(olderThan)});
        return r->Int(0, 0);
    }
    std::int64_t PruneAnalyticsOlderThan(std::int64_t olderThan) override {
        return mC.Exec("DELETE FROM analytics WHERE received<$1", {S(olderThan)})->Affected();
    }
    std::optional<std::string> GetValue(const std::string& key) override {
        auto r = mC.Exec("SELECT value FROM game_values WHERE key=$1", {key});
        if (!r->Rows()) return std::nullopt;
        return r->Text(0, 0);
    }
    // Keeps a value that is already there, so seeding again does not overwrite what SetValue
    // stored.
    void SeedValue(const std::string& key, const std::string& json) override {
        mC.Send("INSERT INTO game_values(key, value) VALUES($1,$2) ON CONFLICT DO NOTHING", {key, json});
    }
    void SetValue(const std::string& key, const std::string& json) override {
        mC.Send("INSERT INTO game_values(key, value) VALUES($1,$2) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                {key, json});
    }
    // True when a row was stored, false when this gamer already has an event with that id. An
    // empty eventId becomes NULL, which the unique index leaves out, so events without an id are
    // all stored.
    bool InsertAnalytics(const std::string& gamerId, const std::string& name, const std::string& paramsJson,
                         double time, const std::string& eventId) override {
        return mC.Exec("INSERT INTO analytics(gamer_id, name, params, time, received, event_id) "
                       "VALUES($1,$2,$3,$4,$5,NULLIF($6,'')) ON CONFLICT DO NOTHING",
                       {gamerId, name, paramsJson, std::to_string(time), S(NowSeconds()), eventId})
                   ->Affected() > 0;
    }
    // from is included and to is not, so ranges that share a border count each row once.
    std::vector<AnalyticsRow> AnalyticsReceived(std::int64_t from, std::int64_t to) override {
        auto r = mC.Exec(
            "SELECT id, gamer_id, name, params, received FROM analytics WHERE received>=$1 AND received<$2 ORDER BY id",
            {S(from), S(to)});
        std::vector<AnalyticsRow> out;
        for (int i = 0; i < r->Rows(); ++i)
            out.push_back({r->Int(i, 0), r->Text(i, 1), r->Text(i, 2), r->Text(i, 3), r->Int(i, 4)});
        return out;
    }
    std::vector<AnalyticsRow> AnalyticsOf(const std::string& gamerId) override {
        auto r = mC.Exec("SELECT id, gamer_id, name, params, received FROM analytics WHERE gamer_id=$1 ORDER BY id",
                         {gamerId});
        std::vector<AnalyticsRow> out;
        for (int i = 0; i < r->Rows(); ++i)
            out.push_back({r->Int(i, 0), r->Text(i, 1), r->Text(i, 2), r->Text(i, 3), r->Int(i, 4)});
        return out;
    }
    std::vector<std::string> GamersCreated(std::int64_t from, std::int64_t to) override {
        auto r = mC.Exec("SELECT id FROM gamers WHERE created>=$1 AND created<$2 ORDER BY created, id", {S(from), S(to)});
        std::vector<std::string> out;
        for (int i = 0; i < r->Rows(); ++i) out.push_back(r->Text(i, 0));
        return out;
    }
    std::optional<std::string> GetSetting(const std::string& key) override {
        auto r = mC.Exec("SELECT value FROM settings WHERE key=$1", {key});
        if (!r->Rows()) return std::nullopt;
        return r->Text(0, 0);
    }
    void SetSetting(const std::string& key, const std::string& value) override {
        mC.Send("INSERT INTO settings(key, value) VALUES($1,$2) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                {key, value});
    }
    // The first writer wins and every caller gets the winner's value. When two servers try at
    // once, the second INSERT waits for the first to commit and does nothing; the SELECT that
    // follows is a new statement and, under the default isolation, sees the first one's value.
    std::string SettingOnce(const std::string& key, const std::string& value) override {
        mC.Exec("INSERT INTO settings(key, value) VALUES($1,$2) ON CONFLICT DO NOTHING", {key, value});
        return GetSetting(key).value_or(value);
    }
    std::optional<IdpAccount> FindIdpAccount(const std::string& network, const std::string& account) override {
        auto r = mC.Exec("SELECT salt, hash, name FROM idp_accounts WHERE network=$1 AND account=$2", {network, account});
        if (!r->Rows()) return std::nullopt;
        return IdpAccount{r->Text(0, 0), r->Text(0, 1), r->Text(0, 2)};
    }
    // False when the account exists; its salt, hash and name stay as they were.
    bool InsertIdpAccount(const std::string& network, const std::string& account, const IdpAccount& a) override {
        auto r = mC.Exec("INSERT INTO idp_accounts(network, account, salt, hash, name) VALUES($1,$2,$3,$4,$5) "
                         "ON CONFLICT DO NOTHING",
                         {network, account, a.Salt, a.Hash, a.Name});
        return r->Affected() == 1;
    }

private:
    static std::map<std::string, std::int64_t> ReadBalances(const Result& r) {
        std::map<std::string, std::int64_t> out;
        for (int i = 0; i < r.Rows(); ++i)
            out[r.Text(i, 0)] = r.Int(i, 1);
        return out;
    }
    // Returns the working copy by reference, so that AddBalance can change it in place. It is
    // built from the rows LockGamer asked for on first use, and the server is not asked again.
    std::map<std::string, std::int64_t>& LockedBalances() {
        if (!mLockedBalances) {
            // Any call that waited since LockGamer has brought the rows in already; only when none
            // did does this cost a round trip.
            if (!mLockedBalancesRead) mC.Sync();
            if (!mLockedBalancesRead) throw std::runtime_error("database error: the locked gamer's balances were not read");
            mLockedBalances = ReadBalances(*mLockedBalancesRead);
        }
        return *mLockedBalances;
    }

    // Sent with the transaction: the other servers hear of it when it commits.
    void Notify(char what, const std::string& gamerId) {
        // The payload is one letter and the gamer's id, so 's' and "g1" travel as "sg1"; Listen
        // takes it apart again. PostgreSQL delivers equal notices of one transaction only once,
        // and none after a rollback.
        mC.Send("SELECT pg_notify($1, $2)", {mChannel, what + gamerId});
    }

    PgConnection& mC;
    const std::string& mChannel;
    std::string mLocked;  // the gamer whose row lock this transaction holds
    // Null until a Sync has read the answer to LockGamer's second statement.
    std::unique_ptr<Result> mLockedBalancesRead;
    // Unset until first needed, which is different from an empty map: that is a gamer without
    // balances.
    std::optional<std::map<std::string, std::int64_t>> mLockedBalances;
};

// The name becomes part of the SQL text, since an identifier cannot be a bound parameter; letting
// no quote through keeps it inside its quotes. Quoting also keeps upper case, which PostgreSQL
// would otherwise fold to lower.
std::string QuoteIdentifier(const std::string& name) {
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            throw std::runtime_error("schema names may hold letters, digits and '_' only");
    return "\"" + name + "\"";
}

}  // namespace

int DefaultPostgresConnections() {
    // The server does the work of a statement: a few connections per core keep the cores busy
    // without the context switches of a crowd.
    cpu_set_t set;
    // Counts the cores this process may run on, which can be fewer than the machine has.
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0) cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // One core gives 4 connections, 8 cores give 16, and 40 cores stop at 64.
    return std::clamp(2 * cores, 4, 64);
}

// Connects once to create the schema and tables, so an unreachable database or a bad schema name
// makes the constructor throw. That first connection then goes into the pool.
PostgresStorage::PostgresStorage(std::string conninfo, PostgresOptions options)
    : mConninfo(std::move(conninfo)), mOptions(std::move(options)) {
    if (mOptions.Connections <= 0) mOptions.Connections = DefaultPostgresConnections();
    // Named after the schema, so that servers on different schemas of one database do not hear
    // each other. PostgreSQL allows 63 bytes for a channel name.
    mChannel = ("kravo" + (mOptions.Schema.empty() ? std::string() : "_" + mOptions.Schema)).substr(0, 63);
    // Without the pipeline, because the set-up below uses Plain.
    auto c = Connect(false);
    // Servers starting together make the tables one at a time (CREATE ... IF NOT EXISTS races).
    c->Plain("SELECT pg_advisory_lock(735073501)");
    try {
        if (!mOptions.Schema.empty()) c->Plain("CREATE SCHEMA IF NOT EXISTS " + QuoteIdentifier(mOptions.Schema));
        c->Plain(SCHEMA);
    } catch (...) {
        // The lock belongs to the session, not to a transaction, so a failed set-up does not
        // release it by itself.
        c->Plain("SELECT pg_advisory_unlock(735073501)");
        throw;
    }
    // Released explicitly, because this connection lives on in the pool and would keep other
    // servers waiting at their start.
    c->Plain("SELECT pg_advisory_unlock(735073501)");
    c->StartPipeline();
    std::lock_guard lock(mMutex);
    // Counted like a connection opened by Take, so the pool's limit holds from the start.
    ++mOpen;
    mIdle.push_back(std::move(c));
}

// The listener thread uses this object, so it must have ended before the members are destroyed. It
// notices the flag between its waits.
PostgresStorage::~PostgresStorage() {
    mStopListening = true;
    if (mListener.joinable()) mListener.join();
}

// mOnChange is read by the listener thread without a lock, so it may be replaced only while no
// such thread runs; hence the join first. For the same reason fn must not call WatchChanges: the
// thread would be joining itself. fn runs on the listener thread, and a slow one delays the
// notices behind it.
void PostgresStorage::WatchChanges(std::function<void(SharedChange, const std::string&)> fn) {
    // A new watcher replaces the old one; none stops listening.
    mStopListening = true;
    if (mListener.joinable()) mListener.join();
    mStopListening = false;
    mOnChange = std::move(fn);
    if (mOnChange) mListener = std::thread([this] { Listen(); });
}

// Uses a connection of its own that is not counted in the pool, so listening never takes one away
// from requests.
void PostgresStorage::Listen() {
    bool missed = false;  // true once a listening connection was lost
    while (!mStopListening) {
        std::unique_ptr<PgConnection> c;
        try {
            c = Connect(false);
            // Quoted, because pg_notify takes the channel name as it is, while an unquoted name
            // here would be folded to lower case.
            c->Plain("LISTEN \"" + mChannel + "\"");
        } catch (const std::exception&) {
            // The database is away: try again shortly, and tell of everything once back.
            missed = true;
            for (int i = 0; i < 10 && !mStopListening; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Notices sent while nobody listened are gone for good, so the watcher is told that
        // anything may have changed. This comes after LISTEN: the other way round, a change
        // between the two would go unnoticed.
        if (missed) mOnChange(SharedChange::Everything, {});
        missed = false;
        while (!mStopListening) {
            // The timeout lets the loop see mStopListening. Input is also consumed after a
            // timeout, which picks up notices libpq had read earlier and finds a connection that
            // has died.
            int ready = c->WaitReadable(200);
            if (ready < 0 || !c->ConsumeInput()) break;
            while (auto notice = c->NextNotice()) {
                if (notice->empty()) continue;
                auto what = (*notice)[0] == 'e' ? SharedChange::Events : SharedChange::Sessions;
                mOnChange(what, notice->substr(1));
            }
        }
        // Also set when the loop ends because of a stop, where it has no effect.
        missed = true;
    }
}

std::optional<double> PostgresStorage::TakeToken(const std::string& bucket, double perSecond, double burst) {
    // One statement: refilled by the time since the last take (the database's clock, so every
    // server counts alike), then one token taken when there is one.
    static const std::string sql =
        "INSERT INTO rate_buckets AS b(key, tokens, at, granted) "
        "VALUES($1, $3::float8 - 1, extract(epoch FROM clock_timestamp()), TRUE) "
        "ON CONFLICT(key) DO UPDATE SET "
        "granted = least($3::float8, b.tokens + (excluded.at - b.at) * $2::float8) >= 1, "
        "tokens = least($3::float8, b.tokens + (excluded.at - b.at) * $2::float8) - "
        "CASE WHEN least($3::float8, b.tokens + (excluded.at - b.at) * $2::float8) >= 1 THEN 1 ELSE 0 END, "
        "at = excluded.at "
        "RETURNING granted, tokens";
    // Runs outside PgTx as a single statement, so it commits by itself and the key's row lock is
    // held only briefly.
    auto c = Take();
    std::unique_ptr<Result> r;
    try {
        r = c->Exec(sql, {bucket, std::to_string(perSecond), std::to_string(burst)});
    } catch (...) {
        // Handed back on failure too; otherwise its place in the pool would be lost and, after
        // enough failures, Take would wait forever.
        GiveBack(std::move(c));
        throw;
    }
    GiveBack(std::move(c));
    if (r->Text(0, 0) == "t") return std::nullopt;
    double tokens = std::stod(r->Text(0, 1));
    // With 2 tokens a second and 0.5 left, the wait is (1 - 0.5) / 2 = 0.25 s. Without a refill no
    // wait would be long enough, and a flat 60 s is returned.
    return perSecond > 0 ? std::max(0.0, (1 - tokens) / perSecond) : 60.0;
}

std::unique_ptr<PgConnection> PostgresStorage::Connect(bool pipeline) {
    auto c = std::make_unique<PgConnection>(mConninfo);
    c->Plain("SET client_min_messages TO warning");
    // Set for the whole session, which is why the statements in PgTx can name their tables without
    // a schema.
    if (!mOptions.Schema.empty()) c->Plain("SET search_path TO " + QuoteIdentifier(mOptions.Schema));
    if (pipeline) c->StartPipeline();
    return c;
}

// Returns an idle connection, opens one while the pool is below its limit, or waits without a time
// limit. Every connection taken has to come back through GiveBack, or its place stays occupied.
std::unique_ptr<PgConnection> PostgresStorage::Take() {
    {
        std::unique_lock lock(mMutex);
        mFree.wait(lock, [&] { return !mIdle.empty() || mOpen < mOptions.Connections; });
        if (!mIdle.empty()) {
            // The one used last goes out first, with its statements already prepared.
            auto c = std::move(mIdle.back());
            mIdle.pop_back();
            return c;
        }
        // The place is reserved under the lock and the connection opened outside it, so a slow
        // connect neither blocks the others nor lets the pool grow past its limit.
        ++mOpen;
    }
    try {
        return Connect(true);
    } catch (...) {
        // The reserved place is given up and one waiter woken, who may then try to connect for
        // himself.
        std::lock_guard lock(mMutex);
        --mOpen;
        mFree.notify_one();
        throw;
    }
}

void PostgresStorage::GiveBack(std::unique_ptr<PgConnection> c) {
    bool keep = c->Healthy();
    // Closed before the lock is taken, so that others do not wait for it.
    if (!keep) c.reset();  // a broken connection is closed; the next Take opens a fresh one
    std::lock_guard lock(mMutex);
    if (keep)
        mIdle.push_back(std::move(c));
    else
        --mOpen;
    // Needed in both cases: a waiter can use either the idle connection or the freed place.
    mFree.notify_one();
}

// fn's exception reaches the caller unchanged after the rollback. A nested Write or Read inside fn
// takes a second connection and is a separate transaction; it can block when the pool is used up.
void PostgresStorage::Run(const std::function<void(StorageTx&)>& fn, bool write) {
    auto c = Take();
    try {
        // Only queued, so it travels with the first statement of fn. REPEATABLE READ gives all the
        // queries of one Read the same snapshot, so they agree with each other while others write.
        c->Send(write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        {
            PgTx tx(*c, mChannel);
            fn(tx);
        }
        if (write) {
            // Waits for the server, so Write returns only after the commit is confirmed. Errors of
            // statements that were only queued appear here at the latest and lead to the rollback.
            c->Exec("COMMIT");
        } else {
            // Nothing to wait for: the next user of the connection reads the answer.
            c->Send("COMMIT", {}, nullptr, true);
            c->SyncLater();
        }
    } catch (...) {
        // A failed rollback is ignored, so that the first error is the one the caller sees. If the
        // connection itself broke, GiveBack closes it and the server ends the transaction.
        try {
            c->Rollback();
        } catch (...) {
        }
        GiveBack(std::move(c));
        throw;
    }
    GiveBack(std::move(c));
}

void PostgresStorage::Write(const std::function<void(StorageTx&)>& fn) { Run(fn, true); }
void PostgresStorage::Read(const std::function<void(StorageTx&)>& fn) { Run(fn, false); }

// Returns "ok" or a description of what was found; failing to run the check at all is an
// exception.
std::string PostgresStorage::IntegrityCheck() {
    // No engine-level check like SQLite's; the invariants the backend relies on are checked instead.
    std::string out = "ok";
    auto c = Take();
    try {
        // The table's CHECK refuses negative values, so a count above 0 means that rows got past
        // that constraint.
        auto r = c->Exec("SELECT count(*) FROM balances WHERE value < 0");
        if (r->Int(0, 0) != 0) out = "negative balances: " + r->Text(0, 0);
    } catch (...) {
        GiveBack(std::move(c));
        throw;
    }
    GiveBack(std::move(c));
    return out;
}

#endif

}  // namespace kravo::backend
