// SPDX-License-Identifier: Apache-2.0
// The tools that prepare the picture before it is stored: back to the acquired picture, crop,
// crop to the signature, turns, cleaning the background, the best quality within the limit,
// straightening a card laid askew and taking out its printed lines.
#include "imaging/PictureEdit.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QTransform>

#include "common/FrmScan.h"
#include "common/Globals.h"
#include "imageutils/ImageUtils.h"
#include "imaging/PictureTools.h"
#include "vb/Error.h"

namespace tawqi {

namespace {

// The stop icon, with right-aligned text read right to left, as the save's own refusals.
constexpr std::int32_t kRightToLeftStop = 16 + 524288 + 1048576;
// The same with the information icon: nothing failed, there was nothing to do.
constexpr std::int32_t kRightToLeftInformation = 64 + 524288 + 1048576;

// What the save would take at the bar's `value`: whole kilobytes, a half to the even
// neighbour, not 0, not over the limit.
bool Accepted(const std::vector<std::uint8_t>& bitmap, int value, const vb::Variant& limitKB) {
    const std::int64_t length = imageutils::JpegLength(bitmap, std::int16_t(value), -1);
    if (length < 0) vb::Raise(vb::err::kInvalidPicture);
    const std::int32_t n = vb::RoundToLong(double(length) / 1024);
    return n != 0 && !(vb::Variant(n) > limitKB);
}

// A crop rectangle of the shown (turned) picture, in its pixels, back in the pixels of the
// picture before the turn, which is `size` (unturned).
QRect Unturned(const QRect& r, int turns, QSize size) {
    const int cw = size.width(), ch = size.height();
    const int x0 = r.left(), x1 = r.left() + r.width(), y0 = r.top(), y1 = r.top() + r.height();
    switch (((turns % 4) + 4) % 4) {
        case 1: return QRect(QPoint(y0, ch - x1), QPoint(y1 - 1, ch - x0 - 1));
        case 2: return QRect(QPoint(cw - x1, ch - y1), QPoint(cw - x0 - 1, ch - y0 - 1));
        case 3: return QRect(QPoint(cw - y1, x0), QPoint(cw - y0 - 1, x1 - 1));
        default: return r;
    }
}

bool HasPicture(FrmScan& f) { return f.Edit && f.Edit->acquired && f.Image1().Picture(); }

// The edited picture becomes the working picture and is fitted as a new one is. The focus stays
// where the clerk had it, and a quality the best-quality tool chose, still on the bar, stays
// while the new picture is within the limit at it.
void ShowEdit(FrmScan& f) {
    vb::ResumeNext run;
    forms::Control* focus = f.ActiveControl();
    const int chosen = f.Edit->bestQuality == f.HScroll2().Value() ? f.Edit->bestQuality : 0;
    f.Edit->bestQuality = 0;
    if (f.Edit->selection) run([&] { f.Edit->selection->Drop(); });
    QImage result;
    run([&] {
        result = f.Edit->Result();
        if (result.isNull()) vb::Raise(vb::err::kOutOfMemory);
        f.Image1().SetPicture(std::make_shared<picture::Picture>(std::move(result)));
    });
    run([&] { f.FixPic(); });
    if (chosen > 0) {
        bool kept = false;
        run([&] {
            const picture::PictureRef working = f.Image1().Picture();
            kept = working && Accepted(picture::BitmapBytes(*working), chosen, SignSizeKB);
        });
        if (kept) {
            run([&] { f.HScroll2().SetValue(chosen); });
            f.Edit->bestQuality = chosen;
        } else {
            run([&] {
                forms::MsgBox("الجودة " + std::to_string(chosen) +
                                  " تتجاوز الحد بعد التعديل، فعادت الى " +
                                  std::to_string(f.HScroll2().Value()),
                              kRightToLeftInformation, forms::App().Title);
            });
        }
    }
    if (focus && focus != f.ActiveControl() && focus->CanTakeFocus())
        run([&] { focus->SetFocus(); });
}

void Turn(FrmScan& f, int quarterTurns) {
    if (!HasPicture(f)) return;
    f.Edit->turns = (f.Edit->turns + quarterTurns + 4) % 4;
    ShowEdit(f);
}

void Clean(FrmScan& f, Cleaning how) {
    if (!HasPicture(f)) return;
    f.Edit->cleaning = how;
    ShowEdit(f);
}

}  // namespace

QImage PictureEdit::Base() const {
    if (!acquired) return {};
    QImage base = Straightened(acquired->image(), slant);
    return noLines ? RemovedLines(base) : base;
}

QImage PictureEdit::Cropped() const {
    if (!acquired) return {};
    const QImage all = Base();
    if (crop.isNull() || crop == all.rect()) return all;
    return all.copy(crop);
}

QImage PictureEdit::Result() const {
    QImage picture = Turned(Cropped(), turns);
    if (cleaning != Cleaning::None)
        picture = CleanedBackground(std::move(picture), cleaning == Cleaning::Grey);
    return picture;
}

std::string QualityCaption(int barValue) {
    return "الجودة " + std::to_string(std::max(barValue, 10));
}

void FrmScan::KeepAcquired() {
    if (Edit && Edit->selection) Edit->selection->Drop();
    // Held as compactly as its pixels allow (a scan comes in 32 bits through the clipboard):
    // the working picture is the same pixels, so it takes the compact copy too.
    if (const picture::PictureRef shown = Image1().Picture()) {
        QImage compact = picture::Compact(shown->image());
        if (compact.constBits() != shown->image().constBits())
            Image1().SetPicture(std::make_shared<picture::Picture>(std::move(compact)));
    }
    auto edit = std::make_shared<PictureEdit>();
    edit->acquired = Image1().Picture();
    if (Edit) edit->selection = std::move(Edit->selection);
    Edit = std::move(edit);
}

void FrmScan::ShowQuality() { Label10().SetCaption(QualityCaption(HScroll2().Value())); }

void FrmScan::cmdOriginal_Click() {
    if (!HasPicture(*this)) return;
    Edit->crop = QRect();
    Edit->slant = 0;
    Edit->noLines = false;
    Edit->turns = 0;
    Edit->cleaning = Cleaning::None;
    ShowEdit(*this);
}

void FrmScan::cmdCrop_Click() {
    if (!HasPicture(*this)) return;
    auto& selection = Edit->selection;
    if (!selection || !selection->Alive()) selection = std::make_unique<forms::Selection>(Image3());
    if (!selection->Shown()) {
        // A first rectangle inside the picture, for the mouse or the keys to adjust.
        selection->Show(QRectF(0.1, 0.1, 0.8, 0.8));
        return;
    }
    const QImage shown = Turned(Edit->Cropped(), Edit->turns);
    const QRectF f = selection->Rect();
    const QRect pixels =
        QRectF(f.x() * shown.width(), f.y() * shown.height(), f.width() * shown.width(),
               f.height() * shown.height())
            .toRect()
            .intersected(shown.rect());
    if (pixels.isEmpty()) return;
    const QRect before = Unturned(pixels, Edit->turns, Edit->Cropped().size());
    Edit->crop = before.translated(Edit->crop.isNull() ? QPoint() : Edit->crop.topLeft());
    ShowEdit(*this);
}

void FrmScan::cmdSignCrop_Click() {
    if (!HasPicture(*this)) return;
    QRect box;
    vb::ResumeNext run;
    if (!run([&] { box = InkBox(Edit->Cropped()); })) return;
    if (box.isEmpty()) {
        // Nothing to cut to: the picture stays as it is, and the clerk is told why.
        run([] {
            forms::MsgBox("لا يوجد توقيع في الصورة", kRightToLeftInformation, forms::App().Title);
        });
        return;
    }
    Edit->crop = box.translated(Edit->crop.isNull() ? QPoint() : Edit->crop.topLeft());
    ShowEdit(*this);
}

void FrmScan::cmdStraighten_Click() {
    if (!HasPicture(*this)) return;
    double slant = 0;
    vb::ResumeNext run;
    if (!run([&] { slant = SlantOf(Edit->acquired->image()); })) return;
    if (slant == Edit->slant) {
        run([] { forms::MsgBox("الصورة غير مائلة", kRightToLeftInformation, forms::App().Title); });
        return;
    }
    // The crop keeps what it showed: its corners, turned from the old straightening to the new.
    if (!Edit->crop.isNull()) {
        const QSize size = Edit->acquired->image().size();
        const QPointF c((size.width() - 1) / 2.0, (size.height() - 1) / 2.0);
        const QTransform by = QTransform()
                                  .translate(c.x(), c.y())
                                  .rotate(Edit->slant - slant)
                                  .translate(-c.x(), -c.y());
        Edit->crop =
            by.mapRect(QRectF(Edit->crop)).toAlignedRect().intersected(QRect(QPoint(), size));
    }
    Edit->slant = slant;
    ShowEdit(*this);
}

void FrmScan::cmdRemoveLines_Click() {
    if (!HasPicture(*this)) return;
    bool found = false;
    vb::ResumeNext run;
    if (!Edit->noLines && !run([&] {
            const QImage before = Straightened(Edit->acquired->image(), Edit->slant);
            const QImage after = RemovedLines(before);
            found = after != before.convertToFormat(after.format());
        }))
        return;
    if (!found) {
        run([] {
            forms::MsgBox("لا توجد خطوط في الصورة", kRightToLeftInformation, forms::App().Title);
        });
        return;
    }
    Edit->noLines = true;
    ShowEdit(*this);
}

void FrmScan::cmdRotateLeft_Click() { Turn(*this, -1); }
void FrmScan::cmdRotateRight_Click() { Turn(*this, 1); }
void FrmScan::cmdRotateHalf_Click() { Turn(*this, 2); }
void FrmScan::cmdClean_Click() { Clean(*this, Cleaning::Colour); }
void FrmScan::cmdCleanGrey_Click() { Clean(*this, Cleaning::Grey); }

int BestQualityValue(const picture::Picture& working, const vb::Variant& limitKB, int barMin,
                     int barMax) {
    const std::vector<std::uint8_t> bitmap = picture::BitmapBytes(working);
    // Every value the bar can hold, from 10 up: below 10 the compression uses 10 all the same.
    const int low = std::max(barMin, 10);
    // The JPEG grows with the quality: the last accepted value is found by halving.
    int good = low - 1, bad = barMax + 1;
    while (bad - good > 1) {
        const int mid = (good + bad) / 2;
        if (Accepted(bitmap, mid, limitKB))
            good = mid;
        else bad = mid;
    }
    return good < low ? -1 : good;
}

void FrmScan::cmdBestQuality_Click() {
    vb::ResumeNext run;
    const picture::PictureRef working = Image1().Picture();
    if (!working) return;
    int value = -1;
    bool measured = false;
    run([&] {
        value = BestQualityValue(*working, SignSizeKB, HScroll2().Min(), HScroll2().Max());
        measured = true;
    });
    if (!measured) return;
    if (value < 0) {
        run([] {
            forms::MsgBox("حجم الصورة اكبر من " + SignSizeKB.ToText() +
                              " كيلو بايت حتى بأدنى جودة، قص الصورة الى التوقيع او نظف خلفيتها",
                          kRightToLeftStop, forms::App().Title);
        });
        return;
    }
    // Through the bar, so that the compression step makes the JPEG that is stored.
    if (run([&] { HScroll2().SetValue(value); }) && Edit) Edit->bestQuality = value;
}

}  // namespace tawqi
