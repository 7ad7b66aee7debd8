// SPDX-License-Identifier: Apache-2.0
// tawqi-admin run in-process against a real database of its own: the embedded SQLite file in
// a private data folder, or a fresh database on the tests' PostgreSQL server (TAWQI_TEST_PG=1).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/Admin.h"
#include "bank/auth/Password.h"
#include "bank/sql/Sql.h"

namespace tawqi::test {

namespace sql = bank::sql;
namespace fs = std::filesystem;

struct Outcome {
    int code;
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};

// One command line of the tool, in-process, with nothing on its standard input.
inline Outcome RunTool(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int code = admin::RunAdmin(args, in, out, err);
    return Outcome{code, out.str(), err.str()};
}

inline std::int64_t Count(sql::Connection& c, const std::string& query) {
    return sql::AsInt(c.Query(query).rows.at(0).at(0));
}

inline std::string FirstText(sql::Connection& c, const std::string& query) {
    return sql::AsText(c.Query(query).rows.at(0).at(0));
}

// A private data folder per test, so the embedded databases never meet a user's own.
class DataFolder {
public:
    DataFolder() {
        std::string pattern = (fs::temp_directory_path() / "tawqi-admin-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        setenv("XDG_DATA_HOME", path_.c_str(), 1);
    }
    ~DataFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class AdminTest : public ::testing::TestWithParam<sql::Engine> {
protected:
    void SetUp() override {
        if (GetParam() == sql::Engine::Postgres) {
            const char* on = std::getenv("TAWQI_TEST_PG");
            if (!on || std::string(on) != "1")
                GTEST_SKIP() << "no PostgreSQL server for tests (test.sh sets TAWQI_TEST_PG=1)";
            const char* host = std::getenv("PGHOST");
            const char* port = std::getenv("PGPORT");
            server_ =
                std::string(host ? host : "127.0.0.1") + (port ? std::string(":") + port : "");
            // Mixed case and a hyphen: init must quote the name it creates.
            static std::atomic<int> counter{0};
            database_ = "Tawqi-Admin_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
            // An old workstations' role of the test's own.
            gate_ = "tawqi_old_ws_" + std::to_string(getpid()) + "_" + std::to_string(counter);
            sql::OpenPostgres(server_, "postgres")
                ->Execute("CREATE ROLE " + gate_ + " LOGIN PASSWORD '" + kDemoPassword + "'");
        }
    }
    void TearDown() override {
        if (GetParam() == sql::Engine::Postgres && !server_.empty()) {
            try {
                sql::OpenPostgres(server_, "postgres")
                    ->Execute("DROP DATABASE IF EXISTS \"" + database_ + "\" WITH (FORCE)");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "cannot drop " << database_ << ": " << e.what();
            }
            try {
                sql::OpenPostgres(server_, "postgres")->Execute("DROP ROLE IF EXISTS " + gate_);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "cannot drop role " << gate_ << ": " << e.what();
            }
        }
    }

    Outcome Run(std::vector<std::string> args, const std::string& input = "") {
        std::vector<std::string> full;
        if (!server_.empty()) full.insert(full.end(), {"--server", server_});
        full.insert(full.end(), {"--database", database_});
        full.insert(full.end(), args.begin(), args.end());
        std::istringstream in(input);
        std::ostringstream out, err;
        const int code = admin::RunAdmin(full, in, out, err);
        return {code, out.str(), err.str()};
    }

    std::unique_ptr<sql::Connection> Connect() {
        if (server_.empty()) return sql::OpenSqlite(sql::SqliteFolder() / (database_ + ".db"));
        return sql::OpenPostgres(server_, database_);
    }

    // Whether `login` signs in with `password`: against the desk's hash, or on a server, where
    // the clerk is a role of their own, by the server itself.
    bool SignsIn(const std::string& login, const std::string& password) {
        if (server_.empty()) {
            const auto r = Connect()->Query("SELECT Us_PassHash FROM ORV_User WHERE Us_Login = $1",
                                            std::vector<sql::Value>{login});
            return !r.rows.empty() &&
                   bank::auth::VerifyPassword(password, sql::AsText(r.rows[0][0]));
        }
        sql::PostgresLogin as{.user = login, .password = password};
        try {
            sql::OpenPostgres(server_, database_, &as);
            return true;
        } catch (const sql::Error& e) {
            if (e.kind() != sql::ErrorKind::Authentication) throw;
            return false;
        }
    }

    // Roles are the server's, shared by every test: a clerk of one test has a name of its own.
    // The demo operator is the one exception, and has the tests' one password everywhere.
    static std::string UniqueLogin(const std::string& stem) {
        return stem + "_" + std::to_string(getpid());
    }
    static constexpr const char* kDemoPassword = "Kalima-Sirr-42";

    void InitAndDemo(const std::string& password, int accounts = 2000) {
        ASSERT_EQ(Run({"init"}).code, 0);
        const Outcome demo = Run({"demo", "--accounts", std::to_string(accounts)}, password + "\n");
        ASSERT_EQ(demo.code, 0) << demo.err;
        EXPECT_EQ(demo.all().find(password), std::string::npos);
    }

    DataFolder data_;
    std::string server_, gate_;
    std::string database_ = "ADMIN_TEST";
};


inline const auto kAdminEngines =
    ::testing::Values(bank::sql::Engine::Sqlite, bank::sql::Engine::Postgres);
inline std::string AdminEngineName(const ::testing::TestParamInfo<bank::sql::Engine>& p) {
    return p.param == bank::sql::Engine::Sqlite ? "Sqlite" : "Postgres";
}

}  // namespace tawqi::test
