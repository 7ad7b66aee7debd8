// tawqi-admin run in-process against a real database: the embedded SQLite file, and PostgreSQL
// when test.sh has started its throwaway server (TAWQI_TEST_PG=1).
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "admin/Admin.h"
#include "bank/auth/Password.h"
#include "bank/sql/Sql.h"

namespace {

namespace sql = tawqi::bank::sql;
namespace fs = std::filesystem;
using tawqi::admin::RunAdmin;

struct Outcome {
    int code;
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};

std::string Sha256Hex(const std::string& bytes) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex;
    for (unsigned char b : d) {
        static const char* digits = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::int64_t Count(sql::Connection& c, const std::string& query) {
    return sql::AsInt(c.Query(query).rows.at(0).at(0));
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
        }
    }

    Outcome Run(std::vector<std::string> args, const std::string& input = "") {
        std::vector<std::string> full;
        if (!server_.empty()) full.insert(full.end(), {"--server", server_});
        full.insert(full.end(), {"--database", database_});
        full.insert(full.end(), args.begin(), args.end());
        std::istringstream in(input);
        std::ostringstream out, err;
        const int code = RunAdmin(full, in, out, err);
        return {code, out.str(), err.str()};
    }

    std::unique_ptr<sql::Connection> Connect() {
        if (server_.empty()) return sql::OpenSqlite(sql::SqliteFolder() / (database_ + ".db"));
        return sql::OpenPostgres(server_, database_);
    }

    void InitAndDemo(const std::string& password, int accounts = 2000) {
        ASSERT_EQ(Run({"init"}).code, 0);
        const Outcome demo = Run({"demo", "--accounts", std::to_string(accounts)}, password + "\n");
        ASSERT_EQ(demo.code, 0) << demo.err;
        EXPECT_EQ(demo.all().find(password), std::string::npos);
    }

    DataFolder data_;
    std::string server_;
    std::string database_ = "ADMIN_TEST";
};

TEST_P(AdminTest, InitCreatesAndIsIdempotent) {
    EXPECT_EQ(Run({"get", "Sys_SignSize"}).code, 2) << "no database yet";
    for (int i = 0; i < 2; ++i) {
        const Outcome o = Run({"init"});
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_NE(o.out.find("schema version " + std::to_string(sql::kNewestSchemaVersion)),
                  std::string::npos)
            << o.out;
    }
    EXPECT_EQ(sql::SchemaVersion(*Connect()), sql::kNewestSchemaVersion);
}

TEST_P(AdminTest, DemoLoadsAConsistentBank) {
    const std::string password = "Demo-Pass 42";
    InitAndDemo(password);
    auto c = Connect();

    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Master"), 2000);
    EXPECT_EQ(Count(*c, "SELECT Bk_Id FROM ORV_Bank"), 5);
    EXPECT_EQ(sql::AsText(c->Query("SELECT Cy_Name FROM ORV_Currency WHERE Cy_IsDefault = 1 "
                                   "AND Cy_Code = 1 AND Cy_Short = 'SYP'")
                              .rows.at(0)
                              .at(0)),
              "ليرة سورية");
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Currency"), 3);
    for (const char* table : {"ORV_AccountType", "ORV_CustType", "ORV_CustClass"})
        EXPECT_GE(Count(*c, std::string("SELECT COUNT(*) FROM ") + table), 3) << table;
    EXPECT_EQ(sql::AsText(c->Query("SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = "
                                   "'Sys_SignSize'")
                              .rows.at(0)
                              .at(0)),
              "30");
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Master WHERE LENGTH(Ma_AcNum) <> 15"), 0);
    EXPECT_GT(Count(*c, "SELECT COUNT(*) FROM ORV_Master WHERE Ma_HideName = 1"), 0);

    // About a third of the accounts have one to three agents.
    const auto withAgents = Count(*c, "SELECT COUNT(DISTINCT Ag_MaId) FROM ORV_Agent");
    EXPECT_GT(withAgents, 2000 / 5);
    EXPECT_LT(withAgents, 2000 / 2);
    EXPECT_EQ(Count(*c,
                    "SELECT COUNT(*) FROM (SELECT Ag_MaId FROM ORV_Agent GROUP BY Ag_MaId "
                    "HAVING COUNT(*) > 3) t"),
              0);

    // Old numbers lead to current ones.
    EXPECT_GT(Count(*c, "SELECT COUNT(*) FROM ORV_Tesra_OldNum"), 0);
    EXPECT_EQ(Count(*c,
                    "SELECT COUNT(*) FROM ORV_Tesra_OldNum o WHERE NOT EXISTS "
                    "(SELECT 1 FROM ORV_Master m WHERE m.Ma_AcNum = o.NewNum)"),
              0);

    // The account the short form 12.345 names at branch 7, read as the program reads it.
    const auto view = c->QueryReadOnly(
        "SELECT * FROM ORV_V_Master WHERE Ma_AcNum = '007012000000345' AND Ma_Ccy = 1");
    ASSERT_EQ(view.rows.size(), 1u);
    ASSERT_EQ(view.rows[0].size(), 45u);
    EXPECT_EQ(sql::AsText(view.rows[0][1]), "007012000000345");
    EXPECT_EQ(sql::AsInt(view.rows[0][44]), 0);
    const auto agents = c->Query("SELECT Ag_Id, Ag_Name FROM ORV_Agent WHERE Ag_MaId = $1",
                                 std::vector<sql::Value>{view.rows[0][0]});
    EXPECT_EQ(agents.rows.size(), 2u);

    // Stored pictures are JPEGs whose recorded size and hash are their own; some have history;
    // an agent's picture belongs to an agent of the same account.
    const auto sigs = c->Query("SELECT Sg_Data, Sg_Size, Sg_Sha256 FROM ORV_Signature");
    ASSERT_FALSE(sigs.rows.empty());
    for (const auto& row : sigs.rows) {
        const std::string& jpeg = std::get<sql::Blob>(row[0]).bytes;
        ASSERT_GT(jpeg.size(), 3u);
        EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
        EXPECT_EQ(sql::AsInt(row[1]), static_cast<std::int64_t>(jpeg.size()));
        EXPECT_EQ(sql::AsText(row[2]), Sha256Hex(jpeg));
    }
    EXPECT_GT(Count(*c, "SELECT COUNT(*) FROM ORV_Signature WHERE Sg_Version = 2"), 0);
    EXPECT_GT(Count(*c, "SELECT COUNT(*) FROM ORV_Signature WHERE Sg_AgId <> 0"), 0);
    EXPECT_EQ(Count(*c,
                    "SELECT COUNT(*) FROM ORV_Signature s WHERE Sg_AgId <> 0 AND NOT EXISTS "
                    "(SELECT 1 FROM ORV_Agent a WHERE a.Ag_Id = s.Sg_AgId AND "
                    "a.Ag_MaId = s.Sg_MaId)"),
              0);

    // The demo operator: a hash of the given password, an account of the bank as its own.
    const auto user =
        c->Query("SELECT Us_PassHash, Us_Branch, Us_AcNum FROM ORV_User WHERE Us_Login = 'demo'");
    ASSERT_EQ(user.rows.size(), 1u);
    const std::string hash = sql::AsText(user.rows[0][0]);
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(tawqi::bank::auth::VerifyPassword(password, hash));
    EXPECT_EQ(sql::AsInt(user.rows[0][1]), 7);
    EXPECT_EQ(c->Query("SELECT 1 FROM ORV_Master WHERE Ma_AcNum = $1",
                       std::vector<sql::Value>{user.rows[0][2]})
                  .rows.size(),
              1u);

    // Ids given by the load leave room for rows added later.
    c->Execute("INSERT INTO ORV_Agent (Ag_MaId, Ag_Name) VALUES (1, 'x')");

    const Outcome again = Run({"demo"}, password + "\n");
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("not empty"), std::string::npos) << again.err;
    EXPECT_EQ(Count(*Connect(), "SELECT COUNT(*) FROM ORV_Master"), 2000);
}

TEST_P(AdminTest, UsersTakePasswordsFromInputOnly) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Run({"branch", "add", "7", "فرع حماة"}).code, 0);
    std::string seen;
    const auto run = [&](std::vector<std::string> args, const std::string& input = "") {
        Outcome o = Run(std::move(args), input);
        seen += o.all();
        return o;
    };
    const auto hash = [&] {
        return sql::AsText(Connect()
                               ->Query("SELECT Us_PassHash FROM ORV_User WHERE Us_Login = 'clerk'")
                               .rows.at(0)
                               .at(0));
    };
    const auto enabled = [&] {
        return Count(*Connect(), "SELECT Us_Enabled FROM ORV_User WHERE Us_Login = 'clerk'");
    };

    ASSERT_EQ(
        run({"user", "add", "clerk", "--name", "سامر الخطيب", "--branch", "7"}, "first secret\n")
            .code,
        0);
    EXPECT_EQ(hash().rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(tawqi::bank::auth::VerifyPassword("first secret", hash()));

    ASSERT_EQ(run({"user", "reset", "clerk"}, "second secret\r\n").code, 0);
    EXPECT_TRUE(tawqi::bank::auth::VerifyPassword("second secret", hash()));
    EXPECT_FALSE(tawqi::bank::auth::VerifyPassword("first secret", hash()));

    ASSERT_EQ(run({"user", "disable", "clerk"}).code, 0);
    EXPECT_EQ(enabled(), 0);
    ASSERT_EQ(run({"user", "enable", "clerk"}).code, 0);
    EXPECT_EQ(enabled(), 1);

    const Outcome list = run({"user", "list"});
    ASSERT_EQ(list.code, 0);
    EXPECT_NE(list.out.find("clerk\tسامر الخطيب\t7"), std::string::npos) << list.out;

    // Refusals change nothing.
    const std::string before = hash();
    struct Refusal {
        std::vector<std::string> args;
        std::string input;
    };
    const Refusal refusals[] = {
        {{"user", "reset", "clerk"}, "\n"},  // empty password
        {{"user", "reset", "clerk"}, ""},    // no input at all
        {{"user", "reset", "nobody"}, "x\n"},
        {{"user", "disable", "nobody"}, ""},
        {{"user", "add", "clerk", "--name", "ثان", "--branch", "7"}, "third secret\n"},
        {{"user", "add", "other", "--name", "آخر", "--branch", "99"}, "third secret\n"},
    };
    for (const auto& r : refusals) {
        const Outcome o = run(r.args, r.input);
        EXPECT_EQ(o.code, 2) << r.args[1] << " " << r.args[2];
        EXPECT_FALSE(o.err.empty());
    }
    EXPECT_EQ(hash(), before);
    EXPECT_EQ(Count(*Connect(), "SELECT COUNT(*) FROM ORV_User"), 1);

    for (const char* secret : {"first secret", "second secret", "third secret", "$argon2"})
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
}

TEST_P(AdminTest, RefusesPasswordsOnTheCommandLine) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Run({"branch", "add", "1", "الرئيسي"}).code, 0);
    const std::vector<std::string> lines[] = {
        {"user", "add", "bob", "--name", "بسام", "--branch", "1", "--password", "hunter2"},
        {"user", "reset", "bob", "--password=hunter2"},
        {"demo", "-p", "hunter2"},
    };
    for (const auto& args : lines) {
        const Outcome o = Run(args, "typed secret\n");
        EXPECT_EQ(o.code, 1) << args[0];
        EXPECT_NE(o.err.find("command line"), std::string::npos) << o.err;
        EXPECT_EQ(o.all().find("hunter2"), std::string::npos);
    }
    EXPECT_EQ(Count(*Connect(), "SELECT COUNT(*) FROM ORV_User"), 0);
}

TEST_P(AdminTest, SystemValuesAndSignSizeValidation) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Run({"set", "Sys_SignSize", "45"}).code, 0);
    EXPECT_EQ(Run({"get", "Sys_SignSize"}).out, "45\n");
    for (const char* bad :
         {"0", "-5", "abc", "30.5", "", "1e3", " 30", "30KB", "99999999999999999999"}) {
        const Outcome o = Run({"set", "Sys_SignSize", bad});
        EXPECT_EQ(o.code, 1) << "\"" << bad << "\"";
    }
    EXPECT_EQ(Run({"get", "Sys_SignSize"}).out, "45\n");
    ASSERT_EQ(Run({"set", "Sys_SignSize", "60"}).code, 0);  // replaces, not a second row
    EXPECT_EQ(Run({"get", "Sys_SignSize"}).out, "60\n");
    EXPECT_EQ(Run({"get", "Sys_Missing"}).code, 2);
    EXPECT_EQ(Run({"set", "Bad Name", "1"}).code, 1);
}

TEST_P(AdminTest, ExportWritesExactlyTheStoredBytes) {
    InitAndDemo("pw");
    auto c = Connect();
    // A person with two versions on file.
    const auto pick = c->Query(
        "SELECT m.Ma_AcNum, m.Ma_Ccy, s.Sg_AgId FROM ORV_Signature s JOIN ORV_Master m ON "
        "m.Ma_Id = s.Sg_MaId WHERE s.Sg_Version = 2 ORDER BY s.Sg_Id LIMIT 1");
    ASSERT_EQ(pick.rows.size(), 1u);
    const std::string number = sql::AsText(pick.rows[0][0]);
    const std::string ccy = sql::AsText(pick.rows[0][1]);
    const std::string agent = sql::AsText(pick.rows[0][2]);
    const auto stored = [&](int version) {
        return std::get<sql::Blob>(
                   c->Query("SELECT Sg_Data FROM ORV_Signature s JOIN ORV_Master m ON m.Ma_Id = "
                            "s.Sg_MaId WHERE m.Ma_AcNum = $1 AND m.Ma_Ccy = $2 AND s.Sg_AgId = "
                            "$3 AND s.Sg_Version = $4",
                            std::vector<sql::Value>{number, std::stoll(ccy), std::stoll(agent),
                                                    std::int64_t{version}})
                       .rows.at(0)
                       .at(0))
            .bytes;
    };

    const Outcome list = Run({"signatures", number, ccy});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find(Sha256Hex(stored(1))), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(Sha256Hex(stored(2))), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\tdemo\t"), std::string::npos) << list.out;

    const fs::path folder = data_.path() / "out";
    fs::create_directory(folder);
    const fs::path file = folder / "sig.jpg";
    {
        std::ofstream old(file, std::ios::binary);
        old << "an older, longer file that must be replaced entirely .........................";
    }
    ASSERT_EQ(Run({"export", number, ccy, "--agent", agent, "--version", "1", file.string()}).code,
              0);
    EXPECT_EQ(ReadFile(file), stored(1));
    ASSERT_EQ(Run({"export", number, ccy, "--agent", agent, file.string()}).code, 0);
    EXPECT_EQ(ReadFile(file), stored(2)) << "the newest version by default";

    const Outcome missing =
        Run({"export", number, ccy, "--agent", agent, "--version", "9", file.string()});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(Run({"export", "999999999999999", "1", file.string()}).code, 2);
    EXPECT_EQ(ReadFile(file), stored(2));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Engines, AdminTest,
                         ::testing::Values(sql::Engine::Sqlite, sql::Engine::Postgres),
                         [](const ::testing::TestParamInfo<sql::Engine>& p) {
                             return p.param == sql::Engine::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(AdminUsage, CommandLineErrorsAreUsageErrors) {
    DataFolder data;
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{}, 1},
        {{"--help"}, 0},
        {{"--bogus"}, 1},
        {{"--database"}, 1},
        {{"init"}, 1},  // no database
        {{"--database", "../elsewhere", "init"}, 1},
        {{"--database", "a/b", "init"}, 1},
        {{"--database", "X"}, 1},  // no command
        {{"--database", "X", "frobnicate"}, 1},
        {{"--database", "X", "init", "extra"}, 1},
        {{"--database", "X", "demo", "--accounts", "0"}, 1},
        {{"--database", "X", "demo", "--accounts", "many"}, 1},
        {{"--database", "X", "user", "add", "bob"}, 1},
        {{"--database", "X", "user", "add", "bob", "--name", "بسام", "--branch", "x"}, 1},
        {{"--database", "X", "user", "frob"}, 1},
        {{"--database", "X", "export", "1", "1"}, 1},
        {{"--database", "X", "export", "1", "1", "--agent", "-1", "f"}, 1},
        {{"--database", "X", "branch", "add", "1000", "بعيد"}, 1},
    };
    for (const auto& c : cases) {
        std::istringstream in;
        std::ostringstream out, err;
        const int code = RunAdmin(c.args, in, out, err);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(code, c.code) << line << "\n" << err.str();
        if (c.code == 1) {
            EXPECT_NE(err.str().find("--help"), std::string::npos) << line;
        } else {
            EXPECT_NE(out.str().find("Usage: tawqi-admin"), std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(data.path() / "elsewhere.db"));
    EXPECT_FALSE(fs::exists(data.path() / "tawqi")) << "no usage error touches a database";
}

}  // namespace
