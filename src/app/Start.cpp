// SPDX-License-Identifier: Apache-2.0
// The bank connection and the sign-in.
#include <cstdlib>
#include <string>

#include "app/FrmPass.h"
#include "app/NewLink.h"
#include "com/Com.h"
#include "comdlg/ComDlg.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/UiCommon.h"
#include "vb/Error.h"
#include "vb/Variant.h"
#include "win32/Win32.h"

namespace tawqi {

namespace {

constexpr std::int16_t kApplicationId = 17;
constexpr const char* kNoConnection = "لا يوجد اتصال مع قاعدة البيانات";
constexpr const char* kUnverifiedLink = " (اتصال غير محمي)";

vb::Variant System() { return com::Get(BankObj, "System"); }

// The bank object opens the newest database of a family when its name ends in "_#":
// BANKDB_2026 becomes BANKDB_#, so that a new year's database is taken up without a change
// on the workstations.
std::string FamilyName(const std::string& database) {
    const auto p = database.rfind('_');
    if (p == std::string::npos) return database;
    return database.substr(0, p + 1) + "#";
}

// The bank object asks for a verified server (sslmode=verify-full) unless the installation or,
// where it says nothing, libpq's environment asks for less; the embedded database has no link.
bool ServerLinkUnverified(const std::string& server) {
    const std::string name = vb::Trim(server);
    if (name.empty() || vb::EqualsNoCaseAscii(name, "(local)")) return false;
    std::string mode = win32::InstallSetting("SslMode");
    if (const char* environment = std::getenv("PGSSLMODE"); mode.empty() && environment)
        mode = environment;
    if (mode.empty()) mode = "verify-full";
    return mode != "verify-full";
}

}  // namespace

void FrmScan::Start() {
    vb::ResumeNext run;
    const std::string& title = forms::App().Title;

    run([] { BankObj = vb::Variant(com::CreateObject("ORV_Banks.ORV_Bank")); });
    run([] { com::Put(System(), "AppId", vb::Variant::Integer(kApplicationId)); });
    run([] { com::Call(System(), "CloseConnection"); });
    run([&] { LoginName = vb::Variant(win32::GetSetting(title, "Setup", "UName", "")); });

    std::string database;
    vb::Variant server;
    run([&] { server = ApplyConnectionLink(database); });
    run([&] { database = FamilyName(database); });
    // Its outcome shows in the sign-in: a failed connection fails every login.
    run([&] {
        com::Call(System(), "OpenConnection", {com::Arg::Ref(server), com::Arg::Ref(database)});
    });
    // The values read their own way within the right-to-left captions ("BANKDB_#", not "#_BANKDB").
    // A link that a stranger on the network could read or stand in for is named as such.
    run([&] {
        Label1(1).SetCaption("المزود : " + vb::Isolated(server.ToText()) +
                             (ServerLinkUnverified(server.ToText()) ? kUnverifiedLink : ""));
    });
    run([&] { Label1(0).SetCaption("قاعدة البيانات : " + vb::Isolated(database)); });

    run([] {
        const vb::Variant limit = com::Call(System(), "SystemValue_Get", {"Sys_SignSize"});
        SignSizeKB = vb::Variant(vb::Val(limit.ToText()));
    });
    // The bank's own floor: nothing smaller is ever asked for.
    run([] {
        if (SignSizeKB < vb::Variant::Integer(30)) SignSizeKB = vb::Variant::Integer(30);
    });

    // Caption-less fixed dialogs left open by an earlier step go before the login is shown.
    run([] {
        for (forms::Form* form : forms::OpenForms()) {
            vb::ResumeNext sweep;
            sweep([&] {
                if (form->Border() == forms::BorderStyle::FixedDialog && form->Caption().empty() &&
                    form->Name() != "frmSplash")
                    form->Unload();
            });
        }
    });

    for (;;) {
        run([] { frmPass().ShowModal(); });
        vb::Err().Clear();
        std::string name, password;
        run([&] { name = LoginName.ToText(); });
        run([&] { password = LoginPassword.ToText(); });
        if (name == kLoginCancelled) ExitApplication();

        const bool loggedIn = run([&] {
            com::Call(System(), "Login", {com::Arg::Ref(name), com::Arg::Ref(password)});
        });
        const std::string loginError = vb::Err().Description();
        bool signedIn = false;
        const bool userRead = run([&] {
            signedIn = com::Get(BankObj, "Current_User_Id") != vb::Variant(0);
        });
        if (loggedIn && userRead && signedIn) break;

        // The bank object's own reason; a login it took without a user means no connection.
        std::string message = loggedIn ? vb::Err().Description() : loginError;
        if (message.empty()) message = kNoConnection;
        run([&] { ShowMessage(vb::Variant(message), vb::Variant(16)); });
    }

    run([&] { win32::SaveSetting(title, "Setup", "UName", LoginName.ToText()); });
    // The open dialog starts in the folder this clerk last opened a picture from.
    run([&] { comdlg::SetRecentFolderOwner(LoginName.ToText()); });
    run([&] {
        Label1(2).SetCaption("المستخدم : " +
                             vb::Isolated(com::Get(BankObj, "Current_User_Name").ToText()));
    });
}

}  // namespace tawqi
