// SPDX-License-Identifier: Apache-2.0
// What the program takes from its operating system: the temporary folder, synthetic key
// strokes, the per-user settings store, environment variables, Windows-style paths and files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tawqi::win32 {

// ---- Paths -----------------------------------------------------------------------------
// Every file operation of the program goes through LocalPath, so that the Windows-style paths
// the program builds ("folder\tempPic.bmp", "\\SERVER\Quelt\Link.ini") land on this machine's
// file system. Backslashes become '/'. "\\server\share\rest" is looked up in the share map:
// an entry "\\server\share" = /local/folder, or failing that the map's root folder
// (root/server/share/rest). A share that is not mapped gives an empty path, which no file
// operation can open, as with an unreachable server. A drive letter ("C:\x") is dropped.
// "\\?\rest", Windows' prefix for a path taken literally, gives rest exactly as written.
std::filesystem::path LocalPath(std::string_view windowsPath);

// A path of this machine's own (from the open dialog or a drop) in the form LocalPath gives
// back unchanged when it exists as written, although its names contain '\'; otherwise the
// path itself.
std::string AsWrittenWhereItExists(std::string_view localPath);

// The share map is read from the file named by $TAWQI_SHARES, else "shares.ini" in the
// program's folder: section [Shares], keys "\\server\share" (case-insensitive) with local
// folders as values, and an optional key "root". Re-read when SetProgramFolder or
// ReloadShareMap is called.
void ReloadShareMap();

// The folder of the program file; set once at start (tests point it where they like).
void SetProgramFolder(const std::filesystem::path& folder);
const std::filesystem::path& ProgramFolder();

// ---- Files -----------------------------------------------------------------------------
// Kill: VbError 53 "File not found" when there is no such file, 75 when it cannot be deleted.
void DeleteFile(std::string_view windowsPath);
// FileLen: the length in bytes; VbError 53 when there is no such file.
std::int64_t FileLength(std::string_view windowsPath);
bool FileExists(std::string_view windowsPath);
// A regular file opened for reading (O_CLOEXEC), or -1 with errno set: a FIFO or a device is
// refused (EINVAL) without ever waiting for a writer.
int OpenRegularFile(const std::filesystem::path& path);
// Up to maxBytes of a regular file (OpenRegularFile); nothing when it cannot be opened or read.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// ---- The temporary folder --------------------------------------------------------------
// A private folder of this run: a fresh mkdtemp folder in $XDG_RUNTIME_DIR/tawqi where that is
// set and usable, otherwise in $TMPDIR or /tmp; mode 0700, owned by the user, never through a
// symlink. Created once per process and removed with it. Without trailing separator.
const std::filesystem::path& PrivateTempFolder();

// GetTempPathA: writes the private temporary folder followed by the path separator and a NUL
// into buffer when it fits (at most bufferLength - 1 characters), returning its length;
// otherwise writes nothing and returns the length it would need (including the NUL).
std::uint32_t GetTempPathA(std::uint32_t bufferLength, char* buffer);

namespace detail {
// Tests only: the next PrivateTempFolder call chooses the folder again from the environment.
void ResetTempFolderForTests();
}  // namespace detail

// The folder for scratch files that are read back: windowsFolder when it is a folder of this
// user's that nobody else can write to, otherwise the private temporary folder.
std::string OwnFolderOrPrivate(std::string_view windowsFolder);

// ---- Environment -----------------------------------------------------------------------
// Environ: names compare without regard to case, as Windows' do. An unset "temp" (or "tmp")
// gives the private temporary folder, as a Windows session always has one.
std::string Environ(std::string_view name);

// ---- Per-user settings store -----------------------------------------------------------
// GetSetting / SaveSetting, addressed by application title, section and key; kept in
// $XDG_CONFIG_HOME/<title>/settings.ini.
std::string GetSetting(std::string_view appName, std::string_view section, std::string_view key,
                       std::string_view defaultValue = {});
void SaveSetting(std::string_view appName, std::string_view section, std::string_view key,
                 std::string_view value);

// ---- Synthetic key strokes -------------------------------------------------------------
inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 1;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 2;
// keybd_event: queues the key event; the control that has the focus when the queue is next
// processed receives it, after the current handler has returned.
void keybd_event(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags,
                 std::uintptr_t extraInfo);

// The virtual-key code of a toolkit key (a Qt::Key), 0 for none; keybd_event maps back with
// the same table.
std::uint8_t VirtualKeyOf(int qtKey);

// What keybd_event was asked to send, in order; tests read it.
struct KeyEventRecord {
    std::uint8_t virtualKey;
    std::uint32_t flags;
};
void SetKeyEventObserver(std::function<void(const KeyEventRecord&)> observer);

}  // namespace tawqi::win32

namespace tawqi::win32 {

// ---- Profile files ---------------------------------------------------------------------
// Files in the Windows profile format: "[Section]" lines and "key=value" lines, UTF-8.
// Section and key names compare without regard to case and blanks around them; the value is
// everything after the first '=' as written (callers trim when they want to). Lines starting
// with ';' or '#' are comments. A missing file, section or key reads as defaultValue.
std::string GetProfileString(const std::filesystem::path& file, std::string_view section,
                             std::string_view key, std::string_view defaultValue = {});
// Every entry of a section, in file order: the key without blanks around it, the value as
// written.
std::vector<std::pair<std::string, std::string>> GetProfileSection(const std::filesystem::path& file,
                                                                   std::string_view section);
// Writes or replaces one entry, keeping every other line as it was; creates the section and the
// file when missing. The file is replaced whole (written beside it, then renamed), so a reader
// never sees half of it. VbError 75 when it cannot be written.
void WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

// ---- The installation's settings ------------------------------------------------------
// The machine's own layer, under /etc/tawqi: tawqi.conf, then conf.d/*.conf in the order of
// their names, in the profile format, with the sections of the files beside the program
// ([Install] of install.ini, [Main] of Setting.ini). A key in a [Locked] section of any of them
// is imposed: it beats the files beside the program, the clerk's own settings and the
// redirection file. Among entries of the same kind the file read last wins. On a machine
// without /etc/tawqi, TAWQI_SYSCONFDIR (an absolute path) names another folder, for tests.
std::filesystem::path SystemSettingsFolder();
std::vector<std::filesystem::path> SystemSettingsFiles();

// A value and the file it came from (empty when it came from nowhere: the default).
struct SettingSource {
    std::string value;
    std::filesystem::path file;
    bool locked = false;
};
// The /etc layer's value of a key of a section: a locked one first; nothing when no file has it.
std::optional<SettingSource> SystemSetting(std::string_view section, std::string_view key);

// A setting of the installation, section [Install]: the /etc layer's value, else "install.ini"
// in the program folder; without the blanks and tabs around it; empty when none has the key.
SettingSource InstallSettingSource(std::string_view key);
std::string InstallSetting(std::string_view key);

// "folder, mode 2770, owner root, group tawqi, this user reads and writes it", or "missing":
// for the diagnoses of both programs.
std::string DescribeAccess(const std::filesystem::path& path);

}  // namespace tawqi::win32
