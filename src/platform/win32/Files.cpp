// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

int OpenRegularFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path,
                                           std::size_t maxBytes) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return std::nullopt;
    // Room for what the file holds now (and a byte to see that it grew), never for the whole
    // of a generous maximum; a file that grows while it is read gets more as it comes.
    struct stat st {};
    const auto now = ::fstat(fd, &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0;
    std::string bytes(std::min(maxBytes, std::max<std::size_t>(now + 1, 4096)), '\0');
    std::size_t done = 0;
    while (done < maxBytes) {
        if (done == bytes.size()) bytes.resize(std::min(maxBytes, bytes.size() * 2));
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        done += std::size_t(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

}  // namespace tawqi::win32
