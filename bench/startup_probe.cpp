// The program's start-up up to a shown and painted main window, then out: what a clerk waits
// for when opening Tawqi. Run by startup_bench.
#include <QCoreApplication>
#include <cstdlib>

#include "common/FrmScan.h"
#include "forms/Forms.h"

int main(int argc, char** argv) {
    tawqi::forms::Runtime runtime(argc, argv);
    tawqi::forms::Boundary([] { tawqi::frmScan().Load(); });
    QCoreApplication::processEvents();
    const bool shown = tawqi::frmScan().IsLoaded() && tawqi::frmScan().Visible();
    std::_Exit(shown ? 0 : 1);
}
