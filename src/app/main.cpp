// SPDX-License-Identifier: Apache-2.0
#include <iostream>

#include "app/Arguments.h"
#include "app/Diagnose.h"
#include "common/FrmScan.h"
#include "forms/Forms.h"

int main(int argc, char** argv) {
    // The command line is read before the toolkit starts: help, the version and the diagnosis
    // answer without a display, and a mistyped option is said rather than ignored.
    const tawqi::Arguments args = tawqi::ParseArguments(argc, argv);
    switch (args.action) {
        case tawqi::Arguments::Action::Help:
            tawqi::PrintUsage(std::cout);
            return 0;
        case tawqi::Arguments::Action::Version:
            std::cout << "tawqi " << TAWQI_VERSION << "\n";
            return 0;
        case tawqi::Arguments::Action::Diagnose:
            return tawqi::Diagnose(std::cout, TAWQI_VERSION);
        case tawqi::Arguments::Action::Refused:
            std::cerr << "tawqi: " << args.problem << " (see --help)\n";
            return 1;
        case tawqi::Arguments::Action::Run:
            break;
    }
    tawqi::StartupFiles() = args.files;
    // The toolkit sees no argument of ours: a picture's name is never taken for one of its options.
    int toolkitArgc = 1;
    tawqi::forms::Runtime runtime(toolkitArgc, argv);
    return runtime.Run(tawqi::frmScan());
}
