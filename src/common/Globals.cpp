// SPDX-License-Identifier: Apache-2.0
#include "common/Globals.h"

#include "win32/Win32.h"

namespace tawqi {

// Reads the access code through the installation settings on request, keeping no copy here, and
// returns the module-wide values to their initial state.
std::string ApiAccessCode() { return win32::InstallSetting("ApiAccessCode"); }

// A value added to Globals.h needs its own line here, or it carries over into the next run.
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
