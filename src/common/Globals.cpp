#include "common/Globals.h"

#include "win32/Win32.h"

namespace tawqi {

std::string ApiAccessCode() {
    const auto file = win32::ProgramFolder() / "install.ini";
    return vb::Trim(win32::GetProfileString(file, "Install", "ApiAccessCode"));
}

void ResetModuleValues() {
    BankObj = {};
    ApiObj = {};
    OldNumSql.clear();
    OldFilePath.clear();
    SignSizeKB = {};
    ReplaceAnswer = 0;
    LoginName = {};
    LoginPassword = {};
    MsgAccId = {};
    MsgAgId = {};
}

}  // namespace tawqi
