// SPDX-License-Identifier: Apache-2.0
// The signature already on file for the account and person in hand: shown in the dialog, with
// the question whether the new picture replaces it.
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/UiCommon.h"
#include "lookup/BankCalls.h"
#include "lookup/FrmMessage.h"
#include "picture/Picture.h"
#include "vb/Error.h"

namespace tawqi {

namespace {
constexpr const char* kCancelled = "تم إلغاء العملية";
}  // namespace

// Four eyes: a newer picture of the person waiting for a second officer is named under the
// question, with who made it and when (the bank learnt both in the lookup's round trip). A bank
// that cannot say adds nothing.
void FrmScan::ShowPending(FrmMessage& dialog) {
    vb::ResumeNext run;
    const vb::Variant review = com::Get(BankObj, "Review");
    std::string maker, madeAt;
    run([&] {
        maker = com::Call(review, "PendingMaker", {AccId, vb::Variant::Integer(1), AgId}).ToText();
    });
    if (maker.empty()) return;
    run([&] {
        madeAt =
            com::Call(review, "PendingMadeAt", {AccId, vb::Variant::Integer(1), AgId}).ToText();
    });
    run([&] {
        dialog.ShowPending("يوجد توقيع أحدث بانتظار الموافقة، أدخله " + maker + " في " + madeAt);
    });
}

bool FrmScan::Preview(std::optional<vb::VbError>& nothing) {
    const vb::Variant signature = com::Get(BankObj, "Signature");
    // The probe fails when nothing is on file: then nothing here changes.
    vb::Variant probed;
    nothing = com::TryCall(signature, "GetSignature", probed,
                           {com::Arg::Ref(AccId), vb::Variant::Integer(1), vb::Val(AgId.ToText())});
    if (nothing) return false;
    const vb::Variant onFile =
        com::Call(signature, "GetSignature",
                  {com::Arg::Ref(AccId), vb::Variant::Integer(1), com::Arg::Ref(AgId)});
    picture::SavePicture(*AsPicture(onFile), OldFilePath);

    FrmMessage& dialog = frmMessage();
    dialog.Image1().SetPicture(picture::LoadPicture(OldFilePath));
    dialog.Label1(0).SetCaption(dialog.Label1(0).Caption() + Text1().Text() + " و العملة " +
                                Combo3().Text());
    MsgAccId = vb::Variant(AccId);
    ShowPending(dialog);
    dialog.ShowModal();

    AgId = MsgAgId;
    if (ReplaceAnswer == 0) {
        ShowMessage(vb::Variant(kCancelled), vb::Variant(64));
        Clear();
        return true;
    }
    forms::OptionButton* chosen = &Option1(0);
    if (AgId != vb::Variant::Integer(0)) {
        bool byItemData = true;
        SelectComboItem(cmbAgents(), AgId, byItemData);
        chosen = &Option1(1);
    }
    // Taking the focus selects the option and raises its Click, which sets the agent list.
    chosen->SetFocus();
    return false;
}

}  // namespace tawqi
