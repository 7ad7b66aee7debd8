// SPDX-License-Identifier: Apache-2.0
// Private SANE configurations for the scanner tests, made before the first sane_init.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace tawqi::twain::sanetest {

// A folder whose dll.conf lists `backends`, with test.conf as the system has it.
inline std::filesystem::path MakeSaneConfig(const std::string& backends) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "tawqi-sane-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    const fs::path dir = tmpl;
    std::ofstream(dir / "dll.conf") << backends;
    std::error_code ec;
    fs::copy_file("/etc/sane.d/test.conf", dir / "test.conf", ec);
    return dir;
}

}  // namespace tawqi::twain::sanetest
