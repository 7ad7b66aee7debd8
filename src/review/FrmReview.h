// SPDX-License-Identifier: Apache-2.0
// The checker's window: the specimens that wait for a second officer, the new picture beside the
// one on file at one scale, the person's earlier versions, and the approval or the rejection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/Forms.h"
#include "vb/Variant.h"

namespace tawqi {

class FrmReview : public forms::Form {
public:
    FrmReview();

    forms::Label& lblList() { return Get<forms::Label>("lblList"); }
    forms::ListBox& lstPending() { return Get<forms::ListBox>("lstPending"); }
    forms::Label& lblPending() { return Get<forms::Label>("lblPending"); }
    forms::Label& lblOnFile() { return Get<forms::Label>("lblOnFile"); }
    forms::PictureBox& picPending() { return Get<forms::PictureBox>("picPending"); }
    forms::PictureBox& picOnFile() { return Get<forms::PictureBox>("picOnFile"); }
    forms::Image& imgPending() { return Get<forms::Image>("imgPending"); }
    forms::Image& imgOnFile() { return Get<forms::Image>("imgOnFile"); }
    forms::Label& lblNone() { return Get<forms::Label>("lblNone"); }
    forms::ListBox& lstVersions() { return Get<forms::ListBox>("lstVersions"); }
    forms::Label& lblReason() { return Get<forms::Label>("lblReason"); }
    forms::TextBox& txtReason() { return Get<forms::TextBox>("txtReason"); }
    forms::CommandButton& cmdApprove() { return Get<forms::CommandButton>("cmdApprove"); }
    forms::CommandButton& cmdReject() { return Get<forms::CommandButton>("cmdReject"); }
    forms::CommandButton& cmdVersions() { return Get<forms::CommandButton>("cmdVersions"); }
    forms::CommandButton& cmdClose() { return Get<forms::CommandButton>("cmdClose"); }

    // One pending specimen as the list gave it.
    struct Pending {
        vb::Variant step, account, kind, agent;
        double onFile = 0;  // the version on file; 0 none
    };
    std::vector<Pending> Rows;
    // The SHA-256 of the bytes of the new picture on view: what a decision is about.
    std::string ShownSha;

    void Form_Load();
    void Form_Activate();
    // The pending specimens again, the row at `keep` (or the one before it, at the end) selected.
    void FillList(int keep);
    void lstPending_Click();
    void lstVersions_Click();
    void cmdApprove_Click();
    void cmdReject_Click();
    void cmdVersions_Click();
    void cmdClose_Click();
    // Both pictures at one scale, the larger as large as its frame takes it.
    void FitPictures();
    // The two frames share the width the window has now.
    void SharePictureRoom();

protected:
    void Wire() override;

private:
    void Decide(bool approve, const std::string& reason);
    void ShowOnFile(const vb::Variant& picture, const std::string& caption);
};

FrmReview& frmReview();

}  // namespace tawqi
