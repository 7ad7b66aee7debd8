// SPDX-License-Identifier: Apache-2.0
// The program's start-up up to the login dialog over the shown and painted main window, on an
// embedded central database: what a clerk waits for when opening Tawqi. Run by startup_bench,
// which names the program folder (with its Setting.ini) in TAWQI_PROBE_FOLDER.
#include <QCoreApplication>
#include <cstdlib>

#include "common/FrmScan.h"
#include "forms/Forms.h"
#include "win32/Win32.h"

int main(int argc, char** argv) {
    if (const char* folder = std::getenv("TAWQI_PROBE_FOLDER")) tawqi::win32::SetProgramFolder(folder);
    tawqi::forms::Runtime runtime(argc, argv);
    tawqi::forms::SetModalObserver([](const tawqi::forms::ModalInfo& info) {
        QCoreApplication::processEvents();
        const bool ready = info.text == "frmPass" && tawqi::frmScan().Visible();
        std::_Exit(ready ? 0 : 1);
    });
    tawqi::forms::Boundary([] { tawqi::frmScan().Load(); });
    std::_Exit(1);  // the login dialog never came
}
