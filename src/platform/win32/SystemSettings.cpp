// SPDX-License-Identifier: Apache-2.0
// The installation's settings that the machine's administrator keeps under /etc, over the
// files beside the program.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "vb/Variant.h"
#include "win32/Win32.h"

namespace tawqi::win32 {

namespace fs = std::filesystem;

namespace {

// Finds settings in the machine's layer of profile files first and in install.ini beside the
// program second. SystemSettingsFolder picks the folder, SystemSettingsFiles lists its files in
// reading order, and SystemSetting goes through them so that later files override earlier ones and
// locked entries beat open ones. InstallSettingSource adds the fallback to install.ini. The files
// are read anew on each lookup. DescribeAccess stands apart and words a path's permissions for
// diagnoses.
constexpr std::string_view kLocked = "Locked";

// stat follows links, so a link to a regular file counts, while a dangling one does not.
bool IsRegularFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// GetProfileSection leaves values as written, so the blanks are taken off here; a value of blanks
// alone becomes empty.
std::string Trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

}  // namespace

fs::path SystemSettingsFolder() {
    // Tests give each desk a folder of its own. Where the machine has /etc/tawqi that is the
    // one read, whatever the environment says: a clerk's shell cannot step around its locks.
    static const fs::path kSystem = "/etc/tawqi";
    std::error_code ec;
    // The error_code form does not throw on a failed check; it returns false and the environment
    // is tried.
    if (fs::exists(kSystem, ec)) return kSystem;
    if (const char* dir = std::getenv("TAWQI_SYSCONFDIR"); dir && dir[0] == '/') return dir;
    return kSystem;
}

std::vector<fs::path> SystemSettingsFiles() {
    const fs::path folder = SystemSettingsFolder();
    std::vector<fs::path> files;
    if (IsRegularFile(folder / "tawqi.conf")) files.push_back(folder / "tawqi.conf");
    std::vector<fs::path> parts;
    std::error_code ec;
    // A missing conf.d sets ec at once and the loop is skipped, leaving just tawqi.conf if it is
    // there.
    for (fs::directory_iterator it(folder / "conf.d", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        // Only *.conf: a package manager's .dpkg-old and an editor's backup are never read.
        if (name.size() > 5 && name.front() != '.' && name.ends_with(".conf") && IsRegularFile(p))
            parts.push_back(p);
    }
    // Directory order is unspecified, so sorting decides who wins. Names compare as text:
    // 10-a.conf is read before 9-b.conf, and the latter overrides it.
    std::sort(parts.begin(), parts.end());
    files.insert(files.end(), parts.begin(), parts.end());
    return files;
}

std::optional<SettingSource> SystemSetting(std::string_view section, std::string_view key) {
    std::optional<SettingSource> open, locked;
    for (const fs::path& file : SystemSettingsFiles()) {
        // A [Locked] entry names no section, so it answers for its key whichever section is asked
        // for.
        for (const std::string_view s : {section, kLocked}) {
            for (auto& [k, v] : GetProfileSection(file, s)) {
                if (!vb::EqualsNoCaseAscii(k, key)) continue;
                auto& slot = s == kLocked ? locked : open;
                // Overwriting makes the last entry read win within its slot. An open entry in a
                // later file still cannot displace a locked one, as the slots are separate.
                slot = SettingSource{Trimmed(v), file, s == kLocked};
            }
        }
    }
    return locked ? locked : open;
}

SettingSource InstallSettingSource(std::string_view key) {
    // A key present with an empty value counts as found, so "Key=" here hides the one in
    // install.ini.
    if (auto system = SystemSetting("Install", key)) return *system;
    const fs::path file = ProgramFolder() / "install.ini";
    // The first match wins here, unlike in the machine's layer.
    for (auto& [k, v] : GetProfileSection(file, "Install"))
        if (vb::EqualsNoCaseAscii(k, key)) return {Trimmed(v), file, false};
    return {};
}

std::string DescribeAccess(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    // An id without an account or group name gives null, and the number is shown instead.
    const passwd* owner = ::getpwuid(st.st_uid);
    const group* grp = ::getgrgid(st.st_gid);
    std::string s = std::string(S_ISDIR(st.st_mode) ? "folder" : "file") + ", mode " + mode +
                    ", owner " + (owner ? owner->pw_name : std::to_string(st.st_uid)) + ", group " +
                    (grp ? grp->gr_name : std::to_string(st.st_gid));
    // access checks with the real user id, not the effective one.
    s += ::access(p.c_str(), R_OK | W_OK) == 0 ? ", this user reads and writes it"
         : ::access(p.c_str(), R_OK) == 0      ? ", this user reads it only"
                                               : ", this user cannot read it";
    return s;
}

std::string InstallSetting(std::string_view key) {
    return InstallSettingSource(key).value;
}

}  // namespace tawqi::win32
