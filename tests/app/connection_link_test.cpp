// SPDX-License-Identifier: Apache-2.0
// Which server and database the program opens: the settings file beside the program, the
// clerk's registry key, the first-start copy and the administrator's redirection file, on real
// files and the real per-user registry of a workstation of the test's own.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Diagnose.h"
#include "app/NewLink.h"
#include "com/Com.h"
#include "common/Globals.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/StandIn.h"
#include "support/Workstation.h"

namespace tawqi {
namespace {

using com::Arg;
using test::SettingsText;
using vb::Variant;

// The registry key holding the `_Server` and `_DBase` values. The tests write, read and compare it
// through this one constant, so a changed key has to be changed here alone.
constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\ORV\\Quelt";
// Compared for equality with the style the message box was shown with, so one style bit more or
// less fails the rows that expect a message.
constexpr int kChangeStyle = 1572864;

// The text is compared character by character, including the CR LF pairs and the runs of blanks.
// Names go in as they were read: a registry database of "DB1 " keeps its trailing blank in the old
// pair.
std::string ChangeMessage(const std::string& oldServer, const std::string& oldDb,
                          const std::string& newServer, const std::string& newDb) {
    return "تم تغيير المسار وقاعدة البيانات\r\nمن  المزود: " + oldServer +
           "    قاعدة البيانات: " + oldDb + "\r\nالى المزود: " + newServer +
           "    قاعدة البيانات: " + newDb;
}

// One start of the program: the stores before it, the pair it gives, and the stores after it. The
// rows in Cases() fill the fields by position and nearly all are strings, so swapping two fields
// still compiles and quietly changes what every row means.
struct LinkCase {
    std::string name;
    std::optional<std::string> settings;            // Setting.ini; none: no file
    std::optional<std::string> regServer, regDb;    // the registry before; none: no value
    std::string linkFolder, link;                   // Link.ini under \\linkFolder\Quelt\, if any
    std::string server, database;                   // what the procedure gives
    // A value that does not exist reads back as "", so an empty text here stands for a missing
    // value as well as an empty one.
    std::string afterRegServer, afterRegDb;         // the registry after
    std::string afterIniServer, afterIniDb;         // the settings file after
    std::string message;                            // the change message; empty: none
};

// Hand-written rows first, then the shipped settings file, then one row for each spelling of
// Useini. It must be called from inside a test, because it makes an expectation of its own while
// it reads the shipped file.
std::vector<LinkCase> Cases() {
    // A redirection is looked up under the current pair. With SRV1 and DB1 in force, the entry
    // "SRV1,DB1=SRV2 , DB2" is found under the key "SRV1,DB1", its value is split at the comma and
    // trimmed to SRV2 and DB2, and both go to whichever store counts. The other store keeps what
    // it had.
    std::vector<LinkCase> cases = {
        {"no settings file: the registry counts, nothing is copied", std::nullopt, "RSRV", "RDB",
         "", "", "RSRV", "RDB", "RSRV", "RDB", "", "", ""},
        {"first start: the file's pair goes to the registry, which counts",
         SettingsText("SRV1", "DB1", nullptr), std::nullopt, std::nullopt, "", "", "SRV1", "DB1",
         "SRV1", "DB1", "SRV1", "DB1", ""},
        {"first start copies whichever store counts", SettingsText("SRV1", "DB1", "1"),
         std::nullopt, std::nullopt, "", "", "SRV1", "DB1", "SRV1", "DB1", "SRV1", "DB1", ""},
        {"a registry server of blanks is empty: both values are copied over",
         SettingsText("SRV1", "DB1", "0"), "   ", "OLDDB", "", "", "SRV1", "DB1", "SRV1", "DB1",
         "SRV1", "DB1", ""},
        {"only the server decides the copy", SettingsText("SRV1", "DB1", "0"), "RSRV",
         std::nullopt, "", "", "RSRV", "", "RSRV", "", "SRV1", "DB1", ""},
        {"the registry's values are used as read, blanks and all", SettingsText("SRV1", "DB1", "0"),
         "RSRV ", " RDB", "", "", "RSRV ", " RDB", "RSRV ", " RDB", "SRV1", "DB1", ""},
        {"the embedded database: no server, no copy, no share to look on",
         SettingsText("", "BANKDB_2026", "1"), std::nullopt, std::nullopt, "", "", "",
         "BANKDB_2026", "", "", "", "BANKDB_2026", ""},
        {"a redirection with blanks around the comma, the registry counting",
         SettingsText("SRV1", "DB1", nullptr), "SRV1", "DB1", "SRV1",
         "[NewLink]\r\nSRV1,DB1=SRV2 , DB2\r\n", "SRV2", "DB2", "SRV2", "DB2", "SRV1", "DB1",
         ChangeMessage("SRV1", "DB1", "SRV2", "DB2")},
        {"a server with a backslash: its share folder without it",
         SettingsText("SRV1\\SQL2", "DB1", nullptr), std::nullopt, std::nullopt, "SRV1SQL2",
         "[NewLink]\r\nSRV1\\SQL2,DB1=SRV3,DB3\r\n", "SRV3", "DB3", "SRV3", "DB3", "SRV1\\SQL2",
         "DB1", ChangeMessage("SRV1\\SQL2", "DB1", "SRV3", "DB3")},
        {"a new server without a comma changes nothing", std::nullopt, "SRV1", "DB1", "SRV1",
         "[NewLink]\r\nSRV1,DB1=SRV2\r\n", "SRV1", "DB1", "SRV1", "DB1", "", "", ""},
        {"a comma and a database without a server changes nothing", std::nullopt, "SRV1", "DB1",
         "SRV1", "[NewLink]\r\nSRV1,DB1=,DB2\r\n", "SRV1", "DB1", "SRV1", "DB1", "", "", ""},
        {"a third piece is ignored", std::nullopt, "SRV1", "DB1", "SRV1",
         "[NewLink]\r\nSRV1,DB1=SRV2,DB2,X\r\n", "SRV2", "DB2", "SRV2", "DB2", "", "",
         ChangeMessage("SRV1", "DB1", "SRV2", "DB2")},
        {"an entry for another pair is not ours", std::nullopt, "SRV1", "DB1", "SRV1",
         "[NewLink]\r\nSRV1,DB9=SRV2,DB2\r\nSRV1=SRV2,DB2\r\n", "SRV1", "DB1", "SRV1", "DB1", "",
         "", ""},
        {"the link key as read: blanks around it do not count in the file", std::nullopt, "SRV1",
         "DB1 ", "SRV1", "[NewLink]\r\n SRV1,DB1 = SRV2,DB2\r\n", "SRV2", "DB2", "SRV2", "DB2",
         "", "", ChangeMessage("SRV1", "DB1 ", "SRV2", "DB2")},
        {"the settings file counting: its entries are written, the registry is not",
         SettingsText("SRV1", "DB1", "1"), "RSRV", "RDB", "SRV1",
         "[NewLink]\r\nSRV1,DB1=SRV2,DB2\r\n", "SRV2", "DB2", "RSRV", "RDB", "SRV2", "DB2",
         ChangeMessage("SRV1", "DB1", "SRV2", "DB2")},
        {"the file's values are read without their blanks",
         "[Main]\r\nServer =  SRV1  \r\nDBName= DB1 \r\nUseini=2\r\n", "RSRV", "RDB", "SRV1",
         "[NewLink]\r\nSRV1,DB1=SRV2,DB2\r\n", "SRV2", "DB2", "RSRV", "RDB", "SRV2", "DB2",
         ChangeMessage("SRV1", "DB1", "SRV2", "DB2")},
        {"an entry naming its own pair is written and told again", std::nullopt, "SRV1", "DB1",
         "SRV1", "[NewLink]\r\nSRV1,DB1=SRV1,DB1\r\n", "SRV1", "DB1", "SRV1", "DB1", "", "",
         ChangeMessage("SRV1", "DB1", "SRV1", "DB1")},
        {"a share without the file, or the file without the section, is no redirection",
         std::nullopt, "SRV1", "DB1", "SRV1", "[Other]\r\nSRV1,DB1=SRV2,DB2\r\n", "SRV1", "DB1",
         "SRV1", "DB1", "", "", ""},
    };
    {
        // The example the installation ships, as an administrator finds it.
        const std::string example = test::ReadFile(std::filesystem::path(TAWQI_TEST_DATA) / ".." /
                                                   ".." / "config" / "Setting.ini");
        // An empty text would still make a valid row, but one about an empty settings file, so the
        // read is checked by itself.
        EXPECT_FALSE(example.empty());
        // The registry starts without values, so the first-start copy runs and the file's pair is
        // expected in both stores afterwards.
        cases.push_back({"the shipped example: the embedded demo bank", example, std::nullopt,
                         std::nullopt, "", "", "(local)", "BANKDB_2026", "(local)", "BANKDB_2026",
                         "(local)", "BANKDB_2026", ""});
    }
    // Which store counts: Useini read as a number, 0 when missing or not a number.
    for (const char* useini : {(const char*)nullptr, "", "0", "abc", " 0 ", "1", "2", "-1", "1abc"}) {
        // The spellings that read as zero are listed one by one; whatever else stands in the loop
        // is expected to make the file count. "1abc" counts because its leading 1 is read, "abc"
        // gives 0. A new spelling that reads as zero must be added to this condition too.
        const bool file = useini && std::string(useini) != "" && std::string(useini) != "0" &&
                          std::string(useini) != "abc" && std::string(useini) != " 0 ";
        // Both stores are filled, with different names, so no first-start copy takes place and the
        // result shows which store was read. Neither store may change.
        cases.push_back({std::string("Useini ") + (useini ? "\"" + std::string(useini) + "\"" : "missing"),
                         SettingsText("FSRV", "FDB", useini), "RSRV", "RDB", "", "",
                         file ? "FSRV" : "RSRV", file ? "FDB" : "RDB", "RSRV", "RDB", "FSRV", "FDB",
                         ""});
    }
    return cases;
}

class ConnectionLinkTest : public testing::WidgetTest {};

// Each row runs from a fresh start: files first, then the module values, the API object and the
// registry, then the procedure under test, and last a comparison of the result, both stores and
// the message.
TEST_F(ConnectionLinkTest, EveryStoreAndRedirectionCase) {
    int n = 0;
    for (const LinkCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The running number gives each row a workstation name of its own, link-0, link-1 and so
        // on. Rows without registry values depend on not finding those of the row before.
        test::Workstation ws("link-" + std::to_string(n++));
        if (c.settings) ws.WriteSettings(*c.settings);
        if (!c.linkFolder.empty()) ws.WriteLink(c.linkFolder, c.link);
        ResetModuleValues();
        ApiObj = Variant(com::CreateObject("ORV_API.ORVApi"));
        com::Put(ApiObj, "openkey", Variant(ApiAccessCode()));
        const Variant reg = com::Get(ApiObj, "Regestry");
        // The value is taken as a copy because it is passed by reference, and a component may
        // rewrite such an argument; the row itself is const.
        auto setReg = [&](const char* name, std::string value) {
            com::Call(reg, "set_String", {kKey, name, Arg::Ref(value)});
        };
        // Without a value nothing is written, so the entry stays missing. That is a different
        // start from the row whose server consists of blanks.
        if (c.regServer) setReg("_Server", *c.regServer);
        if (c.regDb) setReg("_DBase", *c.regDb);

        testing::ScriptedOperator op;
        // An answer is prepared just for the rows that expect a message. Done() further down then
        // shows that it was used.
        if (!c.message.empty()) op.Answer(1);
        // A value no row expects, so a procedure that left its argument alone would be noticed
        // even where the result is empty.
        std::string database = "before";
        const Variant server = ApplyConnectionLink(database);

        // The server must be text even when there is none, as with the embedded database;
        // comparing the text alone would not show the type.
        EXPECT_TRUE(server.IsText());
        EXPECT_EQ(server.ToText(), c.server);
        EXPECT_EQ(database, c.database);
        // Read back through the component, not from the module's variables, so the check is on
        // what was really stored.
        auto regValue = [&](const char* name) {
            return com::Call(reg, "get_String", {kKey, name}).ToText();
        };
        EXPECT_EQ(regValue("_Server"), c.afterRegServer);
        EXPECT_EQ(regValue("_DBase"), c.afterRegDb);
        const auto ini = ws.settingsFile().string();
        // Read directly from the file, past the API object. Blanks around a value are trimmed off
        // and so not tested here, and a missing file gives the empty text its rows expect.
        EXPECT_EQ(vb::Trim(win32::GetProfileString(ini, "Main", "Server")), c.afterIniServer);
        EXPECT_EQ(vb::Trim(win32::GetProfileString(ini, "Main", "DBName")), c.afterIniDb);
        if (c.message.empty()) {
            EXPECT_TRUE(op.seen().empty());
        } else {
            // This has to stop the test, since the lines below index the first message. The
            // remaining rows are then not run.
            ASSERT_EQ(op.seen().size(), 1u);
            EXPECT_EQ(op.seen()[0].text, c.message);
            EXPECT_EQ(op.seen()[0].style, kChangeStyle);
            EXPECT_EQ(op.seen()[0].title, forms::App().Title);
        }
        EXPECT_TRUE(op.Done());
        // The variable is global and would outlive this row's workstation, so the object is let go
        // while the workstation still stands.
        ApiObj = Variant();
    }
}

// The settings file is complete and set to count, yet both results are empty: the procedure
// reaches its stores through ApiObj alone. The database argument is cleared, not left at "before".
TEST_F(ConnectionLinkTest, WithoutAnApiObjectEverythingIsEmpty) {
    test::Workstation ws("no-api");
    ws.WriteSettings(SettingsText("SRV1", "DB1", "1"));
    ResetModuleValues();
    std::string database = "before";
    const Variant server = ApplyConnectionLink(database);
    EXPECT_EQ(server.ToText(), "");
    EXPECT_EQ(database, "");
}

// A write that fails is skipped, and it shows the order of the writes: the database before the
// server, and the message all the same.
TEST_F(ConnectionLinkTest, AFailingWriteIsSkippedAfterTheDatabaseWasWritten) {
    test::Workstation ws("failing-write");
    auto api = testing::StandIn::Make();
    // Answers by the key, the second argument, whatever the section or the current FileName. Those
    // two are checked by the list of calls at the end.
    api->On("INIFile.GetIniFile", [](std::span<Variant> a) -> Variant {
        const std::string key = a[1].ToText();
        if (key == "Server") return Variant("SRV1");
        if (key == "DBName") return Variant("DB1");
        if (key == "Useini") return Variant("1");
        if (key == "SRV1,DB1") return Variant("SRV2,DB2");
        return Variant("");
    });
    // A registry server that is not blank keeps the first-start copy from running, so no registry
    // writes mix into the calls.
    api->Returns("Regestry.get_String", Variant("RSRV"));
    // The write of DBName succeeds and the one of Server raises error 75, which must not leave the
    // procedure.
    api->On("INIFile.SetIniFile", [](std::span<Variant> a) -> Variant {
        if (a[1].ToText() == "Server") throw vb::VbError(75, "Path/File access error");
        return {};
    });
    ResetModuleValues();
    ApiObj = api->AsVariant();
    testing::ScriptedOperator op;
    op.Answer(1);
    std::string database;
    const Variant server = ApplyConnectionLink(database);
    // The new pair is returned although its server could not be stored.
    EXPECT_EQ(server.ToText(), "SRV2");
    EXPECT_EQ(database, "DB2");
    ASSERT_EQ(op.seen().size(), 1u);
    EXPECT_EQ(op.seen()[0].text, ChangeMessage("SRV1", "DB1", "SRV2", "DB2"));

    std::vector<std::string> calls;
    // Fetching a sub-object is recorded as a call too. Those entries are dropped, so the list does
    // not depend on how often the object is fetched.
    for (const std::string& call : api->calls())
        if (call != "INIFile" && call != "Regestry") calls.push_back(call);
    const std::string settings = forms::App().Path() + "\\Setting.ini";
    // FileName is state that the later calls depend on: it moves to the share's Link.ini for the
    // lookup and must be set back before the writes, or they would go to the share. The failing
    // write is in the list as well, since a call is recorded even when it throws. In the NewLink
    // lookup, "SRV1,DB1" is a single argument.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "INIFile.FileName=" + settings,
                         "INIFile.GetIniFile(Main,Server)",
                         "INIFile.GetIniFile(Main,DBName)",
                         std::string("Regestry.get_String(") + kKey + ",_Server)",
                         "INIFile.GetIniFile(Main,Useini)",
                         "INIFile.GetIniFile(Main,DBName)",
                         "INIFile.GetIniFile(Main,Server)",
                         "INIFile.FileName=\\\\SRV1\\Quelt\\Link.ini",
                         "INIFile.GetIniFile(NewLink,SRV1,DB1)",
                         "INIFile.FileName=" + settings,
                         "INIFile.SetIniFile(Main,DBName,DB2)",
                         "INIFile.SetIniFile(Main,Server,SRV2)",
                     }));
    ApiObj = Variant();
}

// Every source of a setting, from the weakest: the default, the program folder's files, the
// machine's /etc/tawqi (tawqi.conf, then conf.d in name order), the clerk's own key, the
// redirection file, and a locked /etc key, which beats them all and is never redirected.
struct SourceCase {
    std::string name;
    std::optional<std::string> settings;                   // Setting.ini beside the program
    std::vector<std::pair<std::string, std::string>> etc;  // tawqi.conf or a file of conf.d
    std::optional<std::string> regServer, regDb;           // the clerk's own key before
    std::string link;                                      // \\FROM\Quelt\Link.ini, if any
    std::string server, database;                          // what the desk opens
    bool told = false;                                     // the redirection's message came
};

TEST_F(ConnectionLinkTest, EachSourceOfTheServerAndDatabaseInItsPlace) {
    const std::string redirect = "[NewLink]\r\nFROM,FDB=LSRV,LDB\r\nESRV,EDB=LSRV,LDB\r\n";
    const std::vector<SourceCase> cases = {
        {"nothing anywhere: the embedded default",
         std::nullopt,
         {},
         std::nullopt,
         std::nullopt,
         "",
         "",
         "",
         false},
        {"the program folder's file",
         SettingsText("FROM", "FDB"),
         {},
         std::nullopt,
         std::nullopt,
         "",
         "FROM",
         "FDB",
         false},
        {"/etc over the program folder",
         SettingsText("FROM", "FDB"),
         {{"tawqi.conf", "[Main]\nServer = ESRV\nDBName = EDB\n"}},
         std::nullopt,
         std::nullopt,
         "",
         "ESRV",
         "EDB",
         false},
        {"conf.d over tawqi.conf, the later name over the earlier",
         SettingsText("FROM", "FDB"),
         {{"tawqi.conf", "[Main]\nServer = ESRV\n"},
          {"20-a.conf", "[Main]\nServer = ASRV\n"},
          {"10-b.conf", "[Main]\nServer = BSRV\n"},
          {"90-z.conf.dpkg-old", "[Main]\nServer = OLD\n"}},
         std::nullopt,
         std::nullopt,
         "",
         "ASRV",
         "FDB",
         false},
        {"the clerk's own key over an unlocked /etc",
         SettingsText("FROM", "FDB", "0"),
         {{"tawqi.conf", "[Main]\nServer = ESRV\nDBName = EDB\n"}},
         "RSRV",
         "RDB",
         "",
         "RSRV",
         "RDB",
         false},
        {"/etc's Useini decides which store counts",
         SettingsText("FROM", "FDB", "1"),
         {{"50-bank.conf", "[Main]\nUseini = 0\n"}},
         "RSRV",
         "RDB",
         "",
         "RSRV",
         "RDB",
         false},
        {"the redirection over an unlocked /etc",
         SettingsText("FROM", "FDB"),
         {{"tawqi.conf", "[Main]\nServer = ESRV\nDBName = EDB\n"}},
         std::nullopt,
         std::nullopt,
         redirect,
         "LSRV",
         "LDB",
         true},
        {"a locked key over the program folder",
         SettingsText("FROM", "FDB"),
         {{"50-bank.conf", "[Locked]\nServer = KSRV\n"}},
         std::nullopt,
         std::nullopt,
         "",
         "KSRV",
         "FDB",
         false},
        {"a locked key over an unlocked one of a later file",
         SettingsText("FROM", "FDB"),
         {{"10-lock.conf", "[Locked]\nDBName = KDB\n"}, {"90-open.conf", "[Main]\nDBName = EDB\n"}},
         std::nullopt,
         std::nullopt,
         "",
         "FROM",
         "KDB",
         false},
        {"a locked key over the clerk's own",
         SettingsText("FROM", "FDB", "0"),
         {{"tawqi.conf", "[Locked]\nServer = KSRV\nDBName = KDB\n"}},
         "RSRV",
         "RDB",
         "",
         "KSRV",
         "KDB",
         false},
        {"a locked key is never redirected",
         SettingsText("FROM", "FDB"),
         {{"tawqi.conf", "[Locked]\nDBName = FDB\n"}},
         std::nullopt,
         std::nullopt,
         redirect,
         "FROM",
         "FDB",
         false},
    };
    int n = 0;
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::Workstation ws("sources-" + std::to_string(n++));
        if (c.settings) ws.WriteSettings(*c.settings);
        for (const auto& [file, text] : c.etc) ws.WriteSystemSettings(file, text);
        if (!c.link.empty()) {
            ws.WriteLink("FROM", c.link);
            ws.WriteLink("ESRV", c.link);
        }
        ResetModuleValues();
        ApiObj = Variant(com::CreateObject("ORV_API.ORVApi"));
        com::Put(ApiObj, "openkey", Variant(ApiAccessCode()));
        const Variant reg = com::Get(ApiObj, "Regestry");
        for (const auto& [name, value] :
             {std::pair{"_Server", c.regServer}, std::pair{"_DBase", c.regDb}}) {
            std::string v = value.value_or("");
            if (value) com::Call(reg, "set_String", {kKey, name, Arg::Ref(v)});
        }
        testing::ScriptedOperator op;
        if (c.told) op.Answer(1);
        std::string database;
        const Variant server = ApplyConnectionLink(database);
        EXPECT_EQ(vb::Trim(server.ToText()), c.server);
        EXPECT_EQ(vb::Trim(database), c.database);
        EXPECT_EQ(op.seen().size(), c.told ? 1u : 0u);
        // The diagnosis reads the same, and names where the value came from.
        const ConnectionReading r = ReadConnection();
        EXPECT_EQ(vb::Trim(r.server.value), c.server);
        EXPECT_EQ(vb::Trim(r.database.value), c.database);
        ApiObj = Variant();
    }
}

// The installation's keys: the default, install.ini, /etc, and a locked /etc key.
TEST(InstallSettings, EachSourceInItsPlace) {
    struct Case {
        const char* name;
        const char* installIni;
        std::vector<std::pair<std::string, std::string>> etc;
        const char* value;
        const char* from;  // the file's name; empty: the default
        bool locked;
    };
    const Case cases[] = {
        {"nowhere", "[Install]\n", {}, "", "", false},
        {"install.ini", "[Install]\nQueryTimeout = 12\n", {}, "12", "install.ini", false},
        {"/etc over install.ini",
         "[Install]\nQueryTimeout = 12\n",
         {{"tawqi.conf", "[Install]\nQueryTimeout = 20\n"}},
         "20",
         "tawqi.conf",
         false},
        {"another section of /etc is not this one",
         "[Install]\nQueryTimeout = 12\n",
         {{"tawqi.conf", "[Main]\nQueryTimeout = 20\n"}},
         "12",
         "install.ini",
         false},
        {"locked over a later unlocked file",
         "[Install]\nQueryTimeout = 12\n",
         {{"10-a.conf", "[Locked]\nQueryTimeout = 40\n"},
          {"20-b.conf", "[Install]\nQueryTimeout = 30\n"}},
         "40",
         "10-a.conf",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Workstation ws("install-sources-" + std::to_string(n++));
        test::WriteFile(ws.program() / "install.ini", c.installIni);
        for (const auto& [file, text] : c.etc) ws.WriteSystemSettings(file, text);
        const win32::SettingSource s = win32::InstallSettingSource("QueryTimeout");
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.file.filename().string(), c.from);
        EXPECT_EQ(s.locked, c.locked);
        EXPECT_EQ(win32::InstallSetting("QueryTimeout"), c.value);
    }
}

// The diagnosis names each value's file and lock, and says when the database is not there.
TEST_F(ConnectionLinkTest, TheDiagnosisSaysWhereEachValueCameFrom) {
    test::Workstation ws("diagnose");
    ws.WriteSettings(SettingsText("(local)", "NOPE_2026"));
    ws.WriteSystemSettings("50-bank.conf",
                           "[Locked]\nDBName = LOCKED_2026\n[Install]\nQueryTimeout = 45\n");
    ResetModuleValues();
    std::ostringstream out;
    EXPECT_EQ(Diagnose(out, "9.9"), 1) << out.str();
    const std::string text = out.str();
    const std::string conf = (ws.etc() / "conf.d" / "50-bank.conf").string();
    for (const std::string& line :
         {std::string("tawqi 9.9\n"), "  read: " + conf + "\n",
          "  DBName                 LOCKED_2026                    " + conf + " [Locked]\n",
          "  Server                 (local)                        " + ws.settingsFile().string(),
          "  QueryTimeout           45                             " + conf + "\n",
          std::string("(set, 6 characters)"), std::string("opens: no: "),
          std::string("events go to: ")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find(ApiAccessCode()), std::string::npos) << "the access code itself";
    ApiObj = Variant();
}

}  // namespace
}  // namespace tawqi
