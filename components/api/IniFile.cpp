// SPDX-License-Identifier: Apache-2.0
// INIFile: profile files named by Windows paths, as the program's settings and the server's
// redirection file are. Files written on Arabic Windows are in its ANSI code page and are read
// and written in it; every other file is UTF-8.

#include <string>

#include "Api.h"
#include "Encoding.h"
#include "com/Component.h"
#include "win32/Win32.h"

namespace tawqi::api {

namespace {

bool HasLineBreak(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name or value that would change the file's lines instead of landing in one entry is
// refused: written, it would read back as something else or as nothing.
void CheckEntry(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view s = TrimBlanks(section);
    const std::string_view k = TrimBlanks(key);
    const bool bad = s.empty() || k.empty() || HasLineBreak(section) || HasLineBreak(key) ||
                     HasLineBreak(value) || s.find(']') != std::string_view::npos ||
                     k.find('=') != std::string_view::npos || k.front() == ';' ||
                     k.front() == '#' || k.front() == '[';
    if (bad) vb::Raise(kBadName, "اسم القسم أو المفتاح أو القيمة غير صالح");
}

class IniFile : public EntryStore {
public:
    explicit IniFile(std::shared_ptr<const Session> session)
        : EntryStore("INIFile", std::move(session), "GetIniFile", "SetIniFile") {
        Property(
            "FileName",
            [this](std::span<vb::Variant> args) {
                Begin(args, 0);
                return vb::Variant(fileName_);
            },
            [this](std::span<vb::Variant> args, const vb::Variant& value) {
                Begin(args, 0);
                fileName_ = value.ToText();
            });
    }

private:

    // As the Windows profile reader gives it: the blanks around a value are not part of it.
    std::string Read(const std::string& section, const std::string& key) const override {
        const auto file = win32::LocalPath(fileName_);
        if (file.empty()) return {};
        if (EncodingOf(file) == FileEncoding::Utf8)
            return std::string(TrimBlanks(win32::GetProfileString(file, section, key)));
        const auto s = EncodeWindows1256(section);
        const auto k = EncodeWindows1256(key);
        if (!s || !k) return {};  // a name the file cannot hold is in no entry of it
        return std::string(TrimBlanks(DecodeWindows1256(win32::GetProfileString(file, *s, *k))));
    }

    void Write(const std::string& section, const std::string& key,
               const std::string& value) const override {
        CheckEntry(section, key, value);
        const auto file = win32::LocalPath(fileName_);
        if (file.empty()) vb::Raise(vb::err::kPathFileAccess);
        if (EncodingOf(file) == FileEncoding::Utf8) {
            win32::WriteProfileString(file, section, key, value);
            return;
        }
        // The file stays readable to the Windows programs that share it, so nothing is written
        // that its code page cannot hold.
        const auto s = EncodeWindows1256(section);
        const auto k = EncodeWindows1256(key);
        const auto v = EncodeWindows1256(value);
        if (!s || !k || !v)
            vb::Raise(
                kNotInFileEncoding,
                "لا يمكن حفظ القيمة في الملف: فيها حروف لا يحملها ترميز الملف (Windows-1256)");
        win32::WriteProfileString(file, *s, *k, *v);
    }

    std::string fileName_;
};

}  // namespace

vb::ObjectRef MakeIniFile(std::shared_ptr<const Session> session) {
    return std::make_shared<IniFile>(std::move(session));
}

}  // namespace tawqi::api
