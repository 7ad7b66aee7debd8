// SPDX-License-Identifier: Apache-2.0
// A workstation of a bench's own: the program folder with the installation's files (and the
// window's icon beside it, as installed) and a
// Setting.ini naming the embedded demo bank, which the built tawqi-admin makes in a data folder
// of its own. The environment set here reaches the bench's child processes too.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/RunTool.h"

namespace tawqi::bench {

inline const std::filesystem::path kBin = std::filesystem::path(TAWQI_BUILD_DIR) / "bin";
// The demo operator of a bench desk; only ever in a throwaway folder.
inline constexpr const char* kDemoLogin = "demo";
inline constexpr const char* kDemoPassword = "bench-only-password";

// The desk's root, which the caller removes at its end. Its program folder is named in
// TAWQI_PROBE_FOLDER. Exits when the demo bank cannot be made.
inline std::filesystem::path MakeDemoDesk(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path root =
        fs::temp_directory_path() / ("tawqi-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "program");
    fs::copy_file(kBin / "install.ini", root / "program" / "install.ini");
    // The window's icon where an installation has it, beside the program's folder.
    fs::create_directories(root / "share" / "tawqi");
    fs::copy_file(kBin.parent_path() / "share" / "tawqi" / "tawqi.png",
                  root / "share" / "tawqi" / "tawqi.png");
    std::ofstream(root / "program" / "Setting.ini")
        << "[Main]\r\nServer=(local)\r\nDBName=BANKDB_2026\r\nUseini=1\r\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("TAWQI_COMPONENTS", (kBin / "components.ini").c_str(), 1);
    setenv("TAWQI_PROBE_FOLDER", (root / "program").c_str(), 1);
    // The demo operator's password goes in on standard input, never on a command line.
    const auto admin = [](std::vector<std::string> args, const std::string& input) {
        args.insert(args.begin(), {"--database", "BANKDB_2026"});
        return test::RunTool(kBin / "tawqi-admin", args, input).code == 0;
    };
    const bool made = admin({"init"}, "") && admin({"demo"}, std::string(kDemoPassword) + "\n");
    if (!made) {
        std::fprintf(stderr, "tawqi-admin could not make the demo bank\n");
        std::exit(1);
    }
    return root;
}

}  // namespace tawqi::bench
