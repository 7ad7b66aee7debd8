// SPDX-License-Identifier: Apache-2.0
#include "app/Arguments.h"

#include <string_view>

namespace tawqi {

Arguments ParseArguments(int argc, char** argv) {
    Arguments a;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.empty() || arg.front() != '-' || arg == "-") {
            a.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        Arguments::Action action;
        if (arg == "--help" || arg == "-h")
            action = Arguments::Action::Help;
        else if (arg == "--version")
            action = Arguments::Action::Version;
        else if (arg == "--diagnose")
            action = Arguments::Action::Diagnose;
        else {
            a.action = Arguments::Action::Refused;
            a.problem = "unknown option '" + std::string(arg) + "'";
            return a;
        }
        // The first of --help, --version and --diagnose decides; help wins over the others.
        if (a.action == Arguments::Action::Run || action == Arguments::Action::Help)
            a.action = action;
    }
    if (a.action != Arguments::Action::Run && !a.files.empty() &&
        a.action != Arguments::Action::Help) {
        a.action = Arguments::Action::Refused;
        a.problem = "a file cannot go with --version or --diagnose";
    }
    return a;
}

void PrintUsage(std::ostream& out) {
    out << "Usage: tawqi [FILE...]\n"
           "       tawqi --diagnose | --version | --help\n"
           "\n"
           "Records and looks up the signature specimens of a bank's accounts. The clerk signs\n"
           "in first; a picture FILE named here (as the desktop's \"open with\" gives it) is then\n"
           "opened as with the open button.\n"
           "\n"
           "Options:\n"
           "  --diagnose  print the settings this desk would use and where each comes from, the\n"
           "              server's answer, the data folder and the version; no display needed\n"
           "  --version   print the version\n"
           "  -h, --help  print this help\n";
}

std::vector<std::string>& StartupFiles() {
    static std::vector<std::string> files;
    return files;
}

}  // namespace tawqi
