// SPDX-License-Identifier: Apache-2.0
// The bank object as the program reaches it: created by class id, called by member name, on a
// real central database, the same cases on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <thread>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>

#include "bank/Errors.h"
#include "bank/Seed.h"
#include "bank/auth/Password.h"
#include "bank/auth/Stamp.h"
#include "com/Com.h"
#include "picture/Picture.h"
#include "support/EventSink.h"
#include "support/Files.h"
#include "support/Raised.h"
#include "support/ServerLink.h"
#include "vb/Variant.h"
#include "win32/Win32.h"

namespace tawqi::vb {
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.TypeName();
    if (!v.IsObject() && !v.IsNull()) *os << " \"" << v.ToText() << '"';
}
}  // namespace tawqi::vb

namespace tawqi::bank::testing {
namespace {

namespace fs = std::filesystem;
using auth::Sha256Hex;
using com::Arg;
using vb::Variant;
using vb::VbError;
namespace err = bank::error;

constexpr const char* kAccessCode = "482913";
constexpr const char* kAccount = "007001000000345";

// A number of the bank object's own table.
bool Ours(int number) { return number >= err::kBase && number < err::kBase + 1000; }

using tawqi::test::ErrorNumber;
using tawqi::test::Raised;
using tawqi::test::ReadFile;

// A JPEG of the given size in pixels, as the program's compression would make one.
std::string Jpeg(int width, int height, int shade = 40) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(shade, shade, shade));
    for (int x = 0; x < width; ++x) image.setPixel(x, (x * 7) % height, qRgb(250, 250, 250));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes.toStdString();
}

// Grows a JPEG to exactly `size` bytes with comment segments after its start marker, so that
// it still decodes and still ends with its end marker.
std::string PadJpeg(std::string jpeg, std::size_t size) {
    std::string comments;
    std::size_t missing = size - jpeg.size();
    while (missing > 0) {
        const std::size_t segment = std::min<std::size_t>(missing, 60000);
        const std::size_t body = segment >= 4 ? segment - 4 : 0;
        if (segment < 4) throw std::logic_error("cannot pad by less than 4 bytes");
        comments += "\xFF\xFE";
        comments += static_cast<char>((body + 2) >> 8);
        comments += static_cast<char>((body + 2) & 0xFF);
        comments += std::string(body, 'x');
        missing -= segment;
    }
    jpeg.insert(2, comments);
    return jpeg;
}

// The module the component layer loaded, for its test-only save hook.
using SetHook = void (*)(void (*)(void*), void*);
SetHook SaveHookSetter() {
    void* module = dlopen(TAWQI_BUILD_DIR "/lib/tawqi/libtawqi_bank.so", RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    auto set = reinterpret_cast<SetHook>(dlsym(module, "tawqi_bank_set_save_hook"));
    dlclose(module);
    return set;
}

class BankTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (GetParam() == Engine::Postgres && !HavePostgres())
            GTEST_SKIP() << "no PostgreSQL server for the tests (TAWQI_TEST_PG)";
        std::string pattern = (fs::temp_directory_path() / "tawqi-bank-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        fs::create_directories(folder_ / "program");
        win32::SetProgramFolder(folder_ / "program");
        win32::WriteProfileString(folder_ / "program" / "install.ini", "Install",
                                  "ApiAccessCode", kAccessCode);
        com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");

        static int counter = 0;
        if (GetParam() == Engine::Postgres) {
            server_ = PostgresServer();
            prefix_ = "tawqi_bank_" + std::to_string(getpid()) + "_" + std::to_string(++counter) +
                      "_";
        } else {
            prefix_ = "BANKDB_";
        }
        databases_ = std::make_unique<Databases>(GetParam());
        db_ = databases_->Create(prefix_ + "2026");
        SeedReference(*db_);
        clerkId_ = AddUser(*db_, "clerk", "سامر الكاتب", kClerkAccount);
        AddUser(*db_, "gone", "موظف سابق", "", false);
        accountId_ = AddAccount(*db_, kAccount, 1, "سمير الحلبي");
        ownAccountId_ = AddAccount(*db_, kClerkAccount, 1, "سامر الكاتب");

        bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
    }
    void TearDown() override {
        if (auto set = SaveHookSetter()) set(nullptr, nullptr);
        bank_ = Variant();
        db_.reset();
        databases_.reset();
        com::SetRegistryFile({});
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    Variant Part(const char* name) { return com::Get(bank_, name); }
    void Open(std::optional<std::string> name = {}) {
        Variant server(server_);
        std::string database = name ? *name : prefix_ + "2026";
        com::Call(Part("System"), "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
    }
    void Login(std::string name = "clerk", std::string password = kPassword) {
        com::Call(Part("System"), "Login", {Arg::Ref(name), Arg::Ref(password)});
    }
    void SignIn() {
        Open();
        Login();
    }
    std::int32_t Rows() { return com::Get(bank_, "RecordCount").ToLong(); }
    Variant Cell(int row, int column) {
        return com::Get(bank_, "RecordArray", {Variant(row), Variant(column)});
    }
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const fs::path file = folder_ / name;
        tawqi::test::WriteFile(file, bytes);
        return file.string();
    }
    void Save(double account, std::string path, Variant agent = Variant(0)) {
        com::Call(Part("Signature"), "SaveSignature",
                  {Arg::Ref(account), Variant::Integer(1), Arg::Ref(path), Arg::Ref(agent)});
    }
    Variant Fetch(double account, Variant agent = Variant(0)) {
        return com::Call(Part("Signature"), "GetSignature",
                         {Variant(account), Variant::Integer(1), agent});
    }
    void SRun(std::string query, const char* code = kAccessCode) {
        com::Call(bank_, "SRun", {Arg::Ref(query), Variant(code)});
    }
    void AccountList(const std::string& query) {
        com::Call(Part("Account"), "GetList", {Variant(query)});
    }

    fs::path folder_;
    std::string server_, prefix_;
    std::unique_ptr<Databases> databases_;
    std::unique_ptr<sql::Connection> db_;
    std::int64_t clerkId_ = 0, accountId_ = 0, ownAccountId_ = 0;
    Variant bank_;
};

// ---- Connection, sign-in and the reference lists -------------------------------------------

TEST_P(BankTest, ReferenceListsSystemValuesAndTheSignedInUser) {
    Open();
    // Before the sign-in: what the start-up reads, and no user.
    EXPECT_EQ(com::Call(Part("System"), "SystemValue_Get", {Variant("Sys_SignSize")}).ToText(),
              "30");
    EXPECT_EQ(Raised([&] { com::Call(Part("System"), "SystemValue_Get", {Variant("Nope")}); })
                  .number(),
              err::kNoSystemValue);
    EXPECT_TRUE(Same(com::Get(bank_, "Bank_Id"), Variant(5)));
    EXPECT_TRUE(Same(com::Get(bank_, "Current_User_Id"), Variant(0)));
    Login();
    EXPECT_TRUE(Same(com::Get(bank_, "Current_User_Id"),
                     Variant(static_cast<std::int32_t>(clerkId_))));
    EXPECT_EQ(com::Get(bank_, "Current_User_Name").ToText(), "سامر الكاتب");
    EXPECT_EQ(com::Get(bank_, "Current_User_Acc_Num").ToText(), kClerkAccount);
    EXPECT_TRUE(Same(com::Get(bank_, "Branch_Id"), Variant(7)));

    com::Call(Part("SpecialCode"), "AccountType_GetList");
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(com::Get(bank_, "FieldCount").ToLong(), 2);
    EXPECT_TRUE(Same(Cell(1, 0), Variant(10)));
    EXPECT_EQ(Cell(3, 1).ToText(), "C");
    com::Call(Part("SpecialCode"), "CustType_GetList");
    EXPECT_EQ(Rows(), 2);
    com::Call(Part("SpecialCode"), "CustClass_GetList");
    EXPECT_EQ(Cell(2, 1).ToText(), "مميز");

    com::Call(Part("CCurrency"), "GetList");
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, 1).ToText(), "SYP");
    EXPECT_EQ(Cell(1, 2).ToText(), "ليرة سورية");  // the shown name
    EXPECT_TRUE(Same(com::Call(Part("CCurrency"), "GetDefCurrency"), Variant(1)));

    // Outside the list: rows from 1, columns from 0.
    for (const auto& [row, column] : {std::pair{0, 0}, {3, 0}, {1, -1}, {1, 3}, {-1, 2}})
        EXPECT_EQ(Raised([&] { Cell(row, column); }).number(), err::kOutOfRange)
            << row << "," << column;
}

TEST_P(BankTest, QueryValuesKeepTheirTypes) {
    SignIn();
    AccountList(std::string("SELECT * FROM ORV_V_Master WHERE Ma_AcNum='") + kAccount +
                "' AND Ma_Ccy=1");
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(com::Get(bank_, "FieldCount").ToLong(), 45);
    EXPECT_TRUE(Same(Cell(1, 0), Variant(static_cast<std::int32_t>(accountId_))));
    EXPECT_TRUE(Same(Cell(1, 1), Variant(kAccount)));
    EXPECT_TRUE(Same(Cell(1, 3), Variant("سمير الحلبي")));
    EXPECT_TRUE(Cell(1, 8).IsNull());  // no opening date
    // The balance is no desk's to read: on a server the view does not give it.
    if (GetParam() == Engine::Postgres) {
        EXPECT_TRUE(Cell(1, 32).IsNull());
    } else {
        EXPECT_TRUE(Same(Cell(1, 32), Variant(1250.5)));
    }
    EXPECT_TRUE(Same(Cell(1, 44), Variant(0)));

    SRun("SELECT 5000000000 AS big, -2147483648 AS low, 0.25 AS part, NULL AS empty_value");
    EXPECT_TRUE(Same(Cell(1, 0), Variant(5000000000.0)));  // beyond 32 bits
    EXPECT_TRUE(Same(Cell(1, 1), Variant(std::int32_t{-2147483647 - 1})));
    EXPECT_TRUE(Same(Cell(1, 2), Variant(0.25)));
    EXPECT_TRUE(Cell(1, 3).IsNull());
}

TEST_P(BankTest, EveryListCallReplacesTheListAndAFailingOneLeavesNoRows) {
    SignIn();
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل");
    const std::vector<std::pair<const char*, std::function<void()>>> failing = {
        {"a query of a missing table", [&] { AccountList("SELECT * FROM ORV_Nowhere"); }},
        {"a query that writes", [&] { AccountList("DELETE FROM ORV_Agent"); }},
        {"SRun with a wrong code", [&] { SRun("SELECT * FROM ORV_Tesra_OldNum", "111111"); }},
        {"agents of a broken id",
         [&] { com::Call(Part("Account"), "Agents_GetList", {Variant(1.5)}); }},
        {"agents of a null id",
         [&] { com::Call(Part("Account"), "Agents_GetList", {Variant::Null()}); }},
    };
    for (const auto& [what, call] : failing) {
        com::Call(Part("SpecialCode"), "AccountType_GetList");
        ASSERT_EQ(Rows(), 3);
        const VbError e = Raised(call);
        EXPECT_TRUE(Ours(e.number())) << what;
        EXPECT_FALSE(e.description().empty()) << what;
        EXPECT_EQ(Rows(), 0) << what;
        EXPECT_EQ(com::Get(bank_, "FieldCount").ToLong(), 0) << what;
        EXPECT_EQ(Raised([&] { Cell(1, 0); }).number(), err::kOutOfRange) << what;
    }
    // A list call on another part replaces the bank object's one list.
    double id = static_cast<double>(accountId_);
    com::Call(Part("Account"), "Agents_GetList", {Arg::Ref(id)});
    ASSERT_EQ(Rows(), 1);
    EXPECT_TRUE(Same(Cell(1, 0), Variant(static_cast<std::int32_t>(agent))));
}

TEST_P(BankTest, LoginOutcomes) {
    // Not connected: the text the start-up shows for a missing connection.
    const VbError offline = Raised([&] { Login(); });
    EXPECT_EQ(offline.number(), err::kNotConnected);
    EXPECT_EQ(offline.description(), "لا يوجد اتصال مع قاعدة البيانات");

    Open();
    const VbError wrongPassword = Raised([&] { Login("clerk", "kalima-sirr-42"); });
    const VbError unknownUser = Raised([&] { Login("nobody", kPassword); });
    EXPECT_EQ(wrongPassword.number(), err::kLoginFailed);
    // No telling a wrong name from a wrong password.
    EXPECT_EQ(unknownUser.number(), wrongPassword.number());
    EXPECT_EQ(unknownUser.description(), wrongPassword.description());
    EXPECT_EQ(Raised([&] { Login("gone", kPassword); }).number(), err::kUserDisabled);
    EXPECT_EQ(com::Get(bank_, "Current_User_Id").ToLong(), 0);

    Login();
    EXPECT_EQ(com::Get(bank_, "Current_User_Id").ToLong(), clerkId_);
    // A failed attempt ends the earlier sign-in.
    Raised([&] { Login("clerk", "wrong"); });
    EXPECT_EQ(com::Get(bank_, "Current_User_Id").ToLong(), 0);
    EXPECT_EQ(com::Get(bank_, "Current_User_Acc_Num").ToText(), "");
}

TEST_P(BankTest, AccountDataNeedsASignedInUser) {
    const std::string jpeg = WriteFile("s.jpg", Jpeg(60, 30));
    Open();
    const double id = static_cast<double>(accountId_);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Account.GetList", [&] { AccountList("SELECT * FROM ORV_V_Master"); }},
        {"Agents_GetList", [&] { com::Call(Part("Account"), "Agents_GetList", {Variant(id)}); }},
        {"SRun", [&] { SRun("SELECT * FROM ORV_Tesra_OldNum"); }},
        {"GetSignature", [&] { Fetch(id); }},
        {"SaveSignature", [&] { Save(id, jpeg); }},
        {"AccountType_GetList", [&] { com::Call(Part("SpecialCode"), "AccountType_GetList"); }},
        {"CCurrency.GetList", [&] { com::Call(Part("CCurrency"), "GetList"); }},
        {"GetDefCurrency", [&] { com::Call(Part("CCurrency"), "GetDefCurrency"); }},
        {"Branch_Id", [&] { com::Get(bank_, "Branch_Id"); }},
    };
    for (const auto& [what, call] : calls)
        EXPECT_EQ(Raised(call).number(), err::kNotSignedIn) << what;
    EXPECT_EQ(Count(*db_, "ORV_Signature"), 0);
}

TEST_P(BankTest, NewestDatabaseOfAFamilyAndTheSchemaVersion) {
    auto older = databases_->Create(prefix_ + "2025");
    SeedReference(*older, 1);
    auto shorter = databases_->Create(prefix_ + "999");
    SeedReference(*shorter, 2);
    auto copy = databases_->Create(prefix_ + "2027_old");  // another family's name
    SeedReference(*copy, 3);
    older.reset();
    shorter.reset();
    copy.reset();

    Open(prefix_ + "#");
    EXPECT_TRUE(Same(com::Get(bank_, "Bank_Id"), Variant(5)));  // the 2026 one
    Open(prefix_ + "2025");
    EXPECT_TRUE(Same(com::Get(bank_, "Bank_Id"), Variant(1)));

    const std::string other = prefix_.substr(0, prefix_.size() - 1);
    // A configured name ending in "_" comes as "X_#": the database named "X_" is its family's.
    auto bare = databases_->Create(other + "y_");
    SeedReference(*bare, 4);
    bare.reset();
    Open(other + "y_#");
    EXPECT_TRUE(Same(com::Get(bank_, "Bank_Id"), Variant(4)));

    const std::vector<std::pair<std::string, int>> refused = {
        {other + "x_#", err::kNoDatabase},
        // A server is asked for the database itself; it answers that it cannot open it.
        {other + "x_2026", GetParam() == Engine::Sqlite ? err::kNoDatabase : err::kConnect},
        {"../" + prefix_ + "2026", err::kBadDatabaseName},
        {prefix_ + "#2026", err::kBadDatabaseName},
        {"", err::kBadDatabaseName},
    };
    if (GetParam() == Engine::Sqlite) {
        // The clerk is told where the program looked.
        const VbError missing = Raised([&] { Open(other + "x_2026"); });
        EXPECT_NE(missing.description().find(sql::SqliteFolder().string()), std::string::npos)
            << missing.description();
    }
    for (const auto& [name, number] : refused) {
        EXPECT_EQ(Raised([&] { Open(name); }).number(), number) << name;
        EXPECT_EQ(Raised([&] { com::Get(bank_, "Bank_Id"); }).number(), err::kNotConnected);
    }

    // The admin tool migrates; the bank object only refuses what it cannot work with.
    databases_->Create(other + "e", false).reset();
    EXPECT_EQ(Raised([&] { Open(other + "e"); }).number(), err::kSchemaOld);
    db_->Execute("INSERT INTO tawqi_schema (version, applied_at) VALUES (99, 'later')");
    const VbError newer = Raised([&] { Open(); });
    EXPECT_EQ(newer.number(), err::kSchemaNew);
    EXPECT_NE(newer.description().find("أحدث"), std::string::npos);
}

// ---- Queries from outside ------------------------------------------------------------------

TEST_P(BankTest, InjectionThroughQueryTextsChangesNothing) {
    SignIn();
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل");
    (void)agent;
    auto snapshot = [&] {
        std::vector<std::int64_t> counts;
        for (const char* table : {"ORV_User", "ORV_Master", "ORV_Agent", "ORV_Bank",
                                  "ORV_Tesra_OldNum", "ORV_Signature"})
            counts.push_back(Count(*db_, table));
        const sql::Value key[] = {accountId_};
        counts.push_back(static_cast<std::int64_t>(
            sql::AsText(db_->Query("SELECT Ma_Name FROM ORV_Master WHERE Ma_Id = $1", key)
                            .rows.at(0)
                            .at(0))
                .size()));
        return counts;
    };
    const auto before = snapshot();

    // What a program that forgot to double a quote would send: refused whole.
    const std::vector<std::string> refused = {
        "SELECT * FROM ORV_V_Master WHERE Ma_AcNum='1'; DELETE FROM ORV_Agent; --' AND Ma_Ccy=1",
        "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=1; DROP TABLE ORV_User",
        "UPDATE ORV_Master SET Ma_Name='x'",
        "INSERT INTO ORV_Bank (Bk_Id, Bk_Name) VALUES (6, 'x')",
        "WITH gone AS (DELETE FROM ORV_Agent RETURNING *) SELECT * FROM gone",
        "SELECT * FROM ORV_V_Master; SELECT 1",
    };
    for (const auto& query : refused) {
        EXPECT_TRUE(Ours(Raised([&] { AccountList(query); }).number())) << query;
        EXPECT_TRUE(Ours(Raised([&] { SRun(query); }).number())) << query;
        EXPECT_EQ(Rows(), 0) << query;
    }
    // The program's own text with the quote doubled is one harmless SELECT.
    AccountList("SELECT * FROM ORV_V_Master WHERE Ma_AcNum='1''; DELETE FROM ORV_Agent; --' "
                "AND Ma_Ccy=1");
    EXPECT_EQ(Rows(), 0);
    SRun("SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=123 -- ; DELETE FROM ORV_Agent");
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_P(BankTest, SRunNeedsTheInstallationsAccessCode) {
    SignIn();
    SRun("SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=123");
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(vb::Trim(Cell(1, 1).ToText()), "45678");
    for (const char* code : {"000000", "48291", "4829130", "", "482913 "}) {
        EXPECT_EQ(Raised([&] { SRun("SELECT * FROM ORV_Tesra_OldNum", code); }).number(),
                  err::kAccessDenied)
            << code;
        EXPECT_EQ(Rows(), 0);
    }
    // An installation without a code opens to no code at all.
    fs::remove(folder_ / "program" / "install.ini");
    EXPECT_EQ(Raised([&] { SRun("SELECT 1"); }).number(), err::kAccessDenied);
    EXPECT_EQ(Raised([&] { SRun("SELECT 1", ""); }).number(), err::kAccessDenied);
}

TEST_P(BankTest, AResultTooLargeForTheListSaysSoAndLeavesItEmpty) {
    SignIn();
    // Rows without end; on SQLite also a single value of a gigabyte.
    const std::string endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    std::vector<std::function<void()>> calls = {[&] { AccountList(endless); },
                                                [&] { SRun(endless); }};
    if (GetParam() == Engine::Sqlite)
        calls.push_back([&] { SRun("SELECT randomblob(1000000000)"); });
    for (const auto& call : calls) {
        AccountList("SELECT * FROM ORV_V_Master");
        ASSERT_GT(Rows(), 0);
        const VbError e = Raised(call);
        EXPECT_EQ(e.number(), err::kResultTooLarge);
        EXPECT_TRUE(e.description().starts_with("نتيجة الاستعلام أكبر من الحد المسموح\n"))
            << e.description();
        EXPECT_EQ(Rows(), 0);
    }
    SRun("SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=123");
    EXPECT_EQ(Rows(), 1);
}

TEST_P(BankTest, AgentsOfAnAccountInIdOrder) {
    SignIn();
    const std::int64_t first = AddAgent(*db_, accountId_, "باسل");
    AddAgent(*db_, accountId_, "موقوف", false);
    AddAgent(*db_, ownAccountId_, "وكيل حساب آخر");
    const std::int64_t second = AddAgent(*db_, accountId_, "أحمد");
    double id = static_cast<double>(accountId_);
    com::Call(Part("Account"), "Agents_GetList", {Arg::Ref(id)});
    ASSERT_EQ(Rows(), 2);
    EXPECT_TRUE(Same(Cell(1, 0), Variant(static_cast<std::int32_t>(first))));
    EXPECT_EQ(Cell(1, 4).ToText(), "باسل");
    EXPECT_TRUE(Same(Cell(2, 0), Variant(static_cast<std::int32_t>(second))));
    EXPECT_EQ(Cell(2, 4).ToText(), "أحمد");
    id = 987654;
    com::Call(Part("Account"), "Agents_GetList", {Arg::Ref(id)});
    EXPECT_EQ(Rows(), 0);
}

// ---- Signatures ----------------------------------------------------------------------------

// The agents' list says for whom of the account a signature is on file, so the lookup's probes
// ask nothing more; that holds until the next lookup or save, whoever stores meanwhile.
TEST_P(BankTest, TheAgentsListKnowsWhoHasASignatureUntilTheNextLookupOrSave) {
    SignIn();
    const std::int64_t signedAgent = AddAgent(*db_, accountId_, "باسل");
    const std::int64_t bare = AddAgent(*db_, accountId_, "أحمد");
    const double account = static_cast<double>(accountId_);
    Save(account, WriteFile("h.jpg", Jpeg(40, 20)));
    Save(account, WriteFile("a.jpg", Jpeg(50, 20)),
         Variant(static_cast<std::int32_t>(signedAgent)));
    const auto agents = [&] {
        double id = account;
        com::Call(Part("Account"), "Agents_GetList", {Arg::Ref(id)});
    };
    const auto width = [&](std::int64_t agent) {
        return std::dynamic_pointer_cast<picture::Picture>(
                   Fetch(account, Variant(static_cast<double>(agent))).ToObject())
            ->PixelWidth();
    };
    agents();
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(com::Get(bank_, "FieldCount").ToLong(), 7) << "only the agents' own columns";
    EXPECT_EQ(width(0), 40);
    EXPECT_EQ(width(signedAgent), 50);
    EXPECT_EQ(Raised([&] { Fetch(account, Variant(static_cast<double>(bare))); }).number(),
              err::kNoSignature);

    // Another desk stores for the agent without one: seen from the next lookup on.
    const std::string other = Jpeg(60, 20);
    const sql::Value row[] = {accountId_, bare, sql::Blob{other},
                              static_cast<std::int64_t>(other.size()), Sha256Hex(other), clerkId_};
    db_->Execute(
        "INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
        "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES "
        "($1, $2, 1, 1, $3, $4, $5, $6, 17, '2025-01-01T00:00:00.000Z')",
        row);
    EXPECT_EQ(Raised([&] { Fetch(account, Variant(static_cast<double>(bare))); }).number(),
              err::kNoSignature);
    AccountList("SELECT * FROM ORV_V_Master WHERE Ma_AcNum = '" + std::string(kAccount) + "'");
    agents();
    EXPECT_EQ(width(bare), 60);

    // This desk's own save: the next probe sees the new picture, not the kept one.
    Save(account, WriteFile("h2.jpg", Jpeg(80, 20)));
    EXPECT_EQ(width(0), 80);
}

TEST_P(BankTest, SaveRefusals) {
    SignIn();
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل");
    const std::int64_t disabled = AddAgent(*db_, accountId_, "موقوف", false);
    const std::int64_t foreign = AddAgent(*db_, ownAccountId_, "وكيل آخر");
    const std::string good = WriteFile("good.jpg", Jpeg(120, 60));
    const std::string data = TAWQI_TEST_DATA "/pictures/";
    const double account = static_cast<double>(accountId_);
    // Held open for writing with more waiting than a save reads, so that a reader of it would
    // not block but find a JPEG over the limit.
    const fs::path fifo = folder_ / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string waiting = PadJpeg(Jpeg(120, 60), 40000);
    ASSERT_EQ(::write(writer, waiting.data(), waiting.size()), ssize_t(waiting.size()));
    struct Case {
        const char* what;
        double account;
        std::string path;
        Variant agent;
        int number;
    };
    const std::vector<Case> cases = {
        {"no such account", 987654, good, Variant(0), err::kNoAccount},
        {"account 0", 0, good, Variant(0), err::kNoAccount},
        {"not a whole id", account + 0.5, good, Variant(0), err::kBadArgument},
        {"the operator's own account", static_cast<double>(ownAccountId_), good, Variant(0),
         err::kOwnAccount},
        {"another account's agent", account, good, Variant(static_cast<std::int32_t>(foreign)),
         err::kNotAgent},
        {"a disabled agent", account, good, Variant(static_cast<std::int32_t>(disabled)),
         err::kNotAgent},
        {"no such file", account, (folder_ / "none.jpg").string(), Variant(0),
         err::kFileUnreadable},
        {"a folder", account, folder_.string(), Variant(0), err::kFileUnreadable},
        // Only a regular file is read: a device or a FIFO, even one with data waiting, is not.
        {"a device", account, "/dev/zero", Variant(0), err::kFileUnreadable},
        {"a FIFO", account, fifo.string(), Variant(0), err::kFileUnreadable},
        {"a bitmap", account, data + "signature-lineart.bmp", Variant(0), err::kNotJpeg},
        {"a JPEG named .bmp is fine, a text named .jpg is not", account,
         data + "bad/text-named.jpg", Variant(0), err::kNotJpeg},
        {"a truncated JPEG", account, data + "bad/truncated.jpg", Variant(0), err::kNotJpeg},
        {"an empty file", account, data + "bad/empty.bmp", Variant(0), err::kNotJpeg},
        {"over the limit", account, WriteFile("big.jpg", PadJpeg(Jpeg(120, 60), 31233)),
         Variant(static_cast<std::int32_t>(agent)), err::kTooLarge},
        {"far over the limit", account, data + "signature-660x933.jpg", Variant(0),
         err::kTooLarge},
    };
    for (const auto& c : cases) {
        const VbError e = Raised([&] { Save(c.account, c.path, c.agent); });
        EXPECT_EQ(e.number(), c.number) << c.what << ": " << e.description();
        EXPECT_FALSE(e.description().empty());
    }
    ::close(writer);
    EXPECT_EQ(Raised([&] { Save(account, good, Variant(static_cast<std::int32_t>(foreign))); })
                  .number(),
              err::kNotAgent);
    EXPECT_EQ(Count(*db_, "ORV_Signature"), 0);
    EXPECT_EQ(Raised([&] { Save(account, data + "signature-660x933.jpg"); }).description(),
              "حجم الصورة اكبر من 30 كيلو بايت");

    // A JPEG under another name is judged by its content.
    Save(account, WriteFile("card.bmp", ReadFile(data + "signature-card-a4-75dpi.jpg")));
    EXPECT_EQ(Count(*db_, "ORV_Signature"), 1);
}

TEST_P(BankTest, SizeLimitIsRoundedLikeTheSaveCommand) {
    SignIn();
    struct Case {
        const char* limit;
        std::size_t bytes;
        bool stored;
    };
    // Whole kilobytes, half to even: 30.5 -> 30, 31.5 -> 32. A limit under 30 counts as 30,
    // as in the program.
    const Case cases[] = {{"30", 31232, true}, {"30", 31233, false}, {"31", 32255, true},
                          {"31", 32256, false}, {"25", 30720, true},  {"abc", 31232, true},
                          {"25", 31233, false}};
    const std::string base = Jpeg(160, 80);
    std::int64_t stored = 0;
    for (const auto& c : cases) {
        SetSystemValue(*db_, "Sys_SignSize", c.limit);
        const std::string file = WriteFile("s.jpg", PadJpeg(base, c.bytes));
        ASSERT_EQ(fs::file_size(file), c.bytes);
        if (c.stored) {
            EXPECT_NO_THROW(Save(static_cast<double>(accountId_), file)) << c.limit << " " << c.bytes;
            ++stored;
        } else {
            EXPECT_EQ(Raised([&] { Save(static_cast<double>(accountId_), file); }).number(),
                      err::kTooLarge)
                << c.limit << " " << c.bytes;
        }
        EXPECT_EQ(Count(*db_, "ORV_Signature"), stored);
    }
}

// The limit as stored is read one way, the program's numeric reading, by the desk and by the
// server alike: a picture of the limit is stored and one a kilobyte over it is refused with
// that limit in the message. However large the text, it reads as a number without limit.
TEST_P(BankTest, TheSizeLimitReadsAlikeOnTheDeskAndTheServer) {
    SignIn();
    struct Case {
        const char* stored;
        std::int64_t kb;  // 0: no picture is too large
    };
    const Case cases[] = {
        {"1e2", 100},   {" 1 0 0", 100},      {"\t6\n0", 60},  {"&H64", 100}, {"&o144", 100},
        {".6e2", 60},   {"120 KB", 120},      {"45.7", 45},     {"1e", 30},    {"1e400", 30},
        {"-200", 30},   {"&H", 30},           {"1e30", 0},      {"9e15", 0},
        {"&HFFFFFFFFFFFFFFFFFFFF", 0},
    };
    const std::string base = Jpeg(160, 80);
    const double account = static_cast<double>(accountId_);
    std::int64_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetSystemValue(*db_, "Sys_SignSize", c.stored);
        if (c.kb == 0) {
            EXPECT_NO_THROW(Save(account, WriteFile("s.jpg", PadJpeg(base, 200 * 1024))));
            EXPECT_EQ(Count(*db_, "ORV_Signature"), ++stored);
            continue;
        }
        const std::size_t atTheLimit = static_cast<std::size_t>(c.kb) * 1024;
        EXPECT_NO_THROW(Save(account, WriteFile("s.jpg", PadJpeg(base, atTheLimit))));
        EXPECT_EQ(Count(*db_, "ORV_Signature"), ++stored);
        const VbError over =
            Raised([&] { Save(account, WriteFile("s.jpg", PadJpeg(base, atTheLimit + 1024))); });
        EXPECT_EQ(over.number(), err::kTooLarge);
        EXPECT_EQ(over.description(),
                  "حجم الصورة اكبر من " + std::to_string(c.kb) + " كيلو بايت");
        EXPECT_EQ(Count(*db_, "ORV_Signature"), stored);
    }
}

TEST_P(BankTest, HistoryKeepsEveryVersionWithWhoWhenAndWhichApplication) {
    SignIn();
    com::Put(Part("System"), "AppId", Variant::Integer(17));
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل");
    const double account = static_cast<double>(accountId_);
    const std::string first = Jpeg(40, 20), second = Jpeg(80, 30), forAgent = Jpeg(50, 50);
    Save(account, WriteFile("1.jpg", first));
    Save(account, WriteFile("2.jpg", second));
    // The agent id as the program holds it: a 32-bit integer in a variant.
    Save(account, WriteFile("3.jpg", forAgent), Variant(static_cast<std::int32_t>(agent)));
    // Windows-form paths are read where they land on this machine.
    std::string windowsPath = (folder_ / "1.jpg").string();
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    Save(account, "C:" + windowsPath);

    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), 4u);
    const std::vector<std::pair<std::int64_t, std::int64_t>> people = {
        {0, 1}, {0, 2}, {0, 3}, {agent, 1}};
    const std::vector<const std::string*> bytes = {&first, &second, &first, &forAgent};
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (std::size_t i = 0; i < history.size(); ++i) {
        const auto& h = history[i];
        EXPECT_EQ(std::pair(h.agent, h.version), people[i]) << i;
        EXPECT_EQ(h.user, clerkId_);
        EXPECT_EQ(h.appId, 17);
        EXPECT_EQ(h.size, static_cast<std::int64_t>(bytes[i]->size()));
        EXPECT_EQ(h.sha256, Sha256Hex(*bytes[i]));
        EXPECT_TRUE(std::regex_match(h.storedAt, utc)) << h.storedAt;
    }
    EXPECT_LE(history[0].storedAt, history[1].storedAt);
    EXPECT_LE(history[1].storedAt, history[2].storedAt);

    // The newest version is the one on file, for each person.
    auto width = [&](Variant agentId) {
        const auto picture = std::dynamic_pointer_cast<picture::Picture>(
            Fetch(account, agentId).ToObject());
        return picture ? picture->PixelWidth() : -1;
    };
    EXPECT_EQ(width(Variant(0)), 40);
    EXPECT_EQ(width(Variant(static_cast<double>(agent))), 50);
    Save(account, WriteFile("2.jpg", second));
    EXPECT_EQ(width(Variant(0)), 80);
}

TEST_P(BankTest, GetSignatureOfNothingAndOfDamagedData) {
    SignIn();
    const double account = static_cast<double>(accountId_);
    const VbError nothing = Raised([&] { Fetch(account); });
    EXPECT_EQ(nothing.number(), err::kNoSignature);
    EXPECT_FALSE(nothing.description().empty());
    EXPECT_EQ(Raised([&] { Fetch(987654); }).number(), err::kNoSignature);

    auto store = [&](std::int64_t agent, const std::string& bytes, const std::string& sha) {
        const sql::Value row[] = {accountId_, agent, sql::Blob{bytes},
                                  static_cast<std::int64_t>(bytes.size()), sha, clerkId_};
        db_->Execute("INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, "
                     "Sg_Data, Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES "
                     "($1, $2, 1, 1, $3, $4, $5, $6, 17, '2025-01-01T00:00:00.000Z')",
                     row);
    };
    const std::string garbage = "\xFF\xD8\xFF\xE0 not really a picture";
    const std::string jpeg = Jpeg(30, 30);
    store(0, garbage, Sha256Hex(garbage));            // bytes that do not decode
    store(1, jpeg, Sha256Hex(jpeg + "x"));            // bytes that changed since they were stored
    store(2, jpeg, Sha256Hex(jpeg));                  // sound
    EXPECT_EQ(Raised([&] { Fetch(account, Variant(0)); }).number(), err::kCorruptSignature);
    EXPECT_EQ(Raised([&] { Fetch(account, Variant(1)); }).number(), err::kCorruptSignature);
    EXPECT_NE(err::kCorruptSignature, err::kNoSignature);
    EXPECT_TRUE(Fetch(account, Variant(2)).IsObject());

    // Asked without raising, as the lookup's probes ask: the same error comes back as a value,
    // and a found picture as the result.
    for (const auto& [id, agent] : std::vector<std::pair<double, double>>{
             {0, 0}, {account, 0}, {account, 1}, {987654, 0}, {account, 3}, {account, 2}}) {
        SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(agent));
        Variant result;
        const auto answer = com::TryCall(Part("Signature"), "GetSignature", result,
                                         {Variant(id), Variant::Integer(1), Variant(agent)});
        if (agent == 2) {
            EXPECT_FALSE(answer.has_value());
            EXPECT_TRUE(result.IsObject());
            continue;
        }
        const VbError raised = Raised([&] { Fetch(id, Variant(agent)); });
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->number(), raised.number());
        EXPECT_EQ(answer->description(), raised.description());
        EXPECT_EQ(answer->source(), raised.source());
    }
}

// ---- Faults --------------------------------------------------------------------------------

// The workstation's process dies between writing its row and committing: the signature on file
// stays the one before, whole, and the database is sound for the next save.
TEST_P(BankTest, SaveLeavesTheOldSignatureWhenTheProcessDiesInTheMiddle) {
    const SetHook set = SaveHookSetter();
    ASSERT_NE(set, nullptr);
    SignIn();
    const double account = static_cast<double>(accountId_);
    const std::string first = Jpeg(40, 20);
    Save(account, WriteFile("1.jpg", first));
    const std::string second = WriteFile("2.jpg", Jpeg(80, 30));
    // Each process its own connection, as two workstations have.
    bank_ = Variant();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
            SignIn();
            set([](void*) { ::raise(SIGKILL); }, nullptr);
            Save(account, second);
        } catch (...) {
        }
        _exit(0);  // not reached: the hook kills the process before the commit
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].version, 1);
    EXPECT_EQ(history[0].sha256, Sha256Hex(first));
    bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
    SignIn();
    Save(account, second);
    EXPECT_EQ(History(*db_, accountId_).size(), 2u);
}

// Cases that only one engine can show: a server connection to cut, a database file's lock.
// For the save hook: the server ends every session of the database but the test's own.
void CutTheOtherSessions(void* self) {
    auto& db = *static_cast<sql::Connection*>(self);
    db.Query(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
        "WHERE datname = current_database() AND pid <> pg_backend_pid()");
}

class ServerBankTest : public BankTest {};
class FileBankTest : public BankTest {};

// The saving connection is cut by the server between writing its row and committing.
TEST_P(ServerBankTest, SaveFailsWholeWhenTheConnectionDies) {
    const SetHook set = SaveHookSetter();
    ASSERT_NE(set, nullptr);
    SignIn();
    const double account = static_cast<double>(accountId_);
    Save(account, WriteFile("1.jpg", Jpeg(40, 20)));
    set(CutTheOtherSessions, db_.get());
    const VbError e = Raised([&] { Save(account, WriteFile("2.jpg", Jpeg(80, 30))); });
    set(nullptr, nullptr);
    EXPECT_EQ(e.number(), err::kConnectionLost) << e.description();
    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].version, 1);
}

// The server's reading of the stored limit against the program's, on texts of every shape a
// number can take: blanks inside, signs, points, exponents, &H and &O, and what follows them.
TEST_P(ServerBankTest, TheServerReadsTheSizeLimitAsTheProgramDoes) {
    const auto program = [](const std::string& text) -> std::int64_t {
        double v = 0;
        try {
            v = vb::Val(text);
        } catch (const VbError&) {
            v = 0;
        }
        if (!(v >= 30)) return 30;
        return static_cast<std::int64_t>(std::floor(std::min(v, 1e12)));
    };
    std::vector<std::string> texts = {
        "", "30", "1e2", "1E+2", "1.e2", ".5e3", "+45", "-45", "1e309", "1.7976931348623157e308",
        "1.7976931348623159e308", "&HFFFFFFFFFFFFF", "&O777", "&h", "&x10", "0.0000000000003e14",
        "5e0000000000002", "  4\t5\n.9", "12KB", "1e-9999999999", "1e99999999999"};
    std::mt19937 random(20270102);
    const std::string pieces[] = {"0", "1", "3", "7", "9", ".", "e", "E", "+", "-", " ", "\t",
                                  "\n", "&H", "&O", "&h", "F", "a", "x", "00", "308", "309"};
    for (int i = 0; i < 4000; ++i) {
        std::string t;
        const int n = 1 + static_cast<int>(random() % 9);
        for (int k = 0; k < n; ++k) t += pieces[random() % std::size(pieces)];
        texts.push_back(t);
    }
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i == 0 ? "" : "\x01") + texts[i];
    const sql::Value all[] = {joined};
    const auto r = db_->Query(
        "SELECT tawqi_sign_size_kb(t) FROM unnest(string_to_array($1, chr(1))) WITH ORDINALITY "
        "AS u(t, i) ORDER BY i",
        all);
    ASSERT_EQ(r.rows.size(), texts.size());
    int differ = 0;
    for (std::size_t i = 0; i < texts.size() && differ < 10; ++i)
        if (sql::AsInt(r.rows[i][0]) != program(texts[i])) {
            ++differ;
            ADD_FAILURE() << "\"" << texts[i] << "\": the server reads "
                          << sql::AsInt(r.rows[i][0]) << ", the program " << program(texts[i]);
        }
}

// Another workstation holds the write lock past the busy timeout.
TEST_P(FileBankTest, SaveIntoALockedDatabaseFailsAndStoresNothing) {
    SignIn();
    const std::string file = WriteFile("1.jpg", Jpeg(40, 20));
    auto other = databases_->Open(prefix_ + "2026");
    other->Begin();
    const VbError e = Raised([&] { Save(static_cast<double>(accountId_), file); });
    EXPECT_EQ(e.number(), err::kBusy) << e.description();
    other->Rollback();
    EXPECT_EQ(Count(*db_, "ORV_Signature"), 0);
    Save(static_cast<double>(accountId_), file);
    EXPECT_EQ(Count(*db_, "ORV_Signature"), 1);
}

TEST_P(BankTest, SaveIntoAReadOnlyDatabaseFailsAndStoresNothing) {
    SignIn();
    const std::string file = WriteFile("1.jpg", Jpeg(40, 20));
    if (GetParam() == Engine::Postgres) {
        db_->ExecuteScript("ALTER DATABASE \"" + prefix_ + "2026\" SET default_transaction_read_only = on");
        Open();  // new sessions of the database are read-only
        Login();
        const VbError e = Raised([&] { Save(static_cast<double>(accountId_), file); });
        EXPECT_EQ(e.number(), err::kReadOnly) << e.description();
        EXPECT_EQ(Count(*db_, "ORV_Signature"), 0);
        return;
    }
    // A file the user may not write, in a folder the user may not write: root writes anyway,
    // so the saving side runs as an ordinary user.
    const fs::path dbFile = sql::SqliteFolder() / (prefix_ + "2026.db");
    db_.reset();
    bank_ = Variant();
    if (geteuid() != 0) {
        fs::permissions(dbFile, fs::perms::owner_read | fs::perms::group_read);
        fs::permissions(dbFile.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            if (geteuid() == 0) {
                // Readable for the ordinary user, writable only by root.
                fs::permissions(folder_, fs::perms::all);
                fs::permissions(dbFile.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec |
                                                          fs::perms::others_read |
                                                          fs::perms::others_exec);
                fs::permissions(dbFile, fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::others_read);
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
            }
            bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
            try {
                SignIn();
                Save(static_cast<double>(accountId_), file);
                code = 1;  // stored: the fault this test looks for
            } catch (const VbError& e) {
                // Refused when it opens (the journal cannot be set up) or when it writes.
                code = e.number() == err::kConnect || e.number() == err::kReadOnly ? 0 : 2;
            }
        } catch (...) {
            code = 3;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fs::permissions(dbFile.parent_path(), fs::perms::owner_all);
    fs::permissions(dbFile, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    db_ = databases_->Open(prefix_ + "2026");
    EXPECT_EQ(Count(*db_, "ORV_Signature"), 0);
}

// Several workstations save for the same account and person at once: every version is kept,
// numbered in the order they were stored.
TEST_P(BankTest, ConcurrentSavesFromSeveralProcessesAreAllKept) {
    constexpr int kProcesses = 8, kSavesEach = 50;
    const std::string file = WriteFile("1.jpg", Jpeg(40, 20));
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            try {
                bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
                SignIn();
                com::Put(Part("System"), "AppId", Variant::Integer(static_cast<std::int16_t>(100 + p)));
                for (int i = 0; i < kSavesEach; ++i) Save(static_cast<double>(accountId_), file);
            } catch (const VbError&) {
                code = 1;
            } catch (...) {
                code = 2;
            }
            _exit(code);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), static_cast<std::size_t>(kProcesses * kSavesEach));
    std::map<std::int64_t, int> perProcess;
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].version, static_cast<std::int64_t>(i + 1));
        if (i > 0) {
            EXPECT_LE(history[i - 1].storedAt, history[i].storedAt);
        }
        ++perProcess[history[i].appId];
    }
    EXPECT_EQ(perProcess.size(), static_cast<std::size_t>(kProcesses));
    for (const auto& [app, saves] : perProcess) EXPECT_EQ(saves, kSavesEach) << app;
}


// ---- The server trusts no workstation --------------------------------------------------------

// A clerk's own session on the tests' server, as any tool given the clerk's password opens it.
std::unique_ptr<sql::Connection> ClerkSession(const std::string& database,
                                              const std::string& login = "clerk") {
    sql::PostgresLogin as{.user = login, .password = kPassword};
    return sql::OpenPostgres(PostgresServer(), database, &as);
}

// What a statement of a clerk's own session raised: the server's SQLSTATE, or "" for none.
std::string Refusal(sql::Connection& c, const std::string& statement,
                    std::span<const sql::Value> params = {}) {
    try {
        c.Query(statement, params);
    } catch (const sql::Error& e) {
        return e.serverCode().empty() ? "?" : e.serverCode();
    }
    return {};
}

// Every way a workstation's credentials could forge, rewrite or read what is not theirs.
TEST_P(ServerBankTest, AClerksOwnRoleWritesNoTableAndReadsNoPassword) {
    const std::int64_t other = AddUser(*db_, "clerk2", "زميل", "");
    AddSignature(*db_, accountId_, 0, Jpeg(40, 20), clerkId_);
    auto clerk = ClerkSession(prefix_ + "2026");
    auto colleague = ClerkSession(prefix_ + "2026", "clerk2");
    const std::string own = std::to_string(ownAccountId_), account = std::to_string(accountId_);
    const std::string refused[] = {
        // A non-JPEG for the clerk's own account, stamped as a colleague and dated 1999.
        "INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, Sg_Size, "
        "Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES (" +
            own +
            ", 0, 1, 1, "
            "'\\x00'::bytea, 1, 'x', " +
            std::to_string(other) + ", 17, '1999-01-01T00:00:00Z')",
        "UPDATE ORV_Signature SET Sg_Version = 2147483647",
        "DELETE FROM ORV_Signature",
        "TRUNCATE ORV_Signature",
        "INSERT INTO ORV_SignatureHead VALUES (" + account + ", 0, 1, 2147483647)",
        "UPDATE ORV_SignatureHead SET Sh_Version = 2147483647",
        // A claim of a colleague's save id, or one taken back.
        "INSERT INTO ORV_SaveClaim VALUES ('" + std::string(32, 'a') + "', " +
            std::to_string(other) + ", " + account + ", 0, 1, true)",
        "DELETE FROM ORV_SaveClaim",
        "UPDATE ORV_User SET Us_AcNum = ''",
        "INSERT INTO ORV_Agent (Ag_MaId, Ag_Name) VALUES (" + own + ", 'x')",
        "UPDATE ORV_Master SET Ma_AcNum = 'x'",
        "UPDATE ORV_SystemValue SET Sv_Value = '100000'",
        "ALTER TABLE ORV_Signature DISABLE TRIGGER ALL",
        "CREATE TABLE ORV_Extra (x INTEGER)",
        // Password material of any kind.
        "SELECT Us_PassHash FROM ORV_User",
        "SELECT rolpassword FROM pg_authid",
        "SELECT passwd FROM pg_shadow",
        // A colleague's session.
        "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE usename = 'clerk2'",
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'clerk2'",
    };
    for (const std::string& statement : refused)
        EXPECT_EQ(Refusal(*clerk, statement), "42501") << statement;
    EXPECT_EQ(Refusal(*colleague, "SELECT 1"), "") << "the colleague's session is still there";
    EXPECT_EQ(History(*db_, accountId_).size(), 1u);
    EXPECT_EQ(Count(*db_, "ORV_Signature WHERE Sg_MaId = " + own), 0);
}

// The server's save stamps who, when, which version and the sha256 itself, and checks what the
// bank object checks; a version planted at the top of the range blocks nobody.
TEST_P(ServerBankTest, TheServersSaveStampsAndChecksEverythingItself) {
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل");
    const std::int64_t stranger = AddAgent(*db_, ownAccountId_, "وكيل آخر");
    const std::string jpeg = Jpeg(40, 20);
    {
        // A row an older workstation's role could write: the highest version an integer holds.
        const sql::Value row[] = {accountId_, sql::Blob{jpeg}, std::int64_t(jpeg.size()),
                                  Sha256Hex(jpeg), clerkId_};
        db_->Execute("INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
                     "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES ($1, 0, 1, "
                     "2147483647, $2, $3, $4, $5, 17, '1999-01-01T00:00:00Z')",
                     row);
    }
    auto clerk = ClerkSession(prefix_ + "2026");
    const auto save = [&](std::int64_t accountId, std::int64_t kind, std::int64_t agentId,
                          const std::string& bytes, sql::Value saveId = nullptr) {
        const sql::Value params[] = {accountId, kind, agentId, sql::Blob{bytes}, saveId};
        return Refusal(*clerk,
                       "CALL tawqi_save_signature_and_commit($1, $2::integer, $3, $4, 17, $5, "
                       "NULL)",
                       params);
    };
    const std::string before = auth::UtcStamp();
    EXPECT_EQ(save(accountId_, 1, 0, jpeg), "");
    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].version, 2147483648);
    EXPECT_EQ(history[1].user, clerkId_);
    EXPECT_EQ(history[1].sha256, Sha256Hex(jpeg));
    EXPECT_EQ(history[1].size, static_cast<std::int64_t>(jpeg.size()));
    EXPECT_GE(history[1].storedAt, before);
    EXPECT_LE(history[1].storedAt, auth::UtcStamp());

    const std::string good = Jpeg(60, 30);
    const struct {
        const char* what;
        std::int64_t account, kind, agent;
        std::string bytes;
        sql::Value saveId;
        const char* code;
    } cases[] = {
        {"no such account", 999999, 1, 0, good, nullptr, "TQ003"},
        {"the clerk's own account", ownAccountId_, 1, 0, good, nullptr, "TQ004"},
        {"another account's agent", accountId_, 1, stranger, good, nullptr, "TQ005"},
        {"not a JPEG", accountId_, 1, 0, "GIF89a\x01\x00\x01\x00", nullptr, "TQ006"},
        {"a JPEG cut short", accountId_, 1, 0, good.substr(0, good.size() / 2), nullptr, "TQ006"},
        {"a JPEG without its scan", accountId_, 1, 0, good.substr(0, 20) + "\xFF\xD9", nullptr,
         "TQ006"},
        {"over the limit", accountId_, 1, 0, PadJpeg(good, 31233), nullptr, "TQ007"},
        {"kind 0", accountId_, 0, 0, good, nullptr, "TQ008"},
        {"a save id not ours", accountId_, 1, 0, good, std::string("x' OR '1'='1"), "TQ008"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(save(c.account, c.kind, c.agent, c.bytes, c.saveId), c.code) << c.what;
    EXPECT_EQ(save(accountId_, 1, 0, PadJpeg(good, 31232)), "") << "30.5 KB counts as 30";
    EXPECT_EQ(save(accountId_, 1, agent, good), "");

    // The same save sent twice is stored once.
    const std::string id(32, 'a');
    EXPECT_EQ(save(accountId_, 1, agent, good, id), "");
    EXPECT_EQ(save(accountId_, 1, agent, good, id), "");
    EXPECT_EQ(Count(*db_, "ORV_Signature WHERE Sg_AgId = " + std::to_string(agent)), 2);

    db_->Execute("UPDATE ORV_User SET Us_Enabled = 0 WHERE Us_Login = 'clerk'");
    EXPECT_EQ(save(accountId_, 1, 0, good), "TQ002") << "disabled while signed in";
    db_->Execute("UPDATE ORV_User SET Us_Enabled = 1 WHERE Us_Login = 'clerk'");

    // And through the bank object, after the planted version.
    SignIn();
    Save(static_cast<double>(accountId_), WriteFile("1.jpg", jpeg));
    EXPECT_EQ(Count(*db_, "ORV_Signature WHERE Sg_AgId = 0 AND Sg_Version = 2147483650"), 1);
}

// A save id belongs to the clerk and the person it was made for; the probe after a lost reply
// answers with the save's version, or takes an id no save holds so that none can store with it.
TEST_P(ServerBankTest, ASaveIdIsItsClerksAndItsPersonsAndAProbeFencesItOff) {
    AddUser(*db_, "clerk2", "زميل", "");
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل");
    auto clerk = ClerkSession(prefix_ + "2026");
    auto colleague = ClerkSession(prefix_ + "2026", "clerk2");
    const std::string jpeg = Jpeg(40, 20);
    const auto save = [&](sql::Connection& c, std::int64_t agentId, const std::string& id) {
        const sql::Value params[] = {accountId_, agentId, sql::Blob{jpeg}, id};
        return Refusal(c, "CALL tawqi_save_signature_and_commit($1, 1, $2, $3, 17, $4, NULL)",
                       params);
    };
    const auto probe = [&](sql::Connection& c, std::int64_t agentId, const std::string& id,
                           std::string& answer) {
        const sql::Value params[] = {id, accountId_, agentId};
        try {
            const auto r = c.Query("SELECT tawqi_save_outcome($1, $2, 1, $3)", params);
            answer = sql::IsNull(r.rows.at(0).at(0)) ? "none" : sql::AsText(r.rows.at(0).at(0));
        } catch (const sql::Error& e) {
            answer = e.serverCode();
        }
        return answer;
    };
    const std::string stored(32, 'b'), fenced(32, 'c');
    std::string answer;
    EXPECT_EQ(save(*clerk, 0, stored), "");
    const struct {
        const char* what;
        sql::Connection& session;
        std::int64_t agent;
        const char* save;
        const char* probe;
    } cases[] = {
        {"the clerk again, the same person", *clerk, 0, "", "1"},
        {"the clerk, another person", *clerk, agent, "TQ010", "TQ010"},
        {"a colleague, the same person", *colleague, 0, "TQ010", "TQ010"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save(c.session, c.agent, stored), c.save) << c.what;
        EXPECT_EQ(probe(c.session, c.agent, stored, answer), c.probe) << c.what;
    }
    EXPECT_EQ(probe(*clerk, 0, fenced, answer), "none") << "not stored";
    EXPECT_EQ(save(*clerk, 0, fenced), "TQ009") << "and never to be";
    EXPECT_EQ(probe(*clerk, 0, fenced, answer), "none");
    EXPECT_EQ(History(*db_, accountId_).size(), 1u);
}

// Outside text runs with the clerk's own rights and within a time limit, and the save takes no
// lock that a clerk's own session can hold.
TEST_P(ServerBankTest, OutsideTextCannotHoldUpOrMisleadOtherDesks) {
    win32::WriteProfileString(folder_ / "program" / "install.ini", "Install", "QueryTimeout", "2");
    AddUser(*db_, "clerk2", "زميل", "");
    auto colleague = ClerkSession(prefix_ + "2026", "clerk2");
    const std::string account = std::to_string(accountId_);
    for (const std::string& lock : {"pg_advisory_lock(" + account + ")",
                                   std::string("pg_advisory_lock(0)"),
                                   std::string("pg_advisory_lock(1, 1)")})
        colleague->Query("SELECT " + lock);
    colleague->Query("SELECT pg_advisory_lock(Ma_Id) FROM ORV_V_Master");
    SignIn();
    Save(static_cast<double>(accountId_), WriteFile("1.jpg", Jpeg(40, 20)));
    EXPECT_EQ(History(*db_, accountId_).size(), 1u);

    const VbError slept = Raised([&] { AccountList("SELECT pg_sleep(600)"); });
    EXPECT_TRUE(Ours(slept.number())) << slept.description();
    EXPECT_NE(slept.description().find("statement timeout"), std::string::npos)
        << slept.description();
    EXPECT_TRUE(Ours(Raised([&] {
                         AccountList("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                     "WHERE usename = 'clerk2'");
                     }).number()));
    EXPECT_NO_THROW(colleague->Query("SELECT 1"));

    // A database that reads backslashes in quotes as escapes changes no lookup: the program's
    // doubled quotes stay the whole account number.
    db_->Execute("ALTER DATABASE \"" + prefix_ + "2026\" SET standard_conforming_strings = off");
    bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
    SignIn();
    AccountList("SELECT * FROM ORV_V_Master WHERE Ma_AcNum='\\'' OR 1=1 --' AND Ma_Ccy=1");
    EXPECT_EQ(Rows(), 0);
    AccountList("SELECT * FROM ORV_V_Master WHERE Ma_AcNum='" + std::string(kAccount) + "'");
    EXPECT_EQ(Rows(), 1);
}

// A save is not stored twice and is reported truthfully when its reply, or its request, is lost
// on the way: a proxy between the desk and the server drops the connection at that moment.
class LossyLink {
public:
    // WhileRunning: the request goes through, and the link is cut the first moment neither side
    // sends, while the server is still at the save.
    enum class Drop { Nothing, Reply, Request, WhileRunning };

    std::string Server() const { return proxy_.Server(); }
    void Arm(Drop drop) { drop_ = drop; }

private:
    tawqi::test::LinkHandlers Handlers() {
        using tawqi::test::Pass;
        auto waitingForReply = std::make_shared<bool>(false);
        auto cutWhenQuiet = std::make_shared<bool>(false);
        auto reply = std::make_shared<std::string>();
        return {[this, waitingForReply, cutWhenQuiet](std::string_view chunk) {
                    if (chunk.find("tawqi_save_signature") != std::string_view::npos) {
                        const Drop drop = drop_.exchange(Drop::Nothing);
                        if (drop == Drop::Request) return Pass::Cut;
                        *waitingForReply = drop == Drop::Reply;
                        *cutWhenQuiet = drop == Drop::WhileRunning;
                    }
                    return Pass::On;
                },
                [waitingForReply, reply](std::string_view chunk) {
                    if (!*waitingForReply) return Pass::On;
                    // Held back until the server is ready for the next query: then the save is
                    // committed, and its reply never reaches the desk.
                    reply->append(chunk);
                    return reply->find(std::string("Z\0\0\0\5", 5)) != std::string::npos
                               ? Pass::Cut
                               : Pass::Keep;
                },
                [cutWhenQuiet] { return *cutWhenQuiet ? Pass::Cut : Pass::On; }};
    }

    std::atomic<Drop> drop_{Drop::Nothing};
    // Last, so that it stops before what its handlers use goes.
    tawqi::test::ServerProxy proxy_{[this] { return Handlers(); }};
};

TEST_P(ServerBankTest, ASaveWhoseReplyIsLostIsStoredOnceAndReportedTruthfully) {
    // In the clear, so that the link can see which message is the save.
    tawqi::test::ScopedEnv plain("PGSSLMODE", "disable");
    LossyLink link;
    server_ = link.Server();
    SignIn();
    const double account = static_cast<double>(accountId_);

    link.Arm(LossyLink::Drop::Reply);
    Save(account, WriteFile("1.jpg", Jpeg(40, 20)));
    ASSERT_EQ(History(*db_, accountId_).size(), 1u) << "stored, and reported stored";

    link.Arm(LossyLink::Drop::Request);
    EXPECT_EQ(Raised([&] { Save(account, WriteFile("2.jpg", Jpeg(80, 30))); }).number(),
              err::kConnectionLost);
    EXPECT_EQ(History(*db_, accountId_).size(), 1u) << "not stored, and reported so";

    Save(account, WriteFile("3.jpg", Jpeg(60, 30)));
    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].version, 2);
}

// The link breaks before the request, after the commit, or while the save still runs on the
// server, waiting for the person's queue that another session holds: the desk says what the
// server says came of it, once the save has ended there, and the next save stores once more.
TEST_P(ServerBankTest, ACutLinkIsReportedAsTheSaveEndedOnTheServer) {
    tawqi::test::ScopedEnv plain("PGSSLMODE", "disable");
    LossyLink link;
    server_ = link.Server();
    SignIn();
    const double account = static_cast<double>(accountId_);
    const std::string database = prefix_ + "2026";
    enum class Then { Nothing, Stores, Fails };
    const struct {
        const char* what;
        LossyLink::Drop drop;
        Then then;  // what the save held in the queue does once the desk's probe waits for it
        int error;
        std::size_t stored;
    } cases[] = {
        {"cut before the request", LossyLink::Drop::Request, Then::Nothing, err::kConnectionLost,
         0},
        {"cut after the commit", LossyLink::Drop::Reply, Then::Nothing, 0, 1},
        {"cut while it waits, then stored", LossyLink::Drop::WhileRunning, Then::Stores, 0, 1},
        {"cut while it waits, then ended", LossyLink::Drop::WhileRunning, Then::Fails,
         err::kConnectionLost, 0},
    };
    std::size_t stored = 0;
    int n = 0;
    for (const auto& c : cases) {
        // The person's queue, held by the owner's session (a clerk's cannot) until the desk's
        // probe is waiting for the save's end.
        std::unique_ptr<sql::Connection> holder;
        std::thread release;
        if (c.then != Then::Nothing) {
            holder = databases_->Open(database);
            holder->Begin();
            const sql::Value key[] = {accountId_};
            holder->Query("SELECT 1 FROM ORV_SignatureHead WHERE Sh_MaId = $1 FOR UPDATE", key);
            release = std::thread([&, then = c.then] {
                auto watch = databases_->Open(database);
                const auto waiting = [&](const char* call) {
                    return sql::AsInt(watch
                                          ->Query("SELECT count(*) FROM pg_stat_activity WHERE "
                                                  "datname = current_database() AND "
                                                  "wait_event_type = 'Lock' AND query LIKE '%" +
                                                  std::string(call) + "%'")
                                          .rows.at(0)
                                          .at(0)) > 0;
                };
                for (int i = 0; i < 200 && !waiting("tawqi_save_outcome"); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (then == Then::Fails)
                    watch->Query(
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                        "datname = current_database() AND wait_event_type = 'Lock' AND "
                        "query LIKE 'CALL tawqi_save_signature_and_commit%'");
                holder->Commit();
            });
        }
        link.Arm(c.drop);
        ++n;
        const std::string file = WriteFile(std::to_string(n) + ".jpg", Jpeg(40, 20 + n));
        const int error = ErrorNumber([&] { Save(account, file); });
        if (release.joinable()) release.join();
        EXPECT_EQ(error, c.error) << c.what;
        stored += c.stored;
        EXPECT_EQ(History(*db_, accountId_).size(), stored) << c.what;
    }
    Save(account, WriteFile("last.jpg", Jpeg(60, 30)));
    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), stored + 1);
    for (std::size_t i = 0; i < history.size(); ++i)
        EXPECT_EQ(history[i].version, static_cast<std::int64_t>(i + 1));
}

// Server= with a list: the first server that accepts writes is used, and the caller is told
// which, to show it; a single server is left as the caller gave it.
TEST_P(ServerBankTest, AListOfServersIsToldAsTheOneInUse) {
    const std::string port = std::getenv("PGPORT") ? std::getenv("PGPORT") : "5432";
    const std::string single = server_;
    server_ = "127.0.0.1:1,localhost:" + port;
    Variant server(server_);
    std::string database = prefix_ + "2026";
    com::Call(Part("System"), "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
    EXPECT_EQ(server.ToText(), "localhost:" + port);
    Login();
    Save(static_cast<double>(accountId_), WriteFile("1.jpg", Jpeg(40, 20)));
    EXPECT_EQ(History(*db_, accountId_).size(), 1u);

    Variant alone(single);
    com::Call(Part("System"), "OpenConnection", {Arg::Ref(alone), Arg::Ref(database)});
    EXPECT_EQ(alone.ToText(), single);
}

// Another clerk's own session in psql, its timeouts off, tries every way to call the save inside
// a transaction of its own and leaves one open: no desk's save of that person waits on it.
TEST_P(ServerBankTest, AClerksOpenTransactionInPsqlHoldsUpNoSave) {
    const char* bin = std::getenv("TAWQI_PG_BIN");
    if (!bin) GTEST_SKIP() << "no psql of the tests' server (TAWQI_PG_BIN)";
    AddUser(*db_, "clerk2", "زميل", "");
    const std::string a = std::to_string(accountId_), database = prefix_ + "2026";
    std::string hex;
    for (const unsigned char ch : Jpeg(40, 20)) {
        static const char* digits = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    const std::string picture = "'\\x" + hex + "'::bytea";
    const std::string args = a + ", 1, 0, " + picture + ", 17, NULL";
    const std::string script =
        "SET idle_in_transaction_session_timeout = 0;\n"
        "SET statement_timeout = 0;\n"
        "SET lock_timeout = 0;\n"
        "CALL tawqi_save_signature_and_commit(" +
        args +
        ");\n"
        "BEGIN;\nCALL tawqi_save_signature_and_commit(" +
        args +
        ");\nROLLBACK;\n"
        "BEGIN;\nSELECT tawqi_save_signature(" +
        args +
        ");\nROLLBACK;\n"
        "BEGIN \\; SELECT tawqi_save_signature(" +
        args +
        ");\nROLLBACK;\n"
        "DO $$ BEGIN COMMIT; PERFORM tawqi_save_signature(" +
        args +
        "); PERFORM pg_sleep(600); END $$;\n"
        "BEGIN;\n"
        "SELECT tawqi_save_outcome('0123456789abcdef0123456789abcdef', " +
        a +
        ", 1, 0);\n"
        "LOCK TABLE ORV_Signature IN ACCESS SHARE MODE;\n"
        "SELECT pg_advisory_xact_lock(" +
        a +
        ");\n"
        "SELECT count(*) FROM ORV_Signature WHERE Sg_MaId = " +
        a +
        ";\n"
        "SELECT 'held';\n";
    const auto port = std::getenv("PGPORT") ? std::string(std::getenv("PGPORT")) : "5432";
    const std::string log = (folder_ / "psql.log").string();
    tawqi::test::ScopedEnv password("PGPASSWORD", kPassword);
    const std::string command = "'" + std::string(bin) + "/psql' -X -h 127.0.0.1 -p " + port +
                                " -U clerk2 -d '" + database + "' >'" + log + "' 2>&1";
    FILE* psql = popen(command.c_str(), "w");
    ASSERT_NE(psql, nullptr);
    fputs(script.c_str(), psql);
    fflush(psql);
    const auto held = [&] {
        return sql::AsInt(db_->Query("SELECT count(*) FROM pg_stat_activity WHERE usename = "
                                     "'clerk2' AND datname = current_database() AND state = "
                                     "'idle in transaction' AND query LIKE '%held%'")
                              .rows.at(0)
                              .at(0)) == 1;
    };
    for (int i = 0; i < 200 && !held(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(held()) << ReadFile(log);

    SignIn();
    const double account = static_cast<double>(accountId_);
    for (int i = 0; i < 2; ++i) {
        // A save that waited on the clerk's transaction would give up busy after five seconds;
        // the bound is a second.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorNumber([&] { Save(account, WriteFile("d.jpg", Jpeg(50, 20 + i))); }), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    pclose(psql);
    const std::string said = ReadFile(log);
    EXPECT_NE(said.find("invalid transaction termination"), std::string::npos) << said;
    EXPECT_NE(said.find("CALL tawqi_save_signature_and_commit"), std::string::npos) << said;
    // The clerk's one save outside a transaction of theirs, and the desk's two, in order.
    const auto history = History(*db_, accountId_);
    ASSERT_EQ(history.size(), 3u) << said;
    for (std::size_t i = 0; i < history.size(); ++i)
        EXPECT_EQ(history[i].version, static_cast<std::int64_t>(i + 1));
}

// Over a branch's link every round trip is waited on: a save is one, the limit the desk knows
// included; a limit the administrator lowered since is told in the desk's own words.
TEST_P(ServerBankTest, ASaveIsOneRoundTripAndALoweredLimitIsToldAsTheDeskTellsIt) {
    tawqi::test::RoundTripCounter link;
    server_ = link.Server();
    SignIn();
    const double account = static_cast<double>(accountId_);
    const std::string small = WriteFile("small.jpg", Jpeg(60, 30));
    const std::string big = WriteFile("big.jpg", PadJpeg(Jpeg(60, 30), 35 * 1024));

    link.Take();
    Save(account, small);
    EXPECT_EQ(link.Take(), 1);
    link.Take();
    Save(account, small);
    EXPECT_EQ(link.Take(), 1) << "the limit is not read again at every save";

    SetSystemValue(*db_, "Sys_SignSize", "40");
    Save(account, big);
    SetSystemValue(*db_, "Sys_SignSize", "30");
    const VbError e = Raised([&] { Save(account, big); });
    EXPECT_EQ(e.number(), err::kTooLarge);
    EXPECT_EQ(e.description(), "حجم الصورة اكبر من 30 كيلو بايت");
    EXPECT_EQ(History(*db_, accountId_).size(), 3u);
}

// The whole way over TLS when the desk asks for a verified server: the gate's session and the
// clerk's own; a server whose certificate does not name it is not reached at all.
TEST_P(ServerBankTest, TheDayOverTlsReachesOnlyTheServerItsCertificateNames) {
    const char* ca = std::getenv("TAWQI_PG_CA");
    if (!ca) GTEST_SKIP() << "the tests' server has no TLS (TAWQI_PG_CA)";
    tawqi::test::ScopedEnv mode("PGSSLMODE", "verify-full");
    tawqi::test::ScopedEnv root("PGSSLROOTCERT", ca);
    const std::string port = std::getenv("PGPORT") ? std::getenv("PGPORT") : "5432";
    server_ = "localhost:" + port;
    SignIn();
    AccountList("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    ASSERT_EQ(Rows(), 1);
    EXPECT_TRUE(Same(Cell(1, 0), Variant(1)));
    Save(static_cast<double>(accountId_), WriteFile("1.jpg", Jpeg(40, 20)));
    EXPECT_EQ(History(*db_, accountId_).size(), 1u);

    bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
    server_ = "127.0.0.1:" + port;
    EXPECT_EQ(Raised([&] { Open(); }).number(), err::kConnect);
    EXPECT_EQ(Raised([&] { Login(); }).number(), err::kNotConnected);
}

// An embedded desk makes a name wait after five failed sign-ins, and says until when; the count
// is kept in the database, and a good sign-in clears it.
TEST_P(FileBankTest, ManyFailedSignInsOfOneNameMakeItWait) {
    Open();
    const auto attempt = [&](const std::string& name, const std::string& password) {
        return ErrorNumber([&] { Login(name, password); });
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("clerk", "wrong"), err::kLoginFailed);
    EXPECT_EQ(attempt("clerk", kPassword), 0) << "four failures are forgiven by a success";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("clerk", "wrong"), err::kLoginFailed);
    const VbError locked = Raised([&] { Login("clerk", "wrong"); });
    EXPECT_EQ(locked.number(), err::kLockedOut);
    EXPECT_NE(locked.description().find("حتى الساعة "), std::string::npos) << locked.description();
    EXPECT_EQ(attempt("clerk", kPassword), err::kLockedOut) << "the right password waits too";
    EXPECT_EQ(attempt("gone", kPassword), err::kUserDisabled) << "other names do not wait";
    for (int i = 0; i < 5; ++i) attempt("nobody", "guess");
    EXPECT_EQ(attempt("nobody", "guess"), err::kLockedOut) << "unknown names wait alike";

    // A new start of the program waits as well; when the pause is over the name signs in.
    bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
    Open();
    EXPECT_EQ(attempt("clerk", kPassword), err::kLockedOut);
    db_->Execute("UPDATE ORV_LoginFailure SET Lf_LockedUntil = '2000-01-01T00:00:00.000Z'");
    EXPECT_EQ(attempt("clerk", kPassword), 0);
    EXPECT_EQ(Count(*db_, "ORV_LoginFailure WHERE Lf_Login = 'clerk'"), 0);
}

// What the failed sign-ins keep is bounded: a name longer than any clerk's is refused without
// being kept, and a name that has not failed for a day is forgotten.
TEST_P(FileBankTest, TheFailedSignInsKeepABoundedRecord) {
    Open();
    const std::string huge(std::size_t{1} << 20, 'x');
    EXPECT_EQ(ErrorNumber([&] { Login(huge, "wrong"); }), err::kLoginFailed);
    EXPECT_EQ(Count(*db_, "ORV_LoginFailure WHERE length(Lf_Login) > 256"), 0);
    db_->Execute(
        "INSERT INTO ORV_LoginFailure (Lf_Login, Lf_Count, Lf_LastAt) VALUES "
        "('quiet', 3, '2000-01-01T00:00:00.000Z'), ('recent', 3, '2999-01-01T00:00:00.000Z')");
    db_->Execute(
        "INSERT INTO ORV_LoginFailure (Lf_Login, Lf_Count, Lf_LockedUntil) VALUES "
        "('waiting', 0, '2999-01-01T00:00:00.000Z')");
    EXPECT_EQ(ErrorNumber([&] { Login("clerk", "wrong"); }), err::kLoginFailed);
    EXPECT_EQ(Count(*db_, "ORV_LoginFailure WHERE Lf_Login = 'quiet'"), 0);
    for (const char* kept : {"recent", "waiting", "clerk"})
        EXPECT_EQ(Count(*db_, std::string("ORV_LoginFailure WHERE Lf_Login = '") + kept + "'"), 1)
            << kept;
}

// An unknown name is checked against a hash of the same costs as a clerk's, made without
// hashing: its first check in a process costs what a known name's does.
TEST(Password, AnUnknownNameIsCheckedAtTheCostsOfAKnownOne) {
    namespace auth = tawqi::bank::auth;
    const auto costs = [](const std::string& hash) {
        return hash.substr(0, hash.rfind('$', hash.rfind('$') - 1));
    };
    const std::string dummy = auth::DummyHashForChecks(), real = auth::HashPassword("a password");
    EXPECT_EQ(costs(dummy), costs(real)) << dummy << " / " << real;
    EXPECT_EQ(dummy.size(), real.size());
    EXPECT_FALSE(auth::NeedsRehash(dummy));
    EXPECT_FALSE(auth::VerifyPassword("a password", ""));
    EXPECT_FALSE(auth::VerifyPassword("", "not a hash"));
}

// Wrong passwords sent at once from many desks check no more of them than one desk trying one
// after another would: the right one, sent after them, waits too.
TEST_P(FileBankTest, ParallelFailedSignInsFromManyProcessesCheckNoMoreThanFive) {
    constexpr int kDesks = 40;
    int go[2], results[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> desks;
    for (int i = 0; i < kDesks; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            char c;
            bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
            Open();
            // Every desk is connected before any tries.
            [[maybe_unused]] const auto n = read(go[0], &c, 1);
            const std::int32_t number =
                ErrorNumber([&] { Login("clerk", "wrong" + std::to_string(i)); });
            [[maybe_unused]] const auto w = write(results[1], &number, sizeof number);
            _exit(0);
        }
        desks.push_back(pid);
    }
    close(go[0]);
    close(results[1]);
    close(go[1]);  // all start at once
    std::map<std::int32_t, int> answers;
    std::int32_t number;
    while (read(results[0], &number, sizeof number) == sizeof number) ++answers[number];
    close(results[0]);
    for (const pid_t pid : desks) waitpid(pid, nullptr, 0);

    EXPECT_EQ(answers[err::kLoginFailed] + answers[err::kLockedOut], kDesks);
    // The fifth checked password is answered with the pause itself.
    EXPECT_LE(answers[err::kLoginFailed], 4);
    EXPECT_GE(answers[err::kLoginFailed], 1);
    Open();
    EXPECT_EQ(ErrorNumber([&] { Login("clerk", kPassword); }), err::kLockedOut);
}

// ---- Events for the bank's log ----------------------------------------------------------------

const char* const kSignedIn = "e289040ffb8b4311bdde079c34e3193b";
const char* const kSignInFailed = "a4d484b0824547f19765cb971805ba7c";
const char* const kLockedOut = "4b250d1024fd472487ef6d88cfb274b2";
const char* const kLookup = "817609b29e0b4e8f8f4fbdf014eec9aa";
const char* const kStored = "2bdfac281deb45a7bca413131d9f50fd";
const char* const kSaveRefused = "c5f05270d27c46f0a70602e4c4b06812";
const char* const kReplaced = "86352fb56f1047c882553c33b2f8b526";
const char* const kConnectionLost = "352d5ec1bf954462a1dbd1121d546b63";
const char* const kConnectionRegained = "01ca92bfe4704a2e865a83b73afb3c2d";

// Each event's id and the field that tells it apart.
std::vector<std::string> Summary(const std::vector<tawqi::test::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        std::string s = e.at("MESSAGE_ID");
        if (auto r = e.find("TAWQI_REASON"); r != e.end()) s += " " + r->second;
        out.push_back(s);
    }
    return out;
}

TEST_P(BankTest, SignInsSavesAndRefusalsAreEventsWithoutPasswordsNumbersOrNames) {
    tawqi::test::EventSink sink("bank");
    ASSERT_TRUE(sink.bound());
    Open();
    EXPECT_NE(ErrorNumber([&] { Login("clerk", "Wrong-Sirr-41"); }), 0);
    Login();
    const double account = static_cast<double>(accountId_);
    EXPECT_NE(ErrorNumber([&] { Save(account, WriteFile("x.jpg", "not a picture")); }), 0);
    EXPECT_NE(ErrorNumber([&] {
                  Save(static_cast<double>(ownAccountId_), WriteFile("own.jpg", Jpeg(40, 20)));
              }),
              0);
    Save(account, WriteFile("1.jpg", Jpeg(40, 20)));
    // The lookup learns that the holder has one on file: the next save replaces it.
    com::Call(Part("Account"), "Agents_GetList", {Variant(account)});
    Save(account, WriteFile("2.jpg", Jpeg(60, 20)));
    const auto events = sink.Take();
    EXPECT_EQ(Summary(events),
              (std::vector<std::string>{std::string(kSignInFailed) + " wrong-name-or-password",
                                        kSignedIn, std::string(kSaveRefused) + " not-a-jpeg",
                                        std::string(kSaveRefused) + " own-account", kStored,
                                        kLookup, kReplaced}));
    for (const auto& e : events) {
        EXPECT_EQ(e.at("TAWQI_CLERK"), "clerk");
        EXPECT_EQ(e.at("TAWQI_DATABASE"), prefix_ + "2026");
        EXPECT_EQ(e.at("TAWQI_SERVER"), server_.empty() ? "(local)" : server_);
    }
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[4].at("TAWQI_ACCOUNT_ID"), std::to_string(accountId_));
    EXPECT_EQ(events[4].at("TAWQI_AGENT_ID"), "0");
    if (GetParam() == Engine::Sqlite) {
        EXPECT_EQ(events[4].at("TAWQI_VERSION"), "1");
        EXPECT_EQ(events[6].at("TAWQI_VERSION"), "2");
    } else {
        EXPECT_EQ(events[4].at("TAWQI_SAVE_ID").size(), 32u);
    }
    EXPECT_EQ(events[1].at("TAWQI_CLERK_ID"), std::to_string(clerkId_));
    for (const std::string& secret :
         {std::string(kPassword), std::string("Wrong-Sirr-41"), std::string(kAccount),
          std::string(kClerkAccount), std::string("سمير الحلبي"), std::string("سامر الكاتب")})
        EXPECT_EQ(sink.raw.find(secret), std::string::npos) << secret;
}

TEST_P(FileBankTest, ANameMadeToWaitIsAnEventOfItsOwn) {
    tawqi::test::EventSink sink("lockout");
    Open();
    for (int i = 0; i < 5; ++i) ErrorNumber([&] { Login("clerk", "wrong"); });
    const auto events = Summary(sink.Take());
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3], std::string(kSignInFailed) + " wrong-name-or-password");
    EXPECT_EQ(events[4], std::string(kLockedOut) + " locked-out");
}

// The connection cut under a save: lost, the save refused as not stored (the server's own
// answer after the link came back), then regained with the next call that succeeds.
TEST_P(ServerBankTest, ALostAndRegainedConnectionAreEvents) {
    const SetHook set = SaveHookSetter();
    ASSERT_NE(set, nullptr);
    SignIn();
    tawqi::test::EventSink sink("connection");
    const double account = static_cast<double>(accountId_);
    set(CutTheOtherSessions, db_.get());
    EXPECT_NE(ErrorNumber([&] { Save(account, WriteFile("1.jpg", Jpeg(40, 20))); }), 0);
    set(nullptr, nullptr);
    Save(account, WriteFile("2.jpg", Jpeg(80, 30)));
    const auto events = Summary(sink.Take());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].substr(0, 32), kConnectionLost);
    EXPECT_EQ(events[1], std::string(kSaveRefused) + " connection-lost-not-stored");
    EXPECT_EQ(events[2], kStored);
    EXPECT_EQ(events[3], kConnectionRegained);
}

// ---- Four eyes ------------------------------------------------------------------------------

// Who takes part in the four-eyes cases. Roles are the server's, shared by every test's
// database: each login here has the same right in every test.
class FourEyesTest : public BankTest {
protected:
    void SetUp() override {
        BankTest::SetUp();
        if (IsSkipped()) return;
        checkerId_ = AddChecker("fe_checker", 7);
        makerCheckerId_ = AddChecker("fe_maker", 7);
        db_->ExecuteScript("INSERT INTO ORV_Branch (Br_Id, Br_Name) VALUES (8, 'فرع آخر')");
        AddChecker("fe_elsewhere", 8);
    }
    std::int64_t AddChecker(const std::string& login, int branch) {
        const std::int64_t id = AddUser(*db_, login, "مدقق " + login, "");
        const sql::Value row[] = {std::int64_t{branch}, id};
        db_->Execute("UPDATE ORV_User SET Us_Branch = $1 WHERE Us_Id = $2", row);
        if (GetParam() == Engine::Postgres)
            sql::SetCheckerRole(*db_, login, true);
        else
            db_->Execute("UPDATE ORV_User SET Us_Checker = 1 WHERE Us_Login = '" + login + "'");
        return id;
    }
    void SetFourEyes(int mode) {
        const sql::Value row[] = {std::string("Sys_FourEyes"), std::to_string(mode)};
        db_->Execute(
            "INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ($1, $2) ON CONFLICT "
            "(Sv_Name) DO UPDATE SET Sv_Value = excluded.Sv_Value",
            row);
    }
    void As(const std::string& login) {
        Open();
        Login(login);
    }
    Variant Review() { return Part("Review"); }
    int Width(Variant agent = Variant(0)) {
        return std::dynamic_pointer_cast<picture::Picture>(
                   Fetch(static_cast<double>(accountId_), agent).ToObject())
            ->PixelWidth();
    }
    std::string PendingMaker(Variant agent = Variant(0)) {
        return com::Call(Review(), "PendingMaker",
                         {Variant(static_cast<double>(accountId_)), Variant::Integer(1), agent})
            .ToText();
    }
    void Decide(double step, bool approve, const std::string& sha, const std::string& reason) {
        com::Call(
            Review(), "Decide",
            {Variant(step), Variant::Integer(approve ? -1 : 0), Variant(sha), Variant(reason)});
    }
    // The steps of the account's versions, oldest first: "version step login".
    std::vector<std::string> Steps() {
        const sql::Value key[] = {accountId_};
        std::vector<std::string> out;
        for (const auto& row :
             db_->Query("SELECT s.Sg_AgId, s.Sg_Version, t.St_Step, u.Us_Login FROM "
                        "ORV_SignatureStep t JOIN ORV_Signature s ON s.Sg_Id = t.St_SgId JOIN "
                        "ORV_User u ON u.Us_Id = t.St_UserId WHERE s.Sg_MaId = $1 ORDER BY t.St_Id",
                        key)
                 .rows)
            out.push_back((sql::AsInt(row[0]) ? "agent v" : "v") + sql::AsText(row[1]) + " " +
                          sql::AsText(row[2]) + " " + sql::AsText(row[3]));
        return out;
    }
    std::int64_t checkerId_ = 0, makerCheckerId_ = 0;
};

TEST_P(FourEyesTest, APendingSpecimenWaitsForASecondOfficerAndEveryStepIsKept) {
    const double account = static_cast<double>(accountId_);
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل الحساب");
    AddSignature(*db_, accountId_, 0, Jpeg(40, 20), clerkId_);  // on file before four eyes
    SetFourEyes(1);
    const std::string second = Jpeg(60, 20), third = Jpeg(70, 20);

    As("clerk");
    EXPECT_EQ(com::Get(Review(), "FourEyes").ToLong(), 1);
    EXPECT_EQ(com::Get(Review(), "IsChecker").ToLong(), 0);
    Save(account, WriteFile("2.jpg", second));
    // A first specimen is on file at once with replacements only.
    Save(account, WriteFile("a.jpg", Jpeg(30, 20)), Variant(static_cast<double>(agent)));
    EXPECT_EQ(Width(Variant(static_cast<double>(agent))), 30);
    // The lookup and its probe still show the one on file; the desk learns who waits.
    com::Call(Part("Account"), "Agents_GetList", {Variant(account)});
    EXPECT_EQ(Width(), 40);
    EXPECT_EQ(PendingMaker(), "clerk");
    EXPECT_TRUE(std::regex_match(
        com::Call(Review(), "PendingMadeAt", {Variant(account), Variant::Integer(1), Variant(0)})
            .ToText(),
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d)")));
    // The maker replaces their own: the first is withdrawn, nothing deleted.
    Save(account, WriteFile("3.jpg", third));
    EXPECT_EQ(Width(), 40);

    // Another clerk's save waits for the decision.
    As("fe_checker");
    EXPECT_EQ(com::Get(Review(), "IsChecker").ToLong(), -1);
    EXPECT_EQ(Raised([&] { Save(account, WriteFile("4.jpg", Jpeg(80, 20))); }).number(),
              err::kPendingExists);
    com::Call(Review(), "GetList");
    ASSERT_EQ(Rows(), 1);
    const double step = Cell(1, 0).ToDouble();
    EXPECT_EQ(Cell(1, 1).ToDouble(), account);
    EXPECT_EQ(Cell(1, 2).ToText(), kAccount);
    EXPECT_EQ(Cell(1, 5).ToLong(), 0);
    EXPECT_EQ(Cell(1, 6).ToText(), "سمير الحلبي");
    EXPECT_EQ(Cell(1, 7).ToText(), "clerk");
    EXPECT_TRUE(
        std::regex_match(Cell(1, 8).ToText(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(Cell(1, 9).ToText(), sql::Workstation());
    EXPECT_EQ(Cell(1, 10).ToText().empty(), GetParam() == Engine::Sqlite);
    EXPECT_EQ(Cell(1, 11).ToText(), Sha256Hex(third));
    EXPECT_EQ(Cell(1, 12).ToLong(), 3);
    EXPECT_EQ(Cell(1, 13).ToLong(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<picture::Picture>(
                  com::Call(Review(), "GetPending", {Variant(step)}).ToObject())
                  ->PixelWidth(),
              70);
    const double withdrawn = sql::AsInt(
        db_->Query("SELECT t.St_Id FROM ORV_SignatureStep t JOIN ORV_Signature s ON s.Sg_Id = "
                   "t.St_SgId WHERE s.Sg_Version = 2 AND s.Sg_AgId = 0 AND t.St_Step = 'made'")
            .rows.at(0)
            .at(0));

    // The refusals, each with its own number, and none of them a step.
    struct Refused {
        const char* what;
        const char* who;
        double step;
        bool approve;
        std::string sha, reason;
        int number;
    };
    const Refused refused[] = {
        {"a rejection without its reason", "fe_checker", step, false, Sha256Hex(third), "  ",
         err::kNoReason},
        {"a picture that is not the pending one", "fe_checker", step, true, Sha256Hex(second), "",
         err::kShaMismatch},
        {"the withdrawn one", "fe_checker", withdrawn, true, Sha256Hex(second), "",
         err::kAlreadyDecided},
        {"a checker of another branch", "fe_elsewhere", step, true, Sha256Hex(third), "",
         err::kOtherBranch},
        {"a clerk without the right", "clerk", step, true, Sha256Hex(third), "", err::kNotChecker},
        {"no such step", "fe_checker", 987654, true, Sha256Hex(third), "", err::kBadArgument},
    };
    const std::size_t before = Steps().size();
    for (const Refused& r : refused) {
        As(r.who);
        EXPECT_EQ(Raised([&] { Decide(r.step, r.approve, r.sha, r.reason); }).number(), r.number)
            << r.what;
    }
    EXPECT_EQ(Steps().size(), before);

    // A checker who made it does not decide on it either.
    As("fe_maker");
    const double agentId = static_cast<double>(agent);
    Save(account, WriteFile("b.jpg", Jpeg(35, 20)), Variant(agentId));
    com::Call(Review(), "GetList");
    ASSERT_EQ(Rows(), 1);  // their own is not in their list
    EXPECT_EQ(Cell(1, 7).ToText(), "clerk");
    const double own =
        sql::AsInt(db_->Query("SELECT max(St_Id) FROM ORV_SignatureStep").rows.at(0).at(0));
    EXPECT_EQ(Raised([&] { Decide(own, true, Sha256Hex(Jpeg(35, 20)), ""); }).number(),
              err::kOwnSpecimen);

    // Approved: on file, and the lookup shows it; a second decision is refused.
    As("fe_checker");
    Decide(step, true, Sha256Hex(third), "");
    EXPECT_EQ(Width(), 70);
    EXPECT_EQ(PendingMaker(), "");
    EXPECT_EQ(Raised([&] { Decide(step, false, Sha256Hex(third), "متأخر"); }).number(),
              err::kAlreadyDecided);
    // Rejected with its reason: the approved one stays on file.
    Decide(own, false, Sha256Hex(Jpeg(35, 20)), "التوقيع غير واضح");
    EXPECT_EQ(Width(Variant(agentId)), 30);

    com::Call(Review(), "GetVersions", {Variant(account), Variant::Integer(1), Variant(0)});
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(1, 0).ToLong(), 3);
    EXPECT_EQ(Cell(1, 1).ToText(), "المعتمد حالياً");
    EXPECT_EQ(Cell(1, 4).ToText(), "fe_checker");
    EXPECT_EQ(Cell(2, 1).ToText(), "مسحوب");
    EXPECT_EQ(Cell(2, 4).ToText(), "clerk");
    EXPECT_EQ(Cell(3, 1).ToText(), "محفوظ");
    EXPECT_EQ(Cell(3, 4).ToText(), "");
    com::Call(Review(), "GetVersions", {Variant(account), Variant::Integer(1), Variant(agentId)});
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, 1).ToText(), "مرفوض");
    EXPECT_EQ(Cell(1, 6).ToText(), "التوقيع غير واضح");
    EXPECT_EQ(std::dynamic_pointer_cast<picture::Picture>(
                  com::Call(Review(), "GetVersion",
                            {Variant(account), Variant::Integer(1), Variant(0), Variant(2)})
                      .ToObject())
                  ->PixelWidth(),
              60);

    EXPECT_EQ(Steps(), (std::vector<std::string>{
                           "v1 saved clerk", "v2 made clerk", "agent v1 saved clerk",
                           "v2 withdrawn clerk", "v3 made clerk", "agent v2 made fe_maker",
                           "v3 approved fe_checker", "agent v2 rejected fe_checker"}));
}

TEST_P(FourEyesTest, EverySpecimenWaitsWhenTheBankSaysSoAndNoneWithFourEyesOff) {
    const double account = static_cast<double>(accountId_);
    // Off: every save is on file at once and nothing waits or may be decided.
    As("clerk");
    Save(account, WriteFile("1.jpg", Jpeg(40, 20)));
    EXPECT_EQ(Width(), 40);
    EXPECT_EQ(com::Get(Review(), "FourEyes").ToLong(), 0);
    EXPECT_EQ(PendingMaker(), "");
    SetFourEyes(2);
    As("clerk");
    Save(account, WriteFile("2.jpg", Jpeg(60, 20)));
    const std::int64_t agent = AddAgent(*db_, accountId_, "وكيل");
    Save(account, WriteFile("a.jpg", Jpeg(30, 20)), Variant(static_cast<double>(agent)));
    // Even a first specimen waits: nothing is on file for the agent.
    EXPECT_EQ(Raised([&] { Fetch(account, Variant(static_cast<double>(agent))); }).number(),
              err::kNoSignature);
    EXPECT_EQ(Width(), 40);
    SetFourEyes(0);
    As("fe_checker");
    com::Call(Review(), "GetList");
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(
        Raised([&] { Decide(Cell(1, 0).ToDouble(), true, Cell(1, 11).ToText(), ""); }).number(),
        err::kFourEyesOff);
    // A save with four eyes off withdraws what waited, whoever made it.
    Save(account, WriteFile("3.jpg", Jpeg(70, 20)));
    EXPECT_EQ(Width(), 70);
    EXPECT_EQ(Steps(),
              (std::vector<std::string>{"v1 saved clerk", "v2 made clerk", "agent v1 made clerk",
                                        "v2 withdrawn fe_checker", "v3 saved fe_checker"}));
}

TEST_P(FourEyesTest, ADecisionIsAnEventOfItsOwnAndAWaitingSaveSaysItWaits) {
    const double account = static_cast<double>(accountId_);
    AddSignature(*db_, accountId_, 0, Jpeg(40, 20), clerkId_);
    SetFourEyes(1);
    tawqi::test::EventSink sink("foureyes");
    ASSERT_TRUE(sink.bound());
    As("clerk");
    const Variant waits = com::Call(Part("Signature"), "SaveSignature",
                                    {Variant(account), Variant::Integer(1),
                                     Variant(WriteFile("2.jpg", Jpeg(60, 20))), Variant(0)});
    EXPECT_TRUE(Same(waits, Variant::Integer(-1)));
    As("fe_checker");
    EXPECT_EQ(Raised([&] { Save(account, WriteFile("3.jpg", Jpeg(70, 20))); }).number(),
              err::kPendingExists);
    com::Call(Review(), "GetList");
    Decide(Cell(1, 0).ToDouble(), true, Cell(1, 11).ToText(), "");
    As("clerk");
    Save(account, WriteFile("4.jpg", Jpeg(80, 20)));
    As("fe_checker");
    com::Call(Review(), "GetList");
    const std::string step = Cell(1, 0).ToText();
    Decide(Cell(1, 0).ToDouble(), false, Cell(1, 11).ToText(), "غير مطابق");
    std::vector<std::string> seen;
    for (const auto& e : sink.Take()) {
        const std::string id = e.at("MESSAGE_ID");
        if (id == kSignedIn) continue;
        std::string s = id;
        for (const char* field : {"TAWQI_REASON", "TAWQI_STEP", "TAWQI_STEP_ID"})
            if (auto f = e.find(field); f != e.end()) s += " " + f->second;
        seen.push_back(s);
    }
    const std::string kApproved = "cfe00db83e544009a6735229bc491217";
    const std::string kRejected = "6a40a07eefac4a4ca7ba1277eaa75a6b";
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], std::string(kStored) + " made");
    EXPECT_EQ(seen[1], std::string(kSaveRefused) + " pending-exists");
    EXPECT_EQ(seen[2].substr(0, 32), kApproved);
    EXPECT_EQ(seen[3], std::string(kStored) + " made");
    EXPECT_EQ(seen[4], kRejected + " " + step);
}

TEST_P(FourEyesTest, TheStepsAreAppendOnly) {
    AddSignature(*db_, accountId_, 0, Jpeg(40, 20), clerkId_);
    for (const char* statement :
         {"UPDATE ORV_SignatureStep SET St_Step = 'approved'", "DELETE FROM ORV_SignatureStep",
          "UPDATE ORV_StepsSince SET Ss_SgId = 0", "DELETE FROM ORV_StepsSince"}) {
        EXPECT_THROW(db_->Execute(statement), sql::Error) << statement;
    }
    EXPECT_EQ(Steps(), std::vector<std::string>{"v1 saved clerk"});
}

// A bank from before four eyes, at either older version: its versions count as approved and
// have no steps, its desks see what they saw, and with four eyes on the next replacement waits.
TEST_P(FourEyesTest, AnOlderBankMigratesWithEveryVersionOnFile) {
    for (const int from : {7, 8}) {
        const std::string name = prefix_ + "20" + std::to_string(10 + from);
        auto old = databases_->Create(name, true, from);
        SeedReference(*old);
        const std::int64_t clerk = AddUser(*old, "clerk", "سامر الكاتب", kClerkAccount);
        const std::int64_t account = AddAccount(*old, kAccount, 1, "سمير الحلبي");
        AddSignature(*old, account, 0, Jpeg(40, 20), clerk);
        AddSignature(*old, account, 0, Jpeg(50, 20), clerk);
        ASSERT_EQ(sql::Migrate(*old), sql::kNewestSchemaVersion);
        EXPECT_EQ(Count(*old, "ORV_SignatureStep"), 0) << from;
        EXPECT_EQ(sql::AsInt(old->Query("SELECT Ss_SgId FROM ORV_StepsSince").rows.at(0).at(0)),
                  sql::AsInt(old->Query("SELECT max(Sg_Id) FROM ORV_Signature").rows.at(0).at(0)));
        EXPECT_EQ(Count(*old, "ORV_V_SignatureState WHERE Sg_State = 'approved'"), 2) << from;
        Open(name);
        Login();
        const double id = static_cast<double>(account);
        const auto width = [&] {
            return std::dynamic_pointer_cast<picture::Picture>(Fetch(id).ToObject())->PixelWidth();
        };
        EXPECT_EQ(width(), 50) << from;
        const sql::Value on[] = {std::string("Sys_FourEyes"), std::string("1")};
        old->Execute("INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ($1, $2)", on);
        Save(id, WriteFile("n.jpg", Jpeg(60, 20)));
        EXPECT_EQ(width(), 50) << from;
        EXPECT_EQ(
            com::Call(Review(), "PendingMaker", {Variant(id), Variant::Integer(1), Variant(0)})
                .ToText(),
            "clerk");
    }
}

// The server's rules hold for a clerk in psql as for a desk: the steps are no clerk's to read
// or write, and a decision is refused with its own SQLSTATE.
TEST_P(ServerBankTest, FourEyesHoldForAClerksOwnSessionOnTheServer) {
    AddUser(*db_, "fe_checker", "مدقق", "");
    sql::SetCheckerRole(*db_, "fe_checker", true);
    AddSignature(*db_, accountId_, 0, Jpeg(40, 20), clerkId_);
    db_->ExecuteScript("INSERT INTO ORV_SystemValue VALUES ('Sys_FourEyes', '1')");
    auto maker = ClerkSession(prefix_ + "2026");
    auto checker = ClerkSession(prefix_ + "2026", "fe_checker");
    const std::string picture = Jpeg(60, 20);
    const sql::Value save[] = {accountId_, sql::Blob{picture}};
    maker->Query("CALL tawqi_save_signature_and_commit($1, 1, 0, $2, 1, NULL, NULL)", save);
    const auto pending = checker->Query("SELECT step_id, sha256 FROM tawqi_pending_list()");
    ASSERT_EQ(pending.rows.size(), 1u);
    const std::string step = sql::AsText(pending.rows[0][0]);
    const std::string sha = sql::AsText(pending.rows[0][1]);
    for (const char* statement :
         {"SELECT * FROM ORV_SignatureStep",
          "INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Sha256) SELECT "
          "Sg_Id, 'approved', Sg_UserId, 'x', Sg_Sha256 FROM ORV_Signature",
          "UPDATE ORV_SignatureStep SET St_Step = 'approved'", "DELETE FROM ORV_SignatureStep"})
        EXPECT_EQ(Refusal(*checker, statement), "42501") << statement;
    EXPECT_EQ(Refusal(*db_, "UPDATE ORV_SignatureStep SET St_Reason = 'x'"), "TQ101");
    EXPECT_EQ(Refusal(*db_, "DELETE FROM ORV_SignatureStep"), "TQ101");
    EXPECT_EQ(Refusal(*db_, "TRUNCATE ORV_SignatureStep CASCADE"), "TQ101");
    EXPECT_EQ(Refusal(*maker, "SELECT tawqi_decide(" + step + ", true, '" + sha + "', '')"),
              "TQ022");
    EXPECT_EQ(Refusal(*checker, "SELECT tawqi_decide(" + step + ", false, '" + sha + "', '')"),
              "TQ026");
    EXPECT_EQ(Refusal(*checker, "SELECT tawqi_decide(" + step + ", true, 'ab', '')"), "TQ027");
    EXPECT_EQ(Refusal(*checker, "SELECT tawqi_decide(" + step + ", true, '" + sha + "', '')"), "");
    EXPECT_EQ(Refusal(*checker, "SELECT tawqi_decide(" + step + ", true, '" + sha + "', '')"),
              "TQ024");
    // Another clerk's save now replaces the approved one and waits in its turn.
    const sql::Value again[] = {accountId_, sql::Blob{Jpeg(70, 20)}};
    checker->Query("CALL tawqi_save_signature_and_commit($1, 1, 0, $2, 1, NULL, NULL)", again);
    const sql::Value third[] = {accountId_, sql::Blob{Jpeg(80, 20)}};
    EXPECT_EQ(
        Refusal(*maker, "CALL tawqi_save_signature_and_commit($1, 1, 0, $2, 1, NULL, NULL)", third),
        "TQ020");
    // A step that is no pending one's "made" (the first save's own).
    const std::string saved =
        sql::AsText(db_->Query("SELECT min(St_Id) FROM ORV_SignatureStep").rows.at(0).at(0));
    EXPECT_EQ(Refusal(*checker, "SELECT tawqi_decide(" + saved + ", true, '" + sha + "', '')"),
              "TQ008");

    // Every field of the trail, the server's own.
    const auto trail = db_->Query(
        "SELECT t.St_Step, u.Us_Login, t.St_At, t.St_Address, t.St_Session, "
        "t.St_Workstation, t.St_Sha256 FROM ORV_SignatureStep t JOIN ORV_User u ON "
        "u.Us_Id = t.St_UserId ORDER BY t.St_Id");
    ASSERT_EQ(trail.rows.size(), 4u);
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"saved", "clerk"}, {"made", "clerk"}, {"approved", "fe_checker"}, {"made", "fe_checker"}};
    for (std::size_t i = 1; i < trail.rows.size(); ++i) {
        const auto& row = trail.rows[i];
        EXPECT_EQ(sql::AsText(row[0]), expected[i].first) << i;
        EXPECT_EQ(sql::AsText(row[1]), expected[i].second) << i;
        EXPECT_TRUE(std::regex_match(sql::AsText(row[2]), utc)) << i;
        EXPECT_EQ(sql::AsText(row[3]), "127.0.0.1") << i;
        EXPECT_EQ(sql::AsText(row[4]), expected[i].second) << i;
        EXPECT_EQ(sql::AsText(row[5]), sql::Workstation()) << i;
        EXPECT_EQ(sql::AsText(row[6]).size(), 64u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BankTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, FourEyesTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, ServerBankTest, ::testing::Values(Engine::Postgres), EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, FileBankTest, ::testing::Values(Engine::Sqlite), EngineName);

}  // namespace
}  // namespace tawqi::bank::testing
