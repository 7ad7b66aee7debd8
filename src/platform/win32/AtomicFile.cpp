// SPDX-License-Identifier: Apache-2.0
#include "win32/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace tawqi::win32 {

namespace {

constexpr std::size_t kUniqueChars = 6;  // mkostemp's XXXXXX

bool IsTemporaryOf(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kUniqueChars || !name.starts_with(prefix)) return false;
    for (const char c : name.substr(prefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Temporaries of earlier writes of the same file that were killed before their rename. A
// write under way holds a lock on its temporary from its creation to its rename, so only the
// abandoned ones can be locked; the name must still be the file that was locked when it goes.
void RemoveLeftovers(const std::filesystem::path& folder, std::string_view prefix) {
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const int dirFd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (!IsTemporaryOf(e->d_name, prefix)) continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            S_ISREG(opened.st_mode) &&
            ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(named, opened))
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

constexpr int kCreateAttempts = 100;

constexpr int kTaken = -1;     // the temporary's name went to a clean-up
constexpr int kUnlocked = -2;  // ours, but it cannot be opened again to be locked

// A handle of its own on the fresh temporary `written`, locked as a write under way (waiting
// out a clean-up that holds it), once the name is still that file. Its own open file, so that
// the lock outlives the written handle's close and the last close after the rename is no
// write. Where the file system has no locks, no clean-up can lock it either.
int LockUnderItsName(int written, const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kTaken : kUnlocked;
    bool locked = true;
    while (locked && ::flock(fd, LOCK_EX) != 0) locked = errno == EINTR;
    struct stat mine {};
    struct stat opened {};
    struct stat named {};
    if (::fstat(written, &mine) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(name.c_str(), &named) == 0 && SameFile(mine, opened) && SameFile(opened, named))
        return fd;
    ::close(fd);
    return kTaken;
}

// The rename is only on the disk once its folder is.
bool SyncFolder(const std::filesystem::path& folder) {
    const std::string dir = folder.empty() ? std::string(".") : folder.string();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& target) : target_(target) {
    std::string name = target.filename().string();
    name.insert(name.begin(), '.');
    name.append(".");
    RemoveLeftovers(target.parent_path(), name);
    name.append(kUniqueChars, 'X');
    const std::string pattern = (target.parent_path() / name).string();
    // Another writer's clean-up can take a fresh temporary in the moment before it is locked,
    // and remove it; one still named ours once locked stays ours until the rename.
    for (int attempt = 0; attempt < kCreateAttempts && fd_ < 0; ++attempt) {
        temp_ = pattern;
        const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd < 0) return;
        const int lock = LockUnderItsName(fd, temp_);
        if (lock == kTaken) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        lockFd_ = std::max(lock, -1);
        haveTemp_ = true;
    }
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (haveTemp_) ::unlink(temp_.c_str());
    if (lockFd_ >= 0) ::close(lockFd_);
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

bool AtomicFile::Sync() {
    synced_ = fd_ >= 0 && ::fsync(fd_) == 0;
    return synced_;
}

bool AtomicFile::Commit(bool replace) {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0 || ::close(fd) != 0) return false;
    const char* from = temp_.c_str();
    const char* to = target_.c_str();
    bool done = false;
    if (replace) {
        done = std::rename(from, to) == 0;
        haveTemp_ = !done;
    } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        done = true;
        haveTemp_ = false;
    } else {
        // File systems without the no-replace rename: a hard link refuses an existing name too.
        // The temporary name goes in the destructor either way.
        done = (errno == EINVAL || errno == ENOSYS) && ::link(from, to) == 0;
    }
    if (lockFd_ >= 0 && !haveTemp_) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    return done && (!synced_ || SyncFolder(target_.parent_path()));
}

}  // namespace tawqi::win32
