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

// The shown picture takes the geometry that its hidden twin carries.
void ShowZoomed(FrmScan& f) {
    f.Image3().SetLeft(f.Image2().Left());
    f.Image3().SetTop(f.Image2().Top());
    f.Image3().SetHeight(f.Image2().Height());
    f.Image3().SetWidth(f.Image2().Width());
}

}  // namespace

void FrmScan::Combo1_Click() {
    const double p = vb::Val(Combo1().Text());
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
