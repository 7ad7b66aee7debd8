// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstring>

#include "common/FrmScan.h"
#include "forms/Forms.h"

int main(int argc, char** argv) {
    // Answered before any display is needed, for the administrator and the package tools.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tawqi %s\n", TAWQI_VERSION);
        return 0;
    }
    tawqi::forms::Runtime runtime(argc, argv);
    return runtime.Run(tawqi::frmScan());
}
