// SPDX-License-Identifier: Apache-2.0
// The tests' server as a bank's would be: TLS with a certificate a private CA signed, and a
// password check that answers a failure only late. libpq takes its settings from the
// environment, as a workstation's would come from it or from a service file.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bank/Seed.h"
#include "bank/sql/Sql.h"
#include "support/Files.h"
#include "support/RunTool.h"

namespace {

namespace fs = std::filesystem;
namespace sql = tawqi::bank::sql;
using tawqi::test::ScopedEnv;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class BankTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tawqi::bank::testing::HavePostgres() || Env("TAWQI_PG_CA").empty())
            GTEST_SKIP() << "no tests' PostgreSQL server with TLS (TAWQI_TEST_PG=1, TAWQI_PG_CA)";
        ca_ = Env("TAWQI_PG_CA");
        port_ = Env("PGPORT");
    }

    // The maintenance database at `host` on the tests' port, with the libpq settings in force.
    std::unique_ptr<sql::Connection> Open(const std::string& host) {
        return sql::OpenPostgres(port_.empty() ? host : host + ":" + port_, "postgres");
    }

    static std::int64_t Encrypted(sql::Connection& c) {
        const auto r = c.Query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
        EXPECT_EQ(r.rows.size(), 1u);
        return r.rows.empty() ? -1 : sql::AsInt(r.rows[0][0]);
    }

    std::string ca_, port_;
};

// What a workstation's settings may ask for and get; a plain connection still works.
TEST_F(BankTls, TheServerIsReachedAsEachSslModeAsks) {
    struct Case {
        const char* mode;
        const char* host;
        bool withCa;
        std::int64_t encrypted;
    };
    for (const Case& c :
         {Case{"verify-full", "localhost", true, 1}, Case{"prefer", "127.0.0.1", false, 1},
          Case{"disable", "127.0.0.1", false, 0}}) {
        SCOPED_TRACE(std::string(c.mode) + " to " + c.host);
        ScopedEnv mode("PGSSLMODE", c.mode);
        ScopedEnv root("PGSSLROOTCERT", c.withCa ? ca_.c_str() : nullptr);
        std::unique_ptr<sql::Connection> db;
        try {
            db = Open(c.host);
        } catch (const sql::Error& e) {
            FAIL() << e.what();
        }
        EXPECT_EQ(Encrypted(*db), c.encrypted);
    }
}

// verify-full refuses a server it cannot prove is the one named: signed by another CA (one
// that even bears the same name as the real one), or reached by an address the certificate
// does not name.
TEST_F(BankTls, VerifyFullRefusesAServerItCannotVerify) {
    std::string pattern = (fs::temp_directory_path() / "tawqi-tls-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } made{pattern};
    const fs::path& folder = made.path;
    const fs::path otherCa = folder / "other-ca.crt";
    const auto ca = tawqi::test::RunTool(
        "/usr/bin/openssl",
        {"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", (folder / "other-ca.key").string(), "-out", otherCa.string(), "-days",
         "1", "-subj", "/CN=Tawqi tests CA"},
        "");
    ASSERT_EQ(ca.code, 0) << ca.err;

    struct Case {
        const char* what;
        std::string host, ca, because;
    };
    for (const Case& c :
         {Case{"another CA", "localhost", otherCa.string(), "certificate verify failed"},
          Case{"an address the certificate does not name", "127.0.0.1", ca_,
               "does not match host name"}}) {
        SCOPED_TRACE(c.what);
        ScopedEnv mode("PGSSLMODE", "verify-full");
        ScopedEnv root("PGSSLROOTCERT", c.ca);
        try {
            Open(c.host);
            ADD_FAILURE() << "connected";
        } catch (const sql::Error& e) {
            EXPECT_EQ(e.kind(), sql::ErrorKind::Connect) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.because), std::string::npos) << e.what();
        }
    }
}

// A role other than the administrator's must give its SCRAM password; a wrong one, or a name
// that does not exist, is answered only after the server's delay, with or without TLS.
class BankPassword : public BankTls {
protected:
    void SetUp() override {
        BankTls::SetUp();
        if (IsSkipped()) return;
        role_ = "tawqi_tls_clerk_" + std::to_string(getpid());
        Open("127.0.0.1")->Execute("CREATE ROLE " + role_ + " LOGIN PASSWORD '" + kRight + "'");
    }
    void TearDown() override {
        if (role_.empty()) return;
        try {
            Open("127.0.0.1")->Execute("DROP ROLE IF EXISTS " + role_);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot drop role " << role_ << ": " << e.what();
        }
    }

    static constexpr const char* kRight = "Kalima-Sirr-Tawila-42";
    std::string role_;
};

TEST_F(BankPassword, AFailedCheckIsAnsweredOnlyAfterTheDelayAndTheRightPasswordSignsIn) {
    using Clock = std::chrono::steady_clock;
    struct Mode {
        const char* mode;
        const char* host;
    };
    for (const Mode& m : {Mode{"disable", "127.0.0.1"}, Mode{"verify-full", "localhost"}}) {
        SCOPED_TRACE(m.mode);
        ScopedEnv mode("PGSSLMODE", m.mode);
        ScopedEnv root("PGSSLROOTCERT", ca_);
        for (const std::string& user : {role_, role_ + "_unknown"}) {
            SCOPED_TRACE(user);
            ScopedEnv name("PGUSER", user);
            ScopedEnv password("PGPASSWORD", "Kalima-Sirr-Khata-42");
            const auto start = Clock::now();
            try {
                Open(m.host);
                ADD_FAILURE() << "signed in with a wrong password";
            } catch (const sql::Error& e) {
                EXPECT_NE(std::string(e.what()).find("password authentication failed"),
                          std::string::npos)
                    << e.what();
            }
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
        }
        ScopedEnv name("PGUSER", role_);
        ScopedEnv password("PGPASSWORD", kRight);
        try {
            auto db = Open(m.host);
            const auto r = db->Query("SELECT current_user");
            ASSERT_EQ(r.rows.size(), 1u);
            EXPECT_EQ(sql::AsText(r.rows[0][0]), role_);
        } catch (const sql::Error& e) {
            ADD_FAILURE() << "the right password: " << e.what();
        }
    }
}

}  // namespace
