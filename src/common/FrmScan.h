// SPDX-License-Identifier: Apache-2.0
// The main window: its controls, its members, and its procedures. The procedures live in the
// folder of their subsystem (app, lookup, imaging, store); the state they share lives here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/Forms.h"
#include "vb/Variant.h"

namespace tawqi {

struct PictureEdit;

class FrmScan : public forms::Form {
public:
    FrmScan();

    // ---- Controls, as designed -------------------------------------------------------------
    forms::Timer& Timer1() { return Get<forms::Timer>("Timer1"); }
    forms::PictureBox& pictmp1() { return Get<forms::PictureBox>("pictmp1"); }
    forms::PictureBox& pictmp2() { return Get<forms::PictureBox>("pictmp2"); }
    forms::ScrollBar& HScroll2() { return Get<forms::ScrollBar>("HScroll2"); }
    forms::ComboBox& cmbAgents() { return Get<forms::ComboBox>("cmbAgents"); }
    forms::OptionButton& Option1(int i) { return Get<forms::OptionButton>("Option1", i); }
    forms::CommandButton& Command2() { return Get<forms::CommandButton>("Command2"); }
    forms::CommandButton& cmdCancel() { return Get<forms::CommandButton>("cmdCancel"); }
    forms::CommandButton& cmdClear() { return Get<forms::CommandButton>("cmdClear"); }
    forms::ComboBox& Combo3() { return Get<forms::ComboBox>("Combo3"); }
    forms::TextBox& Text1() { return Get<forms::TextBox>("Text1"); }
    forms::TextBox& Text3() { return Get<forms::TextBox>("Text3"); }
    forms::ComboBox& Combo4() { return Get<forms::ComboBox>("Combo4"); }
    forms::ComboBox& Combo2() { return Get<forms::ComboBox>("Combo2"); }
    forms::ComboBox& Combo17() { return Get<forms::ComboBox>("Combo17"); }
    forms::PictureBox& Picture4() { return Get<forms::PictureBox>("Picture4"); }
    forms::PictureBox& Picture1() { return Get<forms::PictureBox>("Picture1"); }
    forms::ScrollBar& HScroll1() { return Get<forms::ScrollBar>("HScroll1"); }
    forms::ScrollBar& VScroll1() { return Get<forms::ScrollBar>("VScroll1"); }
    forms::PictureBox& Picture3() { return Get<forms::PictureBox>("Picture3"); }
    forms::PictureBox& Picture2() { return Get<forms::PictureBox>("Picture2"); }
    forms::Image& Image3() { return Get<forms::Image>("Image3"); }
    forms::Image& Image2() { return Get<forms::Image>("Image2"); }
    forms::Image& Image1() { return Get<forms::Image>("Image1"); }
    forms::CommandButton& Command1() { return Get<forms::CommandButton>("Command1"); }
    forms::ComboBox& Combo1() { return Get<forms::ComboBox>("Combo1"); }
    forms::CommandButton& Command4() { return Get<forms::CommandButton>("Command4"); }
    forms::CommandButton& Command5() { return Get<forms::CommandButton>("Command5"); }
    forms::Label& Label9() { return Get<forms::Label>("Label9"); }
    forms::Label& Label8() { return Get<forms::Label>("Label8"); }
    forms::Label& Label7(int i) { return Get<forms::Label>("Label7", i); }
    forms::Label& Label6() { return Get<forms::Label>("Label6"); }
    forms::Label& Label5() { return Get<forms::Label>("Label5"); }
    forms::Label& Label1(int i) { return Get<forms::Label>("Label1", i); }
    forms::Label& Label2(int i) { return Get<forms::Label>("Label2", i); }
    forms::Label& Label3(int i) { return Get<forms::Label>("Label3", i); }
    forms::Label& Label4(int i) { return Get<forms::Label>("Label4", i); }
    // The picture tools, in free space below the quality bar.
    forms::Label& Label10() { return Get<forms::Label>("Label10"); }
    forms::CommandButton& cmdOriginal() { return Get<forms::CommandButton>("cmdOriginal"); }
    forms::CommandButton& cmdCrop() { return Get<forms::CommandButton>("cmdCrop"); }
    forms::CommandButton& cmdSignCrop() { return Get<forms::CommandButton>("cmdSignCrop"); }
    forms::CommandButton& cmdRotateLeft() { return Get<forms::CommandButton>("cmdRotateLeft"); }
    forms::CommandButton& cmdRotateRight() { return Get<forms::CommandButton>("cmdRotateRight"); }
    forms::CommandButton& cmdRotateHalf() { return Get<forms::CommandButton>("cmdRotateHalf"); }
    forms::CommandButton& cmdClean() { return Get<forms::CommandButton>("cmdClean"); }
    forms::CommandButton& cmdCleanGrey() { return Get<forms::CommandButton>("cmdCleanGrey"); }
    forms::CommandButton& cmdBestQuality() { return Get<forms::CommandButton>("cmdBestQuality"); }
    forms::CommandButton& cmdStraighten() { return Get<forms::CommandButton>("cmdStraighten"); }
    forms::CommandButton& cmdRemoveLines() { return Get<forms::CommandButton>("cmdRemoveLines"); }
    // The checker's window, for a checker where specimens wait for a second officer.
    forms::CommandButton& cmdReview() { return Get<forms::CommandButton>("cmdReview"); }

    // ---- Members ---------------------------------------------------------------------------
    double AccId = 0;          // internal id of the account shown; 0 when none
    vb::Variant AgId;          // agent whose signature is handled; 0 stands for the holder
    std::string TempBmpPath;   // the uncompressed working copy of the picture
    std::string TempJpgPath;   // the compressed picture that is stored
    vb::Variant BlinkIndex;    // which warning colour the size readout shows next
    std::shared_ptr<PictureEdit> Edit;  // the picture as acquired and the tools used on it
    // Set while the fitting compresses a picture it reduces next: the JPEG of it is emptied from
    // the hidden box before any yield, so nobody could see it decoded.
    bool ShownUnseen = false;
    double PaintedWidth = 0, PaintedHeight = 0;  // the size the background was painted for
    double PlacedWidth = 0, PlacedHeight = 0;    // the window's size as it opened

    // ---- Start-up and the window itself (app) ------------------------------------------------
    void Form_Load();
    void Form_Resize();
    void Form_KeyPress(std::int16_t& KeyAscii);
    void Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode);
    void Form_Unload(std::int16_t& Cancel);
    void Timer1_Timer();
    // A window the clerk gave another size: its background and the viewport's pan bars follow.
    void FollowTheWindow();
    // The window's size and state, kept in the desk's settings at the end and taken at the start.
    void TakePlacement();
    void KeepPlacement();
    void cmdCancel_Click();
    // Shows the checker's button when the signed-in clerk decides on pending specimens.
    void ShowReviewButton();
    void cmdReview_Click();
    void Goto_NextCTL();
    void Start();

    // ---- Account lookup (lookup) -------------------------------------------------------------
    void FillCombo();
    void Text1_GotFocus();
    void Text1_KeyDown(std::int16_t& KeyCode, std::int16_t Shift);
    void Combo3_KeyDown(std::int16_t& KeyCode, std::int16_t Shift);
    vb::Variant GetOldNum(forms::TextBox& obj);
    void View(std::string& AcNum, std::int32_t& CCy);
    // Whether the operator declined to replace the signature on file. Fails, without handling
    // of its own, at the first step that fails; nothing on file, the everyday answer, ends it at
    // the probe, with the error the probe met in `nothing` rather than raised.
    bool Preview(std::optional<vb::VbError>& nothing);
    void ShowPending(class FrmMessage& dialog);
    void Clear();
    void cmdClear_Click();
    void cmbAgents_Click();
    void Option1_Click(int Index);

    // ---- Pictures (imaging) ------------------------------------------------------------------
    void Combo1_Click();
    void HScroll1_Change();
    void VScroll1_Change();
    void HScroll2_Change();
    void Command1_Click();
    void Command5_Click();
    void Command4_Click();
    void Picture1_OLEDragDrop(const std::vector<std::string>& files);
    // The zoom list's last entry fits the whole picture in the viewport, and follows its size.
    void Picture1_Resize();
    // The wheel pans the picture (Shift: across); with Ctrl it steps through the zoom list.
    void Picture1_MouseWheel(int delta, bool shift, bool ctrl);
    void FixPic();
    // Whether the converter wrote pic2: only then is it this run's picture.
    bool ResizePic(vb::Variant& pic1, vb::Variant& pic2, vb::Variant& Wd, vb::Variant& Compress);
    // The picture tools: each starts again from the acquired picture and fits its result.
    void KeepAcquired();
    void ShowQuality();
    void cmdOriginal_Click();
    void cmdCrop_Click();
    void cmdSignCrop_Click();
    void cmdRotateLeft_Click();
    void cmdRotateRight_Click();
    void cmdRotateHalf_Click();
    void cmdClean_Click();
    void cmdCleanGrey_Click();
    void cmdBestQuality_Click();
    void cmdStraighten_Click();
    void cmdRemoveLines_Click();

    // ---- Storing the signature (store) -------------------------------------------------------
    void Command2_Click();

protected:
    void Wire() override;
};

// The one main window of the run.
FrmScan& frmScan();
// A fresh main window, members and all; for tests that start the program many times.
void NewMainWindowForTests();

}  // namespace tawqi
