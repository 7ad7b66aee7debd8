// SPDX-License-Identifier: Apache-2.0
// The compression step: the working picture to JPEG at the bar's quality, shown and measured.
#include <optional>

#include "common/FrmScan.h"
#include "common/Globals.h"
#include "imageutils/ImageUtils.h"
#include "imaging/Pictures.h"
#include "imaging/SizeReadout.h"
#include "picture/Picture.h"
#include "win32/Win32.h"

namespace tawqi {

std::string SizeCaption(std::optional<double> kilobytes) {
    if (!kilobytes) return {};
    return vb::Format(*kilobytes, "###,###,##0") + " KB";
}

bool OverSizeLimit(std::optional<double> kilobytes, const vb::Variant& limitKB) {
    return vb::Variant(kilobytes.value_or(0)) > limitKB;
}

void FrmScan::HScroll2_Change() {
    vb::ResumeNext run;
    run([] { forms::DoEvents(); });
    // Read after the yield: a change made meanwhile is the one that counts.
    std::int16_t q = 0;
    run([&] {
        q = std::int16_t(HScroll2().Value());
        if (q < 10) q = 10;
    });
    run([&] { win32::DeleteFile(TempJpgPath); });
    run([&] { win32::DeleteFile(TempBmpPath); });
    run([&] { picture::SavePicture(PictureOf(Image1().Picture()), TempBmpPath); });
    run([&] {
        imageutils::ConvertBMPtoJPG(TempBmpPath.c_str(), TempJpgPath.c_str(), -1, q, -1);
    });
    if (!ShownUnseen) run([&] { Image3().SetPicture(picture::LoadPicture(TempJpgPath)); });
    std::optional<double> kilobytes;
    run([&] { kilobytes = double(win32::FileLength(TempJpgPath)) / 1024; });
    run([&] { Label5().SetCaption(SizeCaption(kilobytes)); });
    run([&] { Label5().SetTransparent(!OverSizeLimit(kilobytes, SignSizeKB)); });
    // The blink's colour says it to the eye; assistive tools say it in words.
    run([&] { Label5().SetDescription(OverSizeLimit(kilobytes, SignSizeKB) ? kOverTheLimit : ""); });
}

}  // namespace tawqi
