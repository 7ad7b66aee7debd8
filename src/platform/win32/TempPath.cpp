// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi::win32 {

namespace {

std::string WithoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// $XDG_RUNTIME_DIR/tawqi when the runtime folder is ours and the subfolder is (or can be made)
// a private folder of ours. Checked through an open descriptor so that a link planted between
// the checks cannot redirect the chmod.
std::optional<std::string> RuntimeFolder() {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    if (!env || env[0] != '/') return std::nullopt;
    const std::string runtime = WithoutTrailingSlashes(env);
    struct stat st {};
    if (::stat(runtime.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;

    const std::string folder = (runtime == "/" ? std::string() : runtime) + "/tawqi";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;  // a link, or not a folder
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == 0700;
    ::close(fd);
    if (!ok) return std::nullopt;
    return folder;
}

std::optional<std::string> FreshFolder(const std::string& base, const char* name = "tawqi-") {
    std::string templ = (base == "/" ? std::string() : base) + "/" + name + "XXXXXX";
    if (!::mkdtemp(templ.data())) return std::nullopt;
    return templ;
}

struct TempState {
    std::mutex mutex;
    bool made = false;
    std::filesystem::path folder;  // stays the same object, so references to it stay valid
    // Fresh folders are this process's alone: they go with it, pictures and all.
    std::vector<std::filesystem::path> fresh;
    ~TempState() {
        std::error_code ec;
        for (const auto& f : fresh) std::filesystem::remove_all(f, ec);
    }
};

// A folder of this run alone: two copies of the program open at once never share the working
// picture, so neither can store the other's.
std::filesystem::path CreateTempFolder(TempState& state) {
    std::optional<std::string> fresh;
    if (auto runtime = RuntimeFolder()) fresh = FreshFolder(*runtime, "run-");
    const char* tmpdir = std::getenv("TMPDIR");
    if (!fresh && tmpdir && tmpdir[0] == '/') fresh = FreshFolder(WithoutTrailingSlashes(tmpdir));
    if (!fresh) fresh = FreshFolder("/tmp");
    if (!fresh) vb::Raise(vb::err::kPathFileAccess);
    state.fresh.emplace_back(*fresh);
    return *fresh;
}

TempState& State() {
    static TempState state;
    return state;
}

}  // namespace

const std::filesystem::path& PrivateTempFolder() {
    TempState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.made) {
        state.folder = CreateTempFolder(state);
        state.made = true;
    }
    return state.folder;
}

std::string OwnFolderOrPrivate(std::string_view windowsFolder) {
    // Another user who can write to the folder (a shared /tmp) could plant a file there that
    // the program cannot delete or replace, and that it would then read as its own.
    const auto path = LocalPath(windowsFolder);
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return std::string(windowsFolder);
    return PrivateTempFolder().string();
}

std::uint32_t GetTempPathA(std::uint32_t bufferLength, char* buffer) {
    const std::string s = PrivateTempFolder().string() + "/";
    if (buffer && s.size() + 1 <= bufferLength && s.size() <= 254) {
        std::memcpy(buffer, s.c_str(), s.size() + 1);
        return static_cast<std::uint32_t>(s.size());
    }
    return static_cast<std::uint32_t>(s.size() + 1);
}

namespace detail {
void ResetTempFolderForTests() {
    TempState& state = State();
    std::lock_guard lock(state.mutex);
    state.made = false;
}
}  // namespace detail

}  // namespace tawqi::win32
