// SPDX-License-Identifier: Apache-2.0
// The test build's own installation: the folder of its programs, install.ini and the registry
// file naming the components just built; and whether a real X display is there for window tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tawqi::test {

inline std::filesystem::path BuildBin() { return std::filesystem::path(TAWQI_BUILD_DIR) / "bin"; }

// Real-window tests run under the test command's Xvfb with the xcb platform.
inline bool HaveRealDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return std::getenv("DISPLAY") && platform && std::string_view(platform) == "xcb";
}

}  // namespace tawqi::test
