// SPDX-License-Identifier: Apache-2.0
// The program's module-wide values, in one place.
#pragma once

#include <string>

#include "vb/Variant.h"

namespace tawqi {

inline vb::Variant BankObj;        // the one bank business object of the run
inline vb::Variant ApiObj;         // the one API object of the run: settings files and registry
inline std::string OldNumSql;      // the last query text built for an old account number
inline std::string OldFilePath;    // temporary copy of the signature on file
inline vb::Variant SignSizeKB;     // largest size of a stored picture, in kilobytes
inline double ReplaceAnswer = 0;   // the operator's answer to the replace question: 1 yes, 0 no
inline vb::Variant LoginName;      // the login name
inline vb::Variant LoginPassword;  // the password typed in the login dialog
inline vb::Variant MsgAccId;       // account id handed to the signature-on-file dialog
inline vb::Variant MsgAgId;        // agent id chosen in that dialog, 0 for the holder

// The access code that the central system's components require: a setting of the
// installation ("install.ini" beside the program, [Install] ApiAccessCode), never a constant
// of the program. Empty when the installation does not give one.
std::string ApiAccessCode();

// Back to the start of a run; for tests that run the program many times in one process.
void ResetModuleValues();

}  // namespace tawqi
