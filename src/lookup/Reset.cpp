// SPDX-License-Identifier: Apache-2.0
// The reset of the main window for the next account, and the choice between the holder and an
// agent.
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi {

void FrmScan::Clear() {
    vb::ResumeNext run;
    // The lists keep their entries; only what was shown goes. Each deselection raises the
    // list's Click, as the operator's would.
    for (forms::Control* control : Controls()) {
        if (auto* box = dynamic_cast<forms::TextBox*>(control)) run([&] { box->SetText(""); });
        else if (auto* list = dynamic_cast<forms::ComboBox*>(control))
            run([&] { list->SetListIndex(-1); });
    }
    AccId = 0;
    run([&] { Text1().SetFocus(); });
    run([&] { Combo3().SetListIndex(0); });
    run([] { win32::DeleteFile(OldFilePath); });
    run([&] { cmdCancel().SetCancel(true); });
    run([&] { win32::DeleteFile(TempBmpPath); });
    run([&] { win32::DeleteFile(TempJpgPath); });
    run([&] { Image1().SetPicture(nullptr); });
    Edit.reset();  // the acquired picture goes with the working one
    run([&] { Image2().SetPicture(nullptr); });
    run([&] { Image3().SetPicture(nullptr); });
    run([&] { HScroll2_Change(); });
    run([&] { HScroll2().SetValue(25); });
    run([&] { Label5().SetCaption(""); });
}

void FrmScan::cmdClear_Click() { Clear(); }

void FrmScan::cmbAgents_Click() {
    Option1(1).SetValue(true);
    AgId = vb::Variant::Integer(0);
    if (cmbAgents().ListIndex() == -1) return;
    AgId = vb::Variant(cmbAgents().ItemData(cmbAgents().ListIndex()));
}

void FrmScan::Option1_Click(int Index) {
    // The holder leaves the last agent's id in AgId; the next choice, lookup or save sets it.
    cmbAgents().SetEnabled(Index == 1);
}

}  // namespace tawqi
