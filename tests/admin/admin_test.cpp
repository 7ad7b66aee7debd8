// SPDX-License-Identifier: Apache-2.0
// tawqi-admin run in-process against a real database: the embedded SQLite file, and PostgreSQL
// when test.sh has started its throwaway server (TAWQI_TEST_PG=1).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "admin/Admin.h"
#include "admin/Csv.h"
#include "bank/auth/Password.h"
#include "bank/auth/Stamp.h"
#include "bank/sql/Sql.h"
#include "com/Com.h"
#include "picture/Picture.h"
#include "support/AdminTool.h"
#include "support/Files.h"
#include "win32/Win32.h"

namespace {

namespace sql = tawqi::bank::sql;
namespace fs = std::filesystem;
using tawqi::admin::RunAdmin;
using tawqi::bank::auth::Sha256Hex;
using tawqi::test::AdminTest;
using tawqi::test::Count;
using tawqi::test::DataFolder;
using tawqi::test::FirstText;
using tawqi::test::Outcome;
using tawqi::test::ReadFile;
using tawqi::test::ScopedEnv;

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
    const std::string password = kDemoPassword;
    InitAndDemo(password);
    auto c = Connect();

    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Master"), 2000);
    EXPECT_EQ(Count(*c, "SELECT Bk_Id FROM ORV_Bank"), 5);
    EXPECT_EQ(FirstText(*c, "SELECT Cy_Name FROM ORV_Currency WHERE Cy_IsDefault = 1 AND "
                            "Cy_Code = 1 AND Cy_Short = 'SYP'"),
              "ليرة سورية");
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Currency"), 3);
    for (const char* table : {"ORV_AccountType", "ORV_CustType", "ORV_CustClass"})
        EXPECT_GE(Count(*c, std::string("SELECT COUNT(*) FROM ") + table), 3) << table;
    EXPECT_EQ(FirstText(*c, "SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize'"),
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

    // The demo operator: the given password (a hash of it at a desk, nothing of it on a server,
    // which checks it itself), an account of the bank as its own.
    const auto user =
        c->Query("SELECT Us_PassHash, Us_Branch, Us_AcNum FROM ORV_User WHERE Us_Login = 'demo'");
    ASSERT_EQ(user.rows.size(), 1u);
    const std::string hash = sql::AsText(user.rows[0][0]);
    if (server_.empty())
        EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    else
        EXPECT_EQ(hash, "");
    EXPECT_TRUE(SignsIn("demo", password));
    EXPECT_FALSE(SignsIn("demo", password + "x"));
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
    const std::string clerk = UniqueLogin("clerk");
    const auto hash = [&] {
        return FirstText(*Connect(), "SELECT Us_PassHash FROM ORV_User WHERE Us_Login = '" +
                                         clerk + "'");
    };
    const auto enabled = [&] {
        return Count(*Connect(),
                     "SELECT Us_Enabled FROM ORV_User WHERE Us_Login = '" + clerk + "'");
    };

    ASSERT_EQ(
        run({"user", "add", clerk, "--name", "سامر الخطيب", "--branch", "7"}, "first secret\n")
            .code,
        0);
    EXPECT_EQ(hash().rfind("$argon2id$", 0), server_.empty() ? 0u : std::string::npos);
    EXPECT_TRUE(SignsIn(clerk, "first secret"));

    ASSERT_EQ(run({"user", "reset", clerk}, "second secret\r\n").code, 0);
    EXPECT_TRUE(SignsIn(clerk, "second secret"));
    EXPECT_FALSE(SignsIn(clerk, "first secret"));

    // On a server a disabled clerk's role cannot sign in at all, with any tool.
    ASSERT_EQ(run({"user", "disable", clerk}).code, 0);
    EXPECT_EQ(enabled(), 0);
    if (!server_.empty()) {
        EXPECT_FALSE(SignsIn(clerk, "second secret"));
    }
    ASSERT_EQ(run({"user", "enable", clerk}).code, 0);
    EXPECT_EQ(enabled(), 1);
    EXPECT_TRUE(SignsIn(clerk, "second secret"));

    const Outcome list = run({"user", "list"});
    ASSERT_EQ(list.code, 0);
    EXPECT_NE(list.out.find(clerk + "\tسامر الخطيب\t7"), std::string::npos) << list.out;

    // Refusals change nothing.
    const std::string before = hash();
    struct Refusal {
        std::vector<std::string> args;
        std::string input;
    };
    const std::string longLogin = UniqueLogin("clerk_with_a_long_name");
    const Refusal refusals[] = {
        {{"user", "reset", clerk}, "\n"},  // empty password
        {{"user", "reset", clerk}, ""},    // no input at all
        {{"user", "reset", clerk}, "eleven char\n"},
        {{"user", "reset", clerk}, "كلمة سر قصي\n"},  // 11 characters, though 20 bytes
        {{"user", "reset", "nobody"}, "third secret\n"},
        {{"user", "disable", "nobody"}, ""},
        {{"user", "add", clerk, "--name", "ثان", "--branch", "7"}, "third secret\n"},
        {{"user", "add", "other", "--name", "آخر", "--branch", "99"}, "third secret\n"},
        {{"user", "add", longLogin, "--name", "آخر", "--branch", "7"}, longLogin + "\n"},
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

// The administrator sees which names wait after failed sign-ins and can let one try again; on
// a server the pause is the server's, not ours.
TEST_P(AdminTest, LockedNamesAreListedAndUnlocked) {
    ASSERT_EQ(Run({"init"}).code, 0);
    if (!server_.empty()) {
        const Outcome locked = Run({"user", "locked"});
        EXPECT_EQ(locked.code, 0);
        EXPECT_NE(locked.err.find("server"), std::string::npos) << locked.err;
        EXPECT_EQ(Run({"user", "unlock", "clerk1"}).code, 2);
        return;
    }
    Connect()->Execute(
        "INSERT INTO ORV_LoginFailure (Lf_Login, Lf_Count, Lf_LockedUntil) VALUES "
        "('clerk1', 0, '2999-01-01T00:00:00.000Z'), ('clerk2', 0, '2000-01-01T00:00:00.000Z')");
    Outcome locked = Run({"user", "locked"});
    ASSERT_EQ(locked.code, 0) << locked.err;
    EXPECT_NE(locked.out.find("clerk1\t2999-01-01"), std::string::npos) << locked.out;
    EXPECT_EQ(locked.out.find("clerk2"), std::string::npos) << "a pause that is over";
    const Outcome unlocked = Run({"user", "unlock", "clerk1"});
    ASSERT_EQ(unlocked.code, 0) << unlocked.err;
    EXPECT_NE(unlocked.out.find("clerk1 may sign in again"), std::string::npos) << unlocked.out;
    EXPECT_EQ(Count(*Connect(), "SELECT COUNT(*) FROM ORV_LoginFailure WHERE Lf_Login = 'clerk1'"),
              0);
    locked = Run({"user", "locked"});
    EXPECT_EQ(locked.out.find("clerk1"), std::string::npos) << locked.out;
}

// On a server the tool says when its link is less than verified, and is silent when it is;
// the installation's SslMode and SslRootCert stand over libpq's environment, as at a desk.
TEST_P(AdminTest, ALinkLessThanVerifiedIsWarnedOf) {
    if (server_.empty()) GTEST_SKIP() << "the embedded database has no link";
    ASSERT_EQ(Run({"init"}).code, 0);
    const char* ca = std::getenv("TAWQI_PG_CA");
    if (!ca) GTEST_SKIP() << "the tests' server has no TLS (TAWQI_PG_CA)";
    const fs::path program = data_.path() / "program";
    fs::create_directories(program);
    struct Case {
        const char* environment;   // PGSSLMODE
        const char* installation;  // [Install] SslMode
        bool rootInInstallation;   // [Install] SslRootCert, and no PGSSLROOTCERT
        bool warned;
    };
    for (const Case& c : {Case{nullptr, nullptr, false, false}, Case{"disable", nullptr, false, true},
                          Case{"require", nullptr, false, true},
                          Case{"verify-full", "disable", false, true},
                          Case{"disable", "verify-full", true, false}}) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "-") + " / " +
                     (c.installation ? c.installation : "-"));
        std::string ini = "[Install]\n";
        if (c.installation) ini += std::string("SslMode = ") + c.installation + "\n";
        if (c.rootInInstallation) ini += std::string("SslRootCert = ") + ca + "\n";
        ASSERT_TRUE(tawqi::test::WriteFile(program / "install.ini", ini));
        tawqi::win32::SetProgramFolder(program);
        ScopedEnv ssl("PGSSLMODE", c.environment);
        ScopedEnv root("PGSSLROOTCERT", c.rootInInstallation ? nullptr : ca);
        // No root certificate of libpq's own to fall back on.
        ScopedEnv home("HOME", program.string());
        const Outcome o = Run({"user", "list"});
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err.find("warning: the link to") != std::string::npos, c.warned) << o.err;
    }
    tawqi::win32::SetProgramFolder(TAWQI_BUILD_DIR "/bin");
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
    ASSERT_EQ(Run({"set", "Sys_SignSize", "45.7"}).code, 0);
    EXPECT_EQ(Run({"get", "Sys_SignSize"}).out, "45.7\n");
    for (const char* bad : {"0", "0.0", "-5", "-45.7", "abc", "", "1e3", " 30", "30KB", "30.",
                            ".5", "1.2.3", "1000000.5", "99999999999999999999"}) {
        const Outcome o = Run({"set", "Sys_SignSize", bad});
        EXPECT_EQ(o.code, 1) << "\"" << bad << "\"";
        EXPECT_NE(o.err.find("Sys_SignSize must be a number of KB"), std::string::npos)
            << "\"" << bad << "\": " << o.err;
    }
    EXPECT_EQ(Run({"get", "Sys_SignSize"}).out, "45.7\n");
    ASSERT_EQ(Run({"set", "Sys_SignSize", "60"}).code, 0);  // replaces, not a second row
    EXPECT_EQ(Run({"get", "Sys_SignSize"}).out, "60\n");
    EXPECT_EQ(Run({"get", "Sys_Missing"}).code, 2);
    EXPECT_EQ(Run({"set", "Bad Name", "1"}).code, 1);
}

// A limit under the desks' floor is kept as written, and the administrator hears what holds.
TEST_P(AdminTest, ALimitUnderTheFloorIsToldAsTheFloor) {
    ASSERT_EQ(Run({"init"}).code, 0);
    for (const char* under : {"10", "29.9"}) {
        const Outcome o = Run({"set", "Sys_SignSize", under});
        ASSERT_EQ(o.code, 0) << o.all();
        EXPECT_EQ(o.out, "Sys_SignSize = " + std::string(under) + "\n");
        EXPECT_EQ(o.err,
                  "tawqi-admin: note: the desks and the server never go below 30 KB: "
                  "pictures up to 30 KB are stored\n");
        EXPECT_EQ(Run({"get", "Sys_SignSize"}).out, std::string(under) + "\n");
    }
    for (const char* floor : {"30", "45.7"}) EXPECT_EQ(Run({"set", "Sys_SignSize", floor}).err, "");
}

TEST_P(AdminTest, ExportWritesExactlyTheStoredBytes) {
    InitAndDemo(kDemoPassword);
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
    const std::string older = ReadFile(file);
    const Outcome kept =
        Run({"export", number, ccy, "--agent", agent, "--version", "1", file.string()});
    EXPECT_EQ(kept.code, 2);
    EXPECT_NE(kept.err.find("exists already"), std::string::npos) << kept.err;
    EXPECT_EQ(ReadFile(file), older) << "an existing file is replaced only with --force";
    ASSERT_EQ(Run({"export", number, ccy, "--agent", agent, "--version", "1", "--force",
                   file.string()})
                  .code,
              0);
    EXPECT_EQ(ReadFile(file), stored(1));
    ASSERT_EQ(Run({"export", number, ccy, "--force", "--agent", agent, file.string()}).code, 0);
    EXPECT_EQ(ReadFile(file), stored(2)) << "the newest version by default";

    const Outcome missing =
        Run({"export", number, ccy, "--agent", agent, "--version", "9", file.string()});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(Run({"export", "999999999999999", "1", file.string()}).code, 2);
    EXPECT_EQ(ReadFile(file), stored(2));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// The installation's data folder, shared by the clerks of several Unix accounts: the
// databases are made there, writable by the folder's group, and never in the user's own.
TEST(AdminDataFolder, TheInstallationsFolderHoldsTheEmbeddedDatabases) {
    DataFolder data;
    const fs::path program = data.path() / "program";
    const fs::path shared = data.path() / "shared";
    fs::create_directories(program);
    const auto setFolder = [&](const std::string& value) {
        ASSERT_TRUE(tawqi::test::WriteFile(program / "install.ini",
                                           "[Install]\nDataFolder = " + value + "\n"));
    };
    tawqi::win32::SetProgramFolder(program);
    const auto run = tawqi::test::RunTool;

    setFolder(shared.string());
    const Outcome missing = run({"--database", "SHARED", "init"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find(shared.string() + " does not exist"), std::string::npos)
        << missing.err;
    fs::create_directories(shared);
    const Outcome made = run({"--database", "SHARED", "init"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(fs::is_regular_file(shared / "SHARED.db"));
    EXPECT_FALSE(fs::exists(data.path() / "tawqi" / "SHARED.db"));
    EXPECT_EQ(fs::status(shared / "SHARED.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::group_write);
    EXPECT_EQ(run({"--database", "SHARED", "set", "Sys_SignSize", "30"}).code, 0);

    setFolder("relative/folder");
    const Outcome relative = run({"--database", "SHARED", "get", "Sys_SignSize"});
    EXPECT_EQ(relative.code, 2);
    EXPECT_NE(relative.err.find("not an absolute path"), std::string::npos) << relative.err;

    // Without the setting, the user's own folder as before.
    setFolder("");
    EXPECT_EQ(run({"--database", "SHARED", "get", "Sys_SignSize"}).code, 2);
    tawqi::win32::SetProgramFolder(TAWQI_BUILD_DIR "/bin");
}

// The data folder /etc/tawqi locks beats install.ini, and the diagnosis says so and opens it.
TEST(AdminDataFolder, TheLockedFolderOfEtcCountsAndTheDiagnosisSaysWhere) {
    DataFolder data;
    const fs::path program = data.path() / "program", etc = data.path() / "etc";
    const fs::path locked = data.path() / "locked", plain = data.path() / "plain";
    for (const fs::path& p : {program, etc / "conf.d", locked, plain}) fs::create_directories(p);
    ASSERT_TRUE(tawqi::test::WriteFile(program / "install.ini",
                                       "[Install]\nDataFolder = " + plain.string() + "\n"));
    ASSERT_TRUE(tawqi::test::WriteFile(etc / "conf.d" / "50-bank.conf",
                                       "[Locked]\nDataFolder = " + locked.string() + "\n"));
    tawqi::test::ScopedEnv sysconf("TAWQI_SYSCONFDIR", etc.string());
    tawqi::win32::SetProgramFolder(program);
    const auto run = tawqi::test::RunTool;
    const Outcome before = run({"--database", "LOCKED", "diagnose"});
    EXPECT_EQ(before.code, 2) << "no database there yet";
    EXPECT_NE(before.out.find("opens: no: there is no such database"), std::string::npos)
        << before.out;
    ASSERT_EQ(run({"--database", "LOCKED", "init"}).code, 0);
    EXPECT_TRUE(fs::is_regular_file(locked / "LOCKED.db"));
    EXPECT_FALSE(fs::exists(plain / "LOCKED.db"));
    const Outcome after = run({"--database", "LOCKED", "diagnose"});
    EXPECT_EQ(after.code, 0) << after.out;
    EXPECT_NE(after.out.find("DataFolder = " + locked.string() + "   " +
                             (etc / "conf.d" / "50-bank.conf").string() + " [Locked]"),
              std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("schema version " + std::to_string(sql::kNewestSchemaVersion)), std::string::npos) << after.out;
    tawqi::win32::SetProgramFolder(TAWQI_BUILD_DIR "/bin");
}

// Role names reach GRANT statements: only plain identifiers, checked before any database.
TEST_P(AdminTest, GrantRefusesBadRoleNamesAndTheEmbeddedDatabase) {
    ASSERT_EQ(Run({"init"}).code, 0);
    for (const char* verb : {"grant", "revoke"}) {
        for (const std::string& name :
             std::vector<std::string>{"", "a b", "x;DROP TABLE ORV_User", "q\"uote", "1st",
                                      "pg_monitor", "PUBLIC", std::string(64, 'r')}) {
            const Outcome o = Run({verb, name});
            EXPECT_EQ(o.code, 1) << verb << " [" << name << "] " << o.all();
        }
        EXPECT_EQ(Run({verb}).code, 1);
    }
    const Outcome o = Run({"grant", "tawqi_clerk"});
    if (GetParam() == sql::Engine::Sqlite) {
        EXPECT_EQ(o.code, 1);
        EXPECT_NE(o.err.find("nothing to grant"), std::string::npos) << o.err;
    } else {
        EXPECT_EQ(o.code, 2);
        EXPECT_NE(o.err.find("no such role"), std::string::npos) << o.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, AdminTest, tawqi::test::kAdminEngines,
                         tawqi::test::AdminEngineName);

// ---- the workstations' role ---------------------------------------------------------------

// Login roles of the test, made on the shared server and dropped with it; the test server
// trusts loopback, so they need no password.

// The history is append-only for its owner too; verify finds what was changed behind its back
// once the refusal is switched off, and a version out of step.
TEST_P(AdminTest, VerifyFindsChangedBytesAndVersionsOutOfStep) {
    InitAndDemo(kDemoPassword, 300);
    const Outcome sound = Run({"verify"});
    ASSERT_EQ(sound.code, 0) << sound.all();
    EXPECT_NE(sound.out.find("all sound"), std::string::npos) << sound.out;

    auto c = Connect();
    const auto pick = c->Query(
        "SELECT s.Sg_Id, m.Ma_AcNum, s.Sg_MaId, s.Sg_AgId FROM ORV_Signature s JOIN ORV_Master m "
        "ON m.Ma_Id = s.Sg_MaId ORDER BY s.Sg_Id LIMIT 1");
    ASSERT_EQ(pick.rows.size(), 1u);
    const std::string id = sql::AsText(pick.rows[0][0]), number = sql::AsText(pick.rows[0][1]);
    for (const char* change : {"UPDATE ORV_Signature SET Sg_AppId = 99 WHERE Sg_Id = ",
                               "DELETE FROM ORV_Signature WHERE Sg_Id = "}) {
        EXPECT_THROW(c->Execute(change + id), sql::Error) << change;
    }
    const bool server = !server_.empty();
    c->ExecuteScript(server ? "ALTER TABLE ORV_Signature DISABLE TRIGGER ORV_Signature_AppendOnly"
                            : "DROP TRIGGER ORV_Signature_NoUpdate");
    c->Execute("UPDATE ORV_Signature SET Sg_Data = " +
               std::string(server ? "'\\xffd8ffd9'::bytea" : "x'ffd8ffd9'") + " WHERE Sg_Id = " +
               id);
    // A version far ahead of the person's others, as a forged row would be.
    c->Execute("INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
               "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) SELECT Sg_MaId, Sg_AgId, "
               "Sg_Kind, 2147483647, Sg_Data, Sg_Size, Sg_Sha256, Sg_UserId, 17, Sg_StoredAt "
               "FROM ORV_Signature WHERE Sg_Id = " + id);
    const Outcome found = Run({"verify"});
    EXPECT_EQ(found.code, 2);
    EXPECT_NE(found.out.find("account " + number), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("the bytes do not match their sha256"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("version 2147483647: should be version"), std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("3 problems"), std::string::npos) << found.out;  // the copy too
}

// Four eyes from the administrator's side: the value and the checker's right are set, the trail
// is listed and written as CSV an auditor can read back, and verify finds a version without its
// steps and an approval by its own maker.
TEST_P(AdminTest, FourEyesIsSetAndItsTrailListedAndVerified) {
    InitAndDemo(kDemoPassword, 30);
    const bool server = !server_.empty();
    auto c = Connect();
    const std::string branch = FirstText(*c, "SELECT min(Br_Id) FROM ORV_Branch");
    const std::string maker = UniqueLogin("fe_maker"), checker = UniqueLogin("fe_checker");
    ASSERT_EQ(
        Run({"user", "add", maker, "--name", "منشئ", "--branch", branch}, "maker secret 1\n").code,
        0);
    const Outcome added =
        Run({"user", "add", checker, "--name", "مدقق", "--branch", branch, "--checker"},
            "checker secret 1\n");
    ASSERT_EQ(added.code, 0) << added.all();
    const auto isChecker = [&](const std::string& login) {
        return Count(*Connect(), server ? "SELECT pg_has_role('" + login +
                                              "', 'tawqi_checkers', 'MEMBER')::integer"
                                        : "SELECT Us_Checker FROM ORV_User WHERE Us_Login = '" +
                                              login + "'") == 1;
    };
    EXPECT_TRUE(isChecker(checker));
    EXPECT_FALSE(isChecker(maker));
    ASSERT_EQ(Run({"user", "set", maker, "--checker"}).code, 0);
    EXPECT_TRUE(isChecker(maker));
    ASSERT_EQ(Run({"user", "set", maker, "--no-checker"}).code, 0);
    EXPECT_FALSE(isChecker(maker));
    EXPECT_EQ(Run({"user", "set", maker}).code, 1);
    EXPECT_EQ(Run({"user", "set", "nobody_here", "--checker"}).code, 2);
    for (const char* bad : {"3", "on", "-1", ""})
        EXPECT_EQ(Run({"set", "Sys_FourEyes", bad}).code, 1);
    ASSERT_EQ(Run({"set", "Sys_FourEyes", "1"}).code, 0);

    // A replacement by the maker waits; the checker rejects it with a reason an auditor reads
    // back exactly, commas, quotes and a line break in it.
    const std::string makerId =
        FirstText(*c, "SELECT Us_Id FROM ORV_User WHERE Us_Login = '" + maker + "'");
    const std::string checkerId =
        FirstText(*c, "SELECT Us_Id FROM ORV_User WHERE Us_Login = '" + checker + "'");
    const std::string first = FirstText(*c, "SELECT min(Sg_Id) FROM ORV_Signature");
    const std::string account =
        FirstText(*c,
                  "SELECT m.Ma_AcNum FROM ORV_Signature s JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId "
                  "WHERE s.Sg_Id = " +
                      first);
    c->Execute(
        "INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
        "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) SELECT Sg_MaId, Sg_AgId, "
        "Sg_Kind, (SELECT max(o.Sg_Version) + 1 FROM ORV_Signature o WHERE o.Sg_MaId = "
        "s.Sg_MaId AND o.Sg_AgId = s.Sg_AgId AND o.Sg_Kind = s.Sg_Kind), Sg_Data, Sg_Size, "
        "Sg_Sha256, " +
        makerId +
        ", 17, '2027-01-02T10:00:00.000Z' FROM ORV_Signature s "
        "WHERE Sg_Id = " +
        first);
    const std::string reason = "غير واضح, \"مكرر\"\nيعاد";
    c->Execute(
        "INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Sha256, "
        "St_Reason) SELECT St_SgId, 'rejected', " +
            checkerId +
            ", '2027-01-02T11:00:00.000Z', "
            "St_Sha256, $1 FROM ORV_SignatureStep WHERE St_Step = 'made'",
        std::vector<sql::Value>{reason});

    const Outcome listed = Run({"audit", "--account", account});
    ASSERT_EQ(listed.code, 0) << listed.all();
    EXPECT_EQ(listed.out.rfind("step_id\tat_utc\tstep\taccount\tcurrency\tagent\tkind\tversion\t"
                               "login\tname\tsession\taddress\tworkstation\tsha256\treason\n",
                               0),
              0u)
        << listed.out;
    EXPECT_NE(listed.out.find("\tmade\t" + account), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\trejected\t" + account), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("غير واضح, \"مكرر\" يعاد\n"), std::string::npos) << listed.out;
    const auto lines = [](const std::string& text) {
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(lines(Run({"audit", "--from", "2999-01-01"}).out), 1);
    EXPECT_EQ(Run({"audit", "--from", "2027-13-01"}).code, 1);

    const fs::path file = data_.path() / "trail.csv";
    const Outcome written = Run({"audit", "--csv", file.string()});
    ASSERT_EQ(written.code, 0) << written.all();
    std::ifstream in(file, std::ios::binary);
    tawqi::admin::csv::Reader reader(in);
    tawqi::admin::csv::Record record;
    std::vector<std::vector<std::string>> records;
    while (reader.Next(record)) records.push_back(record.fields);
    ASSERT_FALSE(reader.error().has_value());
    ASSERT_EQ(static_cast<std::int64_t>(records.size()),
              Count(*c, "SELECT count(*) FROM ORV_SignatureStep") + 1);
    for (const auto& fields : records) EXPECT_EQ(fields.size(), 15u);
    EXPECT_EQ(records.back()[2], "rejected");
    EXPECT_EQ(records.back()[8], checker);
    EXPECT_EQ(records.back()[14], reason);
    EXPECT_EQ(records[1][2], "saved");
    EXPECT_EQ(records[1][12].rfind("tawqi@", 0), 0u) << records[1][12];
    EXPECT_EQ(records[1][11].empty(), !server);

    const Outcome sound = Run({"verify"});
    EXPECT_EQ(sound.code, 0) << sound.all();
    // A version slipped in past the trigger, and an approval by its own maker.
    c->ExecuteScript(server ? "ALTER TABLE ORV_Signature DISABLE TRIGGER ORV_Signature_FirstStep"
                            : "DROP TRIGGER ORV_Signature_FirstStep");
    c->Execute(
        "INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
        "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) SELECT Sg_MaId, Sg_AgId, "
        "Sg_Kind, Sg_Version + 1, Sg_Data, Sg_Size, Sg_Sha256, Sg_UserId, 17, Sg_StoredAt "
        "FROM ORV_Signature WHERE Sg_Id = (SELECT max(Sg_Id) FROM ORV_Signature)");
    c->Execute(
        "INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Sha256) "
        "SELECT St_SgId, 'approved', " +
        makerId +
        ", '2027-01-02T12:00:00.000Z', "
        "St_Sha256 FROM ORV_SignatureStep WHERE St_Step = 'made'");
    const Outcome found = Run({"verify"});
    EXPECT_EQ(found.code, 2);
    EXPECT_NE(found.out.find("has no step in the trail"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("approved by its own maker in step"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("2 problems"), std::string::npos) << found.out;
}

// A database made before the clerks had roles: init brings it to the newest schema, the clerks
// keep their names and history, and on a server the old workstations' role loses its rights
// and each clerk gets a role with `user reset`.
TEST_P(AdminTest, InitMigratesADatabaseFromBeforeTheRoles) {
    const bool server = !server_.empty();
    {
        std::unique_ptr<sql::Connection> c;
        if (server) {
            sql::OpenPostgres(server_, "postgres")->Execute("CREATE DATABASE \"" + database_ + "\"");
            c = sql::OpenPostgres(server_, database_);
        } else {
            c = sql::OpenSqlite(sql::SqliteFolder() / (database_ + ".db"), {.create = true});
        }
        ASSERT_EQ(sql::Migrate(*c, 1), 1);
        const std::string jpeg = ReadFile(TAWQI_TEST_DATA "/pictures/signature-card-a4-75dpi.jpg");
        c->ExecuteScript(R"sql(
INSERT INTO ORV_AccountType VALUES (1, 'a');
INSERT INTO ORV_CustType VALUES (1, 'b');
INSERT INTO ORV_CustClass VALUES (1, 'c');
INSERT INTO ORV_Currency VALUES (1, 'SYP', 'ليرة', 1);
INSERT INTO ORV_Branch VALUES (7, 'الفرع');
INSERT INTO ORV_Master (Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, Ma_CustClass, Ma_Branch)
    VALUES ('007001000000345', 1, 'سمير', 1, 1, 1, 7);
)sql");
        c->Execute("INSERT INTO ORV_User (Us_Login, Us_Name, Us_Branch, Us_PassHash, Us_CreatedAt) "
                   "VALUES ($1, 'قديم', 7, $2, '2024-01-01T00:00:00Z')",
                   std::vector<sql::Value>{UniqueLogin("veteran"),
                                           tawqi::bank::auth::HashPassword(kDemoPassword)});
        for (std::int64_t version : {1, 2})
            c->Execute("INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
                       "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES (1, 0, 1, $1, "
                       "$2, $3, $4, 1, 17, '2024-02-01T00:00:00Z')",
                       std::vector<sql::Value>{version, sql::Blob{jpeg},
                                               static_cast<std::int64_t>(jpeg.size()),
                                               Sha256Hex(jpeg)});
        if (server) {
            // What the old grant gave the workstations' role.
            c->ExecuteScript("GRANT SELECT ON ORV_User, ORV_Signature TO " + gate_ +
                             "; GRANT INSERT ON ORV_Signature TO " + gate_);
        }
    }
    const Outcome init = Run({"init"});
    ASSERT_EQ(init.code, 0) << init.all();
    EXPECT_EQ(sql::SchemaVersion(*Connect()), sql::kNewestSchemaVersion);
    EXPECT_EQ(Count(*Connect(), "SELECT COUNT(*) FROM ORV_Signature"), 2);
    const std::string veteran = UniqueLogin("veteran");
    if (!server) {
        EXPECT_TRUE(SignsIn(veteran, kDemoPassword)) << "the desk keeps its hashes";
    } else {
        EXPECT_EQ(FirstText(*Connect(), "SELECT max(Us_PassHash) FROM ORV_User"), "");
        EXPECT_FALSE(SignsIn(veteran, kDemoPassword)) << "no role before the reset";
        const Outcome reset = Run({"user", "reset", veteran}, "a new password\n");
        ASSERT_EQ(reset.code, 0) << reset.all();
        EXPECT_TRUE(SignsIn(veteran, "a new password"));
        // The save made again by a later version is still the owner's, with its own path.
        EXPECT_EQ(FirstText(*Connect(),
                            "SELECT prosecdef::text || ' ' || array_to_string(proconfig, ',') || "
                            "' ' || has_function_privilege('tawqi_clerks', oid, 'EXECUTE')::text "
                            "FROM pg_proc WHERE proname = 'tawqi_save_signature'"),
                  "true search_path=public, pg_temp true");
        ScopedEnv user("PGUSER", gate_);
        ScopedEnv password("PGPASSWORD", kDemoPassword);
        // It may no longer connect at all; were it let in, it could do none of this.
        std::unique_ptr<sql::Connection> old;
        try {
            old = sql::OpenPostgres(server_, database_);
        } catch (const sql::Error& e) {
            EXPECT_NE(std::string(e.what()).find("permission denied for database"),
                      std::string::npos)
                << e.what();
        }
        for (const char* statement :
             {"SELECT Us_PassHash FROM ORV_User", "SELECT Sg_Data FROM ORV_Signature",
              "INSERT INTO ORV_Signature (Sg_MaId, Sg_Kind, Sg_Version, Sg_Data, Sg_Size, "
              "Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES (1, 1, 3, '', 0, '', 1, 1, '')"})
            if (old) {
                EXPECT_THROW(old->Execute(statement), sql::Error) << statement;
            }
    }
    EXPECT_EQ(Run({"verify"}).code, 0);
}

// Each statement is refused by the server for want of a right.
void ExpectEachDenied(sql::Connection& c, std::span<const char* const> statements) {
    for (const char* statement : statements) {
        try {
            c.Execute(statement);
            ADD_FAILURE() << "the role may run: " << statement;
        } catch (const sql::Error& e) {
            EXPECT_NE(std::string(e.what()).find("permission denied"), std::string::npos)
                << statement << ": " << e.what();
        }
    }
}

class GrantTest : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        if (IsSkipped()) return;
        role_ = "tawqi_gate_" + std::to_string(getpid());
        Cluster()->Execute("CREATE ROLE " + role_ + " LOGIN PASSWORD '" + kGatePassword + "'");
        roles_.push_back(role_);
    }
    void TearDown() override {
        AdminTest::TearDown();  // the database goes first, and with it the role's rights there
        for (const auto& role : roles_) {
            try {
                Cluster()->Execute("DROP ROLE IF EXISTS " + role);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "cannot drop role " << role << ": " << e.what();
            }
        }
    }
    std::unique_ptr<sql::Connection> Cluster() { return sql::OpenPostgres(server_, "postgres"); }
    std::unique_ptr<sql::Connection> ConnectAs(const std::string& role) {
        ScopedEnv user("PGUSER", role);
        ScopedEnv password("PGPASSWORD", kGatePassword);
        return sql::OpenPostgres(server_, database_);
    }

    static constexpr const char* kGatePassword = "gate-password-42";
    std::string role_;
    std::vector<std::string> roles_;
};

// The clerk's whole day through the bank object, opened with nothing but the granted gate role
// and signed in as the clerk's own; then the gate tries to read or change what is not its own.
// What grant and revoke did, in words, not the statements they ran.
TEST_P(GrantTest, GrantAndRevokeSayWhatTheRoleMayDo) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const Outcome granted = Run({"grant", role_});
    ASSERT_EQ(granted.code, 0) << granted.err;
    EXPECT_EQ(granted.out, role_ + " may read the schema version and the system values of " +
                               database_ + ", and nothing else there\n");
    const Outcome revoked = Run({"revoke", role_});
    ASSERT_EQ(revoked.code, 0) << revoked.err;
    EXPECT_EQ(revoked.out, role_ + " may no longer connect to " + database_ + " or read it\n");
}

TEST_P(GrantTest, TheGateOpensTheDayAndReadsNothingElse) {
    const std::string password = kDemoPassword;
    InitAndDemo(password, 400);
    const Outcome granted = Run({"grant", role_});
    ASSERT_EQ(granted.code, 0) << granted.err;
    EXPECT_EQ(granted.out.find("UPDATE"), std::string::npos) << granted.out;
    EXPECT_EQ(granted.out.find("DELETE"), std::string::npos) << granted.out;
    EXPECT_EQ(Run({"grant", role_}).code, 0) << "granting again changes nothing";

    std::int64_t oldNumber = 0;
    std::string newNumber;
    {
        auto admin = Connect();
        const auto r =
            admin->Query("SELECT OldNum, NewNum FROM ORV_Tesra_OldNum ORDER BY OldNum LIMIT 1");
        ASSERT_EQ(r.rows.size(), 1u);
        oldNumber = sql::AsInt(r.rows[0][0]);
        newNumber = sql::AsText(r.rows[0][1]);
    }

    // The program's folder is the build's, with its install.ini and access code.
    const fs::path programFolder = tawqi::win32::ProgramFolder();
    tawqi::win32::SetProgramFolder(TAWQI_BUILD_DIR "/bin");
    tawqi::com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
    const fs::path jpeg = data_.path() / "s.jpg";
    fs::copy_file(TAWQI_TEST_DATA "/pictures/signature-card-a4-75dpi.jpg", jpeg);
    double accountId = 0;
    {
        using tawqi::com::Arg;
        using tawqi::vb::Variant;
        ScopedEnv user("PGUSER", role_);
        ScopedEnv gatePassword("PGPASSWORD", kGatePassword);
        Variant bank(tawqi::com::CreateObject("ORV_Banks.ORV_Bank"));
        const auto part = [&](const char* name) { return tawqi::com::Get(bank, name); };
        const auto rows = [&] { return tawqi::com::Get(bank, "RecordCount").ToLong(); };
        const auto cell = [&](int row, int column) {
            return tawqi::com::Get(bank, "RecordArray", {Variant(row), Variant(column)});
        };

        Variant server(server_);
        std::string database = database_, login = "demo", pass = password;
        tawqi::com::Call(part("System"), "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
        tawqi::com::Call(part("System"), "Login", {Arg::Ref(login), Arg::Ref(pass)});
        EXPECT_EQ(
            tawqi::com::Call(part("System"), "SystemValue_Get", {Variant("Sys_SignSize")}).ToText(),
            "30");
        EXPECT_EQ(tawqi::com::Get(bank, "Bank_Id").ToLong(), 5);
        for (const char* list : {"AccountType_GetList", "CustType_GetList", "CustClass_GetList"}) {
            tawqi::com::Call(part("SpecialCode"), list);
            EXPECT_GE(rows(), 3) << list;
        }
        tawqi::com::Call(part("CCurrency"), "GetList");
        EXPECT_EQ(rows(), 3);
        EXPECT_EQ(tawqi::com::Call(part("CCurrency"), "GetDefCurrency").ToLong(), 1);

        tawqi::com::Call(part("Account"), "GetList",
                         {Variant("SELECT * FROM ORV_V_Master WHERE Ma_AcNum='007012000000345' "
                                  "AND Ma_Ccy=1")});
        ASSERT_EQ(rows(), 1);
        accountId = cell(1, 0).ToDouble();
        tawqi::com::Call(part("Account"), "Agents_GetList", {Variant(accountId)});
        EXPECT_EQ(rows(), 2);

        std::string query =
            "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=" + std::to_string(oldNumber);
        tawqi::com::Call(bank, "SRun", {Arg::Ref(query), Variant("240913")});
        ASSERT_EQ(rows(), 1);
        EXPECT_EQ(cell(1, 1).ToText(), newNumber);

        const auto onFile = std::dynamic_pointer_cast<tawqi::picture::Picture>(
            tawqi::com::Call(part("Signature"), "GetSignature",
                             {Variant(accountId), Variant::Integer(1), Variant(0)})
                .ToObject());
        ASSERT_NE(onFile, nullptr);
        EXPECT_GT(onFile->PixelWidth(), 0);

        std::string path = jpeg.string();
        Variant holder(0);
        tawqi::com::Call(
            part("Signature"), "SaveSignature",
            {Arg::Ref(accountId), Variant::Integer(1), Arg::Ref(path), Arg::Ref(holder)});
        bank = Variant();
    }
    tawqi::com::SetRegistryFile({});
    tawqi::win32::SetProgramFolder(programFolder);
    {
        auto admin = Connect();
        const auto newest = admin->Query(
            "SELECT s.Sg_Sha256, u.Us_Login FROM ORV_Signature s JOIN ORV_User u ON "
            "u.Us_Id = s.Sg_UserId WHERE s.Sg_MaId = $1 AND s.Sg_AgId = 0 "
            "ORDER BY s.Sg_Version DESC LIMIT 1",
            std::vector<sql::Value>{static_cast<std::int64_t>(accountId)});
        ASSERT_EQ(newest.rows.size(), 1u);
        EXPECT_EQ(sql::AsText(newest.rows[0][0]), Sha256Hex(ReadFile(jpeg)));
        EXPECT_EQ(sql::AsText(newest.rows[0][1]), "demo");
    }

    auto gate = ConnectAs(role_);
    EXPECT_EQ(sql::SchemaVersion(*gate), sql::kNewestSchemaVersion);
    EXPECT_EQ(FirstText(*gate, "SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize'"),
              "30");
    const char* const refused[] = {
        "INSERT INTO ORV_Master (Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, "
        "Ma_CustClass, Ma_Branch) VALUES ('x', 1, 'x', 1, 1, 1, 7)",
        "UPDATE ORV_Master SET Ma_Name = 'x'",
        "DELETE FROM ORV_Master",
        "SELECT Ma_Id FROM ORV_Master FOR UPDATE",
        "INSERT INTO ORV_User (Us_Login, Us_Name, Us_Branch, Us_PassHash, Us_CreatedAt) "
        "VALUES ('x', 'x', 7, 'x', 'x')",
        "UPDATE ORV_User SET Us_PassHash = 'x'",
        "DELETE FROM ORV_User",
        "UPDATE ORV_Signature SET Sg_Data = ''::bytea",
        "DELETE FROM ORV_Signature",
        "UPDATE ORV_SystemValue SET Sv_Value = '1000'",
        "INSERT INTO ORV_Branch (Br_Id, Br_Name) VALUES (99, 'x')",
        "DELETE FROM tawqi_schema",
        "SELECT Us_CreatedAt FROM ORV_User",
        "CREATE TABLE ORV_Extra (x INTEGER)",
        // Before the sign-in nothing of the bank is readable, and nothing can be stored.
        "SELECT Us_Login FROM ORV_User",
        "SELECT Ma_Name FROM ORV_V_Master",
        "SELECT Ag_Name FROM ORV_Agent",
        "SELECT Sg_Data FROM ORV_Signature",
        "SELECT tawqi_save_signature(1, 1, 0, '\\xffd8ff'::bytea, 17, NULL)",
    };
    ExpectEachDenied(*gate, refused);
    gate.reset();

    const Outcome revoked = Run({"revoke", role_});
    ASSERT_EQ(revoked.code, 0) << revoked.err;
    try {
        sql::SchemaVersion(*ConnectAs(role_));
        ADD_FAILURE() << "the revoked role still reads the schema version";
    } catch (const sql::Error& e) {
        EXPECT_NE(std::string(e.what()).find("permission denied"), std::string::npos) << e.what();
    }
}

// Taking rights back from the tables' owner, or from a member of it, would strip the
// administrator; a superuser has every right anyway. Names match exactly, as created.
// A clerk's own session as psql opens it, with the clerk's name and password: it reads what a
// desk shows and no more, keeps nothing outside the bank's tables, holds no more sessions than
// its bound, and loses them when the clerk is disabled. The gate's bound is set by grant.
TEST_P(GrantTest, AClerksOwnSessionGetsNoMoreThanTheDesk) {
    InitAndDemo(kDemoPassword, 50);
    const std::string clerk = UniqueLogin("psql_clerk"), secret = "clerk-Kalima-Sirr-42";
    roles_.push_back(clerk);
    const Outcome added =
        Run({"user", "add", clerk, "--name", "كاتب", "--branch", "7", "--sessions", "2"},
            secret + "\n");
    ASSERT_EQ(added.code, 0) << added.err;
    const Outcome granted = Run({"grant", role_, "--sessions", "3"});
    ASSERT_EQ(granted.code, 0) << granted.err;
    EXPECT_EQ(
        Count(*Cluster(), "SELECT rolconnlimit FROM pg_roles WHERE rolname = '" + role_ + "'"), 3);

    struct Account {
        std::string number;
        std::int64_t ccy;
        bool nameShown;
    };
    std::vector<Account> accounts;
    {
        auto admin = Connect();
        const auto r =
            admin->Query("SELECT Ma_AcNum, Ma_Ccy FROM ORV_Master ORDER BY Ma_Id LIMIT 2");
        ASSERT_EQ(r.rows.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            accounts.push_back({sql::AsText(r.rows[i][0]), sql::AsInt(r.rows[i][1]), i == 0});
            admin->Execute(
                "UPDATE ORV_Master SET Ma_HideName = $1, Ma_MotherName = 'الأم', "
                "Ma_IdNumber = '0101', Ma_Balance = 1000 WHERE Ma_AcNum = $2 AND Ma_Ccy = $3",
                std::vector<sql::Value>{std::int64_t{i == 0 ? 0 : 1}, accounts[i].number,
                                        accounts[i].ccy});
        }
    }

    sql::PostgresLogin as{.user = clerk, .password = secret};
    auto session = sql::OpenPostgres(server_, database_, &as);
    for (const Account& a : accounts) {
        SCOPED_TRACE(a.number);
        // The desk's own lookup text.
        const auto r = session->QueryReadOnly("SELECT * FROM ORV_V_Master WHERE Ma_AcNum = '" +
                                              a.number + "' AND Ma_Ccy = " + std::to_string(a.ccy));
        ASSERT_EQ(r.rows.size(), 1u);
        const auto& row = r.rows[0];
        ASSERT_EQ(row.size(), 45u);
        for (const int read : {0, 1, 2, 4, 5, 6, 44}) EXPECT_FALSE(sql::IsNull(row[read])) << read;
        EXPECT_EQ(sql::IsNull(row[3]), !a.nameShown);
        for (int column = 7; column < 44; ++column)
            EXPECT_TRUE(sql::IsNull(row[column])) << "column " << column;
    }

    const char* const refused[] = {
        "SELECT Ma_MotherName, Ma_IdNumber, Ma_Balance FROM ORV_Master",
        "SELECT lo_create(0)",
        "SELECT lo_creat(-1)",
        "SELECT lo_from_bytea(0, '\\x00'::bytea)",
        "CREATE TEMP TABLE kept (i INTEGER)",
    };
    ExpectEachDenied(*session, refused);
    // Nor the gate, nor any other role of the server that was given no way in.
    const char* const gateRefused[] = {"SELECT lo_create(0)", "CREATE TEMP TABLE kept (i INTEGER)"};
    ExpectEachDenied(*ConnectAs(role_), gateRefused);
    const std::string stranger = role_ + "_stranger";
    Cluster()->Execute("CREATE ROLE " + stranger + " LOGIN PASSWORD '" + kGatePassword + "'");
    roles_.push_back(stranger);
    EXPECT_THROW(ConnectAs(stranger), sql::Error);

    // The bound: the second session is let in, the third is not.
    auto second = sql::OpenPostgres(server_, database_, &as);
    try {
        sql::OpenPostgres(server_, database_, &as);
        ADD_FAILURE() << "a third session of a clerk bound to two";
    } catch (const sql::Error& e) {
        EXPECT_NE(std::string(e.what()).find("too many connections"), std::string::npos)
            << e.what();
    }

    const Outcome disabled = Run({"user", "disable", clerk});
    ASSERT_EQ(disabled.code, 0) << disabled.err;
    EXPECT_NE(disabled.out.find("ended 2 open sessions"), std::string::npos) << disabled.out;
    EXPECT_EQ(
        Count(*Cluster(), "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + clerk + "'"),
        0);
    EXPECT_THROW(second->Query("SELECT 1"), sql::Error);
}

TEST_P(GrantTest, RefusesSuperusersTheTablesOwnersAndMissingRoles) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const std::string member = role_ + "_admin";
    Cluster()->Execute("CREATE ROLE " + member + " LOGIN");
    roles_.push_back(member);
    Cluster()->Execute("GRANT postgres TO " + member);
    for (const std::string& role : {std::string("postgres"), member}) {
        for (const char* verb : {"grant", "revoke"}) {
            const Outcome o = Run({verb, role});
            EXPECT_EQ(o.code, 2) << verb << " " << role << ": " << o.all();
        }
    }
    std::string upper = role_;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    const Outcome o = Run({"grant", upper});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("no such role \"" + upper + "\" on the server (there is \"" + role_),
              std::string::npos)
        << o.err;
}

INSTANTIATE_TEST_SUITE_P(Server, GrantTest, ::testing::Values(sql::Engine::Postgres),
                         [](const ::testing::TestParamInfo<sql::Engine>&) {
                             return std::string("Postgres");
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
        {{"--database", "X", "import"}, 1},
        {{"--database", "X", "import", "--accounts"}, 1},
        {{"--database", "X", "import", "--encoding", "latin1", "--accounts", "a.csv"}, 1},
        {{"--database", "X", "import", "--accounts", "a.csv", "--accounts", "b.csv"}, 1},
        {{"--database", "X", "import", "a.csv"}, 1},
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

// Both programs say their version without a display, for the package tools and scripts.
TEST(Version, BothProgramsAnswerWithoutADisplay) {
    for (const std::string program : {"tawqi", "tawqi-admin"}) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                    std::string(TAWQI_BUILD_DIR) + "/bin/" + program +
                                    " --version 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[256] = {};
        const bool read = fgets(line, sizeof line, p) != nullptr;
        const int status = pclose(p);
        ASSERT_TRUE(read) << program;
        EXPECT_EQ(std::string(line), program + " 7.1.0\n");
        EXPECT_EQ(status, 0) << program;
    }
}

// The desk program's command line is read before any display is needed: help is printed, a
// mistyped option is refused, and neither opens a window.
TEST(CommandLine, HelpAndUnknownOptionsAnswerWithoutADisplay) {
    struct Case {
        const char* args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: tawqi [FILE...]"},
        {"-h", 0, "Usage: tawqi [FILE...]"},
        {"--help --bogus", 1, "unknown option '--bogus'"},
        {"--bogus", 1, "tawqi: unknown option '--bogus' (see --help)"},
        {"-x picture.jpg", 1, "unknown option '-x'"},
        {"--version picture.jpg", 1, "a file cannot go with --version or --diagnose"},
        {"--version --help", 0, "--diagnose"},
    };
    for (const Case& c : cases) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                    std::string(TAWQI_BUILD_DIR) + "/bin/tawqi " + c.args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) output += buffer;
        const int status = pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.args << "\n" << output;
    }
}
