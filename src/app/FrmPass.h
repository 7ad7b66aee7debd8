// SPDX-License-Identifier: Apache-2.0
// The login dialog: the operator's name and password, handed back through LoginName and
// LoginPassword.
#pragma once

#include <cstdint>

#include "forms/Forms.h"

namespace tawqi {

class FrmPass : public forms::Form {
public:
    FrmPass();

    forms::CommandButton& cmdOK() { return Get<forms::CommandButton>("cmdOK"); }
    forms::CommandButton& cmdClose() { return Get<forms::CommandButton>("cmdClose"); }
    forms::TextBox& Text1() { return Get<forms::TextBox>("Text1"); }
    forms::TextBox& Text2() { return Get<forms::TextBox>("Text2"); }
    forms::Label& Label2() { return Get<forms::Label>("Label2"); }
    forms::Label& Label3() { return Get<forms::Label>("Label3"); }

    void Form_Load();
    void Form_QueryUnload(std::int16_t& Cancel, std::int16_t UnloadMode);
    void Text1_GotFocus();
    void Text2_GotFocus();
    void Text1_KeyPress(std::int16_t& KeyAscii);
    void Text2_KeyPress(std::int16_t& KeyAscii);
    void cmdOK_Click();
    void cmdClose_Click();

protected:
    void Wire() override;
};

FrmPass& frmPass();

// What LoginName holds when the operator gave up: one backspace character.
inline constexpr const char* kLoginCancelled = "\x08";

}  // namespace tawqi
