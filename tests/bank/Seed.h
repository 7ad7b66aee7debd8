// SPDX-License-Identifier: Apache-2.0
// Central databases for the bank object's tests, made and filled directly through the sql door:
// an SQLite file in the data folder or a PostgreSQL database of its own on the test server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bank/sql/Sql.h"

namespace tawqi::bank::testing {

enum class Engine { Sqlite, Postgres };

// The engine in the names of the tests run once per engine.
inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

inline constexpr const char* kPassword = "Kalima-Sirr-42";
inline constexpr const char* kClerkAccount = "007000000000111";  // the clerk's own account

// Whether the tests have a PostgreSQL server (TAWQI_TEST_PG=1, PGHOST/PGPORT/PGUSER set).
bool HavePostgres();
// host[:port] of the test server, as the program names a server.
std::string PostgresServer();

// Databases made by one test; dropped (PostgreSQL) when it ends. SQLite files live in the
// data folder of the test, which the test removes.
class Databases {
public:
    explicit Databases(Engine engine) : engine_(engine) {}
    ~Databases();
    Databases(const Databases&) = delete;
    Databases& operator=(const Databases&) = delete;

    // A new empty database; migrated to the newest schema unless `migrate` is false.
    std::unique_ptr<sql::Connection> Create(const std::string& name, bool migrate = true,
                                            int schemaVersion = -1);
    std::unique_ptr<sql::Connection> Open(const std::string& name);

private:
    Engine engine_;
    std::vector<std::string> created_;
};

// Reference rows, the bank (id `bankId`), branch 7, Sys_SignSize 30, old number 123 -> 45678.
void SeedReference(sql::Connection& c, int bankId = 5);

// Returns the new user's id. The hash of kPassword is made once per process.
std::int64_t AddUser(sql::Connection& c, const std::string& login, const std::string& name,
                     const std::string& accountNumber, bool enabled = true);
std::int64_t AddAccount(sql::Connection& c, const std::string& number, int currency,
                        const std::string& name);
std::int64_t AddAgent(sql::Connection& c, std::int64_t accountId, const std::string& name,
                      bool enabled = true);
// A signature on file (its newest version) for the holder (agent 0) or an agent, as the program
// would have stored it: the picture file's bytes, checked by their sha256.
void AddSignature(sql::Connection& c, std::int64_t accountId, std::int64_t agentId,
                  const std::string& pictureBytes, std::int64_t userId);
void SetSystemValue(sql::Connection& c, const std::string& name, const std::string& value);

std::int64_t Count(sql::Connection& c, const std::string& table);

struct StoredSignature {
    std::int64_t agent, version, size, user, appId;
    std::string sha256, storedAt;
};
// The history of an account, by person and version.
std::vector<StoredSignature> History(sql::Connection& c, std::int64_t accountId);

}  // namespace tawqi::bank::testing
