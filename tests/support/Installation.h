// The test build's own installation: the program folder with install.ini and the registry file
// naming the components just built; and whether a real X display is there for window tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "com/Com.h"
#include "win32/Win32.h"

namespace tawqi::test {

inline std::filesystem::path BuildBin() { return std::filesystem::path(TAWQI_BUILD_DIR) / "bin"; }

// The program folder and the registry file of the build, as an installed program has them.
inline void UseBuildInstallation() {
    win32::SetProgramFolder(BuildBin());
    com::SetRegistryFile(BuildBin() / "components.ini");
}

// Real-window tests run under the test command's Xvfb with the xcb platform.
inline bool HaveRealDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return std::getenv("DISPLAY") && platform && std::string_view(platform) == "xcb";
}

}  // namespace tawqi::test
