// SPDX-License-Identifier: Apache-2.0
// The tests' server as a bank's would be: TLS with a certificate a private CA signed, and a
// password check that answers a failure only late. libpq takes its settings from the
// environment, as a workstation's would come from it or from a service file.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bank/Seed.h"
#include "bank/sql/Sql.h"
#include "support/Files.h"
#include "support/RunTool.h"
#include "support/ServerLink.h"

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

// A stranger on the branch's network in front of the server: it answers the TLS request with
// "no", asks for the password in clear, and keeps every byte the client sends it.
class StrippingRelay {
public:
    StrippingRelay() {
        listener_ = tawqi::test::ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StrippingRelay() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    StrippingRelay(const StrippingRelay&) = delete;
    StrippingRelay& operator=(const StrippingRelay&) = delete;

    // The name the server's certificate gives, so that only the missing TLS can fail.
    std::string Server() const { return "localhost:" + std::to_string(port_); }
    std::string Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void Serve() {
        while (!stop_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) break;
            Talk(client);
            close(client);
        }
    }
    // Reads what comes within a moment.
    bool Read(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    void Talk(int client) {
        if (!Read(client)) return;  // the SSLRequest
        if (write(client, "N", 1) != 1) return;
        if (!Read(client)) return;  // the start-up packet, were TLS given up
        const char cleartext[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
        if (write(client, cleartext, sizeof cleartext) != sizeof cleartext) return;
        Read(client);  // the password itself
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string seen_;
};

// With no setting of libpq's or the installation's, the gate's and a clerk's passwords never
// reach a relay that strips TLS: the connection is refused, saying why. Asked for less (the old
// default, prefer), the same relay gets the password, which is what the default prevents.
TEST_F(BankTls, ARelayThatStripsTlsGetsNoPasswordUnderTheDefaults) {
    const std::string gatePassword = "gate-Kalima-Sirr-77", clerkPassword = "clerk-Kalima-Sirr-77";
    struct Case {
        const char* mode;  // PGSSLMODE; null: the defaults
        bool passwordsCross;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"prefer", true}}) {
        SCOPED_TRACE(c.mode ? c.mode : "the defaults");
        ScopedEnv mode("PGSSLMODE", c.mode);
        ScopedEnv gate("PGPASSWORD", gatePassword);
        StrippingRelay relay;
        sql::PostgresLogin clerk{.user = "clerk1", .password = clerkPassword};
        for (const sql::PostgresLogin* login : {static_cast<const sql::PostgresLogin*>(nullptr),
                                                static_cast<const sql::PostgresLogin*>(&clerk)}) {
            try {
                sql::OpenPostgres(relay.Server(), "BANKDB_2026", login);
                ADD_FAILURE() << "signed in through the relay";
            } catch (const sql::Error& e) {
                if (!c.passwordsCross) {
                    EXPECT_EQ(e.kind(), sql::ErrorKind::Connect) << e.what();
                    EXPECT_NE(std::string(e.what()).find("SSL"), std::string::npos) << e.what();
                }
            }
        }
        const std::string seen = relay.Seen();
        EXPECT_EQ(seen.find(gatePassword) != std::string::npos, c.passwordsCross);
        EXPECT_EQ(seen.find(clerkPassword) != std::string::npos, c.passwordsCross);
        if (!c.passwordsCross) {
            EXPECT_EQ(seen.find("BANKDB_2026"), std::string::npos);
        }
    }
}

// Less than verify-full is said, whatever mode libpq's environment asks for.
TEST_F(BankTls, ALinkLessThanVerifiedIsNamed) {
    struct Case {
        const char* environment;  // PGSSLMODE
        std::int64_t encrypted;
        const char* weakness;  // a word of what is said, or null for nothing
    };
    for (const Case& c : {Case{nullptr, 1, nullptr}, Case{"verify-full", 1, nullptr},
                          Case{"require", 1, "not verified"}, Case{"prefer", 1, "not verified"},
                          Case{"disable", 0, "not encrypted"}}) {
        SCOPED_TRACE(c.environment ? c.environment : "the default");
        ScopedEnv mode("PGSSLMODE", c.environment);
        ScopedEnv root("PGSSLROOTCERT", ca_);
        try {
            const auto db = Open("localhost");
            EXPECT_EQ(Encrypted(*db), c.encrypted);
            const std::string weakness = db->LinkWeakness();
            if (c.weakness) {
                EXPECT_NE(weakness.find(c.weakness), std::string::npos) << weakness;
            } else {
                EXPECT_EQ(weakness, "");
            }
        } catch (const sql::Error& e) {
            ADD_FAILURE() << e.what();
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
        Open("localhost")->Execute("CREATE ROLE " + role_ + " LOGIN PASSWORD '" + kRight + "'");
    }
    void TearDown() override {
        if (role_.empty()) return;
        try {
            Open("localhost")->Execute("DROP ROLE IF EXISTS " + role_);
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
