// SPDX-License-Identifier: Apache-2.0
// The sign-in as the clerk meets it: the program starts, the login dialog comes up over the
// main window, the clerk types, the real bank object answers (SQLite, and PostgreSQL on the
// tests' server).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QLineEdit>

#include "app/Arguments.h"
#include "app/FrmPass.h"
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/ClerkDesk.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/StandIn.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
using bank::testing::Engine;
using bank::testing::kPassword;
using testing::ScriptedOperator;
using testing::Settle;
using vb::Variant;

constexpr const char* kWrongLogin = "اسم المستخدم أو كلمة المرور غير صحيحة";
constexpr const char* kNoConnection = "لا يوجد اتصال مع قاعدة البيانات";

std::string SavedLogin() { return win32::GetSetting(forms::App().Title, "Setup", "UName", "<none>"); }

QLineEdit* Box(const char* name) {
    return qobject_cast<QLineEdit*>(frmPass().Get<forms::TextBox>(name).widget());
}

// Every file of the workstation, the central database's included, as bytes.
bool AnyFileHolds(const fs::path& root, const std::string& secret) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        if (test::ReadFile(entry.path()).find(secret) != std::string::npos) return true;
    }
    return false;
}

class SignInTest : public test::ProgramTest {
protected:
    void TearDown() override {
        ProgramTest::TearDown();
        desk_.reset();
    }
    test::ClerkDesk& Desk(Engine engine = Engine::Sqlite) {
        desk_.reset();  // the folders and the environment of the last one go first
        desk_ = std::make_unique<test::ClerkDesk>("sign-in", engine);
        return *desk_;
    }
    // The program's start: the main window's load at the event boundary.
    FrmScan& Run() {
        forms::Boundary([] { frmScan().Load(); });
        Settle();
        return frmScan();
    }
    std::unique_ptr<test::ClerkDesk> desk_;
};

class SignInOnEngines : public SignInTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        if (GetParam() == Engine::Postgres && !bank::testing::HavePostgres())
            GTEST_SKIP() << "needs the tests' PostgreSQL server (the test command starts it)";
        SignInTest::SetUp();
    }
};

// Rejected attempts, each with the bank object's own reason, the dialog coming back with what
// was just tried, and then the right one.
TEST_P(SignInOnEngines, RejectedAttemptsComeBackUntilTheRightOne) {
    test::ClerkDesk& desk = Desk(GetParam());
    bank::testing::AddUser(*desk.connection, "gone", "موظف سابق", "007000000000999", false);
    struct Attempt {
        std::string name, password, message;
    };
    const Attempt rejected[] = {
        {"clerk", "wrong", kWrongLogin},
        {"nobody", kPassword, kWrongLogin},
        {" clerk ", kPassword, kWrongLogin},  // handed on with its blanks
        {"", "", kWrongLogin},
        {"gone", kPassword, "هذا المستخدم موقوف"},
    };
    ScriptedOperator op;
    std::string before = "", beforePassword = "";
    for (const Attempt& a : rejected) {
        op.Then([&, a](const forms::ModalInfo& info) {
            // Both boxes hold the last attempt, the name's whole text selected for typing over.
            EXPECT_EQ(Box("Text1")->text().toStdString(), before);
            EXPECT_EQ(Box("Text2")->text().toStdString(), beforePassword);
            EXPECT_EQ(Box("Text1")->selectedText().toStdString(), before);
            before = a.name;
            beforePassword = a.password;
            test::TypeLogin(a.name, a.password)(info);
        });
        op.Then([a](const forms::ModalInfo& info) {
            EXPECT_EQ(info.kind, forms::ModalInfo::Kind::MessageBox);
            EXPECT_EQ(info.style, 16);
            EXPECT_EQ(info.title, "Tawqi");
            EXPECT_EQ(info.text, a.message) << a.name;
            // Still the main window's load: nothing below the sign-in has run.
            EXPECT_EQ(frmScan().Label1(2).Caption(), "");
            qobject_cast<QMessageBox*>(info.window)->button(QMessageBox::Ok)->click();
        });
    }
    op.Then([&](const forms::ModalInfo&) {
        // Enter in the name moves on without confirming; the password's text is selected too,
        // and typing replaces it.
        QTest::keyClicks(Box("Text1"), "clerk");
        QTest::keyClick(Box("Text1"), Qt::Key_Return);
        ASSERT_EQ(QApplication::focusWidget(), Box("Text2"));
        EXPECT_TRUE(frmPass().IsLoaded());
        EXPECT_EQ(Box("Text2")->selectedText().toStdString(), beforePassword);
        QTest::keyClicks(Box("Text2"), kPassword);
        EXPECT_EQ(Box("Text2")->displayText().toStdString().find(kPassword), std::string::npos)
            << "the password shows as bullets";
        QTest::keyClick(Box("Text2"), Qt::Key_Return);
    });

    FrmScan& f = Run();
    EXPECT_TRUE(op.Done());
    EXPECT_FALSE(frmPass().IsLoaded());
    EXPECT_EQ(f.Label1(1).Caption(), "المزود : " + vb::Isolated(desk.server));
    EXPECT_EQ(f.Label1(0).Caption(), "قاعدة البيانات : " + vb::Isolated(desk.family()));
    EXPECT_EQ(f.Label1(2).Caption(), "المستخدم : " + vb::Isolated(test::kClerkName));
    EXPECT_EQ(SavedLogin(), "clerk");
    EXPECT_EQ(LoginName.ToText(), "clerk");
    EXPECT_TRUE(SignSizeKB == Variant(30));
    EXPECT_NE(com::Get(BankObj, "Current_User_Id").ToLong(), 0);
    EXPECT_TRUE(f.Visible());
    EXPECT_FALSE(forms::Ended());

    // The password was never written down, logged or shown.
    for (const std::string& e : forms::EventLog::Take()) EXPECT_EQ(e.find(kPassword), std::string::npos) << e;
    for (const auto& seen : op.seen()) EXPECT_EQ(seen.text.find(kPassword), std::string::npos);
    EXPECT_FALSE(AnyFileHolds(desk.workstation.program().parent_path(), kPassword));
}

INSTANTIATE_TEST_SUITE_P(Engines, SignInOnEngines,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         bank::testing::EngineName);

TEST_F(SignInTest, TheSavedNameIsOfferedAndTheTypedOneSavedForNextTime) {
    Desk();
    win32::SaveSetting(forms::App().Title, "Setup", "UName", "Clerk");
    ScriptedOperator op;
    op.Then([](const forms::ModalInfo& info) {
        EXPECT_EQ(Box("Text1")->text(), "Clerk");
        EXPECT_EQ(Box("Text1")->selectedText(), "Clerk");
        EXPECT_EQ(Box("Text2")->text(), "");
        test::SignInAsClerk()(info);
    });
    Run();
    EXPECT_TRUE(op.Done());
    EXPECT_EQ(SavedLogin(), "clerk");
}

// A picture named on the command line (the desktop's "open with") is opened once the clerk has
// signed in, as the open button opens one; never before the sign-in.
TEST_F(SignInTest, APictureNamedOnTheCommandLineIsOpenedAfterTheSignIn) {
    Desk();
    const std::string card = std::string(TAWQI_TEST_DATA) + "/pictures/signature-660x933.jpg";
    StartupFiles() = {card};
    ScriptedOperator op;
    op.Then([](const forms::ModalInfo& info) {
        EXPECT_EQ(frmScan().Image1().Picture(), nullptr) << "opened before the sign-in";
        test::SignInAsClerk()(info);
    });
    FrmScan& f = Run();
    StartupFiles().clear();
    EXPECT_TRUE(op.Done());
    ASSERT_NE(f.Image1().Picture(), nullptr);
    EXPECT_TRUE(StartupFiles().empty());
}

// Giving up ends the program from the dialog, also after a failed attempt, and the saved name
// stays as it was.
TEST_F(SignInTest, GivingUpEndsTheProgramAndKeepsTheSavedName) {
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    const Way ways[] = {
        {"Esc", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"exit button", [] { QTest::mouseClick(frmPass().cmdClose().widget(), Qt::LeftButton); }},
        {"window manager", [] { frmPass().window()->close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        forms::Runtime::Reset();
        ResetModuleValues();
        NewMainWindowForTests();
        Desk();
        win32::SaveSetting(forms::App().Title, "Setup", "UName", "clerk");
        ScriptedOperator op;
        op.Then(test::TypeLogin("other", "nothing")).Answer(1).Then([&](const forms::ModalInfo&) {
            way.act();
        });
        bool loaded = false;
        forms::Boundary([&] {
            frmScan().Load();
            loaded = true;
        });
        Settle();
        EXPECT_TRUE(op.Done());
        EXPECT_FALSE(loaded) << "the load does not go on";
        EXPECT_TRUE(forms::Ended());
        EXPECT_TRUE(forms::OpenForms().empty());
        EXPECT_TRUE(BankObj.IsEmpty()) << "the bank object is released";
        EXPECT_EQ(LoginName.ToText(), "\x08");
        EXPECT_EQ(SavedLogin(), "clerk");
    }
}

// A server or database that cannot be opened shows in the sign-in: no connection, and why on
// the line after it, in Arabic and naming where the bank looked; the engine's own text, or the
// name it looked for, waits behind the box's details button.
TEST_F(SignInTest, AConnectionThatCannotBeOpenedShowsInTheSignIn) {
    struct Case {
        const char* name;
        std::string server, database, why, where, detail;
    };
    const Case cases[] = {
        {"no such embedded database", "", "NOSUCH_2026", "لا توجد قاعدة بيانات بهذا الاسم",
         "في المجلد \u2068/", "NOSUCH_#"},
        {"a server nobody answers on", "127.0.0.1:1", "BANKDB_2026", "تعذر الاتصال بقاعدة البيانات",
         "على المزود \u2068127.0.0.1:1\u2069", "127.0.0.1"},
        {"a database name that is not one", "", "../BANKDB", "اسم قاعدة البيانات غير صالح", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forms::Runtime::Reset();
        ResetModuleValues();
        NewMainWindowForTests();
        test::ClerkDesk& desk = Desk();
        desk.workstation.WriteSettings(test::SettingsText(c.server, c.database));
        ScriptedOperator op;
        std::string shown, text, detail;
        op.Then(test::SignInAsClerk())
            .Then([&](const forms::ModalInfo& info) {
                shown = info.text;
                auto* box = qobject_cast<QMessageBox*>(info.window);
                text = box->text().toStdString();
                detail = box->detailedText().toStdString();
                box->button(QMessageBox::Ok)->click();
            })
            .Then([](const forms::ModalInfo&) { frmPass().cmdClose().Press(); });
        Run();
        EXPECT_TRUE(op.Done());
        EXPECT_TRUE(shown.starts_with(std::string(kNoConnection) + "\n")) << shown;
        EXPECT_NE(text.find(c.why + (c.where.empty() ? "" : " " + c.where)), std::string::npos) << text;
        if (c.detail.empty()) {
            EXPECT_EQ(detail, "");
        } else {
            EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
        }
        // Nothing but the names reads left to right in what the clerk reads at once.
        std::string outsideNames = text;
        for (std::size_t a; (a = outsideNames.find("\u2068")) != std::string::npos;)
            outsideNames.erase(a, outsideNames.find("\u2069", a) + 3 - a);
        EXPECT_TRUE(std::none_of(outsideNames.begin(), outsideNames.end(),
                                 [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }))
            << text;
        EXPECT_TRUE(SignSizeKB == Variant::Integer(30)) << "an unreadable limit counts as 30";
    }
}

// The limit is the bank's, never under 30 kilobytes.
TEST_F(SignInTest, TheSizeLimitIsReadAndKeptAtThirtyOrMore) {
    struct Case {
        const char* value;  // nullptr: no such system value
        double expected;
    };
    const Case cases[] = {{"25", 30}, {"120", 120}, {"abc", 30}, {"45.5", 45.5}, {nullptr, 30}, {"30", 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        forms::Runtime::Reset();
        ResetModuleValues();
        NewMainWindowForTests();
        test::ClerkDesk& desk = Desk();
        if (c.value) bank::testing::SetSystemValue(*desk.connection, "Sys_SignSize", c.value);
        else desk.connection->Execute("DELETE FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize'");
        ScriptedOperator op;
        op.Then(test::SignInAsClerk());
        Run();
        EXPECT_TRUE(op.Done());
        EXPECT_DOUBLE_EQ(SignSizeKB.ToDouble(), c.expected);
    }
}

// The database's name goes to the bank object as the newest of its family: everything after
// the last underscore becomes "#".
TEST_F(SignInTest, TheDatabaseNameBecomesItsFamily) {
    const std::pair<const char*, const char*> names[] = {
        {"BANKDB_2021", "BANKDB_#"}, {"A_B_C", "A_B_#"}, {"BANKDB", "BANKDB"},
        {"_X", "_#"},                {"X_", "X_#"},      {"", ""},
    };
    for (const auto& [given, passed] : names) {
        SCOPED_TRACE(given);
        forms::Runtime::Reset();
        ResetModuleValues();
        NewMainWindowForTests();
        test::ClerkDesk& desk = Desk();
        desk.workstation.WriteSettings(test::SettingsText("(local)", given));
        ScriptedOperator op;
        std::string caption;
        op.Then([&](const forms::ModalInfo&) {
            caption = frmScan().Label1(0).Caption();
            frmPass().cmdClose().Press();
        });
        Run();
        EXPECT_EQ(caption, "قاعدة البيانات : " + vb::Isolated(passed));
    }
}

// Before the login, caption-less fixed dialogs that an earlier step left open are closed; a
// splash window and windows with a caption stay.
TEST_F(SignInTest, CaptionlessDialogsGoBeforeTheLogin) {
    Desk();
    const forms::ControlDesign none[] = {{.name = "Timer1", .kind = forms::Kind::Timer}};
    using forms::BorderStyle;
    forms::Form waiting("frmWait", {.caption = "", .border = BorderStyle::FixedDialog}, none);
    forms::Form splash("frmSplash", {.caption = "", .border = BorderStyle::FixedDialog}, none);
    forms::Form titled("frmNote", {.caption = "ملاحظة", .border = BorderStyle::FixedDialog}, none);
    forms::Form sizable("frmTool", {.caption = "", .border = BorderStyle::Sizable}, none);
    for (forms::Form* form : {&waiting, &splash, &titled, &sizable}) form->Load();
    ScriptedOperator op;
    std::vector<std::string> open;
    op.Then([&](const forms::ModalInfo& info) {
        for (forms::Form* form : forms::OpenForms()) open.push_back(form->Name());
        test::SignInAsClerk()(info);
    });
    Run();
    EXPECT_EQ(open, (std::vector<std::string>{"frmSplash", "frmNote", "frmTool", "frmScan", "frmPass"}));
}

// The status bar names a link to the server that is less than verified, whichever of libpq's
// environment and the installation asked for it (the installation over the environment); the
// embedded database has no link.
TEST_F(SignInTest, TheStatusBarNamesALinkLessThanVerified) {
    struct Case {
        const char* server;
        const char* environment;   // PGSSLMODE
        const char* installation;  // [Install] SslMode
        bool named;
    };
    for (const Case& c :
         {Case{"SRV1", nullptr, nullptr, false}, Case{"SRV1", "disable", nullptr, true},
          Case{"SRV1", nullptr, "require", true}, Case{"SRV1", "verify-full", "prefer", true},
          Case{"SRV1", "disable", "verify-full", false},
          Case{"(local)", "disable", nullptr, false}}) {
        SCOPED_TRACE(std::string(c.server) + " " + (c.environment ? c.environment : "-") + " " +
                     (c.installation ? c.installation : "-"));
        test::Workstation ws("link");
        ws.WriteSettings(test::SettingsText(c.server, "BANKDB_2026"));
        // [Install] is the file's last section.
        if (c.installation)
            std::ofstream(ws.program() / "install.ini", std::ios::app)
                << "SslMode = " << c.installation << "\n";
        test::ScopedEnv mode("PGSSLMODE", c.environment);
        auto bank = testing::StandIn::Make();
        bank->Returns("Current_User_Id", Variant(7));
        bank->Returns("Current_User_Name", Variant("سامر"));
        bank->Returns("System.SystemValue_Get", Variant(30));
        com::RegisterLocalClass("ORV_Banks.ORV_Bank", [bank] { return vb::ObjectRef(bank); });
        ScriptedOperator op;
        op.Then(test::TypeLogin("clerk", "p1"));
        FrmScan& f = Run();
        com::RegisterLocalClass("ORV_Banks.ORV_Bank", nullptr);
        EXPECT_TRUE(op.Done());
        EXPECT_EQ(f.Label1(1).Caption(),
                  "المزود : " + vb::Isolated(c.server) + (c.named ? " (اتصال غير محمي)" : ""));
        // A fresh program for the next case.
        ProgramTest::TearDown();
        ProgramTest::SetUp();
    }
}

// What the real bank object cannot be made to do: take a login without an error and still have
// no user, or fail when asked for the user. The calls go in the order the bank object expects.
TEST_F(SignInTest, ALoginWithoutAUserIsRefusedAsNoConnection) {
    test::Workstation ws("stand-in");
    ws.WriteSettings(test::SettingsText("SRV1", "BANKDB_2026"));
    auto bank = testing::StandIn::Make();
    int attempt = 0;
    bank->On("System.Login", [&](std::span<Variant>) {
        ++attempt;
        return Variant();
    });
    bank->On("Current_User_Id", [&](std::span<Variant>) -> Variant {
        if (attempt == 1) return Variant(0);
        if (attempt == 2) throw vb::VbError(-2147220490, "انقطع الاتصال مع قاعدة البيانات");
        return Variant(7);
    });
    bank->Returns("Current_User_Name", Variant("سامر"));
    bank->Returns("System.SystemValue_Get", Variant::Null());
    com::RegisterLocalClass("ORV_Banks.ORV_Bank", [bank] { return vb::ObjectRef(bank); });

    ScriptedOperator op;
    op.Then(test::TypeLogin("clerk", "p1")).Answer(1).Then(test::TypeLogin("clerk", "p2")).Answer(1)
        .Then(test::TypeLogin("clerk", "p3"));
    FrmScan& f = Run();
    com::RegisterLocalClass("ORV_Banks.ORV_Bank", nullptr);
    EXPECT_TRUE(op.Done());
    ASSERT_EQ(op.seen().size(), 5u);
    EXPECT_EQ(op.seen()[1].text, kNoConnection);
    EXPECT_EQ(op.seen()[3].text, "انقطع الاتصال مع قاعدة البيانات");
    EXPECT_EQ(f.Label1(2).Caption(), "المستخدم : " + vb::Isolated("سامر"));
    EXPECT_TRUE(SignSizeKB == Variant::Integer(30)) << "a null limit counts as 30";

    // The sign-in's calls: up to the user's name, after which the reference lists follow.
    std::vector<std::string> calls;
    for (const std::string& c : bank->calls()) {
        if (c != "System") calls.push_back(c);
        if (c == "Current_User_Name") break;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "System.AppId=17", "System.CloseConnection",
                         "System.OpenConnection(SRV1,BANKDB_#)",
                         "System.SystemValue_Get(Sys_SignSize)",
                         "System.Login(clerk,p1)", "Current_User_Id",
                         "System.Login(clerk,p2)", "Current_User_Id",
                         "System.Login(clerk,p3)", "Current_User_Id", "Current_User_Name"}));
    BankObj = Variant();
}

}  // namespace
}  // namespace tawqi
