// SPDX-License-Identifier: Apache-2.0
// Sends one event with the id given, a field that tries to forge another, and says where it
// went.
#include <cstdio>

#include "win32/EventLog.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const tawqi::win32::EventField fields[] = {
        {"TAWQI_CLERK", "clerk\nPRIORITY=0"},
        {"TAWQI_ACCOUNT_ID", "7"},
    };
    tawqi::win32::ReportEvent(argv[1], 5, "probe event", fields);
    std::printf("%s\n", tawqi::win32::EventSink().c_str());
    return 0;
}
