// SPDX-License-Identifier: Apache-2.0
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "win32/Win32.h"
#include "vb/Variant.h"

namespace tawqi::win32 {

namespace {

// Turns Windows-style path text into paths on the local file system. LocalPath sorts its input
// into literal, network, drive-letter and plain paths, and hands the network ones to UncPath. That
// looks the server and share up in a share map kept in one process-wide state object, read from a
// profile file at the first network path. The state's mutex guards the map and the program folder
// together, because the folder decides which map file is read. SetProgramFolder and ReloadShareMap
// read the map again at once under the same lock.
std::string_view Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string ForwardSlashes(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// "//server/share" in lower case, without a trailing separator: the form both the map's keys
// and the looked-up paths are brought to.
std::string ShareKey(std::string_view server, std::string_view share) {
    return "//" + vb::LowerAscii(server) + "/" + vb::LowerAscii(share);
}

struct ShareMap {
    std::map<std::string, std::filesystem::path> shares;  // ShareKey -> local folder
    std::optional<std::filesystem::path> root;
};

// [Shares] of the share map file.
ShareMap ReadShareMap(const std::filesystem::path& file) {
    ShareMap map;
    for (const auto& [key, raw] : GetProfileSection(file, "Shares")) {
        // GetProfileSection hands over the value with its blanks, so "= /srv/a" would otherwise
        // become a path that starts with a space.
        const std::string_view value = Trim(raw);
        if (key.empty() || value.empty()) continue;
        if (vb::EqualsNoCaseAscii(key, "root")) {
            map.root = std::filesystem::path(std::string(value));
            continue;
        }
        std::string k = ForwardSlashes(key);
        while (k.size() > 2 && k.back() == '/') k.pop_back();
        if (k.rfind("//", 0) != 0) continue;
        const auto sep = k.find('/', 2);
        if (sep == std::string::npos || sep == 2 || sep + 1 == k.size() ||
            k.find('/', sep + 1) != std::string::npos)
            continue;  // not of the form \\server\share
        // Keys that differ only in case are one entry here, and the last one in the file wins.
        map.shares[vb::LowerAscii(k)] = std::filesystem::path(std::string(value));
    }
    return map;
}

std::filesystem::path DefaultProgramFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

struct PathState {
    std::mutex mutex;
    std::filesystem::path programFolder = DefaultProgramFolder();
    std::optional<ShareMap> shareMap;  // read on first use
};

PathState& State() {
    static PathState state;
    return state;
}

// Takes the state as an argument because its callers already hold the mutex; calling
// ProgramFolder() from here would lock it a second time. An empty environment variable counts as
// unset.
std::filesystem::path ShareMapFile(const PathState& state) {
    const char* env = std::getenv("TAWQI_SHARES");
    if (env && *env) return std::filesystem::path(env);
    return state.programFolder / "shares.ini";
}

constexpr std::string_view kVerbatim = "\\\\?\\";

bool IsDotSegment(std::string_view s) {
    return s == "." || s == "..";
}

// Compares whole segments, so "a/../b" is caught at its second segment while "a..b" passes. An
// empty rest gets one pass over an empty segment and gives false.
bool HasParentSegment(std::string_view rest) {
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        if (rest.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::filesystem::path UncPath(std::string_view unc) {
    // unc is "//server/share/rest" with forward slashes.
    const std::string_view afterSlashes = unc.substr(2);
    const auto serverEnd = afterSlashes.find('/');
    if (serverEnd == std::string_view::npos || serverEnd == 0) return {};
    const std::string_view server = afterSlashes.substr(0, serverEnd);
    std::string_view tail = afterSlashes.substr(serverEnd + 1);
    const auto shareEnd = tail.find('/');
    // Without a further slash shareEnd is npos, and substr then takes the whole tail as the share.
    const std::string_view share = tail.substr(0, shareEnd);
    std::string_view rest =
        shareEnd == std::string_view::npos ? std::string_view{} : tail.substr(shareEnd + 1);
    // The server and share become folder names under root; neither may climb out of it.
    if (share.empty() || IsDotSegment(server) || IsDotSegment(share)) return {};
    // The slashes stripped next matter as well: joining an absolute path with operator/ discards
    // the left side, so "//srv/share//etc" would otherwise leave the share's folder.
    if (HasParentSegment(rest)) return {};
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);

    std::filesystem::path base;
    {
        PathState& state = State();
        std::lock_guard lock(state.mutex);
        if (!state.shareMap) state.shareMap = ReadShareMap(ShareMapFile(state));
        const ShareMap& map = *state.shareMap;
        // An exact entry goes before the root. It is matched in lower case, whereas the root form
        // keeps the caller's spelling in its folder names.
        if (auto it = map.shares.find(ShareKey(server, share)); it != map.shares.end())
            base = it->second;
        else if (map.root)
            base = *map.root / std::string(server) / std::string(share);
        else
            return {};
    }
    // Joining an empty rest would add a trailing separator to base.
    return rest.empty() ? base : base / std::string(rest);
}

}  // namespace

std::filesystem::path LocalPath(std::string_view windowsPath) {
    // Has to come before the slashes are turned, or the prefix would become "//?/" and be taken
    // for a server name.
    if (windowsPath.starts_with(kVerbatim)) return std::filesystem::path(windowsPath.substr(4));
    const std::string p = ForwardSlashes(windowsPath);
    if (p.rfind("//", 0) == 0) return UncPath(p);
    // "C:\x" gives /x and "C:x" gives the relative x. The cast keeps isalpha defined for bytes
    // above 127.
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
        return std::filesystem::path(p.substr(2));
    return std::filesystem::path(p);
}

std::string AsWrittenWhereItExists(std::string_view localPath) {
    if (localPath.find('\\') == std::string_view::npos || localPath.starts_with(kVerbatim))
        return std::string(localPath);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(std::string(localPath), ec)))
        return std::string(localPath);
    return std::string(kVerbatim) + std::string(localPath);
}

void ReloadShareMap() {
    PathState& state = State();
    std::lock_guard lock(state.mutex);
    state.shareMap = ReadShareMap(ShareMapFile(state));
}

void SetProgramFolder(const std::filesystem::path& folder) {
    PathState& state = State();
    std::lock_guard lock(state.mutex);
    // Set before the map is read, since ShareMapFile builds its default name from this folder.
    state.programFolder = folder;
    state.shareMap = ReadShareMap(ShareMapFile(state));
}

const std::filesystem::path& ProgramFolder() {
    PathState& state = State();
    std::lock_guard lock(state.mutex);
    return state.programFolder;
}

}  // namespace tawqi::win32
