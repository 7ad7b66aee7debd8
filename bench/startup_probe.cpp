// SPDX-License-Identifier: Apache-2.0
// The program as a clerk starts it, at a bench's desk: its program folder (with its Setting.ini)
// is the one named in TAWQI_PROBE_FOLDER. startup_bench times it from outside to the first paint
// of the login dialog, which the forms tell on TAWQI_PAINTED_FD, then ends it.
#include <cstdlib>

#include "common/FrmScan.h"
#include "forms/Forms.h"
#include "win32/Win32.h"

int main(int argc, char** argv) {
    if (const char* folder = std::getenv("TAWQI_PROBE_FOLDER")) tawqi::win32::SetProgramFolder(folder);
    tawqi::forms::Runtime runtime(argc, argv);
    return runtime.Run(tawqi::frmScan());
}
