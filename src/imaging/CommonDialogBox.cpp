// SPDX-License-Identifier: Apache-2.0
#include "imaging/CommonDialogBox.h"

#include "comdlg/ComDlg.h"

namespace tawqi {

namespace {
// The program's own module: the nearest thing to an instance handle it has.
const char kModule = 0;
}  // namespace

std::string ShowOpenDialog(forms::Form& owner, std::string& filter, std::string& title,
                           std::string& initialDir) {
    comdlg::OPENFILENAMEA ofn{};
    ofn.lStructSize = 76;
    ofn.hwndOwner = owner.hWnd();
    ofn.hInstance = reinterpret_cast<std::intptr_t>(&kModule);
    if (!filter.ends_with('|')) filter += '|';
    for (char& c : filter)
        if (c == '|') c = '\0';
    // The string's own terminating NUL ends the list with the second NUL.
    ofn.lpstrFilter = filter.c_str();
    // 254 blanks, then room for a path of as many characters in UTF-8.
    std::string file(254, ' ');
    file.resize(255 * comdlg::kBytesPerChar);
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = 255;
    std::string fileTitle(254, ' ');
    fileTitle.resize(255 * comdlg::kBytesPerChar);
    ofn.lpstrFileTitle = fileTitle.data();
    ofn.nMaxFileTitle = 255;
    ofn.lpstrInitialDir = initialDir.c_str();
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = comdlg::OFN_FILEMUSTEXIST | comdlg::OFN_HIDEREADONLY;
    if (comdlg::GetOpenFileNameA(&ofn) == 0) return {};
    return std::string(file.c_str());  // up to the dialog's terminating NUL
}

}  // namespace tawqi
