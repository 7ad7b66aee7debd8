// SPDX-License-Identifier: Apache-2.0
// Reads the device list with every backend the system has, then ends the process normally: some
// backends keep static objects that their own exit code uses, and a process that ended SANE
// after those were destroyed crashed on its way out.
#include "twain/Session.h"

int main() {
    auto& session = tawqi::twain::Session::Get();
    if (session.Ready()) session.Devices(false).get();
    return 0;
}
