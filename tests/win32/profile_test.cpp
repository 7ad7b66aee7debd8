// SPDX-License-Identifier: Apache-2.0
// Profile files as the workstation and the server's share hold them.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi::win32 {
namespace {

// Runs the profile reader and writer on real files, in a folder that SetUp makes and TearDown
// removes. The folder name holds the process id and the test name, so tests running side by side
// do not meet. A test puts down the file's text, calls the functions, and compares either the
// value returned or the whole file. Both helpers work in binary, so byte order marks and line ends
// count in the comparison.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tawqi-profile-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "Setting.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before it is next opened.
    void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_, file_;
};

TEST_F(ProfileTest, ReadsEntriesAsWritten) {
    Write("\xEF\xBB\xBF; settings\r\n[Main]\r\nServer = SRV1 \r\ndbname=DB1\r\n# x=1\r\n"
          "[ NewLink ]\r\nSRV1,DB1 = SRV2 , DB2\r\n[Main]\r\nUseini=1\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Main", "Server", " SRV1 "},       // the value as written, blanks and all
        {"main", "DBNAME", "DB1"},          // names without regard to case
        {"Main", "x", "(none)"},            // a comment is no entry
        {"NewLink", "SRV1,DB1", " SRV2 , DB2"},
        {"Main", "Useini", "1"},            // a section may stand twice
        {"Other", "Server", "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetProfileString(file_, c.section, c.key, "(none)"), c.expected)
            << c.section << "/" << c.key;
    // A missing file is no error; the default comes back, here the empty one.
    EXPECT_EQ(GetProfileString(dir_ / "missing.ini", "Main", "Server"), "");
}

TEST_F(ProfileTest, WritingReplacesOneEntryAndKeepsEveryOtherLine) {
    Write("; kept\n[Main]\nServer=SRV1\nDBName=DB1\n\n[Other]\nx=1\n");
    ::chmod(file_.c_str(), 0640);
    // The entry is found without regard to case, but the file's own spelling "DBName" stays.
    WriteProfileString(file_, "main", "dbname", "DB2");
    // A new entry goes after the last one of its section, before the blank line that follows it.
    WriteProfileString(file_, "Main", "Useini", "1");
    WriteProfileString(file_, "NewLink", "SRV1,DB1", "SRV2,DB2");
    EXPECT_EQ(Read(),
              "; kept\n[Main]\nServer=SRV1\nDBName=DB2\nUseini=1\n\n[Other]\nx=1\n"
              "[NewLink]\nSRV1,DB1=SRV2,DB2\n");
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename(), "Setting.ini") << "nothing left beside it";
}

TEST_F(ProfileTest, WritingKeepsTheFilesByteOrderMarkAndLineEnds) {
    Write("\xEF\xBB\xBF[Main]\r\nServer=SRV1\r\n");
    // The new line takes the CRLF ending that the file already uses.
    WriteProfileString(file_, "Main", "DBName", "DB1");
    EXPECT_EQ(Read(), "\xEF\xBB\xBF[Main]\r\nServer=SRV1\r\nDBName=DB1\r\n");
}

TEST_F(ProfileTest, WritingCreatesTheFileAndFailsWhereItCannot) {
    WriteProfileString(file_, "Main", "Server", "SRV1");
    EXPECT_EQ(GetProfileString(file_, "Main", "Server"), "SRV1");
    try {
        // A missing file is created, but a missing folder is not.
        WriteProfileString(dir_ / "no-such-folder" / "x.ini", "Main", "Server", "SRV1");
        ADD_FAILURE() << "no error";
    } catch (const vb::VbError& e) {
        EXPECT_EQ(e.number(), vb::err::kPathFileAccess);
    }
}

}  // namespace
}  // namespace tawqi::win32
