// SPDX-License-Identifier: Apache-2.0
// A file written whole or not at all: under a fresh name beside its target, renamed over the
// target only when complete, so that a reader sees the old file or the new one, never half of
// either. Dropped before Commit, the temporary goes with it; one left by a write that was
// killed goes with the next write of the same file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tawqi::win32 {

class AtomicFile {
public:
    // The temporary is created at once, mode 0600; IsOpen() says whether that worked.
    explicit AtomicFile(const std::filesystem::path& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }  // for scattered writes of one's own

    bool Write(const void* data, std::size_t size);  // all of it, or false
    bool SetMode(unsigned mode);
    // To the disk before the rename, for files that must survive a power cut; the folder then
    // follows the rename to the disk too.
    bool Sync();

    // Closes the temporary and renames it onto the target. Without `replace` it never goes
    // over a file already there, not even one that appears meanwhile.
    bool Commit(bool replace = true);

private:
    std::filesystem::path target_;
    std::string temp_;
    int fd_ = -1;
    int lockFd_ = -1;
    bool haveTemp_ = false;
    bool synced_ = false;
};

}  // namespace tawqi::win32
