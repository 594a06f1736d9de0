#pragma once
// A schema of its own on the PostgreSQL named by KRAVO_TEST_POSTGRES (a libpq connection string,
// e.g. "host=127.0.0.1 port=5432 user=kravo dbname=postgres"), dropped afterwards. Tests that
// need it skip when the variable is unset or the build has no libpq.
#include <cstdlib>
#include <random>
#include <string>

#include "server/backend/postgres_storage.h"

#ifdef KRAVO_WITH_POSTGRES
#include <libpq-fe.h>
#endif

namespace kravo::testing {

class PostgresSchema {
public:
    PostgresSchema() {
        const char* url = std::getenv("KRAVO_TEST_POSTGRES");
        if (!backend::PostgresAvailable()) {
            mWhyNot = "built without libpq: no PostgreSQL storage";
        } else if (!url || !*url) {
            mWhyNot = "set KRAVO_TEST_POSTGRES to a PostgreSQL connection string to run this";
        } else {
            Url = url;
            std::random_device rd;
            Name = "kravo_test_" + std::to_string(rd()) + std::to_string(rd());
        }
    }
    ~PostgresSchema() {
#ifdef KRAVO_WITH_POSTGRES
        if (Name.empty()) return;
        PGconn* c = PQconnectdb(Url.c_str());
        PQclear(PQexec(c, "SET client_min_messages TO warning"));
        PQclear(PQexec(c, ("DROP SCHEMA IF EXISTS " + Name + " CASCADE").c_str()));
        PQfinish(c);
#endif
    }
    PostgresSchema(const PostgresSchema&) = delete;
    PostgresSchema& operator=(const PostgresSchema&) = delete;

    // Empty when the tests can run; else why they skip.
    const std::string& WhyNot() const { return mWhyNot; }
    std::string Url, Name;

private:
    std::string mWhyNot;
};

}  // namespace kravo::testing
