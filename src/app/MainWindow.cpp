// SPDX-License-Identifier: Apache-2.0
// The main window's start-up, layout, keyboard, size-warning blink and exit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/Arguments.h"
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/SendKey.h"
#include "common/UiCommon.h"
#include "review/FrmReview.h"
#include "win32/Win32.h"

namespace tawqi {

namespace {

constexpr const char* kWindowSection = "Window";

// A row laid out from the left reads from the right in a window that reads so: its first
// button stands at the right end, in the same room.
void InReadingOrder(forms::Form& form, const std::vector<forms::CommandButton*>& row) {
    if (row.empty() || !form.window()->isRightToLeft()) return;
    double from = row.front()->Left(), to = from;
    for (const forms::CommandButton* b : row) {
        from = std::min(from, b->Left());
        to = std::max(to, b->Left() + b->Width());
    }
    for (forms::CommandButton* b : row) b->SetLeft(from + to - b->Left() - b->Width());
}

}  // namespace

void FrmScan::Wire() {
    OnLoad = [this] { Form_Load(); };
    OnResize = [this] { Form_Resize(); };
    OnKeyPress = [this](std::int16_t& k) { Form_KeyPress(k); };
    OnUnload = [this](std::int16_t& cancel) { Form_Unload(cancel); };
    OnQueryUnload = [this](std::int16_t& cancel, std::int16_t mode) { Form_QueryUnload(cancel, mode); };
    Timer1().Tick = [this] { Timer1_Timer(); };
    cmdCancel().Click = [this] { cmdCancel_Click(); };
    Text1().GotFocus = [this] { Text1_GotFocus(); };
    Text1().KeyDown = [this](std::int16_t& k, std::int16_t s) { Text1_KeyDown(k, s); };
    Combo3().KeyDown = [this](std::int16_t& k, std::int16_t s) { Combo3_KeyDown(k, s); };
    cmdClear().Click = [this] { cmdClear_Click(); };
    cmbAgents().Click = [this] { cmbAgents_Click(); };
    OnArray<forms::OptionButton>("Option1", &forms::OptionButton::Click,
                                 [this](int index) { Option1_Click(index); });
    Combo1().Click = [this] { Combo1_Click(); };
    HScroll1().Change = [this] { HScroll1_Change(); };
    VScroll1().Change = [this] { VScroll1_Change(); };
    HScroll2().Change = [this] {
        HScroll2_Change();
        ShowQuality();
    };
    Command1().Click = [this] { Command1_Click(); };
    Command5().Click = [this] { Command5_Click(); };
    Command4().Click = [this] { Command4_Click(); };
    Picture1().OLEDragDrop = [this](const std::vector<std::string>& f) { Picture1_OLEDragDrop(f); };
    Picture1().Resize = [this] { Picture1_Resize(); };
    Picture1().MouseWheel = [this](int delta, bool shift, bool ctrl) {
        Picture1_MouseWheel(delta, shift, ctrl);
    };
    Command2().Click = [this] { Command2_Click(); };
    cmdOriginal().Click = [this] { cmdOriginal_Click(); };
    cmdCrop().Click = [this] { cmdCrop_Click(); };
    cmdSignCrop().Click = [this] { cmdSignCrop_Click(); };
    cmdRotateLeft().Click = [this] { cmdRotateLeft_Click(); };
    cmdRotateRight().Click = [this] { cmdRotateRight_Click(); };
    cmdRotateHalf().Click = [this] { cmdRotateHalf_Click(); };
    cmdClean().Click = [this] { cmdClean_Click(); };
    cmdCleanGrey().Click = [this] { cmdCleanGrey_Click(); };
    cmdBestQuality().Click = [this] { cmdBestQuality_Click(); };
    cmdStraighten().Click = [this] { cmdStraighten_Click(); };
    cmdRemoveLines().Click = [this] { cmdRemoveLines_Click(); };
    cmdReview().Click = [this] { cmdReview_Click(); };
    // The same tools on the picture's own menu, in the order of their row.
    const std::vector<forms::CommandButton*> tools = {
        &cmdOriginal(),   &cmdCrop(),     &cmdSignCrop(),    &cmdRotateLeft(),
        &cmdRotateRight(), &cmdRotateHalf(), &cmdClean(),     &cmdCleanGrey(),
        &cmdBestQuality(), &cmdStraighten(), &cmdRemoveLines()};
    forms::CommandMenu(Picture1(), tools);
    InReadingOrder(*this, tools);
    ShowQuality();
}

void FrmScan::Form_Load() {
    // Up to the sign-in and the lists nothing is skipped: a failure here stops the start-up.
    BlinkIndex = vb::Variant::Integer(0);
    ApiObj = com::CreateObject("ORV_API.ORVApi");
    com::Put(ApiObj, "openkey", vb::Variant(ApiAccessCode()));
    Label1(0).SetCaption("");
    Label1(1).SetCaption("");
    Label1(2).SetCaption("");
    Label5().SetCaption("");
    PaintGradient(*this, 16763025, 12469810);
    Combo1().SetListIndex(4);
    Image2().Move(0, 0, Image2().Width(), Image2().Height());
    const auto& app = forms::App();
    SetCaption(app.Title + "  " + std::to_string(app.Major) + "." + std::to_string(app.Minor) +
               "." + std::to_string(app.Revision));

    const double pw = Picture1().Width();
    const double ph = Picture1().Height();
    VScroll1().SetHeight(ph - 250);
    VScroll1().SetTop(0);
    VScroll1().SetLeft(pw - 300);
    HScroll1().SetLeft(0);
    HScroll1().SetWidth(pw - 250);
    HScroll1().SetTop(ph - 300);
    Picture2().SetLeft(HScroll1().Width());
    Picture2().SetTop(VScroll1().Height());
    Option1(0).SetBackColor(BackColor());
    Option1(1).SetBackColor(BackColor());

    PaintedWidth = ScaleWidth();
    PaintedHeight = ScaleHeight();
    const forms::Form::Placement designed = GetPlacement();
    PlacedWidth = designed.width;
    PlacedHeight = designed.height;
    TakePlacement();

    // Drawn before the connection starts, so the clerk sees the window while it waits.
    Show();
    forms::DoEvents();
    Start();
    FillCombo();

    vb::ResumeNext run;
    std::string folder;
    run([&] {
        char buffer[255] = {};
        win32::GetTempPathA(255, buffer);
        folder.assign(buffer, strnlen(buffer, sizeof buffer));
    });
    run([&] {
        TempBmpPath = folder + "tempPic.bmp";
        TempJpgPath = folder + "tempPic.jpg";
        OldFilePath = folder + "OldFile.bmp";
    });
    run([&] { win32::DeleteFile(TempJpgPath); });
    // A picture the desktop asked the program to open, taken once the clerk has signed in.
    const std::vector<std::string> files = std::exchange(StartupFiles(), {});
    if (!files.empty()) Picture1_OLEDragDrop(files);
}

void FrmScan::Form_Resize() {
    // The status labels share the window's width from the left edge; the checker's button, when
    // shown, takes its room at the right end.
    const bool review = cmdReview().Visible();
    const double w = (Width() - (review ? cmdReview().Width() + 30 : 0)) / 3 - 45;
    double x = 0;
    for (int i = 0; i <= 2; ++i) {
        Label1(i).SetWidth(w);
        Label1(i).SetLeft(x);
        x = x + w + 30;
    }
    if (review) cmdReview().SetLeft(x);
    FollowTheWindow();
}

void FrmScan::ShowReviewButton() {
    // Whatever fails here leaves the window as it is without four eyes.
    vb::ResumeNext run;
    bool checker = false;
    run([&] {
        const vb::Variant review = com::Get(BankObj, "Review");
        checker = com::Get(review, "IsChecker").ToLong() != 0 &&
                  com::Get(review, "FourEyes").ToLong() != 0;
    });
    if (!checker) return;
    cmdReview().SetVisible(true);
    Form_Resize();
}

void FrmScan::cmdReview_Click() {
    // Open already: to the front, with the list as the bank has it now.
    FrmReview& review = frmReview();
    const bool open = review.IsLoaded();
    review.Show();
    if (open) review.FillList(review.lstPending().ListIndex());
}

void FrmScan::FollowTheWindow() {
    // Only a window given another size than its design's: the background's gradient covers it
    // again, and the pan bars span the viewport it has now, where the clerk had panned to.
    const double w = ScaleWidth(), h = ScaleHeight();
    if (w == PaintedWidth && h == PaintedHeight) return;
    PaintedWidth = w;
    PaintedHeight = h;
    vb::ResumeNext run;
    run([&] {
        Cls();
        PaintGradient(*this, 16763025, 12469810);
    });
    run([&] {
        const int across = HScroll1().Value(), down = VScroll1().Value();
        Combo1_Click();
        HScroll1().SetValue(std::min(across, HScroll1().Max()));
        VScroll1().SetValue(std::min(down, VScroll1().Max()));
    });
}

void FrmScan::TakePlacement() {
    // The size the clerk left the window at, from the desk's settings; none: as designed.
    vb::ResumeNext run;
    const std::string& title = forms::App().Title;
    run([&] {
        const double width = vb::Val(win32::GetSetting(title, kWindowSection, "Width", ""));
        const double height = vb::Val(win32::GetSetting(title, kWindowSection, "Height", ""));
        const bool maximized = win32::GetSetting(title, kWindowSection, "Maximized", "") == "1";
        if ((width > 0 && height > 0) || maximized)
            SetPlacement({width > 0 ? width : Width(), height > 0 ? height : Height(), maximized});
    });
}

void FrmScan::KeepPlacement() {
    vb::ResumeNext run;
    const std::string& title = forms::App().Title;
    run([&] {
        const forms::Form::Placement p = GetPlacement();
        const bool kept = !win32::GetSetting(title, kWindowSection, "Width", "").empty();
        // A window never resized leaves the settings as they were.
        if (!kept && !p.maximized && p.width == PlacedWidth && p.height == PlacedHeight) return;
        win32::SaveSetting(title, kWindowSection, "Width", std::to_string(std::lround(p.width)));
        win32::SaveSetting(title, kWindowSection, "Height", std::to_string(std::lround(p.height)));
        win32::SaveSetting(title, kWindowSection, "Maximized", p.maximized ? "1" : "0");
    });
}

void FrmScan::Form_KeyPress(std::int16_t& KeyAscii) {
    if (KeyAscii == 13) {
        KeyAscii = 0;
        Goto_NextCTL();
    }
}

void FrmScan::Goto_NextCTL() {
    std::int32_t tab = 9;
    SendTabKey(tab);
}

void FrmScan::Timer1_Timer() {
    BlinkIndex = vb::Variant::Integer(std::int16_t(std::abs(BlinkIndex.ToInteger() - 1)));
    Label5().SetBackColor(Label7(BlinkIndex.ToInteger()).BackColor());
}

void FrmScan::cmdCancel_Click() { ExitApplication(); }

void FrmScan::Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode) {
    // Closed from the title bar with a picture that is not stored: the clerk decides whether it
    // goes. A save or a reset empties the working picture; the exit button and Esc never ask.
    if (UnloadMode != 0 || !Image1().Picture()) return;
    constexpr std::int32_t kYesNoQuestionNoFirst = 4 + 32 + 256 + 0x80000 + 0x100000;
    if (forms::MsgBox("الصورة لم تحفظ بعد. هل تريد إنهاء البرنامج؟", kYesNoQuestionNoFirst,
                      forms::App().Title) != 6)
        Cancel = 1;
}

void FrmScan::Form_Unload(std::int16_t&) {
    KeepPlacement();
    // Closing the main window ends the program, whichever window is still open.
    ExitApplication();
}

}  // namespace tawqi
