// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "vb/Error.h"
#include "win32/AtomicFile.h"
#include "win32/Win32.h"
#include "vb/Variant.h"

namespace tawqi::win32 {

namespace {

// Reads and edits files of "[Section]" and "key=value" lines. Reading goes from ReadFileLines,
// which strips line ends and a byte order mark, to GetProfileSection, which collects a section's
// entries, and GetProfileString, which picks one of them. WriteProfileString loads the same lines,
// changes or adds one, and replaces the whole file in the form ReadFileLines noted. Nothing is
// cached, so each call sees the file as it is on disk.
std::string_view TrimBlanks(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Trims both sides itself, so callers may pass raw pieces of a line: " Server " matches "server".
bool SameName(std::string_view a, std::string_view b) {
    return vb::EqualsNoCaseAscii(TrimBlanks(a), TrimBlanks(b));
}

// The file's lines, and the form it is written in, so that a write keeps it.
struct FileLines {
    std::vector<std::string> lines;
    bool bom = false;   // a UTF-8 byte order mark
    bool crlf = true;   // Windows line ends; a new file gets them too
};

// A file that cannot be opened gives no lines and crlf true, which is how WriteProfileString comes
// to create a new one.
FileLines ReadFileLines(const std::filesystem::path& file) {
    FileLines f;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool sawLf = false, sawCrLf = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            // One CRLF is enough to make the whole file count as CRLF, even when other lines end
            // in a bare LF.
            sawCrLf = true;
        } else if (!in.eof()) {
            // At end of file the last line had no line end, so it says nothing about the form.
            sawLf = true;
        }
        f.lines.push_back(std::move(line));
    }
    // The mark has to go before parsing, or a "[Section]" on the first line would not start with
    // '['.
    if (!f.lines.empty() && f.lines.front().rfind("\xEF\xBB\xBF", 0) == 0) {
        f.lines.front().erase(0, 3);
        f.bom = true;
    }
    f.crlf = sawCrLf || !sawLf;
    return f;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    return ReadFileLines(file).lines;
}

// "[Name]" -> Name; anything else -> nullopt.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = TrimBlanks(line);
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The name ends at the first ']', so "[Main] x" also gives Main: close is 5 and 4 characters
    // are taken. The view points into the caller's line and lives no longer than it.
    return line.substr(1, close - 1);
}

// Blank lines count as comments too.
bool IsComment(std::string_view line) {
    line = TrimBlanks(line);
    return line.empty() || line.front() == ';' || line.front() == '#';
}

}  // namespace

std::vector<std::pair<std::string, std::string>> GetProfileSection(
    const std::filesystem::path& file, std::string_view section) {
    std::vector<std::pair<std::string, std::string>> entries;
    bool inSection = false;
    for (const std::string& line : ReadLines(file)) {
        if (auto s = SectionOf(line)) {
            // A section that appears twice has the entries of both parts collected, in file order.
            inSection = SameName(*s, section);
            continue;
        }
        if (!inSection || IsComment(line)) continue;
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            entries.emplace_back(TrimBlanks(std::string_view(line).substr(0, eq)),
                                 line.substr(eq + 1));
    }
    return entries;
}

std::string GetProfileString(const std::filesystem::path& file, std::string_view section,
                             std::string_view key, std::string_view defaultValue) {
    // The first match wins when a key is repeated.
    for (auto& [k, value] : GetProfileSection(file, section))
        if (SameName(k, key)) return std::move(value);
    return std::string(defaultValue);
}

void WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
    FileLines form = ReadFileLines(file);
    std::vector<std::string>& lines = form.lines;
    const std::string entry = std::string(TrimBlanks(key)) + "=" + std::string(value);
    bool inSection = false;
    // The index after the section's last line that is not blank, where a new entry goes. With
    // "[A]", "x=1", "", "[B]" it ends as 2, so the entry lands above the blank line that sets off
    // [B]. Unset means there is no such section.
    std::optional<std::size_t> sectionEnd;
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        if (auto s = SectionOf(lines[i])) {
            // Only the first section of that name is searched; an entry added there comes before
            // any later duplicate, so GetProfileString finds it first.
            if (inSection) break;
            inSection = SameName(*s, section);
            if (inSection) sectionEnd = i + 1;
            continue;
        }
        if (!inSection) continue;
        if (!IsComment(lines[i])) {
            const auto eq = lines[i].find('=');
            if (eq != std::string::npos &&
                SameName(std::string_view(lines[i]).substr(0, eq), key)) {
                // The key keeps the spelling it had.
                lines[i] = std::string(TrimBlanks(std::string_view(lines[i]).substr(0, eq))) + "=" +
                           std::string(value);
                done = true;
            }
        }
        if (!TrimBlanks(lines[i]).empty()) sectionEnd = i + 1;
    }
    if (!done) {
        if (sectionEnd) {
            lines.insert(lines.begin() + std::ptrdiff_t(*sectionEnd), entry);
        } else {
            std::string header(1, '[');
            header.append(TrimBlanks(section)).push_back(']');
            lines.push_back(std::move(header));
            lines.push_back(entry);
        }
    }
    std::ostringstream text;
    if (form.bom) text << "\xEF\xBB\xBF";
    // Every line gets the one chosen line end, including a last line that had none.
    for (const std::string& l : lines) text << l << (form.crlf ? "\r\n" : "\n");
    const std::string data = text.str();

    // The old file or the new, never half of either; the file keeps its mode.
    AtomicFile out(file);
    struct stat old {};
    // The mask drops the file type and keeps the permission bits; a file that stat cannot find
    // gets 0644.
    const unsigned mode = stat(file.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
    // The order matters: mode and data are in place and synced before Commit, and the first step
    // that fails keeps Commit from being reached.
    if (!out.SetMode(mode) || !out.Write(data.data(), data.size()) || !out.Sync() ||
        !out.Commit())
        vb::Raise(vb::err::kPathFileAccess);
}

}  // namespace tawqi::win32
