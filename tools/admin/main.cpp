// SPDX-License-Identifier: Apache-2.0
// tawqi-admin: see admin/Admin.h and --help.
#include <iostream>
#include <string>
#include <vector>

#include "admin/Admin.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tawqi::admin::RunAdmin(args, std::cin, std::cout, std::cerr);
}
