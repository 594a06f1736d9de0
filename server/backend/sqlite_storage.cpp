/*
 * Stores the game backend's data in one SQLite database in WAL mode, with a single writing
 * connection and a pool of read-only ones. Callers hand in a function; it runs inside a
 * transaction and reaches the tables through a transaction object whose methods each run cached,
 * prepared SQL. Writes from many threads are queued, and one of the waiting threads commits them
 * in batches, each job in its own savepoint. Reads run beside them, each on a snapshot. A
 * background thread copies the log back into the database, since automatic checkpoints are off.
 * The writer must open before any reader, because it creates the file and tables.
 */
#include "server/backend/sqlite_storage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <unordered_map>

namespace kravo::backend {

namespace {

// Runs on every writable open, so each statement has to be harmless when repeated. IF NOT EXISTS
// leaves an existing table as it is: a column added here does not reach a database that already
// has the table. AUTOINCREMENT matters for events, because ids are never reused after old rows are
// deleted, so a stored cursor cannot hide a newer event.
const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS gamers(
  id TEXT PRIMARY KEY, network TEXT NOT NULL, network_id TEXT NOT NULL DEFAULT '',
  profile TEXT NOT NULL, new_login_done INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS identities(
  network TEXT NOT NULL, network_id TEXT NOT NULL, gamer_id TEXT NOT NULL,
  PRIMARY KEY(network, network_id));
CREATE INDEX IF NOT EXISTS identities_gamer ON identities(gamer_id, network);
CREATE TABLE IF NOT EXISTS sessions(
  gamer_id TEXT NOT NULL, salt TEXT NOT NULL, hash TEXT NOT NULL, created INTEGER NOT NULL,
  expires INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(gamer_id, hash));
CREATE TABLE IF NOT EXISTS fs(
  gamer_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(gamer_id, key));
CREATE TABLE IF NOT EXISTS balances(
  gamer_id TEXT NOT NULL, key TEXT NOT NULL, value INTEGER NOT NULL CHECK(value >= 0),
  PRIMARY KEY(gamer_id, key));
CREATE TABLE IF NOT EXISTS ledger(
  id INTEGER PRIMARY KEY AUTOINCREMENT, gamer_id TEXT NOT NULL, key TEXT NOT NULL,
  delta INTEGER NOT NULL, balance INTEGER NOT NULL, description TEXT NOT NULL,
  idempotency_key TEXT NOT NULL, created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ledger_gamer ON ledger(gamer_id, id);
CREATE TABLE IF NOT EXISTS answers(
  gamer_id TEXT NOT NULL, key TEXT NOT NULL, request_hash TEXT NOT NULL, status INTEGER NOT NULL,
  body TEXT NOT NULL, created INTEGER NOT NULL, PRIMARY KEY(gamer_id, key));
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY AUTOINCREMENT, gamer_id TEXT NOT NULL, domain TEXT NOT NULL,
  body TEXT NOT NULL, created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS events_gamer ON events(gamer_id, domain, id);
CREATE INDEX IF NOT EXISTS events_created ON events(created);
CREATE INDEX IF NOT EXISTS sessions_expires ON sessions(expires) WHERE expires>0;
CREATE INDEX IF NOT EXISTS answers_created ON answers(created);
CREATE TABLE IF NOT EXISTS event_cursors(
  gamer_id TEXT NOT NULL, domain TEXT NOT NULL, device TEXT NOT NULL, upto INTEGER NOT NULL,
  updated INTEGER NOT NULL, PRIMARY KEY(gamer_id, domain, device));
CREATE INDEX IF NOT EXISTS event_cursors_updated ON event_cursors(updated);
CREATE TABLE IF NOT EXISTS game_values(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS analytics(
  id INTEGER PRIMARY KEY AUTOINCREMENT, gamer_id TEXT NOT NULL, name TEXT NOT NULL,
  params TEXT NOT NULL, time REAL NOT NULL, received INTEGER NOT NULL, event_id TEXT);
CREATE INDEX IF NOT EXISTS analytics_received ON analytics(received);
CREATE INDEX IF NOT EXISTS analytics_gamer ON analytics(gamer_id, id);
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS idp_accounts(
  network TEXT NOT NULL, account TEXT NOT NULL, salt TEXT NOT NULL, hash TEXT NOT NULL,
  name TEXT NOT NULL, PRIMARY KEY(network, account));
)sql";

// The database holds session hashes and the token signing key: only its owner may read it. SQLite
// gives its -wal and -shm files the mode of the database file, so creating that one 0600 covers
// all three; files left more open by an older version are closed down here.
void KeepPrivate(const std::string& path) {
    // Neither an empty path nor :memory: names a file on disk, so there is nothing to restrict.
    if (path.empty() || path == ":memory:") return;
    // Passing 0600 at creation means a new file never exists with a wider mode, not even briefly;
    // the fchmod below is for a file that was already there. Closing any descriptor of a file
    // drops the POSIX locks the process holds on it, and SQLite relies on those, so this has to
    // run before a connection to the same file is open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // opening the database says why, with the path
    ::fchmod(fd, 0600);
    ::close(fd);
    // The results are ignored because these files often do not exist at this point.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((path + suffix).c_str(), 0600);
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// One connection with its prepared statements, reused by SQL text.
class SqliteConnection {
public:
    // The default walLimit is 64 << 20 = 67108864 bytes, or 64 MiB. syncFull and walLimit have an
    // effect on writable connections only; a read-only one skips all the setup below and needs a
    // database that already exists.
    SqliteConnection(const std::string& path, bool readOnly, bool syncFull, std::int64_t walLimit = 64 << 20) {
        int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use
        // one connection at the same time. The owner ensures that: the writer is used under
        // mWriteMutex, a reader belongs to one Read call at a time, and the checkpoint thread has
        // its own.
        flags |= SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &mDb, flags, nullptr) != SQLITE_OK) {
            // SQLite usually returns a handle even when opening fails. It carries the error
            // message and still has to be closed, so the message is copied first.
            std::string msg = mDb ? sqlite3_errmsg(mDb) : "out of memory";
            sqlite3_close(mDb);
            mDb = nullptr;
            throw std::runtime_error("cannot open database '" + path + "': " + msg);
        }
        // Waits up to 5 seconds for a lock held by another connection before a statement fails as
        // busy. The truncating checkpoint relies on this wait too.
        sqlite3_busy_timeout(mDb, 5000);
        if (!readOnly) {
            Exec("PRAGMA journal_mode=WAL");
            Exec(syncFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
            // Commits no longer checkpoint by themselves, so no writer pays for copying the log
            // back. In exchange the log shrinks only through CheckpointLoop.
            Exec("PRAGMA wal_autocheckpoint=0");
            Exec(("PRAGMA journal_size_limit=" + std::to_string(walLimit)).c_str());
            Exec("PRAGMA foreign_keys=ON");
            Exec(SCHEMA);
            // Databases made before sessions expired lack the column.
            try {
                Exec("ALTER TABLE sessions ADD COLUMN expires INTEGER NOT NULL DEFAULT 0");
            } catch (const std::runtime_error&) {
            }
            // Nor do those made before analytics events had ids.
            try {
                Exec("ALTER TABLE analytics ADD COLUMN event_id TEXT");
            } catch (const std::runtime_error&) {
            }
            // Makes a repeated event id of the same gamer a conflict, which InsertAnalytics turns
            // into a skipped row. Rows without an id are left out of the index and may repeat
            // freely. It names event_id, so it must come after the ALTER TABLE that adds the
            // column.
            Exec("CREATE UNIQUE INDEX IF NOT EXISTS analytics_event ON analytics(gamer_id, event_id) "
                 "WHERE event_id IS NOT NULL");
        }
    }
    ~SqliteConnection() {
        // Statements are finalized first because sqlite3_close refuses to close a connection that
        // still has some.
        for (auto& [_, s] : mStatements) sqlite3_finalize(s);
        sqlite3_close(mDb);
    }

    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(mDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw std::runtime_error(std::string("database error: ") + msg);
        }
    }

    // The cache key is the pointer, not the characters, so sql must be a string literal or
    // otherwise stay alive and unchanged as long as the connection; a temporary buffer could later
    // match another query's address. A cached statement comes back reset with its parameters NULL.
    // Two users of the same literal share one statement, so the second would restart the first
    // one's rows.
    sqlite3_stmt* Prepare(const char* sql) {
        auto it = mStatements.find(sql);
        if (it != mStatements.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(mDb, sql, -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(mDb));
        mStatements.emplace(sql, s);
        return s;
    }

    sqlite3* Db() { return mDb; }

private:
    sqlite3* mDb = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> mStatements;
};

namespace {

// A statement with bound parameters; steps through rows.
class Query {
public:
    Query(SqliteConnection& c, const char* sql) : mConn(&c), mStmt(c.Prepare(sql)) {}
    // Resetting ends the statement even when rows are left, as after the lookups that read only
    // one. Otherwise it would stay active in the cache and could hold its read open past the
    // transaction.
    ~Query() { sqlite3_reset(mStmt); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Parameters are filled from left to right, and SQLite numbers them from 1, hence the
    // increment before use. SQLITE_TRANSIENT makes SQLite copy the text, which lets the const
    // char* overload pass a temporary string. An empty string is bound as empty text, not NULL, so
    // it satisfies the NOT NULL columns.
    Query& Bind(const std::string& v) {
        sqlite3_bind_text(mStmt, ++mIndex, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Query& Bind(const char* v) { return Bind(std::string(v)); }
    Query& Bind(std::int64_t v) {
        sqlite3_bind_int64(mStmt, ++mIndex, v);
        return *this;
    }
    Query& Bind(int v) { return Bind(static_cast<std::int64_t>(v)); }
    Query& Bind(double v) {
        sqlite3_bind_double(mStmt, ++mIndex, v);
        return *this;
    }

    // True while a row is there.
    bool Next() {
        int rc = sqlite3_step(mStmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(mConn->Db()));
    }
    // Runs a statement without rows. Returns false on a constraint violation.
    bool Run() {
        int rc = sqlite3_step(mStmt);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
        // The low byte is the primary result code, so the test also holds for extended codes: a
        // primary key violation is 1555 = 6 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
        if ((rc & 0xFF) == SQLITE_CONSTRAINT) return false;
        throw std::runtime_error(std::string("database error: ") + sqlite3_errmsg(mConn->Db()));
    }

    std::string Text(int col) {
        // The text is fetched before its length because that call may convert the value, and the
        // byte count must be that of the converted form. Taking the length from SQLite keeps
        // embedded zero bytes. NULL becomes an empty string.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(mStmt, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(mStmt, col))) : std::string();
    }
    std::int64_t Int(int col) { return sqlite3_column_int64(mStmt, col); }

private:
    SqliteConnection* mConn;
    sqlite3_stmt* mStmt;
    int mIndex = 0;
};

// Neither begins nor ends a transaction: it works inside the one opened by RunBatch or Read and
// must not outlive it. In a write job, an exception thrown from here undoes everything that job
// did. On a reader's connection the changing methods throw, since that connection is opened
// read-only.
class SqliteTx final : public StorageTx {
public:
    explicit SqliteTx(SqliteConnection& c) : mC(c) {}

    // Writes already run one at a time (BEGIN IMMEDIATE).
    void LockGamer(const std::string&) override {}
    void InsertGamer(const GamerRow& g) override {
        Query q(mC,
                "INSERT INTO gamers(id, network, network_id, profile, new_login_done, created) "
                "VALUES(?,?,?,?,?,?)");
        if (!q.Bind(g.Id).Bind(g.Network).Bind(g.NetworkId).Bind(g.Profile).Bind(g.NewLoginDone ? 1 : 0)
                 .Bind(NowSeconds())
                 .Run())
            throw std::runtime_error("gamer id already taken");
    }
    std::optional<GamerRow> FindGamer(const std::string& id) override {
        Query q(mC, "SELECT id, network, network_id, profile, new_login_done FROM gamers WHERE id=?");
        q.Bind(id);
        if (!q.Next()) return std::nullopt;
        return GamerRow{q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Int(4) != 0};
    }
    // An unknown id matches no row and is not reported; the same holds for the other plain updates
    // and deletes here.
    void SetGamerNetwork(const std::string& id, const std::string& network,
                         const std::string& networkId) override {
        Query q(mC, "UPDATE gamers SET network=?, network_id=? WHERE id=?");
        q.Bind(network).Bind(networkId).Bind(id).Run();
    }
    void SetProfile(const std::string& id, const std::string& profileJson) override {
        Query q(mC, "UPDATE gamers SET profile=? WHERE id=?");
        q.Bind(profileJson).Bind(id).Run();
    }
    void SetNewLoginDone(const std::string& id) override {
        Query q(mC, "UPDATE gamers SET new_login_done=1 WHERE id=?");
        q.Bind(id).Run();
    }

    // The primary key on (network, network_id) gives each identity one owner. If it is already
    // taken, by this gamer or another, nothing changes and the result is false.
    bool InsertIdentity(const std::string& network, const std::string& networkId,
                        const std::string& gamerId) override {
        Query q(mC, "INSERT INTO identities(network, network_id, gamer_id) VALUES(?,?,?)");
        return q.Bind(network).Bind(networkId).Bind(gamerId).Run();
    }
    std::optional<std::string> FindIdentityOwner(const std::string& network,
                                                 const std::string& networkId) override {
        Query q(mC, "SELECT gamer_id FROM identities WHERE network=? AND network_id=?");
        q.Bind(network).Bind(networkId);
        if (!q.Next()) return std::nullopt;
        return q.Text(0);
    }
    // The index on (gamer_id, network) is not unique, so a gamer can have several ids in one
    // network. Then one of them is returned, in no promised order.
    std::optional<std::string> FindIdentityOf(const std::string& gamerId, const std::string& network) override {
        Query q(mC, "SELECT network_id FROM identities WHERE gamer_id=? AND network=?");
        q.Bind(gamerId).Bind(network);
        if (!q.Next()) return std::nullopt;
        return q.Text(0);
    }

    void InsertSession(const std::string& gamerId, const SessionRow& s) override {
        Query q(mC, "INSERT INTO sessions(gamer_id, salt, hash, created, expires) VALUES(?,?,?,?,?)");
        if (!q.Bind(gamerId).Bind(s.Salt).Bind(s.Hash).Bind(NowSeconds()).Bind(s.Expires).Run())
            throw std::runtime_error("session already exists");
    }
    std::vector<SessionRow> Sessions(const std::string& gamerId) override {
        // The rows are built by position, so the column order here has to follow the field order
        // of SessionRow. The other queries that fill a row in braces depend on this in the same
        // way.
        Query q(mC, "SELECT salt, hash, expires, created FROM sessions WHERE gamer_id=?");
        q.Bind(gamerId);
        std::vector<SessionRow> out;
        while (q.Next()) out.push_back({q.Text(0), q.Text(1), q.Int(2), q.Int(3)});
        return out;
    }
    void DeleteSession(const std::string& gamerId, const std::string& hash) override {
        Query q(mC, "DELETE FROM sessions WHERE gamer_id=? AND hash=?");
        q.Bind(gamerId).Bind(hash).Run();
    }
    void SetSessionExpiry(const std::string& gamerId, const std::string& hash, std::int64_t expires) override {
        Query q(mC, "UPDATE sessions SET expires=? WHERE gamer_id=? AND hash=?");
        q.Bind(expires).Bind(gamerId).Bind(hash).Run();
    }

    std::map<std::string, std::string> Fs(const std::string& gamerId) override {
        Query q(mC, "SELECT key, value FROM fs WHERE gamer_id=?");
        q.Bind(gamerId);
        std::map<std::string, std::string> out;
        while (q.Next()) out[q.Text(0)] = q.Text(1);
        return out;
    }
    std::optional<std::string> GetFs(const std::string& gamerId, const std::string& key) override {
        Query q(mC, "SELECT value FROM fs WHERE gamer_id=? AND key=?");
        q.Bind(gamerId).Bind(key);
        if (!q.Next()) return std::nullopt;
        return q.Text(0);
    }
    void SetFs(const std::string& gamerId, const std::string& key, const std::string& value) override {
        Query q(mC,
                "INSERT INTO fs(gamer_id, key, value) VALUES(?,?,?) "
                "ON CONFLICT(gamer_id, key) DO UPDATE SET value=excluded.value");
        q.Bind(gamerId).Bind(key).Bind(value).Run();
    }
    void DeleteFs(const std::string& gamerId, const std::string& key) override {
        Query q(mC, "DELETE FROM fs WHERE gamer_id=? AND key=?");
        q.Bind(gamerId).Bind(key).Run();
    }

    std::map<std::string, std::int64_t> Balances(const std::string& gamerId) override {
        Query q(mC, "SELECT key, value FROM balances WHERE gamer_id=?");
        q.Bind(gamerId);
        std::map<std::string, std::int64_t> out;
        while (q.Next()) out[q.Text(0)] = q.Int(1);
        return out;
    }
    // Returns the new balance, or nullopt when the change would leave the range 0 to MAX_BALANCE.
    // With 30 stored, a delta of -10 returns 20 and adds a ledger row with delta -10 and balance
    // 20; a delta of -50 would give -20, so the UPDATE matches no row and neither table changes.
    // The idempotency key is only recorded: a repeated key is not detected here, and the delta is
    // applied again.
    std::optional<std::int64_t> AddBalance(const std::string& gamerId, const std::string& key,
                                           std::int64_t delta, const std::string& description,
                                           const std::string& idempotencyKey) override {
        // The UPDATE needs a row to work on, so a missing balance starts at 0. For a negative
        // delta no row is made: a missing balance cannot be spent from, and the UPDATE then finds
        // nothing and reports nullopt.
        if (delta >= 0) {
            Query ins(mC, "INSERT INTO balances(gamer_id, key, value) VALUES(?,?,0) ON CONFLICT DO NOTHING");
            ins.Bind(gamerId).Bind(key).Run();
        }
        std::int64_t value;
        {
            // The change is made by the database on the stored value, guarded against going
            // below zero, never computed from a value read earlier.
            Query up(mC,
                     "UPDATE balances SET value = value + ?3 WHERE gamer_id=?1 AND key=?2 "
                     "AND value + ?3 >= 0 AND value + ?3 <= ?4 RETURNING value");
            up.Bind(gamerId).Bind(key).Bind(delta).Bind(MAX_BALANCE);
            if (!up.Next()) return std::nullopt;
            value = up.Int(0);
            // Steps the UPDATE to its end so that it finishes normally before the ledger insert.
            // The primary key allows one row at most, so the loop has no rows to handle.
            while (up.Next()) {
            }
        }
        Query led(mC,
                  "INSERT INTO ledger(gamer_id, key, delta, balance, description, idempotency_key, created) "
                  "VALUES(?,?,?,?,?,?,?)");
        led.Bind(gamerId).Bind(key).Bind(delta).Bind(value).Bind(description).Bind(idempotencyKey)
            .Bind(NowSeconds())
            .Run();
        return value;
    }
    // Newest entries first, as ids grow with each insert.
    std::vector<LedgerRow> Ledger(const std::string& gamerId, int limit) override {
        Query q(mC,
                "SELECT id, key, delta, balance, description, idempotency_key FROM ledger "
                "WHERE gamer_id=? ORDER BY id DESC LIMIT ?");
        q.Bind(gamerId).Bind(limit);
        std::vector<LedgerRow> out;
        while (q.Next()) out.push_back({q.Int(0), q.Text(1), q.Int(2), q.Int(3), q.Text(4), q.Text(5)});
        return out;
    }

    std::optional<StoredAnswer> FindAnswer(const std::string& gamerId, const std::string& key) override {
        Query q(mC, "SELECT request_hash, status, body FROM answers WHERE gamer_id=? AND key=?");
        q.Bind(gamerId).Bind(key);
        if (!q.Next()) return std::nullopt;
        return StoredAnswer{q.Text(0), static_cast<int>(q.Int(1)), q.Text(2)};
    }
    // An answer is written once per gamer and key. A second one throws, which also rolls back the
    // other changes of the same write job, so a request cannot take effect twice under one key if
    // its work and its answer share a job.
    void SaveAnswer(const std::string& gamerId, const std::string& key, const StoredAnswer& a) override {
        Query q(mC,
                "INSERT INTO answers(gamer_id, key, request_hash, status, body, created) VALUES(?,?,?,?,?,?)");
        if (!q.Bind(gamerId).Bind(key).Bind(a.RequestHash).Bind(a.Status).Bind(a.Body).Bind(NowSeconds()).Run())
            throw std::runtime_error("answer already stored");
    }

    std::int64_t PushEvent(const std::string& gamerId, const std::string& domain,
                           const std::string& body) override {
        Query q(mC, "INSERT INTO events(gamer_id, domain, body, created) VALUES(?,?,?,?)");
        q.Bind(gamerId).Bind(domain).Bind(body).Bind(NowSeconds()).Run();
        // The row id is kept per connection. Write jobs run one after another on the single
        // writer, so no other insert can come between and change it.
        return sqlite3_last_insert_rowid(mC.Db());
    }
    // The bound is exclusive: passing the last id received gives the next page. Passing 0 starts
    // at the oldest event, since ids begin at 1, and that is also what GetCursor returns for a
    // device without a cursor.
    std::vector<EventRow> Events(const std::string& gamerId, const std::string& domain, std::int64_t after,
                                 int limit) override {
        Query q(mC,
                "SELECT id, body FROM events WHERE gamer_id=? AND domain=? AND id>? ORDER BY id LIMIT ?");
        q.Bind(gamerId).Bind(domain).Bind(after).Bind(limit);
        std::vector<EventRow> out;
        while (q.Next()) out.push_back({q.Int(0), q.Text(1)});
        return out;
    }
    std::int64_t GetCursor(const std::string& gamerId, const std::string& domain, const std::string& device) override {
        Query q(mC, "SELECT upto FROM event_cursors WHERE gamer_id=? AND domain=? AND device=?");
        q.Bind(gamerId).Bind(domain).Bind(device);
        return q.Next() ? q.Int(0) : 0;
    }
    // A cursor never moves back: with 40 stored, an upTo of 25 leaves 40, while 55 replaces it.
    // The updated time is refreshed in both cases, which keeps the cursor of an active device from
    // being pruned.
    void SetCursor(const std::string& gamerId, const std::string& domain, const std::string& device,
                   std::int64_t upTo) override {
        Query q(mC,
                "INSERT INTO event_cursors(gamer_id, domain, device, upto, updated) VALUES(?,?,?,?,?) "
                "ON CONFLICT(gamer_id, domain, device) DO UPDATE SET upto=max(upto, excluded.upto), "
                "updated=excluded.updated");
        q.Bind(gamerId).Bind(domain).Bind(device).Bind(upTo).Bind(NowSeconds()).Run();
    }
    std::int64_t PruneOlderThan(std::int64_t olderThan) override {
        Query events(mC, "DELETE FROM events WHERE created<?");
        events.Bind(olderThan).Run();
        // Must be read before the next DELETE, which overwrites the count. The result therefore
        // covers events only, not the cursors, sessions and answers removed below.
        std::int64_t dropped = sqlite3_changes(mC.Db());
        Query cursors(mC, "DELETE FROM event_cursors WHERE updated<?");
        cursors.Bind(olderThan).Run();
        // An expires of 0 means the session has no end, so the first condition keeps such sessions
        // from being deleted as long expired.
        Query sessions(mC, "DELETE FROM sessions WHERE expires>0 AND expires<?");
        sessions.Bind(olderThan).Run();
        // Answers kept for replays of a request: a retry comes within minutes, not after this long.
        Query answers(mC, "DELETE FROM answers WHERE created<?");
        answers.Bind(olderThan).Run();
        return dropped;
    }

    std::optional<std::string> GetValue(const std::string& key) override {
        Query q(mC, "SELECT value FROM game_values WHERE key=?");
        q.Bind(key);
        if (!q.Next()) return std::nullopt;
        return q.Text(0);
    }
    // Fills in a value only if the key is absent, so a value set earlier through SetValue survives
    // repeated seeding.
    void SeedValue(const std::string& key, const std::string& json) override {
        Query q(mC, "INSERT INTO game_values(key, value) VALUES(?,?) ON CONFLICT DO NOTHING");
        q.Bind(key).Bind(json).Run();
    }

    void SetValue(const std::string& key, const std::string& json) override {
        Query q(mC,
                "INSERT INTO game_values(key, value) VALUES(?,?) "
                "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        q.Bind(key).Bind(json).Run();
    }

    // Returns whether a row was added. NULLIF turns an empty eventId into NULL, which the unique
    // index leaves out, so events without an id are never taken for duplicates. A repeated id is
    // skipped by OR IGNORE without an error, and the change count of 0 shows it.
    bool InsertAnalytics(const std::string& gamerId, const std::string& name, const std::string& paramsJson,
                         double time, const std::string& eventId) override {
        Query q(mC,
                "INSERT OR IGNORE INTO analytics(gamer_id, name, params, time, received, event_id) "
                "VALUES(?,?,?,?,?,NULLIF(?,''))");
        q.Bind(gamerId).Bind(name).Bind(paramsJson).Bind(time).Bind(NowSeconds()).Bind(eventId).Run();
        return sqlite3_changes(mC.Db()) > 0;
    }
    std::int64_t PruneAnalyticsOlderThan(std::int64_t olderThan) override {
        Query q(mC, "DELETE FROM analytics WHERE received<?");
        q.Bind(olderThan).Run();
        return sqlite3_changes(mC.Db());
    }

    // The range includes from and excludes to, so adjoining ranges such as 100 to 200 and 200 to
    // 300 count a row received at 200 once, in the second. GamersCreated works the same way.
    std::vector<AnalyticsRow> AnalyticsReceived(std::int64_t from, std::int64_t to) override {
        Query q(mC,
                "SELECT id, gamer_id, name, params, received FROM analytics WHERE received>=? AND received<? "
                "ORDER BY id");
        q.Bind(from).Bind(to);
        std::vector<AnalyticsRow> out;
        while (q.Next()) out.push_back({q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Int(4)});
        return out;
    }
    std::vector<AnalyticsRow> AnalyticsOf(const std::string& gamerId) override {
        Query q(mC, "SELECT id, gamer_id, name, params, received FROM analytics WHERE gamer_id=? ORDER BY id");
        q.Bind(gamerId);
        std::vector<AnalyticsRow> out;
        while (q.Next()) out.push_back({q.Int(0), q.Text(1), q.Text(2), q.Text(3), q.Int(4)});
        return out;
    }
    std::vector<std::string> GamersCreated(std::int64_t from, std::int64_t to) override {
        Query q(mC, "SELECT id FROM gamers WHERE created>=? AND created<? ORDER BY created, id");
        q.Bind(from).Bind(to);
        std::vector<std::string> out;
        while (q.Next()) out.push_back(q.Text(0));
        return out;
    }
    std::optional<std::string> GetSetting(const std::string& key) override {
        Query q(mC, "SELECT value FROM settings WHERE key=?");
        q.Bind(key);
        if (!q.Next()) return std::nullopt;
        return q.Text(0);
    }
    void SetSetting(const std::string& key, const std::string& value) override {
        Query q(mC,
                "INSERT INTO settings(key, value) VALUES(?,?) "
                "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        q.Bind(key).Bind(value).Run();
    }
    // The first value stored wins and every later caller gets that one: after a call with "A", a
    // call with "B" returns "A". Insert and read happen in the same transaction, so callers that
    // generate a value each end up sharing one.
    std::string SettingOnce(const std::string& key, const std::string& value) override {
        Query q(mC, "INSERT INTO settings(key, value) VALUES(?,?) ON CONFLICT(key) DO NOTHING");
        q.Bind(key).Bind(value).Run();
        return GetSetting(key).value_or(value);
    }

    std::optional<IdpAccount> FindIdpAccount(const std::string& network, const std::string& account) override {
        Query q(mC, "SELECT salt, hash, name FROM idp_accounts WHERE network=? AND account=?");
        q.Bind(network).Bind(account);
        if (!q.Next()) return std::nullopt;
        return IdpAccount{q.Text(0), q.Text(1), q.Text(2)};
    }
    bool InsertIdpAccount(const std::string& network, const std::string& account, const IdpAccount& a) override {
        Query q(mC, "INSERT INTO idp_accounts(network, account, salt, hash, name) VALUES(?,?,?,?,?)");
        return q.Bind(network).Bind(account).Bind(a.Salt).Bind(a.Hash).Bind(a.Name).Run();
    }

private:
    SqliteConnection& mC;
};

}  // namespace

SqliteStorage::SqliteStorage(const std::string& path, SqliteOptions options)
    : mPath(path), mOptions(options) {
    // The order matters: the file gets its mode before SQLite opens it, and the writer sets WAL
    // mode and creates the tables before the checkpoint thread opens its own connection.
    KeepPrivate(path);
    mWriter = std::make_unique<SqliteConnection>(path, false, options.SynchronousFull, options.WalLimitBytes);
    mCheckpointThread = std::thread([this] { CheckpointLoop(); });
}

SqliteStorage::~SqliteStorage() {
    {
        // Setting the flag under the mutex keeps the wakeup from being lost between the thread's
        // check of the flag and its wait. The join then waits for a checkpoint in progress, so the
        // thread never touches members that are already destroyed.
        std::lock_guard lock(mCheckpointMutex);
        mStopCheckpoints = true;
    }
    mCheckpointCv.notify_all();
    if (mCheckpointThread.joinable()) mCheckpointThread.join();
}

void SqliteStorage::CheckpointLoop() {
    std::unique_ptr<SqliteConnection> c;
    try {
        c = std::make_unique<SqliteConnection>(mPath, false, mOptions.SynchronousFull, mOptions.WalLimitBytes);
    } catch (const std::exception&) {
        return;  // the writers' connection works; the log only grows until the next start
    }
    std::unique_lock lock(mCheckpointMutex);
    while (!mStopCheckpoints) {
        // Runs a round about every 250 ms. The mutex is released during the checkpoint so that the
        // destructor can set the stop flag meanwhile. A stop during the wait ends it at once, and
        // one last checkpoint runs before the loop exits.
        mCheckpointCv.wait_for(lock, std::chrono::milliseconds(250), [&] { return mStopCheckpoints; });
        lock.unlock();
        if (WalBytes() > mOptions.WalLimitBytes) {
            // Under steady writes and reads a passive checkpoint never gets the whole log, so the
            // log is never restarted: here the writers wait while it is copied back and emptied
            // (readers still at older frames are waited for by the busy timeout).
            std::lock_guard writers(mWriteMutex);
            // The result is not checked: a checkpoint that gives up because of a busy reader is
            // tried again in the next round if the log is still over the limit.
            sqlite3_wal_checkpoint_v2(c->Db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        } else {
            // PASSIVE never waits for writers or readers.
            sqlite3_wal_checkpoint_v2(c->Db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        lock.lock();
    }
}

// Measures the file, not the part still to be copied back: a passive checkpoint leaves the size as
// it is. A file that is missing or cannot be read counts as 0, which selects the passive
// checkpoint.
std::int64_t SqliteStorage::WalBytes() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(mPath + "-wal", ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Returns once fn's changes are committed, or throws what fn or the commit raised. fn may run on
// another caller's thread, so it must not depend on thread-local state. Anything it hands out
// counts only after Write returns normally, as the commit comes later. It must not call Write
// itself: the nested job would wait for a leader that is busy running fn.
void SqliteStorage::Write(const std::function<void(StorageTx&)>& fn) {
    // The job lives on this thread's stack and the queue holds only a pointer. That works because
    // Write does not return before Done is set, and the leader does not touch the job after that.
    WriteJob job{&fn, nullptr, false};
    std::unique_lock lock(mQueueMutex);
    mQueue.push_back(&job);
    // Wait until a running writer has taken this job, or become the writer.
    mQueueCv.wait(lock, [&] { return job.Done || !mLeaderActive; });
    if (!job.Done) {
        mLeaderActive = true;
        // The leader goes on until the queue is empty, including jobs that arrive while it works,
        // so its own call can return later than its job was done. With 600 jobs waiting it runs
        // one batch of 512 and one of 88. The queue mutex is free during RunBatch, which is what
        // lets the next batch build up.
        while (!mQueue.empty()) {
            std::vector<WriteJob*> batch;
            while (!mQueue.empty() && batch.size() < 512) {
                batch.push_back(mQueue.front());
                mQueue.pop_front();
            }
            lock.unlock();
            RunBatch(batch);
            lock.lock();
            for (auto* j : batch) j->Done = true;
            mQueueCv.notify_all();
        }
        // Cleared under the same lock that saw the queue empty. A job pushed afterwards finds no
        // leader and its own thread takes over, so no job is left behind.
        mLeaderActive = false;
        mQueueCv.notify_all();
    }
    if (job.Error) std::rethrow_exception(job.Error);
}

// Runs all jobs in one transaction, so they share the cost of one commit, and each sees the
// changes of those before it. Outcomes are left in each job's Error for Write to rethrow on the
// right thread. The mutex keeps IntegrityCheck and the truncating checkpoint out meanwhile.
void SqliteStorage::RunBatch(std::vector<WriteJob*>& jobs) {
    std::lock_guard lock(mWriteMutex);
    try {
        // IMMEDIATE takes the write lock up front, so waiting for another writer happens here,
        // before any job has run. If that fails, every job gets the error and none has been
        // started.
        mWriter->Exec("BEGIN IMMEDIATE");
    } catch (...) {
        for (auto* j : jobs) j->Error = std::current_exception();
        return;
    }
    SqliteTx tx(*mWriter);
    for (auto* j : jobs) {
        mWriter->Exec("SAVEPOINT job");
        try {
            (*j->Fn)(tx);
            mWriter->Exec("RELEASE job");
        } catch (...) {
            j->Error = std::current_exception();
            // ROLLBACK TO undoes the job's changes but leaves the savepoint open, so RELEASE has
            // to follow to remove it. If the second of three jobs throws, the first and third are
            // still committed.
            sqlite3_exec(mWriter->Db(), "ROLLBACK TO job", nullptr, nullptr, nullptr);
            sqlite3_exec(mWriter->Db(), "RELEASE job", nullptr, nullptr, nullptr);
        }
    }
    // Without the commit nothing in the batch was stored, so the error goes to every job,
    // including those that ran well. The message is read before the ROLLBACK, which would replace
    // it.
    if (sqlite3_exec(mWriter->Db(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        auto error = std::make_exception_ptr(
            std::runtime_error(std::string("database error: ") + sqlite3_errmsg(mWriter->Db())));
        sqlite3_exec(mWriter->Db(), "ROLLBACK", nullptr, nullptr, nullptr);
        for (auto* j : jobs) j->Error = error;
    }
}

std::unique_ptr<SqliteConnection> SqliteStorage::TakeReader() {
    {
        std::lock_guard lock(mReadMutex);
        if (!mReaders.empty()) {
            auto c = std::move(mReaders.back());
            mReaders.pop_back();
            return c;
        }
    }
    // Opened outside the mutex so that a slow open does not block other readers. There is no limit
    // on open connections: Readers caps only the idle ones that GiveBack keeps. With Readers at 4
    // and six reads at once, six are open and two of them are closed afterwards.
    return std::make_unique<SqliteConnection>(mPath, true, false);
}

void SqliteStorage::GiveBack(std::unique_ptr<SqliteConnection> c) {
    std::lock_guard lock(mReadMutex);
    if (static_cast<int>(mReaders.size()) < mOptions.Readers) mReaders.push_back(std::move(c));
}

void SqliteStorage::Read(const std::function<void(StorageTx&)>& fn) {
    auto c = TakeReader();
    // The snapshot is taken at the first query, and all later queries in fn see that same state
    // whatever is committed meanwhile. A long fn holds back checkpoints, since the log cannot be
    // emptied while a reader still needs it.
    c->Exec("BEGIN");
    try {
        SqliteTx tx(*c);
        fn(tx);
        c->Exec("COMMIT");
    } catch (...) {
        // Ends the transaction before the connection goes back to the pool; otherwise the next
        // BEGIN on it would fail. Its own result is ignored so that the caller gets the first
        // error.
        sqlite3_exec(c->Db(), "ROLLBACK", nullptr, nullptr, nullptr);
        GiveBack(std::move(c));
        throw;
    }
    GiveBack(std::move(c));
}

// SQLite answers with the single row "ok" when it finds no problem, otherwise with one row per
// problem, joined here by line breaks. Writes wait for the whole check, which reads the full
// database and can take long on a large one.
std::string SqliteStorage::IntegrityCheck() {
    std::lock_guard lock(mWriteMutex);
    Query q(*mWriter, "PRAGMA integrity_check");
    std::string out;
    while (q.Next()) out += (out.empty() ? "" : "\n") + q.Text(0);
    return out;
}

}  // namespace kravo::backend
