// SPDX-License-Identifier: Apache-2.0
// Fitting a newly acquired picture: too wide ones are reduced, then it is compressed and shown.
#include "common/FrmScan.h"
#include "imageutils/ImageUtils.h"
#include "imaging/Pictures.h"
#include "win32/Win32.h"

namespace tawqi {

void FrmScan::FixPic() {
    vb::ResumeNext run;
    // Empty unless the picture is reduced; then the scratch files to delete at the end.
    vb::Variant p1, p2;
    run([&] { Image3().SetVisible(false); });
    run([] { forms::DoEvents(); });
    run([&] { Combo1().SetListIndex(4); });
    // A picture to be reduced: its compression at 25 is written, but never decoded to be shown.
    run([&] { ShownUnseen = Image1().Width() > 10000; });
    run([&] { HScroll2().SetValue(25); });
    ShownUnseen = false;
    double w = 0;
    run([&] { w = Image1().Width(); });
    if (w > 10000) {
        run([&] {
            const std::string temp = win32::OwnFolderOrPrivate(win32::Environ("temp"));
            p1 = temp + "\\tmpx1.bmp";
            p2 = temp + "\\tmpx2.bmp";
        });
        run([&] { win32::DeleteFile(p1.ToText()); });
        run([&] { win32::DeleteFile(p2.ToText()); });
        // The hidden box's JPEG of the full picture is shown again only once reduced: it need
        // not sit in memory beside the full picture's copies meanwhile.
        run([&] { Image3().SetPicture(nullptr); });
        run([] { forms::DoEvents(); });
        // A scratch file this run did not write is never read back as the picture.
        bool reduced = false;
        if (run([&] { picture::SavePicture(PictureOf(Image1().Picture()), p1.ToText()); })) {
            run([&] {
                vb::Variant wd = vb::Variant::Integer(9900), compress = vb::Variant::Integer(90);
                reduced = ResizePic(p1, p2, wd, compress);
            });
        }
        if (reduced) run([&] { Image1().SetPicture(picture::LoadPicture(p2.ToText())); });
    }
    run([&] { HScroll2().SetValue(50); });
    run([&] { HScroll2_Change(); });
    run([&] { Combo1_Click(); });
    run([&] { Image3().SetVisible(true); });
    run([&] { win32::DeleteFile(p1.ToText()); });
    run([&] { win32::DeleteFile(p2.ToText()); });
}

bool FrmScan::ResizePic(vb::Variant& pic1, vb::Variant& pic2, vb::Variant& Wd,
                        vb::Variant& Compress) {
    vb::ResumeNext run;
    // Emptied first, so that a failed load cannot leave an older picture to reduce.
    run([&] { pictmp1().SetPicture(nullptr); });
    run([&] { pictmp1().SetPicture(picture::LoadPicture(pic1.ToText())); });
    float width = 0, height = 0;
    run([&] {
        width = float(Wd.ToDouble());
        height = float(Wd.ToDouble()) * float(pictmp1().Height()) / float(pictmp1().Width());
    });
    run([&] { pictmp2().SetWidth(width); });
    run([&] { pictmp2().SetHeight(height); });
    run([&] { pictmp2().SetPicture(pictmp2().Image()); });
    // Area averaging on the way down keeps thin strokes.
    run([&] { pictmp2().PaintPicture(PictureOf(pictmp1().Picture()), 0, 0, width, height); });
    run([&] { pictmp2().SetPicture(pictmp2().Image()); });
    std::string t;
    run([&] { t = win32::OwnFolderOrPrivate(win32::Environ("temp")) + "\\tempPic.bmp"; });
    run([&] { win32::DeleteFile(pic2.ToText()); });
    run([&] { win32::DeleteFile(t); });
    run([] { forms::DoEvents(); });
    bool converted = false;
    if (run([&] { picture::SavePicture(PictureOf(pictmp2().Picture()), t); })) {
        run([&] {
            converted = imageutils::ConvertBMPtoJPG(t.c_str(), pic2.ToText().c_str(), -1,
                                                    Compress.ToInteger(), 0) == 1;
        });
    }
    run([&] { win32::DeleteFile(t); });
    // The full picture is not kept in the hidden box once it is reduced: a scan's worth of memory.
    run([&] { pictmp1().SetPicture(nullptr); });
    return converted;
}

}  // namespace tawqi
