// SPDX-License-Identifier: Apache-2.0
#include "common/UiCommon.h"

#include <string>

#include "common/Globals.h"
#include "vb/Error.h"

namespace tawqi {

std::int32_t ShowMessage(const vb::Variant& prompt, const vb::Variant& buttons) {
    return forms::MsgBox(prompt.ToText(), buttons.ToLong(), forms::App().Title);
}

vb::Variant NullToZero(const vb::Variant& value) {
    vb::Variant result = value;
    if (value.IsNull() || value.IsEmpty()) result = vb::Variant::Integer(0);
    return result;
}

void ExitApplication() {
    vb::ResumeNext run;
    for (forms::Form* form : forms::OpenForms()) run([&] { form->Unload(); });
    run([&] { BankObj = vb::Variant(); });
    forms::End();
}

void SelectWholeText(forms::TextBox& control) {
    vb::ResumeNext run;
    run([&] { control.SetSelStart(0); });
    run([&] { control.SetSelLength(int(vb::Len(control.Text()))); });
}

void SelectAllText(forms::TextBox& control) {
    SelectWholeText(control);
    vb::ResumeNext run;
    run([&] { control.SetFocus(); });
}

bool SelectComboItem(forms::ComboBox& list, const vb::Variant& value, bool& itemData) {
    const int count = list.ListCount();
    if (itemData) {
        const double target = vb::Val(value.ToText());
        for (int i = 0; i < count; ++i) {
            if (double(list.ItemData(i)) == target) {
                list.SetListIndex(i);
                return true;
            }
        }
    } else {
        const std::string target = vb::UCase(vb::Trim(value.ToText()));
        for (int i = 0; i < count; ++i) {
            if (vb::UCase(vb::Trim(list.List(i))) == target) {
                list.SetListIndex(i);
                return true;
            }
        }
    }
    return false;
}

void PaintGradient(forms::Surface& surface, std::int32_t topColor, std::int32_t bottomColor) {
    const double w = surface.ScaleWidth();
    const double h = surface.ScaleHeight();
    surface.SetDrawWidth(4);
    auto split = [](std::int32_t color, int& r, int& g, int& b) {
        const auto c = std::uint32_t(color) & 0xFFFFFFu;
        r = int(c & 0xFF);
        g = int((c >> 8) & 0xFF);
        b = int((c >> 16) & 0xFF);
    };
    int r1, g1, b1, r2, g2, b2;
    split(topColor, r1, g1, b1);
    split(bottomColor, r2, g2, b2);
    const int step = surface.DrawWidth();
    const forms::Surface::LineBatch batch(surface);
    for (double y = 0; y <= h; y += step) {
        // Single precision, as the drawing always had it: the halves land where they did.
        // A surface without height has only its top line, in the top colour.
        const float t = h > 0 ? float(y) / float(h) : 0.0f;
        const auto mix = [t](int a, int b) {
            return std::int32_t(vb::RoundHalfEven(double(float(a) - t * float(a - b))));
        };
        const std::int32_t color = mix(r1, r2) + 256 * mix(g1, g2) + 65536 * mix(b1, b2);
        surface.Line(-10, y, w, y, std::uint32_t(color));
    }
}

}  // namespace tawqi
