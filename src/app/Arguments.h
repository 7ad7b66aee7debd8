// SPDX-License-Identifier: Apache-2.0
// The program's command line, read before any window or display is needed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tawqi {

struct Arguments {
    enum class Action { Run, Help, Version, Diagnose, Refused };
    Action action = Action::Run;
    std::vector<std::string> files;  // pictures to open once the clerk has signed in
    std::string problem;             // what was refused, for the message
};

Arguments ParseArguments(int argc, char** argv);
void PrintUsage(std::ostream& out);

// Picture files named on the command line (the desktop's "open with"), taken by the main window
// after the sign-in.
std::vector<std::string>& StartupFiles();

}  // namespace tawqi
