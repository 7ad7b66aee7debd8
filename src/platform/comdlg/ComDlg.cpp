// SPDX-License-Identifier: Apache-2.0
#include "comdlg/ComDlg.h"

#include <cstring>
#include <string>
#include <string_view>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>

#include "forms/Forms.h"
#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi::comdlg {

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// "name\0patterns\0name\0patterns\0\0": one entry per pair, the patterns split at ';'. A name
// left without its patterns is no entry.
QStringList NameFilters(const char* filter) {
    QStringList out;
    if (!filter) return out;
    const char* p = filter;
    while (*p) {
        const std::string_view name(p);
        p += name.size() + 1;
        if (!*p) break;
        const std::string_view patterns(p);
        p += patterns.size() + 1;
        QStringList list = Q(patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& s : list) s = s.trimmed();
        out << Q(name) + QStringLiteral(" (") + list.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out;
}

// Whose last folder the dialog opens in; kept in the user's settings under that name.
std::string& RecentOwner() {
    static std::string owner;
    return owner;
}
constexpr const char* kRecentSection = "LastFolder";

std::string RecentKey() {
    return RecentOwner().empty() ? "-" : RecentOwner();
}

// A folder that has gone since is no place to start: the usual one is taken instead.
QString RecentFolder() {
    std::string folder;
    vb::ResumeNext run;
    run([&] { folder = win32::GetSetting(forms::App().Title, kRecentSection, RecentKey(), ""); });
    if (folder.empty() || !QFileInfo(Q(folder)).isDir()) return {};
    return Q(folder);
}

QString StartFolder(const char* initialDir) {
    if (initialDir && *initialDir) return Q(initialDir);
    if (const QString recent = RecentFolder(); !recent.isEmpty()) return recent;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

std::size_t Characters(std::string_view utf8) {
    std::size_t n = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Copies text with its NUL when it fits a buffer of `size` characters.
bool CopyOut(const std::string& text, char* buffer, std::uint32_t size) {
    if (!buffer || Characters(text) + 1 > size || text.size() + 1 > size * kBytesPerChar)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void SetRecentFolderOwner(std::string_view name) {
    RecentOwner() = std::string(name);
}

std::int32_t GetOpenFileNameA(OPENFILENAMEA* ofn) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return 0;
    // Not the desktop's own dialog: it must read right to left and answer to End and to the
    // tests' scripted operator like every other window of the program.
    QFileDialog dialog(forms::WindowFromHandle(ofn->hwndOwner));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLayoutDirection(Qt::RightToLeft);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((ofn->Flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    if (ofn->lpstrTitle && *ofn->lpstrTitle) dialog.setWindowTitle(Q(ofn->lpstrTitle));
    dialog.setDirectory(StartFolder(ofn->lpstrInitialDir));
    // Wide enough for the Arabic names of its columns and whole dates, within the screen.
    if (QScreen* screen = dialog.screen()) {
        const QSize room = screen->availableGeometry().size() * 9 / 10;
        dialog.resize(QSize(760, 480).boundedTo(room));
    }
    const QStringList filters = NameFilters(ofn->lpstrFilter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const qsizetype chosen = ofn->nFilterIndex >= 1 ? qsizetype(ofn->nFilterIndex) - 1 : 0;
        if (chosen < filters.size()) dialog.selectNameFilter(filters[chosen]);
    }
    // The buffer's text is the name offered at first; callers fill it with blanks for none.
    const QString initialName =
        Q(std::string_view(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile * kBytesPerChar)))
            .trimmed();
    if (!initialName.isEmpty()) dialog.selectFile(initialName);

    if (forms::ExecModal(dialog) != QDialog::Accepted) return 0;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return 0;
    const std::string path = QDir::toNativeSeparators(files.front()).toStdString();
    if (!CopyOut(path, ofn->lpstrFile, ofn->nMaxFile)) return 0;

    const QFileInfo info(files.front());
    // Where the next opening without an initial folder starts; the file itself is not kept.
    if (!ofn->lpstrInitialDir || !*ofn->lpstrInitialDir) {
        vb::ResumeNext run;
        run([&] {
            win32::SaveSetting(forms::App().Title, kRecentSection, RecentKey(),
                               info.absolutePath().toStdString());
        });
    }
    const std::string name = info.fileName().toStdString();
    CopyOut(name, ofn->lpstrFileTitle, ofn->nMaxFileTitle);
    const std::size_t slash = path.size() - name.size();
    ofn->nFileOffset = std::uint16_t(slash);
    const std::size_t dot = name.rfind('.');
    ofn->nFileExtension = std::uint16_t(dot == std::string::npos ? path.size() : slash + dot + 1);
    if (!filters.isEmpty())
        ofn->nFilterIndex = std::uint32_t(filters.indexOf(dialog.selectedNameFilter()) + 1);
    return 1;
}

}  // namespace tawqi::comdlg
