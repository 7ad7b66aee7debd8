// SPDX-License-Identifier: Apache-2.0
// The README's worked example, run as written: its commands build a bank from an empty
// database through tawqi-admin, and the clerk then signs in and looks the first account up in
// the program, by keys, as the README says.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTest>
#include <gtest/gtest.h>

#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/ClerkDesk.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/Workstation.h"
#include "bank/Seed.h"
#include "bank/sql/Sql.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
using testing::FocusName;
using testing::ScriptedOperator;
using testing::Settle;
using testing::Type;
using testing::TypeText;

// The block after the README's marker `<!-- name -->`.
std::string ReadmeBlock(const std::string& name) {
    const std::string readme = test::ReadFile(TAWQI_SOURCE_DIR "/README.md");
    const std::string marker = "<!-- " + name + " -->\n```";
    const auto start = readme.find(marker);
    if (start == std::string::npos) return {};
    const auto body = readme.find('\n', start + marker.size()) + 1;
    const auto end = readme.find("\n```", body);
    return end == std::string::npos ? std::string() : readme.substr(body, end - body + 1);
}
std::string ExampleCommands() {
    return ReadmeBlock("worked example: commands");
}

// Every `from` in `text` made `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The lines of the README's block for each desk that follow `# heading`, up to the next one.
std::vector<std::string> DeskLines(const std::string& block, const std::string& heading) {
    std::vector<std::string> lines;
    bool in = false;
    std::size_t at = 0;
    for (std::size_t end; (end = block.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = block.substr(at, end - at);
        if (line.starts_with("# ")) {
            in = line == "# " + heading;
        } else if (in && !line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Runs a shell script in `folder` with the program's tools first on the PATH; its output in
// `log`. No controlling terminal, so that a program that asks for a password reads `answers`.
int RunScript(const fs::path& folder, const std::string& name, const std::string& answers = {}) {
    const std::string run = "cd '" + folder.string() + "' && printf '%s' '" + answers +
                            "' | PATH='" TAWQI_BUILD_DIR "/bin':\"$PATH\" setsid -w bash -euo "
                            "pipefail " + name + " > " + name + ".log 2>&1";
    const int status = std::system(run.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The clerk signs in and looks the first account up, by keys, as the README says.
void TheClerksFirstLookup() {
    ScriptedOperator op;
    op.Then(test::TypeLogin("clerk1", "Clerk-Pass 2026"));
    forms::Boundary([] { frmScan().Load(); });
    Settle();
    ASSERT_TRUE(op.Done()) << "the login dialog was not shown";
    FrmScan& f = frmScan();
    ASSERT_EQ(FocusName(), "Text1") << "the sign-in failed";
    TypeText("001010000000001");
    Type(Qt::Key_Return);
    Type(Qt::Key_Return);
    EXPECT_EQ(f.Text1().Text(), "001010000000001");
    EXPECT_EQ(f.Text3().Text(), "الحلبي، محمد أحمد");
    EXPECT_EQ(f.cmbAgents().ListCount(), 1);
    EXPECT_EQ(f.cmbAgents().List(0), "هدى الشامي");
    EXPECT_FALSE(forms::Ended());
}

using ReadmeExample = test::ProgramTest;

TEST_F(ReadmeExample, FromAnEmptyDatabaseToTheClerksFirstLookup) {
    // A desk of its own whose Setting.ini is the installed one's: (local), BANKDB_2026; its
    // data folder is the one tawqi-admin uses too.
    test::Workstation desk("readme");
    desk.WriteSettings(test::SettingsText("(local)", "BANKDB_2026"));
    const std::string commands = ExampleCommands();
    ASSERT_FALSE(commands.empty()) << "the README has no worked example";
    const fs::path work = desk.data() / "admin";
    fs::create_directories(work);
    ASSERT_TRUE(test::WriteFile(work / "example.sh", commands));
    ASSERT_EQ(RunScript(work, "example.sh"), 0) << test::ReadFile(work / "example.sh.log");
    TheClerksFirstLookup();
}

// The README's server set-up, as written with the tests' server for `db1` and its network for
// the branches': the gate signs in as install.ini names it, with only its password in
// ~/.pgpass and no PGUSER, and finds its database without any other line of pg_hba.conf.
class ReadmeServerExample : public ReadmeExample {
protected:
    void SetUp() override {
        if (!bank::testing::HavePostgres())
            GTEST_SKIP() << "no PostgreSQL server for the tests (TAWQI_TEST_PG)";
        const char* data = std::getenv("TAWQI_PG_DATA");
        ASSERT_NE(data, nullptr) << "the tests' server is started by scripts/postgres.sh";
        hba_ = fs::path(data) / "data" / "pg_hba.conf";
        original_ = test::ReadFile(hba_);
        ReadmeExample::SetUp();
        Clean();
    }
    void TearDown() override {
        if (!hba_.empty()) {
            test::WriteFile(hba_, original_);
            Reload();
            Clean();
        }
        ReadmeExample::TearDown();
    }
    static std::unique_ptr<bank::sql::Connection> Maintenance() {
        return bank::sql::OpenPostgres(bank::testing::PostgresServer(), "postgres");
    }
    static void Reload() { Maintenance()->Query("SELECT pg_reload_conf()"); }
    // What an earlier run may have left: the example's names are the server's own.
    static void Clean() {
        auto c = Maintenance();
        c->Execute("DROP DATABASE IF EXISTS \"BANKDB_2026\" WITH (FORCE)");
        c->Execute("DROP ROLE IF EXISTS clerk1");
        c->Execute("DROP ROLE IF EXISTS tawqi_gate");
    }
    // The README's lines first, and nothing else for the gate after them.
    void AddHbaLines(const std::string& lines) {
        test::WriteFile(hba_, lines + "host all tawqi_gate 127.0.0.1/32 reject\n" + original_);
        Reload();
    }

    fs::path hba_;
    std::string original_;
};

TEST_F(ReadmeServerExample, FromAnEmptyServerToTheClerksFirstLookup) {
    const std::string commands = ReadmeBlock("server set-up: commands");
    const std::string hba = ReadmeBlock("server set-up: pg_hba.conf");
    const std::string desks = ReadmeBlock("server set-up: each desk");
    ASSERT_FALSE(commands.empty() || hba.empty() || desks.empty())
        << "the README has no server set-up";
    const auto db1 = [](const std::string& text) { return Replaced(text, "db1", "localhost"); };
    AddHbaLines(Replaced(hba, "10.0.0.0/8", "127.0.0.1/32"));

    test::Workstation desk("readme-server");
    const fs::path work = desk.data() / "admin";
    fs::create_directories(work);
    ASSERT_TRUE(test::WriteFile(work / "example.sh", ExampleCommands()));
    ASSERT_EQ(RunScript(work, "example.sh"), 0) << test::ReadFile(work / "example.sh.log");
    ASSERT_TRUE(test::WriteFile(work / "server.sh", db1(commands)));
    ASSERT_EQ(RunScript(work, "server.sh", "Gate-Pass 2026\nGate-Pass 2026\n"), 0)
        << test::ReadFile(work / "server.sh.log");

    // The desk as the README sets it up; the gate's role is not in the environment.
    const auto keyValue = [](const std::string& line) {
        const auto eq = line.find(" = ");
        return std::pair(line.substr(0, eq), line.substr(eq + 3));
    };
    for (const std::string& line : DeskLines(desks, "install.ini")) {
        const auto [key, value] = keyValue(line);
        win32::WriteProfileString(desk.program() / "install.ini", "Install", key, value);
    }
    std::string settings = "[Main]\r\n";
    for (const std::string& line : DeskLines(desks, "Setting.ini")) {
        const auto [key, value] = keyValue(db1(line));
        settings += key + "=" + value + "\r\n";
    }
    desk.WriteSettings(settings + "Useini=1\r\n");
    const fs::path home = desk.data() / "home";
    fs::create_directories(home);
    std::string pgpass;
    for (const std::string& line : DeskLines(desks, "~/.pgpass")) pgpass += db1(line) + "\n";
    ASSERT_TRUE(test::WriteFile(home / ".pgpass", pgpass));
    fs::permissions(home / ".pgpass", fs::perms::owner_read | fs::perms::owner_write);
    test::ScopedEnv homeDir("HOME", home.string());
    test::ScopedEnv user("PGUSER", nullptr);
    test::ScopedEnv password("PGPASSWORD", nullptr);
    TheClerksFirstLookup();
}

}  // namespace
}  // namespace tawqi
