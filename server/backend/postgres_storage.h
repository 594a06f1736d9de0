#pragma once
// The storage on PostgreSQL (libpq), for when one machine is not enough: the same interface as the
// embedded SQLite storage, on a pool of connections. Built when libpq is present.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/backend/storage.h"

namespace kravo::backend {

class PgConnection;

struct PostgresOptions {
    // Connections in the pool (requests wait for a free one); 0: two per core this process may
    // use, at least 4.
    int Connections = 0;
    // Tables live in this schema (created when missing); empty: the connection's default.
    std::string Schema;
};

// Two connections per core this process may use, at least 4 and at most 64.
int DefaultPostgresConnections();

// Whether this build has the PostgreSQL storage.
bool PostgresAvailable();

class PostgresStorage final : public Storage {
public:
    // conninfo: a libpq connection string or URL. Throws std::runtime_error with a clear text.
    explicit PostgresStorage(std::string conninfo, PostgresOptions options = {});
    ~PostgresStorage() override;

    void Write(const std::function<void(StorageTx&)>& fn) override;
    void Read(const std::function<void(StorageTx&)>& fn) override;
    std::string IntegrityCheck() override;
    bool Shared() const override { return true; }
    // LISTEN on a connection of its own; after it was lost and made again, Everything.
    void WatchChanges(std::function<void(SharedChange, const std::string& gamerId)> fn) override;
    std::optional<double> TakeToken(const std::string& bucket, double perSecond, double burst) override;

private:
    void Listen();
    std::unique_ptr<PgConnection> Connect(bool pipeline);
    std::unique_ptr<PgConnection> Take();
    void GiveBack(std::unique_ptr<PgConnection> c);
    void Run(const std::function<void(StorageTx&)>& fn, bool write);

    std::string mConninfo;
    PostgresOptions mOptions;
    std::mutex mMutex;
    std::condition_variable mFree;
    int mOpen = 0;  // connections made and not closed, idle or in use
    std::vector<std::unique_ptr<PgConnection>> mIdle;

    // The notice channel of this schema, and the thread that listens on it.
    std::string mChannel;
    std::function<void(SharedChange, const std::string&)> mOnChange;
    std::atomic<bool> mStopListening{false};
    std::thread mListener;
};

}  // namespace kravo::backend
