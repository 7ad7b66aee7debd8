// SPDX-License-Identifier: Apache-2.0
// Regestry: text values under HKEY_CURRENT_USER, kept in a profile file of the user's own
// configuration folder: $XDG_CONFIG_HOME/Tawqi/registry/HKEY_CURRENT_USER.ini, one section per
// key path below the root, one entry per value.
//
//     [Software\ORV\Quelt]
//     _Server="SRV1"
//     _DBase="  "
//
// Key paths and value names are written with every byte outside letters, digits, "_.-" and
// non-ASCII text as %XX, so that no name can break a line of the file and blanks in names
// survive; "@" stands for a key's unnamed value. Values are in double quotes with \\, \" and
// \xHH for control characters, so they keep their blanks exactly. Names compare without regard
// to ASCII case, as the profile layer compares them.

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "Api.h"
#include "com/Component.h"
#include "vb/Variant.h"
#include "win32/Win32.h"

namespace tawqi::api {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStoreFile = "HKEY_CURRENT_USER.ini";

constexpr char kHex[] = "0123456789ABCDEF";

std::string EscapeName(std::string_view name) {
    if (name.empty()) return "@";
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || u >= 0x80;
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    return out;
}

// The section of a key path: what follows the root, each key name escaped. Nothing when the
// path is not under HKEY_CURRENT_USER.
std::optional<std::string> SectionOf(std::string_view keyPath) {
    const auto sep = keyPath.find('\\');
    const std::string_view root = keyPath.substr(0, sep);
    if (!vb::EqualsNoCaseAscii(root, "HKEY_CURRENT_USER") && !vb::EqualsNoCaseAscii(root, "HKCU"))
        return std::nullopt;
    std::string section;
    std::string_view rest = sep == std::string_view::npos ? "" : keyPath.substr(sep + 1);
    // Doubled and trailing separators name no key of their own.
    while (!rest.empty()) {
        const auto end = rest.find('\\');
        const std::string_view part = rest.substr(0, end);
        if (!part.empty()) {
            if (!section.empty()) section += '\\';
            section += EscapeName(part);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return section;
}

std::string QuoteValue(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out + '"';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A value as stored; one written by hand without quotes is taken as it stands, without the
// blanks around it.
std::string UnquoteValue(std::string_view raw) {
    raw = TrimBlanks(raw);
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
    raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
        } else if (raw[i + 1] == 'x' && i + 3 < raw.size() && HexDigit(raw[i + 2]) >= 0 &&
                   HexDigit(raw[i + 3]) >= 0) {
            out += static_cast<char>(HexDigit(raw[i + 2]) * 16 + HexDigit(raw[i + 3]));
            i += 3;
        } else {
            out += raw[++i];
        }
    }
    return out;
}

fs::path ConfigHome() {
    // A relative value is ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / ".config";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return fs::path(pw->pw_dir) / ".config";
    return {};
}

// Beside the program's own settings (~/.config/Tawqi/settings.ini), so that a clerk's settings
// are one folder. A store that an older version kept in ~/.config/tawqi moves there once, as it
// is; on a file system that ignores case the two are one folder already.
fs::path StoreFolder() {
    const fs::path home = ConfigHome();
    if (home.empty()) return {};
    const fs::path folder = home / "Tawqi" / "registry";
    const fs::path old = home / "tawqi" / "registry";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT && ::lstat(old.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        if (::mkdir(folder.parent_path().c_str(), 0700) == 0 || errno == EEXIST) {
            if (::rename(old.c_str(), folder.c_str()) == 0) ::rmdir(old.parent_path().c_str());
        }
    }
    return folder;
}

// The store's folder, created private to the user, and made private again if someone opened
// it up.
bool MakeStoreFolder(const fs::path& folder) {
    fs::path p;
    for (const auto& part : folder) {
        p /= part;
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// Held while a value is written, so that two programs writing at once do not lose each other's
// values: each write reads the whole file and replaces it.
class StoreLock {
public:
    explicit StoreLock(const fs::path& folder)
        : fd_(::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (fd_ < 0) vb::Raise(vb::err::kPathFileAccess);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                vb::Raise(vb::err::kPathFileAccess);
            }
        }
    }
    ~StoreLock() { ::close(fd_); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_;
};

// The file exists with mode 0600 before the profile layer replaces it, which keeps the mode.
void MakeStoreFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) vb::Raise(vb::err::kPathFileAccess);
    struct stat st {};
    const bool ok =
        ::fstat(fd, &st) == 0 && ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    if (!ok) vb::Raise(vb::err::kPathFileAccess);
}

class Registry : public EntryStore {
public:
    explicit Registry(std::shared_ptr<const Session> session)
        : EntryStore("Regestry", std::move(session), "get_String", "set_String") {}

private:

    static std::string Section(std::string_view keyPath) {
        auto section = SectionOf(keyPath);
        if (!section) vb::Raise(kKeyRefused, "مفتاح السجل غير مقبول: يُقبل HKEY_CURRENT_USER وحده");
        return std::move(*section);
    }

    std::string Read(const std::string& keyPath, const std::string& name) const override {
        const std::string section = Section(keyPath);
        const fs::path folder = StoreFolder();
        if (folder.empty()) return {};
        return UnquoteValue(
            win32::GetProfileString(folder / kStoreFile, section, EscapeName(name)));
    }

    void Write(const std::string& keyPath, const std::string& name,
               const std::string& value) const override {
        const std::string section = Section(keyPath);
        const fs::path folder = StoreFolder();
        if (folder.empty() || !MakeStoreFolder(folder)) vb::Raise(vb::err::kPathFileAccess);
        const StoreLock lock(folder);
        const fs::path file = folder / kStoreFile;
        MakeStoreFile(file);
        win32::WriteProfileString(file, section, EscapeName(name), QuoteValue(value));
    }
};

}  // namespace

vb::ObjectRef MakeRegistry(std::shared_ptr<const Session> session) {
    return std::make_shared<Registry>(std::move(session));
}

}  // namespace tawqi::api
