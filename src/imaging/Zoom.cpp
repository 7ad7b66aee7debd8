// SPDX-License-Identifier: Apache-2.0
// Zoom and panning of the picture in the viewport.
#include <algorithm>

#include "common/FrmScan.h"
#include "vb/Variant.h"

namespace tawqi {

namespace {

// Scroll ranges are 16-bit: a picture more than about 328 viewports across scrolls over the
// largest range there is rather than failing.
int ScrollRange(float extent, float viewport) {
    float r = extent / viewport;
    if (r < 1) r = 1;
    const float range = (r - 1) * 100;
    return int(std::min(vb::RoundHalfEven(double(range)), 32767.0));
}

// The zoom list's entry after the factors: the whole picture in the viewport.
constexpr const char* kFitEntry = "ملء الإطار";

bool Fitting(FrmScan& f) {
    return f.Combo1().Text() == kFitEntry;
}

// The factor that shows the whole picture in the viewport, in per cent; 0 without a picture.
double FitFactor(FrmScan& f) {
    const double w = f.Image1().Width(), h = f.Image1().Height();
    if (!f.Image1().Picture() || w <= 0 || h <= 0) return 0;
    return 100 * std::min(f.Picture1().ScaleWidth() / w, f.Picture1().ScaleHeight() / h);
}

// The shown picture takes the geometry that its hidden twin carries.
void ShowZoomed(FrmScan& f) {
    f.Image3().SetLeft(f.Image2().Left());
    f.Image3().SetTop(f.Image2().Top());
    f.Image3().SetHeight(f.Image2().Height());
    f.Image3().SetWidth(f.Image2().Width());
}

}  // namespace

void FrmScan::Combo1_Click() {
    const double p = Fitting(*this) ? FitFactor(*this) : vb::Val(Combo1().Text());
    Image2().SetPicture(Image1().Picture());
    Image2().SetWidth(float(p * Image1().Width() / 100));
    Image2().SetHeight(float(p * Image1().Height() / 100));

    VScroll1().SetMax(ScrollRange(float(Image2().Height()), float(Picture1().Height())));
    VScroll1().SetValue(0);
    VScroll1().SetLargeChange(100);
    HScroll1().SetMax(ScrollRange(float(Image2().Width()), float(Picture1().Width())));
    HScroll1().SetValue(0);
    HScroll1().SetLargeChange(100);

    ShowZoomed(*this);
    Image2().SetVisible(false);
    // A bar that cannot move the picture, which fits that way, is not shown.
    const bool picture = Image1().Picture() != nullptr;
    VScroll1().SetVisible(!picture || VScroll1().Max() > 0);
    HScroll1().SetVisible(!picture || HScroll1().Max() > 0);
}

void FrmScan::Picture1_Resize() {
    if (Fitting(*this)) Combo1_Click();
}

void FrmScan::Picture1_MouseWheel(int delta, bool shift, bool ctrl) {
    const int notches = delta / 120 != 0 ? delta / 120 : (delta > 0 ? 1 : -1);
    if (ctrl) {
        // To the next factor of the list above (wheel away) or below the one shown.
        const double shown = Image1().Width() > 0 ? 100 * Image2().Width() / Image1().Width() : 100;
        int target = -1;
        for (int i = 0; i < Combo1().ListCount(); ++i) {
            const std::string entry = Combo1().List(i);
            if (entry == kFitEntry) continue;
            // The list rises: the first factor above, or the last below.
            const double p = vb::Val(entry);
            if (notches > 0 && p > shown + 1e-6) {
                target = i;
                break;
            }
            if (notches < 0 && p < shown - 1e-6) target = i;
        }
        if (target >= 0 && target != Combo1().ListIndex()) Combo1().SetListIndex(target);
        return;
    }
    // Three units of the bar a notch, as a list scrolls three lines; away from the clerk is up.
    forms::ScrollBar& bar = shift ? HScroll1() : VScroll1();
    if (!bar.Visible()) return;
    const int value = std::clamp(bar.Value() - 3 * notches, bar.Min(), bar.Max());
    if (value != bar.Value()) bar.SetValue(value);
}

void FrmScan::HScroll1_Change() {
    Image2().SetLeft(-100 * std::int32_t(HScroll1().Value()));
    ShowZoomed(*this);
}

void FrmScan::VScroll1_Change() {
    Image2().SetTop(-100 * std::int32_t(VScroll1().Value()));
    ShowZoomed(*this);
}

}  // namespace tawqi
