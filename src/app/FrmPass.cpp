// SPDX-License-Identifier: Apache-2.0
#include "app/FrmPass.h"

#include "common/Globals.h"
#include "common/UiCommon.h"
#include "vb/Error.h"

namespace tawqi {

using forms::Align;
using forms::Kind;

namespace {

constexpr forms::FontDesign kTahoma825{"Tahoma", 8.25};

const forms::ControlDesign kControls[] = {
    {.name = "cmdOK", .kind = Kind::CommandButton, .left = 240, .top = 120, .width = 1300, .height = 370, .tab = 3, .picture = {"ok", "دخول", "تسجيل الدخول"}},
    {.name = "cmdClose", .kind = Kind::CommandButton, .left = 240, .top = 675, .width = 1300, .height = 370, .tab = 2, .isCancel = true, .picture = {"exit", "خروج", "إنهاء البرنامج"}},
    {.name = "Text1", .kind = Kind::TextBox, .left = 1845, .top = 180, .width = 2550, .height = 300, .tab = 0, .font = kTahoma825, .align = Align::Center},
    {.name = "Text2", .kind = Kind::TextBox, .left = 1845, .top = 645, .width = 2550, .height = 300, .tab = 1, .font = {"Symbol", 8.25, true}, .align = Align::Center, .rtl = true, .passwordChar = "\xC2\xB7"},
    {.name = "Label2", .kind = Kind::Label, .caption = "اسم الدخول", .left = 4425, .top = 195, .width = 900, .height = 255, .font = kTahoma825, .align = Align::Right, .transparent = true},
    {.name = "Label3", .kind = Kind::Label, .caption = "كلمة المرور", .left = 4425, .top = 660, .width = 900, .height = 285, .font = kTahoma825, .align = Align::Right, .transparent = true},
};

const forms::AccessibleName kNames[] = {
    {.control = "Text1", .label = "Label2"},
    {.control = "Text2", .label = "Label3"},
};

const forms::FormDesign kForm{
    .caption = "كلمة المرور",
    .width = 5640,
    .height = 1185,
    .border = forms::BorderStyle::FixedDialog,
    .rtl = true,
    .minButton = false,
    .maxButton = false,
    .controlBox = false,
    .showInTaskbar = false,
    .centred = true,
    .autoRedraw = true,
    .names = kNames,
};

}  // namespace

FrmPass::FrmPass() : Form("frmPass", kForm, kControls) {}

FrmPass& frmPass() {
    static FrmPass form;
    return form;
}

void FrmPass::Wire() {
    OnLoad = [this] { Form_Load(); };
    OnQueryUnload = [this](std::int16_t& cancel, std::int16_t mode) { Form_QueryUnload(cancel, mode); };
    Text1().GotFocus = [this] { Text1_GotFocus(); };
    Text2().GotFocus = [this] { Text2_GotFocus(); };
    Text1().KeyPress = [this](std::int16_t& k) { Text1_KeyPress(k); };
    Text2().KeyPress = [this](std::int16_t& k) { Text2_KeyPress(k); };
    cmdOK().Click = [this] { cmdOK_Click(); };
    cmdClose().Click = [this] { cmdClose_Click(); };
}

void FrmPass::Form_Load() {
    vb::ResumeNext run;
    run([&] { Text1().SetText(LoginName.ToText()); });
    run([&] { Text2().SetText(LoginPassword.ToText()); });
    // Text1 is first in the focus order, so the showing puts the focus there.
}

void FrmPass::Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode) {
    // The title bar has no close button, but the window manager can still close the window
    // (Alt+F4): that is giving up, as the exit button is.
    if (UnloadMode == 0) {
        Cancel = 1;
        cmdClose_Click();
    }
}

void FrmPass::Text1_GotFocus() { SelectWholeText(Text1()); }

void FrmPass::Text2_GotFocus() { SelectWholeText(Text2()); }

void FrmPass::Text1_KeyPress(std::int16_t& KeyAscii) {
    if (KeyAscii == 13) {
        Text2().SetFocus();
        KeyAscii = 0;
    }
}

void FrmPass::Text2_KeyPress(std::int16_t& KeyAscii) {
    if (KeyAscii == 13) {
        cmdOK_Click();
        KeyAscii = 0;
    }
}

void FrmPass::cmdOK_Click() {
    vb::ResumeNext run;
    run([&] { LoginName = vb::Variant(Text1().Text()); });
    run([&] { LoginPassword = vb::Variant(Text2().Text()); });
    run([&] { Unload(); });
}

void FrmPass::cmdClose_Click() {
    LoginName = vb::Variant(kLoginCancelled);
    ExitApplication();
}

}  // namespace tawqi
