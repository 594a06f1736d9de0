#pragma once
// The storage on PostgreSQL (libpq), for when one machine is not enough: the same interface as the
// embedded SQLite storage, on a pool of connections. Built when libpq is present.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/backend/storage.h"

namespace kravo::backend {

class PgConnection;

struct PostgresOptions {
    int Connections = 16;
    // Tables live in this schema (created when missing); empty: the connection's default.
    std::string Schema;
};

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

private:
    std::unique_ptr<PgConnection> Take();
    void GiveBack(std::unique_ptr<PgConnection> c);
    void Run(const std::function<void(StorageTx&)>& fn, bool write);

    std::string mConninfo;
    PostgresOptions mOptions;
    std::mutex mMutex;
    std::vector<std::unique_ptr<PgConnection>> mIdle;
};

}  // namespace kravo::backend
