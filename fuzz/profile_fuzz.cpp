// SPDX-License-Identifier: Apache-2.0
// Profile files come from the workstation and from the server's share: any bytes at all.
// Reading never fails, and an entry written reads back as written, whatever was there before.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vb/Error.h"
#include "win32/Win32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = [] {
        char dir[] = "/tmp/tawqi-profile-fuzz-XXXXXX";
        return std::filesystem::path(mkdtemp(dir)) / "Setting.ini";
    }();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    (void)tawqi::win32::GetProfileString(file, "Main", "Server");
    (void)tawqi::win32::GetProfileString(file, "NewLink", "SRV1,DB1", "none");
    tawqi::win32::WriteProfileString(file, "Main", "DBName", " BANK_2026");
    if (tawqi::win32::GetProfileString(file, "main", "dbname") != " BANK_2026") std::abort();
    return 0;
}
