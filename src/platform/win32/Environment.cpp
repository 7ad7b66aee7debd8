// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cstring>

#include "win32/Win32.h"

extern char** environ;

namespace tawqi::win32 {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string Environ(std::string_view name) {
    if (name.empty() || name.find('=') != std::string_view::npos) return {};
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && SameIgnoringCase(entry.substr(0, eq), name))
            return std::string(entry.substr(eq + 1));
    }
    if (SameIgnoringCase(name, "temp") || SameIgnoringCase(name, "tmp"))
        return PrivateTempFolder().string();
    return {};
}

}  // namespace tawqi::win32
