// SPDX-License-Identifier: Apache-2.0
// A library whose constructor holds the dynamic loader: constructors run under its lock. It
// tells the test through one pipe that it is running and waits for a byte on another.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct HoldTheLoader {
    HoldTheLoader() {
        const char* fds = std::getenv("TAWQI_LOADER_PROBE_FDS");
        int told = -1, released = -1;
        if (!fds || std::sscanf(fds, "%d %d", &told, &released) != 2) return;
        char c = 1;
        if (::write(told, &c, 1) != 1) return;
        while (::read(released, &c, 1) < 0) {
        }
    }
};
const HoldTheLoader hold;

}  // namespace
