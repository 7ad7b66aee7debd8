// SPDX-License-Identifier: Apache-2.0
// The API object as the program reaches it: created by class id, called by member name, on
// real files in a private folder.

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Raised.h"
#include "com/Com.h"
#include "win32/Win32.h"

namespace {

namespace fs = std::filesystem;
using tawqi::com::Arg;
using tawqi::com::Call;
using tawqi::com::Get;
using tawqi::com::Put;
using tawqi::vb::Variant;
using tawqi::vb::VbError;

// The object's own errors count up from one base: kNotOpened is -2147221503 and kBadName is
// -2147221500. The small numbers 5 and 75 expected further down lie outside this range.
constexpr int kNotOpened = -2147221504 + 1;
constexpr int kKeyRefused = -2147221504 + 2;
constexpr int kNotInFileEncoding = -2147221504 + 3;
constexpr int kBadName = -2147221504 + 4;
// The registry tests work on this key. Its first part names the store's file,
// HKEY_CURRENT_USER.ini, and the rest, Software\ORV\Quelt, becomes the section in it.
constexpr const char* kQuelt = "HKEY_CURRENT_USER\\Software\\ORV\\Quelt";

using tawqi::test::Raised;
using tawqi::test::ReadFile;
using tawqi::test::ScopedEnv;

// Binary mode matters, as the tests compare line ends and Windows-1256 bytes exactly. A failed
// ASSERT leaves just this function, and the calling test goes on.
void WriteBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << file;
}

// A set, because directory order is unspecified. Hidden files are listed too, which is how the
// registry test sees ".lock".
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A private program folder (install.ini, shares.ini) and configuration home for each test.
class ApiTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X's in `pattern`, so root_ is taken from it
    // afterwards. The old program folder has to be read before it is replaced, for TearDown to
    // restore it. The object is created last, once the program folder and the component list are
    // in place.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tawqi-api-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        program_ = root_ / "program";
        fs::create_directories(program_);
        fs::create_directories(root_ / "files");
        savedProgramFolder_ = tawqi::win32::ProgramFolder();
        tawqi::win32::SetProgramFolder(program_);
        tawqi::com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
        api_ = Variant(tawqi::com::CreateObject("ORV_API.ORVApi"));
    }
    void TearDown() override {
        // The program folder and the component list outlive the fixture, so they are put back for
        // the next test. Removal takes an error_code, so a failed clean-up does not throw.
        tawqi::win32::SetProgramFolder(savedProgramFolder_);
        tawqi::com::SetRegistryFile({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Replaces the whole file, so a second call drops the line of the first.
    void Install(const std::string& line) {
        WriteBytes(program_ / "install.ini", "[Install]\r\n" + line + "\r\n");
    }
    void Open() {
        // An install.ini the test wrote itself is kept, and must then hold 240913 for the next
        // line to succeed.
        if (!fs::exists(program_ / "install.ini")) Install("ApiAccessCode = 240913");
        Put(api_, "openkey", Variant("240913"));
    }

    // The INIFile object pointed at a Windows-form path.
    Variant IniAt(const std::string& windowsPath) {
        // INIFile hands out the same object every time, so a second call with another path also
        // redirects the Variant returned by the first. Tests must finish with one file before they
        // point at the next.
        Variant ini = Get(api_, "INIFile");
        Put(ini, "FileName", Variant(windowsPath));
        return ini;
    }
    // A file of the temporary folder, as a Windows path with backslashes.
    std::string WindowsPath(const std::string& name) const {
        // The result mixes both separators, as in /tmp/x/files\Setting.ini, so the object has to
        // translate the backslash itself.
        return (root_ / "files").string() + "\\" + name;
    }
    fs::path Local(const std::string& name) const { return root_ / "files" / name; }

    static std::string GetIni(const Variant& ini, const std::string& section,
                              const std::string& key) {
        return Call(ini, "GetIniFile", {section, key}).ToText();
    }
    // Arg::Ref needs a variable to refer to, hence the parameter by value: whatever the call does
    // to it stays in this copy. A test that cares whether the variable changes makes the call
    // directly.
    static void SetIni(const Variant& ini, const std::string& section, const std::string& key,
                       std::string value) {
        Call(ini, "SetIniFile", {section, key, Arg::Ref(value)});
    }

    // As a member it is in force before SetUp and until after TearDown, so a share map set in the
    // tester's own environment does not reach the tests.
    const ScopedEnv noShareEnv_{"TAWQI_SHARES", std::nullopt};
    fs::path root_;
    fs::path program_;
    fs::path savedProgramFolder_;
    Variant api_;
};

// ---- openkey ---------------------------------------------------------------------------------

TEST_F(ApiTest, OpensOnlyWithTheInstallationsCode) {
    // The last two rows show that a match is not enough: five digits are refused even when
    // install.ini holds the same five.
    const struct {
        const char* what;
        std::optional<std::string> install;  // line of [Install]; nothing: no install.ini
        const char* code;
        bool opens;
    } cases[] = {
        // No installation code, no access.
        {"no install.ini", std::nullopt, "123456", false},
        {"install.ini without a code", "Other = 1", "123456", false},
        {"an empty code names none", "ApiAccessCode =", "654321", false},
        {"the installation's code", "ApiAccessCode = 240913", "240913", true},
        {"blanks around it in the file", "apiaccesscode=\t240913  ", "240913", true},
        {"another code", "ApiAccessCode = 240913", "240914", false},
        {"a code of five digits", std::nullopt, "24091", false},
        {"five digits of the installation's", "ApiAccessCode = 24091", "24091", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(program_ / "install.ini", ec);
        if (c.install) Install(*c.install);
        // A fresh object for each row, made after install.ini is in place, so that neither an
        // opened state nor an earlier code carries over.
        api_ = Variant(tawqi::com::CreateObject("ORV_API.ORVApi"));
        if (c.opens) {
            EXPECT_NO_THROW(Put(api_, "openkey", Variant(c.code)));
            EXPECT_NO_THROW(Get(api_, "INIFile"));
        } else {
            // Two different errors: a wrong code raises 5 at once, and using a member afterwards
            // raises kNotOpened.
            const VbError e = Raised([&] { Put(api_, "openkey", Variant(c.code)); });
            EXPECT_EQ(e.number(), 5);
            EXPECT_EQ(e.description(), "رمز الوصول غير صالح");
            EXPECT_EQ(Raised([&] { Get(api_, "INIFile"); }).number(), kNotOpened);
        }
    }
}

TEST_F(ApiTest, EveryMemberNeedsTheCodeFirstAndAWrongOneClosesAgain) {
    Install("ApiAccessCode = 240913");
    for (const char* member : {"INIFile", "Regestry"}) {
        const VbError e = Raised([&] { Get(api_, member); });
        EXPECT_EQ(e.number(), kNotOpened) << member;
        EXPECT_EQ(e.description(), "لم يُفتح كائن الواجهة: يجب إدخال رمز الوصول أولاً");
    }

    // Objects handed out while open stop serving once a wrong code is given.
    Open();
    // Both objects are fetched while the API is open, because the calls below must fail through
    // objects already held, not just through api_.
    const Variant ini = IniAt(WindowsPath("a.ini"));
    const Variant reg = Get(api_, "Regestry");
    EXPECT_EQ(Raised([&] { Put(api_, "openkey", Variant("111111")); }).number(), 5);
    const std::vector<std::function<void()>> calls = {
        [&] { Get(ini, "FileName"); },
        [&] { Put(ini, "FileName", Variant("x.ini")); },
        [&] { GetIni(ini, "Main", "Server"); },
        [&] { SetIni(ini, "Main", "Server", "S"); },
        [&] {
            Call(reg, "get_String", {kQuelt, "_Server"});
        },
        [&] {
            Call(reg, "set_String", {kQuelt, "_Server", "S"});
        },
        [&] { Get(api_, "Regestry"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(Raised(calls[i]).number(), kNotOpened) << "call " << i;
    // The refused SetIniFile stopped before it touched the disk.
    EXPECT_FALSE(fs::exists(Local("a.ini")));
    // The right code brings the old object back into service without fetching it again. The entry
    // reads as empty because nothing was ever written.
    Open();
    EXPECT_EQ(GetIni(ini, "Main", "Server"), "");
}

// ---- INIFile ---------------------------------------------------------------------------------

TEST_F(ApiTest, IniFileReadsEntriesAsTheWindowsProfileReaderDoes) {
    Open();
    const std::string settings =
        "; settings of this workstation\r\n"
        "[Main]\r\n"
        ";Server=COMMENTED\r\n"
        "Server =  SRV1 \t\r\n"
        "DBName=Bank=2024\r\n"
        "Useini=\r\n"
        "[NewLink]\r\n"
        "SRV1,DB1=SRV2 , DB2\r\n";
    // A missing file, section or key and an empty value all read as "", so a caller cannot tell
    // them apart. A line is split at its first '=', so DBName=Bank=2024 gives "Bank=2024". Blanks
    // go from the ends of a value but stay inside it, as in "SRV2 , DB2". The Windows-1256 rows
    // hold bytes that are not valid UTF-8, while names are asked for and values returned in UTF-8.
    const struct {
        const char* what;
        std::string content;  // empty: no file
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"missing file", "", "Main", "Server", ""},
        {"missing section", settings, "Other", "Server", ""},
        {"missing key", settings, "Main", "Port", ""},
        {"empty value", settings, "Main", "Useini", ""},
        {"blanks around the value dropped", settings, "Main", "Server", "SRV1"},
        {"names in another case", settings, "MAIN", "server", "SRV1"},
        {"an '=' in the value kept", settings, "Main", "DBName", "Bank=2024"},
        {"key with a comma", settings, "NewLink", "SRV1,DB1", "SRV2 , DB2"},
        {"a commented entry is not read", "[Main]\n;Server=X\n", "Main", "Server", ""},
        {"LF line ends", "[Main]\nServer=SRV3\n", "Main", "Server", "SRV3"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF[Main]\r\nDBName=مصرف\r\n", "Main", "DBName",
         "مصرف"},
        {"Windows-1256 value", "[Main]\r\nDBName=\xE3\xD5\xD1\xDD\r\n", "Main", "DBName", "مصرف"},
        {"Windows-1256 names", "[\xD1\xC6\xED\xD3]\r\n\xC7\xE1\xE3\xD2\xE6\xCF=\xDF\xE1\r\n",
         "رئيس", "المزود", "كل"},
        {"Windows-1256 file, name it cannot hold", "[Main]\r\nA=\xE3\r\n", "Main", "Ж", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The file of the row before must go, or a row with empty content would read that one
        // instead of finding none.
        fs::remove(Local("Setting.ini"), ec);
        if (!c.content.empty()) WriteBytes(Local("Setting.ini"), c.content);
        const Variant ini = IniAt(WindowsPath("Setting.ini"));
        EXPECT_EQ(GetIni(ini, c.section, c.key), c.expected);
    }
}

TEST_F(ApiTest, IniFileWritesOnlyItsEntryAndReplacesTheFileWhole) {
    Open();
    const std::string path = WindowsPath("Setting.ini");
    const Variant ini = IniAt(path);
    EXPECT_EQ(Get(ini, "FileName").ToText(), path);
    // The same object every time: the file it points at stays.
    EXPECT_EQ(Get(Get(api_, "INIFile"), "FileName").ToText(), path);

    // Creates file, section and key.
    SetIni(ini, "Main", "Server", "SRV1");
    EXPECT_EQ(GetIni(ini, "Main", "Server"), "SRV1");

    // Comments, a blank line, spaces around '=' and a second section with the same key are there
    // to show what a write must leave alone.
    const std::string before =
        "; kept\r\n"
        "[Main]\r\n"
        "# also kept\r\n"
        "DBName = DB1\r\n"
        "SERVER=old\r\n"
        "\r\n"
        "[Other]\r\n"
        "Server=untouched\r\n";
    WriteBytes(Local("Setting.ini"), before);
    // Passed by reference without the helper, so that the check below can see whether the call
    // altered the caller's variable.
    std::string value = "SRV2";
    Call(ini, "SetIniFile", {"main", "Server", Arg::Ref(value)});
    SetIni(ini, "Main", "Useini", "1");
    SetIni(ini, "Link", "SRV1,DB1", "SRV2,DB2");
    EXPECT_EQ(value, "SRV2");
    // The section and key are matched without regard to case, and the file's own spelling stays:
    // "main" and "Server" change the value of SERVER under [Main]. A new key goes after the last
    // entry of its section, before the blank line. A new section goes to the end of the file.
    EXPECT_EQ(ReadFile(Local("Setting.ini")),
              "; kept\r\n"
              "[Main]\r\n"
              "# also kept\r\n"
              "DBName = DB1\r\n"
              "SERVER=SRV2\r\n"
              "Useini=1\r\n"
              "\r\n"
              "[Other]\r\n"
              "Server=untouched\r\n"
              "[Link]\r\n"
              "SRV1,DB1=SRV2,DB2\r\n");
    // Replaced by rename: nothing is left beside it.
    EXPECT_EQ(Names(Local("")), std::set<std::string>{"Setting.ini"});

    // Refused, and the file left as it was.
    const std::string after = ReadFile(Local("Setting.ini"));
    // Each of these would read back as something else. The line breaks would add entries of their
    // own, "a=b" with value 1 would become key a with value "b=1", ";x" would be a comment, and a
    // ']' would end the section name early. A blank key or an empty section names nothing.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"Main", "Server", "SRV\r\n[Main]\r\nServer=EVIL"},
        {"Main", "a=b", "1"},
        {"Main", ";x", "1"},
        {"Ma]in", "x", "1"},
        {"Main", " ", "1"},
        {"", "x", "1"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.key);
        EXPECT_EQ(Raised([&] { SetIni(ini, r.section, r.key, r.value); }).number(), kBadName);
    }
    EXPECT_EQ(ReadFile(Local("Setting.ini")), after);

    // A folder that is not there: an error, and nothing left behind.
    Put(ini, "FileName", Variant(WindowsPath("missing\\Setting.ini")));
    EXPECT_EQ(Raised([&] { SetIni(ini, "Main", "Server", "S"); }).number(), 75);
    EXPECT_EQ(Names(Local("")), std::set<std::string>{"Setting.ini"});
}

TEST_F(ApiTest, IniFileKeepsAWindows1256FileInItsCodePage) {
    Open();
    // "Bank=مصرف الأمل" in Windows-1256.
    const std::string bank = "Bank=\xE3\xD5\xD1\xDD \xC7\xE1\xC3\xE3\xE1\r\n";
    WriteBytes(Local("Setting.ini"), "[Main]\r\n" + bank);
    const Variant ini = IniAt(WindowsPath("Setting.ini"));
    EXPECT_EQ(GetIni(ini, "Main", "Bank"), "مصرف الأمل");
    SetIni(ini, "Main", "DBName", "قاعدة");
    // The whole file is compared: the old line keeps its bytes, and the five letters of the new
    // value become five bytes in the same code page.
    EXPECT_EQ(ReadFile(Local("Setting.ini")),
              "[Main]\r\n" + bank + "DBName=\xDE\xC7\xDA\xCF\xC9\r\n");
    EXPECT_EQ(GetIni(ini, "Main", "DBName"), "قاعدة");

    // A character the code page has no place for is refused whole, not written as '?'.
    for (const char* value : {"Жук", "قاعدة١"}) {
        // In the second value the five letters fit the code page and just the last character, an
        // Arabic-Indic digit, does not. One misfit is enough to refuse the value.
        EXPECT_EQ(Raised([&] { SetIni(ini, "Main", "DBName", value); }).number(),
                  kNotInFileEncoding);
    }
    // The refused writes left the earlier value in place.
    EXPECT_EQ(GetIni(ini, "Main", "DBName"), "قاعدة");

    // A UTF-8 file stays UTF-8.
    WriteBytes(Local("Utf8.ini"), "[Main]\r\nBank=مصرف\r\n");
    const Variant utf8 = IniAt(WindowsPath("Utf8.ini"));
    // The same text that the Windows-1256 file refused is accepted here, so the limit comes from
    // the file's encoding and not from the object.
    SetIni(utf8, "Main", "DBName", "Жук");
    EXPECT_EQ(ReadFile(Local("Utf8.ini")), "[Main]\r\nBank=مصرف\r\nDBName=Жук\r\n");
}

// Every byte of the upper half against the system's converter, both ways.
TEST_F(ApiTest, IniFileWindows1256TableMatchesTheSystemConverter) {
    // These are 128 bytes, 0x80 to 0xFF; the lower half is ASCII, which both encodings share.
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    iconv_t cd = iconv_open("UTF-8", "CP1256");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP1256 converter here";
    // UTF-8 needs at most four bytes for a character, so 128 * 4 = 512 bytes are enough. iconv
    // counts outLeft down as it writes, and the resize below cuts off that unused rest.
    std::string expected(high.size() * 4, '\0');
    char* in = high.data();
    std::size_t inLeft = high.size();
    char* out = expected.data();
    std::size_t outLeft = expected.size();
    const std::size_t converted = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    // Checked after iconv_close, so the converter is released even when this ends the test.
    ASSERT_NE(converted, static_cast<std::size_t>(-1));
    expected.resize(expected.size() - outLeft);

    Open();
    WriteBytes(Local("All.ini"), "[All]\r\nBytes=" + high + "\r\n");
    const Variant ini = IniAt(WindowsPath("All.ini"));
    EXPECT_EQ(GetIni(ini, "All", "Bytes"), expected);
    // The way back: writing the converted text must give the same 128 bytes again, which fails if
    // two bytes decode alike or a character has no way back.
    SetIni(ini, "All", "Again", expected);
    EXPECT_EQ(ReadFile(Local("All.ini")), "[All]\r\nBytes=" + high + "\r\nAgain=" + high + "\r\n");
}

TEST_F(ApiTest, IniFileOnAServerShareGoesThroughTheShareMap) {
    const fs::path share = root_ / "srv-quelt";
    // The map's left side is the share \\SRV1SQL2\Quelt, the right side a local folder that stands
    // in for it.
    WriteBytes(program_ / "shares.ini",
               "[Shares]\r\n\\\\SRV1SQL2\\Quelt = " + share.string() + "\r\n");
    tawqi::win32::SetProgramFolder(program_);  // re-reads the share map
    WriteBytes(share / "Link.ini", "[NewLink]\r\nSRV1\\SQL2,DB1=SRV2,DB2\r\n");
    Open();

    // Server and share are written in another case than in the map and must still match it; the
    // rest, Link.ini, is looked up in the mapped folder.
    const Variant ini = IniAt("\\\\srv1sql2\\QUELT\\Link.ini");
    EXPECT_EQ(GetIni(ini, "NewLink", "SRV1\\SQL2,DB1"), "SRV2,DB2");
    SetIni(ini, "NewLink", "SRV2,DB2", "SRV3,DB3");
    // The backslash and comma in the first key are plain characters of its name, and its line is
    // left as it was.
    EXPECT_EQ(ReadFile(share / "Link.ini"),
              "[NewLink]\r\nSRV1\\SQL2,DB1=SRV2,DB2\r\nSRV2,DB2=SRV3,DB3\r\n");

    // A share that is not mapped is an unreachable server.
    Put(ini, "FileName", Variant("\\\\ELSEWHERE\\Quelt\\Link.ini"));
    // This behaves like a missing folder: reading gives an empty text and writing raises 75.
    EXPECT_EQ(GetIni(ini, "NewLink", "SRV1\\SQL2,DB1"), "");
    EXPECT_EQ(Raised([&] { SetIni(ini, "NewLink", "A", "B"); }).number(), 75);
}

// ---- Regestry --------------------------------------------------------------------------------

class RegistryTest : public ApiTest {
protected:
    // The base class must run first, as it makes root_. XDG_CONFIG_HOME has to point there before
    // the registry object is fetched, or the tests could reach the real settings of whoever runs
    // them. The config folder itself is not created here, which lets a test check that refused
    // calls do not make it.
    void SetUp() override {
        ApiTest::SetUp();
        home_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
        Open();
        reg_ = Get(api_, "Regestry");
    }
    std::string GetReg(const std::string& key, const std::string& name) {
        return Call(reg_, "get_String", {key, name}).ToText();
    }
    // Besides storing the value, this checks on every call that set_String leaves the caller's
    // variable unchanged.
    void SetReg(const std::string& key, const std::string& name, std::string value) {
        const std::string given = value;
        Call(reg_, "set_String", {key, name, Arg::Ref(value)});
        EXPECT_EQ(value, given);
    }
    fs::path Store() const { return root_ / "config" / "Tawqi" / "registry"; }

    // Optional because its value depends on root_, which is unknown until SetUp runs; noShareEnv_
    // has no such need and is set directly.
    std::optional<ScopedEnv> home_;
    Variant reg_;
};

TEST_F(RegistryTest, ValuesComeBackExactly) {
    EXPECT_EQ(GetReg(kQuelt, "_Server"), "");  // no store yet
    // Values a plain ini line would lose or misread: blanks at the ends, quotes, line breaks,
    // characters with a meaning in ini files, and "%41@", which looks like an escape. The index
    // becomes part of the name, so _Value1 is the three blanks and _Value4 the Arabic text read
    // again below.
    const std::string values[] = {
        "SRV1",      "   ",          " SRV1 ", "",     "قاعدة البيانات", "a \"quoted\" \\ path\\",
        "tab\there", "two\r\nlines", "=;#[x]", "%41@",
    };
    int i = 0;
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        const std::string name = "_Value" + std::to_string(i++);
        SetReg(kQuelt, name, v);
        EXPECT_EQ(GetReg(kQuelt, name), v);
    }
    // Kept for the next run: a new object reads them.
    api_ = Variant(tawqi::com::CreateObject("ORV_API.ORVApi"));
    Open();
    reg_ = Get(api_, "Regestry");
    EXPECT_EQ(GetReg(kQuelt, "_Value1"), "   ");
    EXPECT_EQ(GetReg(kQuelt, "_Value4"), "قاعدة البيانات");
}

// A clerk's settings are one folder: the store an older version kept in ~/.config/tawqi is
// taken over, values and all, and the old folder goes.
TEST_F(RegistryTest, TheStoreOfAnOlderVersionMovesBesideTheProgramsOwnSettings) {
    // The old folder differs from the new one just in the case of its first letter, "tawqi"
    // against "Tawqi", so this test relies on a file system that tells them apart.
    const fs::path old = root_ / "config" / "tawqi" / "registry";
    fs::create_directories(old);
    tawqi::test::WriteFile(old / "HKEY_CURRENT_USER.ini",
                           "[Software\\ORV\\Quelt]\n_Server=\"OLDSRV\"\n");
    // SetUp fetched the registry object before the old store was written, so it is this read that
    // has to find it and move it. No write is needed first.
    EXPECT_EQ(GetReg(kQuelt, "_Server"), "OLDSRV");
    EXPECT_TRUE(fs::exists(Store() / "HKEY_CURRENT_USER.ini"));
    EXPECT_FALSE(fs::exists(root_ / "config" / "tawqi"));
    // A write after the move must land in the new store and win over the value taken over.
    SetReg(kQuelt, "_Server", "NEWSRV");
    EXPECT_EQ(GetReg(kQuelt, "_Server"), "NEWSRV");
}

TEST_F(RegistryTest, KeyPathsAndNamesIgnoreCaseButNothingElse) {
    SetReg(kQuelt, "_Server", "SRV1");
    // HKCU is accepted as the short form of the root, and doubled or trailing backslashes count
    // for nothing.
    for (const char* same : {"hkey_current_user\\SOFTWARE\\orv\\quelt",
                             "HKCU\\Software\\ORV\\Quelt", "hkcu\\Software\\\\ORV\\Quelt\\"}) {
        EXPECT_EQ(GetReg(same, "_SERVER"), "SRV1") << same;
    }
    // Other keys and names are other values.
    EXPECT_EQ(GetReg("HKEY_CURRENT_USER\\Software\\ORV", "_Server"), "");
    EXPECT_EQ(GetReg("HKEY_CURRENT_USER\\Software\\ORV\\Quelt2", "_Server"), "");
    // A blank in place of a backslash makes another key.
    EXPECT_EQ(GetReg("HKEY_CURRENT_USER\\Software\\ORV Quelt", "_Server"), "");
    EXPECT_EQ(GetReg(kQuelt, " _Server"), "");
    EXPECT_EQ(GetReg(kQuelt, ""), "");
    // Blanks in a value name count, and the empty name is a name of its own, so three separate
    // values now lie side by side under one key.
    SetReg(kQuelt, " _Server", "blank");
    SetReg(kQuelt, "", "unnamed");
    EXPECT_EQ(GetReg(kQuelt, "_Server"), "SRV1");
    EXPECT_EQ(GetReg(kQuelt, " _Server"), "blank");
    EXPECT_EQ(GetReg(kQuelt, ""), "unnamed");
}

TEST_F(RegistryTest, OnlyTheCurrentUsersKeysAreServed) {
    // The root must match as a whole: HKEY_CURRENT_USERS merely begins like the right one, and a
    // leading blank, a path without a root and an empty key are refused too.
    for (const char* key :
         {"HKEY_LOCAL_MACHINE\\Software\\ORV\\Quelt", "HKLM\\Software\\ORV",
          "HKEY_CURRENT_USERS\\Software", "Software\\ORV\\Quelt", " HKCU\\Software", ""}) {
        SCOPED_TRACE(key);
        const VbError get = Raised([&] { GetReg(key, "_Server"); });
        EXPECT_EQ(get.number(), kKeyRefused);
        EXPECT_EQ(get.description(), "مفتاح السجل غير مقبول: يُقبل HKEY_CURRENT_USER وحده");
        EXPECT_EQ(Raised([&] { SetReg(key, "_Server", "S"); }).number(), kKeyRefused);
    }
    // The refused writes did not even create the configuration folder.
    EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(RegistryTest, StoreIsPrivateToTheUser) {
    SetReg(kQuelt, "_Server", "  ");
    const fs::path file = Store() / "HKEY_CURRENT_USER.ini";
    struct stat st {};
    ASSERT_EQ(stat(Store().c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The quotes are what keeps a value of two blanks, since an ini reader drops blanks around a
    // bare one.
    EXPECT_EQ(ReadFile(file), "[Software\\ORV\\Quelt]\r\n_Server=\"  \"\r\n");

    // Opened up by someone: made private again by the next write, and nothing left beside it.
    ASSERT_EQ(chmod(Store().c_str(), 0755), 0);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // Writes another name, so the checks below cover both the repaired rights and the survival of
    // the first value.
    SetReg(kQuelt, "_DBase", "DB1");
    ASSERT_EQ(stat(Store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The lock file belongs to the store and stays; anything more would be a left-over of the
    // write.
    EXPECT_EQ(Names(Store()), (std::set<std::string>{".lock", "HKEY_CURRENT_USER.ini"}));
    EXPECT_EQ(GetReg(kQuelt, "_Server"), "  ");
}

}  // namespace
