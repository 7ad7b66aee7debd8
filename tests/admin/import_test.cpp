// SPDX-License-Identifier: Apache-2.0
// tawqi-admin import on both engines: files with the awkward cases a core system's export has,
// the same files twice, a changed file, a full export that misses rows, a dry run, and bad
// files that must change nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/Import.h"
#include "support/AdminTool.h"
#include "support/Files.h"
#include "support/RunTool.h"

namespace {

namespace sql = tawqi::bank::sql;
namespace fs = std::filesystem;
using tawqi::test::AdminTest;
using tawqi::test::Count;
using tawqi::test::FirstText;
using tawqi::test::Outcome;

// Goes in front of the branches file. If the reader kept these three bytes, the first column would
// be named mark plus Br_Id and the header would not match. Must stay above kBranches, which is
// built from it when the program starts.
const std::string kBom = "\xEF\xBB\xBF";

// The lists, with a byte order mark, CRLF, a quoted comma and doubled quotes.
const std::string kBranches = kBom +
                              "Br_Id,Br_Name\r\n"
                              "1,\"الفرع الرئيسي، دمشق\"\r\n"
                              "2,\"فرع \"\"المزة\"\"\"\r\n";
// Code 9 is left out on purpose of the tests below: account rows naming currency 9 must be refused
// as unknown.
const std::string kCurrencies =
    "Cy_Code,Cy_Short,Cy_Name,Cy_IsDefault\n1,SYP,ليرة سورية,1\n2,USD,دولار أمريكي,0\n";
// The accounts use 10 and 11; 77 is absent, so a row with that type can stand for an unknown one.
const std::string kAccountTypes = "At_Code,At_Name\n10,حساب جاري\n11,حساب توفير\n";
const std::string kCustomerTypes = "Ct_Code,Ct_Name\n1,فرد\n";
const std::string kCustomerClasses = "Cc_Code,Cc_Name\n1,عادي\n";

// Columns in the core system's own order, one the bank does not keep, most optional ones
// missing; a name with a comma, an address over two lines, an empty optional number.
const std::string kAccounts =
    "Ma_Ccy,Ma_AcNum,Core_Segment,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch,"
    "Ma_Address,Ma_Balance,Ma_OpenDate\n"
    "1,001010000000001,A,\"الحلبي، محمد\",10,1,1,1,\"دمشق\nشارع الثورة\",1250.75,2020-02-29\n"
    "2,001010000000001,A,محمد الحلبي,10,1,1,1,,,\n"
    "1,002011000000002,B,سارة الخطيب,11,1,1,2,حمص,0,\n";
const std::string kAgents =
    "Ag_AcNum,Ag_Ccy,Ag_Key,Ag_Name,Ag_Relation,Ag_ValidUntil\n"
    "001010000000001,1,K1,أحمد العلي,وكيل عام,2030-12-31\n"
    "001010000000001,1,K2,\"هدى \"\"أم علي\"\"\",,\n"
    "002011000000002,1,K1,رامي السيد,مفوض بالتوقيع,\n";
// The new number must belong to an account that is in the tables or in the same import, so this
// file goes together with kAccounts.
const std::string kOldNumbers = "OldNum,NewNum,On_Branch\n10001,001010000000001,1\n";

// Fixture for both engines: it writes CSV texts into the test's data folder, runs the tool on them
// and reads the tables back over a connection of its own. The tables start without a schema until
// a test runs init.
class ImportTest : public AdminTest {
protected:
    // Writing a name again replaces the earlier bytes, so one test can import several versions of
    // a file. The name matters too: the expected messages begin with it, as in accounts.csv:3.
    fs::path File(const std::string& name, const std::string& bytes) {
        const fs::path p = data_.path() / name;
        EXPECT_TRUE(tawqi::test::WriteFile(p, bytes));
        return p;
    }

    // Every file as an import command line.
    std::vector<std::string> All(const std::string& accounts = kAccounts,
                                 const std::string& agents = kAgents) {
        // Tests cut this list by position: the command comes first, and the old numbers' option
        // and path are the last two entries. Keep both places when adding a file.
        return {"import",
                "--branches",       File("branches.csv", kBranches).string(),
                "--currencies",     File("currencies.csv", kCurrencies).string(),
                "--account-types",  File("types.csv", kAccountTypes).string(),
                "--customer-types", File("ctypes.csv", kCustomerTypes).string(),
                "--customer-classes", File("classes.csv", kCustomerClasses).string(),
                "--accounts",       File("accounts.csv", accounts).string(),
                "--agents",         File("agents.csv", agents).string(),
                "--old-numbers",    File("old.csv", kOldNumbers).string()};
    }

    // Takes the arguments by value, so options such as --full are added to a copy and the caller's
    // list can be used again.
    Outcome Import(std::vector<std::string> args, std::vector<std::string> more = {}) {
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }

    // Everything the import may change, as one text, to show that nothing did.
    std::string Snapshot() {
        // Compares equal only if rows, columns and values match. Each query is ordered by a key
        // because SQL promises no row order otherwise, and NULL is written as <null> so that it
        // differs from an empty text.
        auto c = Connect();
        std::string all;
        // Selecting every column brings in the ones the import sets by itself, such as
        // Ma_MissingSince, so a change to those shows up as well.
        for (const char* q :
             {"SELECT * FROM ORV_Branch ORDER BY Br_Id", "SELECT * FROM ORV_Currency ORDER BY Cy_Code",
              "SELECT * FROM ORV_Master ORDER BY Ma_Id", "SELECT * FROM ORV_Agent ORDER BY Ag_Id",
              "SELECT * FROM ORV_Tesra_OldNum ORDER BY OldNum"})
            for (const auto& row : c->Query(q).rows)
                for (const auto& v : row) all += (sql::IsNull(v) ? "<null>" : sql::AsText(v)) + "|";
        return all;
    }
};

// Checks the stored values field by field after a first import, then repeats it with identical
// files and expects the tables to come out the same.
TEST_P(ImportTest, AwkwardFilesGoInExactlyAndTheSameFilesTwiceChangeNothing) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const Outcome first = Import(All());
    ASSERT_EQ(first.code, 0) << first.err;
    // Rows are counted as records, not as lines: the quoted address holds a line feed, so three
    // accounts take four lines below the header.
    EXPECT_NE(first.out.find("accounts: 3 rows, 3 inserted, 0 updated, 0 unchanged"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("agents: 3 rows, 3 inserted"), std::string::npos) << first.out;
    // A column the bank does not know is a notice on the error stream and not a failure; the exit
    // code above is still 0.
    EXPECT_NE(first.err.find("columns ignored: Core_Segment"), std::string::npos) << first.err;

    auto c = Connect();
    EXPECT_EQ(FirstText(*c, "SELECT Br_Name FROM ORV_Branch WHERE Br_Id = 1"),
              "الفرع الرئيسي، دمشق");
    // Inside a quoted field two quotes stand for one, and the third at the end of the name is one
    // doubled quote followed by the closing one.
    EXPECT_EQ(FirstText(*c, "SELECT Br_Name FROM ORV_Branch WHERE Br_Id = 2"), "فرع \"المزة\"");
    // The number alone is not enough to pick a row: the file has 001010000000001 in currencies 1
    // and 2. Ma_Status and Ma_Language are not in its header, so they show what an absent column
    // gets.
    const auto a = c->Query(
        "SELECT Ma_Name, Ma_Address, Ma_Balance, Ma_OpenDate, Ma_Status, Ma_Language "
        "FROM ORV_Master WHERE Ma_AcNum = '001010000000001' AND Ma_Ccy = 1");
    ASSERT_EQ(a.rows.size(), 1u);
    EXPECT_EQ(sql::AsText(a.rows[0][0]), "الحلبي، محمد");
    EXPECT_EQ(sql::AsText(a.rows[0][1]), "دمشق\nشارع الثورة");
    // Comparing doubles exactly works here because 1250.75 is a sum of powers of two and has no
    // rounding error.
    EXPECT_EQ(sql::AsDouble(a.rows[0][2]), 1250.75);
    // 2020 is a leap year, so the 29th of February is a real date; the bad rows below use the same
    // day of 2021.
    EXPECT_EQ(sql::AsText(a.rows[0][3]), "2020-02-29");
    EXPECT_EQ(sql::AsInt(a.rows[0][4]), 1) << "a missing column takes its default";
    EXPECT_EQ(sql::AsText(a.rows[0][5]), "ar");
    // Of the three accounts the second has an empty address field, and an empty optional field is
    // stored as NULL rather than as an empty text.
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Master WHERE Ma_Address IS NULL"), 1);
    EXPECT_EQ(FirstText(*c, "SELECT Ag_Name FROM ORV_Agent WHERE Ag_Key = 'K2'"),
              "هدى \"أم علي\"");
    // The relation differs from the address: left empty for K2, it is stored as an empty text.
    // Ag_Enabled is not in the file either, and the agent starts enabled.
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Agent WHERE Ag_Relation = '' AND Ag_Enabled = 1"),
              1);

    // Taken after the first import, so the comparison below covers the second run alone.
    const std::string before = Snapshot();
    const Outcome again = Import(All());
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("accounts: 3 rows, 0 inserted, 0 updated, 3 unchanged"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("agents: 3 rows, 0 inserted, 0 updated, 3 unchanged"),
              std::string::npos);
    EXPECT_EQ(Snapshot(), before);
}

// The encoding has to be named by the caller: the same file is refused first and accepted second,
// with nothing changed but the option.
TEST_P(ImportTest, WindowsArabicExportsAreReadWhenNamed) {
    ASSERT_EQ(Run({"init"}).code, 0);
    // "فرع حلب" in Windows-1256.
    const fs::path cp1256 = File("branches-1256.csv", "Br_Id,Br_Name\r\n3,\xDD\xD1\xDA \xCD\xE1\xC8\r\n");
    const Outcome unnamed = Run({"import", "--branches", cp1256.string()});
    EXPECT_EQ(unnamed.code, 2);
    EXPECT_NE(unnamed.err.find("branches-1256.csv:2: Br_Name: not valid UTF-8"), std::string::npos)
        << unnamed.err;
    const Outcome named =
        Run({"import", "--encoding", "windows-1256", "--branches", cp1256.string()});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(FirstText(*Connect(), "SELECT Br_Name FROM ORV_Branch WHERE Br_Id = 3"), "فرع حلب");

    // The mark says UTF-8 while the option says windows-1256. The contradiction is refused, since
    // reading on would turn the mark into letters of the first column name.
    const Outcome bomNamed1256 = Run({"import", "--encoding", "windows-1256", "--branches",
                                      File("bom.csv", kBranches).string()});
    EXPECT_EQ(bomNamed1256.code, 2);
    EXPECT_NE(bomNamed1256.err.find("byte order mark"), std::string::npos) << bomNamed1256.err;
}

// A UTF-8 export named as Windows-1256 would go in as mojibake, every byte being a letter of
// the code page: it is refused with the reason, and a Windows-1256 file whose Arabic happens to
// hold a field that reads as UTF-8 still goes in.
TEST_P(ImportTest, AUtf8FileNamedAsWindowsArabicIsRefused) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const std::string before = Snapshot();
    const fs::path utf8 = File("branches-utf8.csv", "Br_Id,Br_Name\n3,Mezzeh\n4,فرع المزة\n");
    const Outcome o = Run({"import", "--encoding", "windows-1256", "--branches", utf8.string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("branches-utf8.csv:3: Br_Name: the text is UTF-8, but Windows-1256 was "
                         "named (name --encoding utf-8)"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(Snapshot(), before);
    // "فرع حلب", and "اپ" (Alef, Peh), whose two bytes C7 81 are also UTF-8.
    const fs::path cp1256 =
        File("branches-1256.csv", "Br_Id,Br_Name\r\n3,\xDD\xD1\xDA \xCD\xE1\xC8\r\n4,\xC7\x81\r\n");
    const Outcome named =
        Run({"import", "--encoding", "windows-1256", "--branches", cp1256.string()});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(FirstText(*Connect(), "SELECT Br_Name FROM ORV_Branch WHERE Br_Id = 4"), "اپ");
}

TEST_P(ImportTest, ChangesAFullExportAndADryRun) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Import(All()).code, 0);
    auto c = Connect();
    // A signature on file for the account and the agent the next export no longer has.
    const std::int64_t user = [&] {
        c->Execute(
            "INSERT INTO ORV_User (Us_Login, Us_Name, Us_Branch, Us_PassHash, Us_CreatedAt) "
            "VALUES ('u', 'u', 1, 'x', 'now')");
        return Count(*c, "SELECT Us_Id FROM ORV_User");
    }();
    const std::int64_t gone = Count(*c, "SELECT Ma_Id FROM ORV_Master WHERE Ma_AcNum = "
                                        "'002011000000002'");
    c->Execute(
        "INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, Sg_Size, "
        "Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES ($1, 0, 1, 1, $2, 1, 'x', $3, 17, "
        "'now')",
        std::vector<sql::Value>{gone, sql::Blob{"j"}, user});

    // One account renamed, one gone; the second agent gone, the first one's relation changed.
    const std::string accounts =
        "Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch\n"
        "001010000000001,1,الحلبي، محمد,10,1,1,1\n"
        "001010000000001,2,محمد خالد الحلبي,10,1,1,1\n";
    const std::string agents =
        "Ag_AcNum,Ag_Ccy,Ag_Key,Ag_Name,Ag_Relation\n"
        "001010000000001,1,K1,أحمد العلي,وكيل خاص\n";
    const std::string before = Snapshot();
    const Outcome dry = Import(All(accounts, agents), {"--full", "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find("accounts: 2 rows, 0 inserted, 1 updated, 1 unchanged, 1 closed"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("agents: 1 row, 0 inserted, 1 updated, 0 unchanged, 2 withdrawn"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("dry run: nothing was changed"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);

    // Without --full what is missing is left alone.
    ASSERT_EQ(Import(All(accounts, agents)).code, 0);
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Master WHERE Ma_MissingSince IS NOT NULL"), 0);
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Agent WHERE Ag_Enabled = 1"), 3);

    const Outcome full = Import(All(accounts, agents), {"--full"});
    ASSERT_EQ(full.code, 0) << full.err;
    EXPECT_NE(full.out.find("1 closed"), std::string::npos) << full.out;
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Master WHERE Ma_MissingSince IS NOT NULL AND "
                        "Ma_AcNum = '002011000000002'"),
              1);
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Signature"), 1) << "its signature stays";
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Agent WHERE Ag_Enabled = 1"), 1);
    EXPECT_EQ(FirstText(*c, "SELECT Ag_Relation FROM ORV_Agent WHERE Ag_Key = 'K1' AND Ag_Name = "
                            "'أحمد العلي'"),
              "وكيل خاص");
    EXPECT_EQ(FirstText(*c, "SELECT Ma_Name FROM ORV_Master WHERE Ma_Ccy = 2"), "محمد خالد الحلبي");

    // Back in the next export: open again, with the same id and its signature.
    const Outcome back = Import(All(), {"--full"});
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Master WHERE Ma_MissingSince IS NOT NULL"), 0);
    EXPECT_EQ(Count(*c, "SELECT Ma_Id FROM ORV_Master WHERE Ma_AcNum = '002011000000002'"), gone);
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Agent WHERE Ag_Enabled = 1"), 3);
}

// A nightly import passes over the rows it wrote itself; a row that anything else changed or
// deleted since is compared in full again and brought back to what the file says.
TEST_P(ImportTest, ARowChangedBetweenTwoImportsIsImportedAgain) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Import(All()).code, 0);
    const std::string imported = Snapshot();
    const std::string account = "Ma_AcNum = '002011000000002'";
    const std::string agent = "Ag_Key = 'K1' AND Ag_Name = 'رامي السيد'";
    // Another export that renames the account, then the first one again.
    const std::string renamed =
        "Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch\n"
        "002011000000002,1,سارة خالد الخطيب,11,1,1,2\n";
    struct Case {
        const char* what;
        std::function<void(sql::Connection&)> change;
        const char* accounts;  // the second import's counts
        const char* agents;
    } cases[] = {
        {"an account renamed by hand",
         [&](sql::Connection& c) {
             c.Execute("UPDATE ORV_Master SET Ma_Name = 'x' WHERE " + account);
         },
         "accounts: 3 rows, 0 inserted, 1 updated, 2 unchanged",
         "agents: 3 rows, 0 inserted, 0 updated"},
        {"its digest written back with the change",
         [&](sql::Connection& c) {
             c.Execute(
                 "UPDATE ORV_Master SET Ma_Balance = 7, Ma_FeedDigest = Ma_FeedDigest WHERE " +
                 account);
         },
         "accounts: 3 rows, 0 inserted, 1 updated, 2 unchanged",
         "agents: 3 rows, 0 inserted, 0 updated"},
        {"an agent's relation changed by hand",
         [&](sql::Connection& c) {
             c.Execute("UPDATE ORV_Agent SET Ag_Relation = 'x' WHERE " + agent);
         },
         "accounts: 3 rows, 0 inserted, 0 updated, 3 unchanged",
         "agents: 3 rows, 0 inserted, 1 updated"},
        {"changed and changed back by hand",
         [&](sql::Connection& c) {
             c.Execute("UPDATE ORV_Agent SET Ag_Relation = 'x' WHERE " + agent);
             c.Execute("UPDATE ORV_Agent SET Ag_Relation = 'مفوض بالتوقيع' WHERE " + agent);
         },
         "accounts: 3 rows, 0 inserted, 0 updated, 3 unchanged",
         "agents: 3 rows, 0 inserted, 0 updated"},
        {"another export",
         [&](sql::Connection&) {
             ASSERT_EQ(Run({"import", "--accounts", File("renamed.csv", renamed).string()}).code,
                       0);
         },
         "accounts: 3 rows, 0 inserted, 1 updated, 2 unchanged",
         "agents: 3 rows, 0 inserted, 0 updated"},
    };
    for (const Case& k : cases) {
        k.change(*Connect());
        const Outcome again = Import(All());
        ASSERT_EQ(again.code, 0) << k.what << "\n" << again.err;
        EXPECT_NE(again.out.find(k.accounts), std::string::npos) << k.what << "\n" << again.out;
        EXPECT_NE(again.out.find(k.agents), std::string::npos) << k.what << "\n" << again.out;
        EXPECT_EQ(Snapshot(), imported) << k.what;
        // And the rows the import wrote are passed over again.
        const Outcome third = Import(All());
        EXPECT_NE(third.out.find("0 updated, 3 unchanged"), std::string::npos) << third.out;
    }
    // A deleted agent is new again.
    Connect()->Execute("DELETE FROM ORV_Agent WHERE " + agent);
    const Outcome back = Import(All());
    EXPECT_NE(back.out.find("agents: 3 rows, 1 inserted, 0 updated, 2 unchanged"),
              std::string::npos)
        << back.out;
}

// The second reading of a file goes to where each changed row started in the first: a file
// rewritten between them is refused, and nothing is changed.
TEST_P(ImportTest, AFileRewrittenBetweenItsTwoReadingsIsRefused) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Import(All()).code, 0);
    const std::string before = Snapshot();
    const auto renamed = [](const std::string& name) {
        std::string accounts = kAccounts;
        accounts.replace(accounts.find("سارة الخطيب"), std::string("سارة الخطيب").size(), name);
        return accounts;
    };
    tawqi::admin::ImportOptions options;
    const fs::path accounts = File("accounts.csv", renamed("سارة خالد"));
    options.files = {{tawqi::admin::ImportKind::Accounts, accounts},
                     {tawqi::admin::ImportKind::Agents, File("agents.csv", kAgents)}};
    // Once every file has been read the first time.
    bool rewritten = false;
    const auto progress = [&](const std::string& what, std::int64_t, double fraction) {
        if (what != "agents" || fraction != 1.0 || rewritten) return;
        EXPECT_TRUE(tawqi::test::WriteFile(accounts, renamed("سارة سامر الخطيب")));
        rewritten = true;
    };
    auto c = Connect();
    std::string message;
    try {
        tawqi::admin::Import(*c, options, progress);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_TRUE(rewritten);
    EXPECT_NE(message.find("accounts.csv changed while it was read"), std::string::npos) << message;
    c.reset();
    EXPECT_EQ(Snapshot(), before);
}

// Each bad file rejects the whole import, says where and why, and changes nothing.
TEST_P(ImportTest, ABadRowRejectsTheWholeImport) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Import(All()).code, 0);
    const std::string before = Snapshot();
    const std::string head = "Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch\n";
    const std::string good = "003010000000009,1,جديد,10,1,1,1\n";
    struct Case {
        std::string accounts;
        std::string expected;
    } cases[] = {
        {head + good + "003010000000010,9,x,10,1,1,1\n", "accounts.csv:3: Ma_Ccy: unknown currency 9"},
        {head + good + "003010000000010,1,x,10,1,1,55\n", "accounts.csv:3: Ma_Branch: no such branch 55"},
        {head + good + "003010000000010,1,x,77,1,1,1\n", "Ma_AcType: unknown account type 77"},
        {head + good + good, "accounts.csv:3: Ma_AcNum+Ma_Ccy: the same key as line 2"},
        {head + good + "003010000000009,01,x,10,1,1,1\n",
         "accounts.csv:3: Ma_AcNum+Ma_Ccy: the same key as line 2"},
        {head + good + "003010000000010,1,\xC7\xE1,10,1,1,1\n", "accounts.csv:3: Ma_Name: not valid UTF-8"},
        {head + good + "003010000000010,1x,x,10,1,1,1\n", "Ma_Ccy: \"1x\" is not a whole number"},
        {head + good + "003010000000010,1,,10,1,1,1\n", "Ma_Name: empty, but required"},
        {head + good + "003010000000010,1,x,10,1,1\n", "accounts.csv:3: 6 fields where the header has 7"},
        {head + good + "003010000000010,1,\"x,10,1,1,1\n", "is never closed"},
        {head + good + "003010000000010,1,x\"y,10,1,1,1\n", "a quote inside a field"},
        {head + good + "003010000000010,1,\"x\"y,10,1,1,1\n", "text after the closing quote"},
        {head + good + "003010000000010,1,x\x01,10,1,1,1\n", "holds a control character"},
        {"Ma_AcNum,Ma_Ccy,Ma_Name\n" + good, "accounts.csv:1: Ma_AcType: the header has no such column"},
        {"Ma_AcNum,Ma_Ccy,ma_acnum\n", "the column is named twice"},
        {"", "the file is empty"},
        {"Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch,Ma_OpenDate\n"
         "003010000000010,1,x,10,1,1,1,2021-02-29\n",
         "Ma_OpenDate: \"2021-02-29\" is not a date as YYYY-MM-DD"},
    };
    for (const Case& k : cases) {
        const Outcome o = Import(All(k.accounts));
        EXPECT_EQ(o.code, 2) << k.expected;
        EXPECT_NE(o.err.find(k.expected), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("nothing was changed"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    // An agent of an account that is not there, and an old number leading nowhere.
    const Outcome orphans = Run(
        {"import", "--agents", File("orphan.csv", kAgents + "009999000000001,1,K9,x,,\n").string(),
         "--old-numbers", File("old2.csv", "OldNum,NewNum\n5,nowhere\n").string()});
    EXPECT_EQ(orphans.code, 2);
    EXPECT_NE(orphans.err.find("orphan.csv:5: Ag_AcNum: no such account 009999000000001 in "
                               "currency 1"),
              std::string::npos)
        << orphans.err;
    EXPECT_NE(orphans.err.find("old2.csv:2: NewNum: no account has this number nowhere"),
              std::string::npos)
        << orphans.err;
    EXPECT_EQ(Snapshot(), before);

    // Many bad rows: the first hundred are listed, and how many more there are.
    std::string many = head;
    for (int i = 0; i < 150; ++i) many += "0030100000" + std::to_string(10000 + i) + ",9,x,10,1,1,1\n";
    const Outcome lots = Import(All(many, kAgents + "009999000000001,1,K9,x,,\n"));
    EXPECT_EQ(lots.code, 2);
    EXPECT_NE(lots.err.find("... and 51 more"), std::string::npos) << lots.err.substr(lots.err.size() - 300);
    EXPECT_NE(lots.err.find("151 problems"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
}

// Keys repeated in a file: every repeat after the first is named with the line of its key's
// first row, in the order of the file, the first hundred listed and the rest counted; the same
// number in another currency, or the same agent key in another account, is no repeat.
TEST_P(ImportTest, RepeatedKeysAreListedWithTheirFirstLine) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const std::string before = Snapshot();
    std::string accounts = "Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch\n";
    const auto account = [](int n, int currency) {
        return "0030100" + std::to_string(10000000 + n) + "," + std::to_string(currency) +
               ",x,10,1,1,1\n";
    };
    std::vector<std::string> expected;
    int line = 1;
    for (int n = 0; n < 60; ++n) {
        // Each number at lines L, L+1 (another currency), L+2 and L+3: two repeats of L.
        const int first = ++line;
        accounts += account(n, 1) + account(n, 2) + account(n, 1) + account(n, 1);
        line += 3;
        for (const int at : {first + 2, first + 3})
            expected.push_back("accounts.csv:" + std::to_string(at) +
                               ": Ma_AcNum+Ma_Ccy: the same key as line " + std::to_string(first));
    }
    const std::string agents =
        kAgents + "001010000000001,1,K1,مكرر,,\n" + "002011000000002,1,K2,آخر,,\n";
    // The agents' accounts, after every repeat.
    accounts += "001010000000001,1,x,10,1,1,1\n002011000000002,1,x,10,1,1,1\n";
    const Outcome o = Import(All(accounts, agents));
    EXPECT_EQ(o.code, 2);
    std::vector<std::string> listed;
    for (std::size_t at = 0, end; (end = o.err.find('\n', at)) != std::string::npos; at = end + 1)
        if (o.err.compare(at, 13, "accounts.csv:") == 0)
            listed.push_back(o.err.substr(at, end - at));
    expected.resize(100);
    EXPECT_EQ(listed, expected);
    EXPECT_NE(o.err.find("... and 21 more\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tawqi-admin: 121 problems"), std::string::npos) << o.err;
    EXPECT_EQ(Snapshot(), before);

    // Within the hundred, the agents' repeat is named too.
    const Outcome few = Import(All(kAccounts, agents));
    EXPECT_EQ(few.code, 2);
    EXPECT_NE(few.err.find("agents.csv:5: Ag_AcNum+Ag_Ccy+Ag_Key: the same key as line 2\n"),
              std::string::npos)
        << few.err;
    EXPECT_NE(few.err.find("tawqi-admin: 1 problem in the files"), std::string::npos) << few.err;

    // The same once the tables hold what an import wrote, when the files are read first by
    // their keys.
    ASSERT_EQ(Import(All()).code, 0);
    const std::string loaded = Snapshot();
    EXPECT_EQ(Import(All(accounts, agents)).err, o.err);
    EXPECT_EQ(Import(All(kAccounts, agents)).err, few.err);
    EXPECT_EQ(Snapshot(), loaded);
}

// Once the tables hold what an import wrote, a file with more repeated keys than its reading
// keeps as suspects has every one of them found all the same.
TEST_P(ImportTest, EveryRepeatIsFoundPastTheSuspectsAReadingKeeps) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Import(All()).code, 0);
    constexpr int kRepeats = 70'000;
    std::string rows;
    for (int i = 0; i < kRepeats; ++i)
        rows += std::to_string(100000000000000LL + i) + ",1,x,10,1,1,1\n";
    const Outcome o =
        Run({"import", "--accounts",
             File("repeats.csv",
                  "Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch\n" + rows +
                      rows)
                 .string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("repeats.csv:70002: Ma_AcNum+Ma_Ccy: the same key as line 2\n"),
              std::string::npos)
        << o.err.substr(0, 500);
    EXPECT_NE(o.err.find("... and 69,900 more\ntawqi-admin: 70,000 problems"), std::string::npos)
        << o.err.substr(o.err.size() - 300);
}

// A first load large enough to take the set-wise path keeps every foreign key of the tables,
// and they still refuse what they refused before.
TEST_P(ImportTest, AFirstBulkLoadKeepsTheTablesKeys) {
    ASSERT_EQ(Run({"init"}).code, 0);
    // Counts the foreign keys on the account and agent tables from each engine's own catalogue. On
    // PostgreSQL a key counts only when validated, so one put back without checking the existing
    // rows would lower the number.
    const auto foreignKeys = [&] {
        auto c = Connect();
        return GetParam() == sql::Engine::Postgres
                   ? Count(*c, "SELECT COUNT(*) FROM pg_constraint WHERE contype = 'f' AND "
                               "conrelid IN ('orv_master'::regclass, 'orv_agent'::regclass) AND "
                               "convalidated")
                   : Count(*c, "SELECT (SELECT COUNT(*) FROM pragma_foreign_key_list('ORV_Master'))"
                               " + (SELECT COUNT(*) FROM pragma_foreign_key_list('ORV_Agent'))");
    };
    const std::int64_t before = foreignKeys();
    // The fixed number guards the comparison after the load: a query that found nothing would
    // otherwise pass as 0 equal to 0.
    EXPECT_EQ(before, 6);
    constexpr int kRows = 50'000;
    std::string accounts = "Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch\n";
    std::string agents = "Ag_AcNum,Ag_Ccy,Ag_Key,Ag_Name\n";
    for (int i = 0; i < kRows; ++i) {
        // Fifteen digits from the first to the last, 100000000000000 to 100000000049999, so each
        // row has its own account. The branch alternates between 1 and 2, both in the branches
        // file.
        const std::string n = std::to_string(100000000000000LL + i);
        accounts += n + ",1,x,10,1,1," + std::to_string(i % 2 + 1) + "\n";
        agents += n + ",1,1,y\n";
    }
    std::vector<std::string> args = All(accounts, agents);
    // Drops the option together with its path, relying on All to put that pair last.
    args.resize(args.size() - 2);  // the old numbers name an account of the other files
    const Outcome o = Import(args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("accounts: 50,000 rows, 50,000 inserted"), std::string::npos) << o.out;
    EXPECT_EQ(foreignKeys(), before);
    auto c = Connect();
    // Looks up the last row and goes through the join, so it proves that the agent got the id of
    // its own account.
    EXPECT_EQ(Count(*c, "SELECT COUNT(*) FROM ORV_Agent a JOIN ORV_Master m ON m.Ma_Id = a.Ag_MaId "
                        "WHERE m.Ma_AcNum = '100000000049999'"),
              1);
    // Counting keys does not show that they work, so both tables are tried with a value that has
    // no parent: currency 9 here and an account id of 999999 below.
    EXPECT_THROW(c->Execute("UPDATE ORV_Master SET Ma_Ccy = 9 WHERE Ma_AcNum = '100000000000007'"),
                 sql::Error);
    EXPECT_THROW(c->Execute("INSERT INTO ORV_Agent (Ag_MaId, Ag_Name) VALUES (999999, 'z')"),
                 sql::Error);
}

// On a terminal each file shows its rows and each merge its name; elsewhere (a timer's journal)
// only the summary.
TEST_P(ImportTest, ProgressOnATerminalOnlyASummaryElsewhere) {
    ASSERT_EQ(Run({"init"}).code, 0);
    std::vector<std::string> args = All();
    args.erase(args.begin());  // the command's own arguments
    std::ostringstream out, err;
    // Called directly rather than through Run, because the terminal flag and the two streams are
    // parameters of the command itself.
    const int code = tawqi::admin::ImportCommand(
        args, [&] { return Connect(); }, out, err, /*errIsTerminal=*/true);
    ASSERT_EQ(code, 0) << err.str();
    // The carriage return puts the cursor back at the start of the line, so each new count
    // overwrites the last one.
    EXPECT_NE(err.str().find("\raccounts: 3 rows"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("merging agents: 3 rows ..."), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("accounts: 3 rows, 3 inserted"), std::string::npos) << out.str();

    // The same files once more, now through the tool and without a terminal. The absence of
    // carriage returns and merge lines keeps a log free of progress text.
    const Outcome plain = Import(All());
    ASSERT_EQ(plain.code, 0);
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("merging"), std::string::npos) << plain.err;
    EXPECT_NE(plain.out.find("imported in "), std::string::npos);
}

// Hostile files, each larger than the memory the import may take, are refused with their line
// named, the import's own peak (a process of its own) staying within the bound. The files are
// written in pieces, so that the test's process, whose image the child starts from, stays small.
TEST_P(ImportTest, HostileFilesAreRefusedWithinABoundedMemory) {
    ASSERT_EQ(Run({"init"}).code, 0);
    ASSERT_EQ(Import(All()).code, 0);
    const std::string before = Snapshot();
    const std::string head = "Ma_AcNum,Ma_Ccy,Ma_Name,Ma_AcType,Ma_CustType,Ma_CustClass,Ma_Branch";
    constexpr std::size_t kMiB = 1 << 20;
    // `pieces` pieces after `start`, then `end`.
    const auto Write = [&](const std::string& start, std::size_t pieces,
                           const std::function<std::string(std::size_t)>& piece,
                           const std::string& end) {
        const fs::path p = data_.path() / "accounts.csv";
        std::ofstream f(p, std::ios::binary);
        f << start;
        for (std::size_t i = 0; i < pieces; ++i) f << piece(i);
        f << end;
        return p;
    };
    std::string columns = head;
    for (int i = 0; i < 100'000; ++i) columns += ",Core_" + std::to_string(i);
    std::string row(1000, 'x');
    row = "003010000000009,1,x,10,1,1,1," + row + "\n";
    struct Case {
        const char* what;
        std::function<fs::path()> file;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {"a 256 MB field",
         [&] {
             const std::string mib(kMiB, 'x');
             return Write(
                 head + "\n003010000000009,1,\"", 256, [&](std::size_t) { return mib; }, "\"\n");
         },
         {},
         "accounts.csv:2: Ma_Name: a field of more than 65,536 bytes; --max-field raises the "
         "bound (the rest of the file was not read)"},
        {"a 256 MB row of small fields, the columns' bound raised",
         [&] {
             std::string fields;
             for (int i = 0; i < 1024; ++i) fields += std::string(1023, 'y') + ",";
             return Write(
                 head + "\n", 256, [&](std::size_t) { return fields; }, "z\n");
         },
         {"--max-columns", "1000000"},
         "accounts.csv:2: a row of more than 1,048,576 bytes; --max-line raises the bound"},
        {"a 60 KB number, within the bound, quoted short in the list",
         [&] {
             return Write(head + "\n003010000000009," + std::string(60'000, '7') + "x,n,10,1,1,1\n",
                          0, {}, "");
         },
         {},
         "accounts.csv:2: Ma_Ccy: \"" + std::string(64, '7') + "...\" is not a whole number\n"},
        {"a header of 100,000 columns",
         [&] { return Write(columns + "\n", 0, {}, ""); },
         {},
         "accounts.csv:1: more than 1,024 fields in a row; --max-columns raises the bound"},
        {"a 150 MB file of sound rows, broken at its end",
         [&] {
             return Write(
                 head + ",Ma_Notes\n", 150,
                 [&](std::size_t piece) {
                     std::string rows;
                     for (std::size_t i = 0; i < 1000; ++i)
                         rows +=
                             std::to_string(100000000000000 + piece * 1000 + i) + row.substr(15);
                     return rows;
                 },
                 "003010000000010,1,\"x,10,1,1,1,\n");
         },
         {},
         "accounts.csv:150002: Ma_Name: a quoted field that opens on line 150002 is never closed"},
    };
    // The same import of a small file, for what the process itself takes.
    std::vector<std::string> args = {"--database", database_, "import"};
    if (!server_.empty()) args.insert(args.begin(), {"--server", server_});
    const fs::path admin = fs::path(TAWQI_BUILD_DIR) / "bin" / "tawqi-admin";
    std::vector<std::string> small = args;
    small.insert(small.end(), {"--accounts", File("small.csv", kAccounts).string()});
    const auto base = tawqi::test::RunTool(admin, small, "");
    ASSERT_EQ(base.code, 0) << base.err;
    for (const Case& k : cases) {
        std::vector<std::string> hostile = args;
        hostile.insert(hostile.end(), k.options.begin(), k.options.end());
        hostile.insert(hostile.end(), {"--accounts", k.file().string()});
        const auto o = tawqi::test::RunTool(admin, hostile, "");
        fs::remove(data_.path() / "accounts.csv");
        EXPECT_EQ(o.code, 2) << k.what;
        EXPECT_NE(o.err.find(k.expected), std::string::npos) << k.what << "\n"
                                                             << o.err.substr(0, 2000);
        EXPECT_LT(o.err.size(), 2000u) << k.what;
#if !defined(__SANITIZE_ADDRESS__)
        // Under the sanitizers memory is their own.
        EXPECT_LT(o.peakKb, base.peakKb + 48 * 1024)
            << k.what << ": " << o.peakKb / 1024 << " MB against " << base.peakKb / 1024;
#endif
    }
    EXPECT_EQ(Snapshot(), before);

    // With the columns' bound raised, the header goes in and the note names only the first few
    // it ignores.
    const Outcome wide =
        Import({"import", "--max-columns", "200000", "--max-line", "4000000", "--accounts",
                File("wide.csv",
                     columns + "\n003010000000009,1,x,10,1,1,1" + std::string(100'000, ',') + "\n")
                    .string()});
    ASSERT_EQ(wide.code, 0) << wide.err.substr(0, 2000);
    EXPECT_NE(wide.err.find("columns ignored: Core_0 Core_1 "), std::string::npos);
    EXPECT_NE(wide.err.find("Core_19 and 99,980 more\n"), std::string::npos)
        << wide.err.substr(0, 2000);
    EXPECT_EQ(wide.err.find("Core_20"), std::string::npos);
}

// The import sizes SQLite's caches for itself and gives the caller's connection back as it was.
TEST_P(ImportTest, TheCallersConnectionKeepsItsSettings) {
    if (GetParam() != sql::Engine::Sqlite) GTEST_SKIP() << "SQLite's own settings";
    ASSERT_EQ(Run({"init"}).code, 0);
    auto c = Connect();
    c->Execute("PRAGMA main.cache_size = -1234");
    c->Execute("PRAGMA temp.cache_size = -567");
    const auto settings = [&] {
        return std::to_string(Count(*c, "PRAGMA main.cache_size")) + " " +
               std::to_string(Count(*c, "PRAGMA temp.cache_size")) + " " +
               std::to_string(Count(*c, "PRAGMA temp_store"));
    };
    const std::string before = settings();
    tawqi::admin::ImportOptions options;
    options.files.push_back({tawqi::admin::ImportKind::Branches, File("b.csv", kBranches)});
    EXPECT_TRUE(tawqi::admin::Import(*c, options).applied);
    EXPECT_EQ(settings(), before);
}

// A bound is a whole number above 0.
TEST_P(ImportTest, TheBoundsAreWholeNumbers) {
    for (const char* wrong : {"0", "-1", "64K", ""}) {
        const Outcome o = Run({"import", "--max-field", wrong, "--accounts", "a.csv"});
        EXPECT_EQ(o.code, 1) << wrong;
        EXPECT_NE(o.err.find("--max-field takes a whole number above 0"), std::string::npos)
            << o.err;
    }
    // A tighter bound refuses what the default lets in.
    ASSERT_EQ(Run({"init"}).code, 0);
    const Outcome tight = Import(All(), {"--max-field", "10"});
    EXPECT_EQ(tight.code, 2);
    EXPECT_NE(tight.err.find("branches.csv:2: Br_Name: a field of more than 10 bytes"),
              std::string::npos)
        << tight.err;
}

// Runs each TEST_P above once per engine in the list, with the engine's name as part of the test
// name.
INSTANTIATE_TEST_SUITE_P(Engines, ImportTest, tawqi::test::kAdminEngines,
                         tawqi::test::AdminEngineName);

}  // namespace
