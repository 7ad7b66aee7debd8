// SPDX-License-Identifier: Apache-2.0
// Bringing a new picture in: from the scanner, from a picture file, or dropped on the viewport.
#include <memory>
#include <string>

#include "common/FrmScan.h"
#include "common/UiCommon.h"
#include "imaging/CommonDialogBox.h"
#include "picture/Picture.h"
#include "twain/Twain.h"
#include "vb/Error.h"
#include "win32/Clipboard.h"
#include "win32/Win32.h"

namespace tawqi {

namespace {
// A picture file becomes the working picture: the old files go first, then it is fitted. It is
// read first: a file that cannot be read, or that the picture layer refuses, is named to the
// clerk, and the working picture, the view and the temporary files stay as they were.
void TakePictureFile(FrmScan& f, const std::string& path) {
    vb::ResumeNext run;
    picture::PictureRef picture;
    if (!run([&] { picture = picture::LoadPicture(win32::AsWrittenWhereItExists(path)); })) {
        // Beneath the file's name, why it was refused.
        run([&] {
            forms::MsgBox("تعذرت قراءة الصورة من الملف:\r\n" + vb::Isolated(path), 16,
                          forms::App().Title,
                          picture::WhyUnreadable(win32::AsWrittenWhereItExists(path)));
        });
        return;
    }
    run([&] { win32::DeleteFile(f.TempBmpPath); });
    run([&] { win32::DeleteFile(f.TempJpgPath); });
    run([&] {
        f.Image1().SetPicture(picture);
        f.KeepAcquired();
    });
    run([&] { f.FixPic(); });
}
}  // namespace

void FrmScan::Command1_Click() {
    // The scanner layer tells the operator itself what went wrong; nothing changes here.
    vb::ResumeNext run;
    run([&] { twain::TWAIN_SelectImageSource(hWnd()); });
}

void FrmScan::Command5_Click() {
    vb::ResumeNext run;
    run([&] { win32::DeleteFile(TempBmpPath); });
    run([&] { win32::DeleteFile(TempJpgPath); });
    int scanned = 0;
    run([&] { scanned = twain::TWAIN_AcquireToClipboard(hWnd(), 0); });
    // Only a scan that succeeded is taken: an older picture left on the clipboard must never
    // become a signature.
    if (scanned == 1) {
        run([&] {
            QImage bitmap = win32::ClipboardBitmap();
            if (bitmap.isNull()) vb::Raise(vb::err::kInvalidPicture);
            Image1().SetPicture(std::make_shared<picture::Picture>(std::move(bitmap)));
            KeepAcquired();
        });
    }
    run([&] { FixPic(); });
}

void FrmScan::Command4_Click() {
    vb::ResumeNext run;
    std::string path;
    run([&] {
        // The design's entry first, then every kind of picture the program reads.
        std::string filter = "Picture|*.bmp;*.jpg;*.gif;*.pcx|"
                             "كل الصور|*.bmp;*.dib;*.jpg;*.jpeg;*.jpe;*.gif;*.png;*.tif;*.tiff;*.pcx";
        std::string title = "Open";
        std::string initialDir;
        path = ShowOpenDialog(*this, filter, title, initialDir);
    });
    if (path.empty()) return;
    TakePictureFile(*this, path);
}

void FrmScan::Picture1_OLEDragDrop(const std::vector<std::string>& files) {
    // As the open command, without the dialog: the first file dropped.
    if (files.empty()) return;
    TakePictureFile(*this, files.front());
}

}  // namespace tawqi
