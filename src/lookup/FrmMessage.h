// SPDX-License-Identifier: Apache-2.0
// The signature-on-file dialog: shows what is on file for the holder and each agent, and asks
// whether the new picture replaces it. The answer goes back through ReplaceAnswer and MsgAgId.
#pragma once

#include <cstdint>
#include <string>

#include "forms/Forms.h"
#include "vb/Variant.h"

namespace tawqi {

class FrmMessage : public forms::Form {
public:
    FrmMessage();

    forms::Label& Label1(int i) { return Get<forms::Label>("Label1", i); }
    forms::TextBox& Text3() { return Get<forms::TextBox>("Text3"); }
    forms::OptionButton& Option1(int i) { return Get<forms::OptionButton>("Option1", i); }
    forms::ComboBox& cmbAgents() { return Get<forms::ComboBox>("cmbAgents"); }
    forms::PictureBox& Picture1() { return Get<forms::PictureBox>("Picture1"); }
    forms::Image& Image1() { return Get<forms::Image>("Image1"); }
    forms::CommandButton& Command1() { return Get<forms::CommandButton>("Command1"); }
    forms::CommandButton& Command2() { return Get<forms::CommandButton>("Command2"); }
    forms::CommandButton& cmdPrev() { return Get<forms::CommandButton>("cmdPrev"); }
    forms::CommandButton& cmdNext() { return Get<forms::CommandButton>("cmdNext"); }

    forms::Label& lblPending() { return Get<forms::Label>("lblPending"); }

    // Adds the line under the question that a newer picture of the person waits for a second
    // officer: the dialog grows by it, the picture keeps its size.
    void ShowPending(const std::string& line);
    // Shows what is on file for the account and agent (0 the holder), or an empty picture.
    void PreviewSign(vb::Variant& AccId, vb::Variant& AgId);

    void Form_Load();
    void Form_Activate();
    void FitPicture();
    void Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode);
    void Option1_Click(int Index);
    void cmbAgents_Click();
    void Command1_Click();
    void Command2_Click();

protected:
    void Wire() override;
};

FrmMessage& frmMessage();

}  // namespace tawqi
