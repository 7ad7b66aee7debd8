// SPDX-License-Identifier: Apache-2.0
// A clerk's desk for the tests that run the whole program: a workstation of the test's own whose
// Setting.ini names a central database made for the test (SQLite in the clerk's data folder, or
// PostgreSQL on the tests' server), with a clerk who can sign in. And the clerk typing the login.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "bank/Seed.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/Harness.h"
#include "support/Workstation.h"

namespace tawqi::test {

inline constexpr const char* kClerkLogin = "clerk";
inline constexpr const char* kClerkName = "سامر الحلبي";

class ClerkDesk {
public:
    using Engine = bank::testing::Engine;

    explicit ClerkDesk(const std::string& name, Engine engine = Engine::Sqlite)
        : workstation(name), databases(engine) {
        static int counter = 0;
        // A family name of its own on the shared server, so that "_#" finds this test's alone.
        database = engine == Engine::Sqlite
                       ? "BANKDB_2026"
                       : "T" + std::to_string(getpid()) + "X" + std::to_string(counter++) + "_2026";
        server = engine == Engine::Sqlite ? "(local)" : bank::testing::PostgresServer();
        connection = databases.Create(database);
        bank::testing::SeedReference(*connection);
        clerkId = bank::testing::AddUser(*connection, kClerkLogin, kClerkName,
                                         bank::testing::kClerkAccount);
        workstation.WriteSettings(SettingsText(server, database));
    }

    // What the status bar shows for the database: its family name.
    std::string family() const { return database.substr(0, database.rfind('_') + 1) + "#"; }

    Workstation workstation;
    bank::testing::Databases databases;
    std::string database, server;
    std::unique_ptr<bank::sql::Connection> connection;
    std::int64_t clerkId = 0;  // the clerk's Us_Id
};

// A test that starts the program: the module-wide values and the main window fresh for each.
class ProgramTest : public testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        ResetModuleValues();
        NewMainWindowForTests();
    }
    void TearDown() override {
        WidgetTest::TearDown();
        ResetModuleValues();
    }
};

// Into the login dialog, as the clerk does it: the name over whatever the box holds (its whole
// text is selected), Enter, the password the same way, Enter.
inline testing::ScriptedOperator::Action TypeLogin(std::string name, std::string password) {
    return [name, password](const forms::ModalInfo& info) {
        // A failed check must not leave the dialog waiting: the clerk then gives up, which ends
        // the program instead of hanging the test.
        testing::CloseUnlessAnswered guard{info.window};
        ASSERT_EQ(info.text, "frmPass");
        auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->objectName(), "Text1");
        if (name.empty()) QTest::keyClick(box, Qt::Key_Delete);
        else QTest::keyClicks(box, QString::fromStdString(name));
        QTest::keyClick(box, Qt::Key_Return);
        auto* pass = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(pass, nullptr);
        ASSERT_EQ(pass->objectName(), "Text2");
        if (password.empty()) QTest::keyClick(pass, Qt::Key_Delete);
        else QTest::keyClicks(pass, QString::fromStdString(password));
        guard.answered = true;
        QTest::keyClick(pass, Qt::Key_Return);
    };
}

inline testing::ScriptedOperator::Action SignInAsClerk() {
    return TypeLogin(kClerkLogin, bank::testing::kPassword);
}

// The next case of a table runs a program of its own: no forms, fresh module values and a
// fresh main window.
inline void StartAfresh() {
    forms::Runtime::Reset();
    ResetModuleValues();
    NewMainWindowForTests();
}

// The program's start as the runtime makes it, the main window's load at the event boundary,
// with the clerk signing in. Returns whether the login dialog came and was answered.
inline bool StartSignedIn() {
    testing::ScriptedOperator op;
    op.Then(SignInAsClerk());
    forms::Boundary([] { frmScan().Load(); });
    return op.Done();
}

}  // namespace tawqi::test
