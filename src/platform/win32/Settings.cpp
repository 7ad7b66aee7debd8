// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QSettings>
#include <QString>

#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi::win32 {

namespace {

// Keeps per-user settings in one INI file per application title, through QSettings. Both entry
// points build the path from ConfigHome and FolderName and open a store of their own, so nothing
// is cached between calls. Reading falls back to the default and creates no folder, whereas saving
// makes the folders first and raises an error when they or the file cannot be written.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::filesystem::path ConfigHome() {
    // Relative values are to be ignored, as the base directory rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config";
    return std::filesystem::path(QDir::homePath().toStdString()) / ".config";
}

// The title names a folder; it must stay one folder inside the configuration home.
std::string FolderName(std::string_view appName) {
    std::string name(appName);
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    // "a/b" has become "a_b" by now. An empty title turns into "_" and ".." into "_..", which no
    // longer points at the parent.
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name;
}

std::filesystem::path SettingsFolder(std::string_view appName) {
    return ConfigHome() / FolderName(appName);
}

// Each missing folder on the way is created private to the user.
bool MakeFolders(const std::filesystem::path& folder) {
    std::filesystem::path p;
    for (const auto& part : folder) {
        p /= part;
        // EEXIST also comes back when the name is taken by something other than a folder, so it
        // proves little by itself; the stat at the end decides.
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // stat follows links, so a link to a folder is accepted.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString SettingsFile(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / "settings.ini").string());
}

}  // namespace

std::string GetSetting(std::string_view appName, std::string_view section, std::string_view key,
                       std::string_view defaultValue) {
    QSettings store(SettingsFile(SettingsFolder(appName)), QSettings::IniFormat);
    store.beginGroup(Q(section));
    const QString k = Q(key);
    // An empty key is answered here and does not reach QSettings.
    if (k.isEmpty() || !store.contains(k)) return std::string(defaultValue);
    return store.value(k).toString().toStdString();
}

void SaveSetting(std::string_view appName, std::string_view section, std::string_view key,
                 std::string_view value) {
    const auto folder = SettingsFolder(appName);
    if (!MakeFolders(folder)) vb::Raise(vb::err::kPathFileAccess);
    QSettings store(SettingsFile(folder), QSettings::IniFormat);
    store.beginGroup(Q(section));
    store.setValue(Q(key), Q(value));
    store.endGroup();
    // Writes now instead of when the store is destroyed, so that status() can still report a
    // failed write to the caller.
    store.sync();
    if (store.status() != QSettings::NoError) vb::Raise(vb::err::kPathFileAccess);
}

}  // namespace tawqi::win32
