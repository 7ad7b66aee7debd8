// SPDX-License-Identifier: Apache-2.0
// The open-file dialog, driven by the fields of the classic open-file structure.
#pragma once

#include <cstdint>
#include <string_view>

namespace tawqi::comdlg {

inline constexpr std::uint32_t OFN_HIDEREADONLY = 0x4;
inline constexpr std::uint32_t OFN_FILEMUSTEXIST = 0x1000;

// The fields the program fills; texts are NUL-terminated 8-bit strings (UTF-8 here). The
// sizes count characters, as they did in the 8-bit code page: a buffer of n characters holds
// n * kBytesPerChar bytes, so that a path of Arabic names is as long as one of Latin names.
inline constexpr std::uint32_t kBytesPerChar = 4;

struct OPENFILENAMEA {
    std::uint32_t lStructSize = 0;
    std::intptr_t hwndOwner = 0;          // a form's hWnd()
    std::intptr_t hInstance = 0;
    const char* lpstrFilter = nullptr;    // "name\0patterns\0...\0\0"
    char* lpstrCustomFilter = nullptr;
    std::uint32_t nMaxCustFilter = 0;
    std::uint32_t nFilterIndex = 0;
    char* lpstrFile = nullptr;            // in: initial name; out: the chosen path
    std::uint32_t nMaxFile = 0;           // characters lpstrFile holds, with its NUL
    char* lpstrFileTitle = nullptr;       // out: the chosen file's name
    std::uint32_t nMaxFileTitle = 0;
    const char* lpstrInitialDir = nullptr;
    const char* lpstrTitle = nullptr;
    std::uint32_t Flags = 0;
    std::uint16_t nFileOffset = 0;
    std::uint16_t nFileExtension = 0;
    const char* lpstrDefExt = nullptr;
    std::intptr_t lCustData = 0;
    void* lpfnHook = nullptr;
    const char* lpTemplateName = nullptr;
};

// Shows the dialog modally over its owner. Nonzero when the operator chose a file: its full
// path is then in lpstrFile. Zero on cancel, or when the path does not fit nMaxFile.
std::int32_t GetOpenFileNameA(OPENFILENAMEA* ofn);

// Without an initial folder the dialog opens in the folder of the file last chosen, as the
// desktop's own dialog does, kept in the user's settings for each name given here (the clerk
// signed in); before any name is given, for the desk.
void SetRecentFolderOwner(std::string_view name);

}  // namespace tawqi::comdlg
