// SPDX-License-Identifier: Apache-2.0
#include "win32/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tawqi::win32 {

AtomicFile::AtomicFile(const std::filesystem::path& target) : target_(target) {
    std::string name = target.filename().string();
    name.insert(name.begin(), '.');
    name.append(".XXXXXX");
    temp_ = (target.parent_path() / name).string();
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    haveTemp_ = fd_ >= 0;
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (haveTemp_) ::unlink(temp_.c_str());
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; fd_ >= 0 && done < size;) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return fd_ >= 0;
}

bool AtomicFile::SetMode(unsigned mode) { return fd_ >= 0 && ::fchmod(fd_, mode_t(mode)) == 0; }

bool AtomicFile::Sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool AtomicFile::Commit(bool replace) {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0 || ::close(fd) != 0) return false;
    if (replace) {
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
        haveTemp_ = false;
        return true;
    }
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
        haveTemp_ = false;
        return true;
    }
    // File systems without the no-replace rename: a hard link refuses an existing name too.
    // The temporary name goes in the destructor either way.
    return (errno == EINVAL || errno == ENOSYS) && ::link(temp_.c_str(), target_.c_str()) == 0;
}

}  // namespace tawqi::win32
