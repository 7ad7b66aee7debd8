// SPDX-License-Identifier: Apache-2.0
// The README's worked example, run as written: its commands build a bank from an empty
// database through tawqi-admin, and the clerk then signs in and looks the first account up in
// the program, by keys, as the README says.
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <QTest>
#include <gtest/gtest.h>

#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/ClerkDesk.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/Workstation.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
using testing::FocusName;
using testing::ScriptedOperator;
using testing::Settle;
using testing::Type;
using testing::TypeText;

// The shell block after the README's marker.
std::string ExampleCommands() {
    const std::string readme = test::ReadFile(TAWQI_SOURCE_DIR "/README.md");
    const std::string marker = "<!-- worked example: commands -->\n```sh\n";
    const auto start = readme.find(marker);
    if (start == std::string::npos) return {};
    const auto body = start + marker.size();
    const auto end = readme.find("\n```", body);
    return end == std::string::npos ? std::string() : readme.substr(body, end - body + 1);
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
    const std::string run = "cd '" + work.string() + "' && PATH='" TAWQI_BUILD_DIR "/bin':\"$PATH\" " +
                            "bash -euo pipefail example.sh > example.log 2>&1";
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << test::ReadFile(work / "example.log");

    ScriptedOperator op;
    op.Then(test::TypeLogin("clerk1", "Clerk-Pass 2026"));
    forms::Boundary([] { frmScan().Load(); });
    Settle();
    ASSERT_TRUE(op.Done()) << "the login dialog was not shown";
    FrmScan& f = frmScan();
    ASSERT_EQ(FocusName(), "Text1");
    TypeText("001010000000001");
    Type(Qt::Key_Return);
    Type(Qt::Key_Return);
    EXPECT_EQ(f.Text1().Text(), "001010000000001");
    EXPECT_EQ(f.Text3().Text(), "الحلبي، محمد أحمد");
    EXPECT_EQ(f.cmbAgents().ListCount(), 1);
    EXPECT_EQ(f.cmbAgents().List(0), "هدى الشامي");
    EXPECT_FALSE(forms::Ended());
}

}  // namespace
}  // namespace tawqi
