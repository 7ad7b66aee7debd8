// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi::win32 {

void DeleteFile(std::string_view windowsPath) {
    const auto path = LocalPath(windowsPath);
    if (path.empty()) vb::Raise(vb::err::kFileNotFound);
    // The link itself is what is deleted, so a dangling link is still a file here.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) vb::Raise(vb::err::kFileNotFound);
    if (ec || status.type() == std::filesystem::file_type::directory)
        vb::Raise(vb::err::kPathFileAccess);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) vb::Raise(vb::err::kFileNotFound);
        vb::Raise(vb::err::kPathFileAccess);
    }
}

std::int64_t FileLength(std::string_view windowsPath) {
    const auto path = LocalPath(windowsPath);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        vb::Raise(vb::err::kFileNotFound);
    return static_cast<std::int64_t>(st.st_size);
}

bool FileExists(std::string_view windowsPath) {
    const auto path = LocalPath(windowsPath);
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace tawqi::win32
