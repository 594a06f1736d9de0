#pragma once
// The embedded storage: SQLite in WAL mode, one writing connection and a pool of readers.
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/backend/storage.h"

struct sqlite3;

namespace kravo::backend {

class SqliteConnection;

struct SqliteOptions {
    // synchronous=FULL makes every commit durable against power loss; NORMAL (the default) in WAL
    // mode survives a crash of the process, which is what a kill tests.
    bool SynchronousFull = false;
    int Readers = 64;  // idle reading connections kept open
    // The write-ahead log is checkpointed in full and truncated once it passes this size, and a
    // log that was restarted is cut back to it: the log's disk use stays near this bound.
    std::int64_t WalLimitBytes = 64 * 1024 * 1024;
};

class SqliteStorage final : public Storage {
public:
    // Opens (creates) the database at path. Throws std::runtime_error with a clear text on failure.
    explicit SqliteStorage(const std::string& path, SqliteOptions options = {});
    ~SqliteStorage() override;

    void Write(const std::function<void(StorageTx&)>& fn) override;
    void Read(const std::function<void(StorageTx&)>& fn) override;
    std::string IntegrityCheck() override;

private:
    std::unique_ptr<SqliteConnection> TakeReader();
    void GiveBack(std::unique_ptr<SqliteConnection> c);

    struct WriteJob {
        const std::function<void(StorageTx&)>* Fn;
        std::exception_ptr Error;
        bool Done = false;
    };
    void RunBatch(std::vector<WriteJob*>& jobs);

    std::string mPath;
    SqliteOptions mOptions;
    // Group commit: concurrent writes are queued; one writer at a time runs every queued write in
    // one database transaction (each inside its own savepoint) and commits them together.
    std::mutex mQueueMutex;
    std::condition_variable mQueueCv;
    std::deque<WriteJob*> mQueue;
    bool mLeaderActive = false;
    std::mutex mWriteMutex;
    std::unique_ptr<SqliteConnection> mWriter;
    std::mutex mReadMutex;
    std::vector<std::unique_ptr<SqliteConnection>> mReaders;
    // Checkpoints run here, off the writers' path: a checkpoint syncs the database file, which
    // would otherwise stall the commit that happens to trigger it. Passive ones never wait; past
    // the limit a truncating one holds the writers back for the moment it takes.
    void CheckpointLoop();
    std::int64_t WalBytes() const;
    std::mutex mCheckpointMutex;
    std::condition_variable mCheckpointCv;
    bool mStopCheckpoints = false;
    std::thread mCheckpointThread;
};

}  // namespace kravo::backend
