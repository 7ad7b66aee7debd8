// SPDX-License-Identifier: Apache-2.0
// The save command: the compressed picture goes to the bank for the holder or the agent chosen,
// within the size limit and after the question whether it replaces what is on file.
#include <cstdint>
#include <string>

#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/UiCommon.h"
#include "lookup/FrmMessage.h"
#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi {

namespace {
constexpr const char* kNotSaved = "لم يتم حفظ الصورة";
constexpr const char* kAdded = "تمت عملية الإضافة";
// Four eyes: the picture is stored, but tellers see it only once a second officer approves.
constexpr const char* kAwaitsApproval = "وهو بانتظار موافقة موظف ثانٍ";
// The stop icon, with right-aligned text read right to left.
constexpr std::int32_t kRightToLeftStop = 16 + 524288 + 1048576;
}  // namespace

void FrmScan::Command2_Click() {
    vb::ResumeNext run;
    // Whole kilobytes, a half going to the even neighbour; no file measures 0.
    std::int32_t n = 0;
    run([&] { n = vb::RoundToLong(double(win32::FileLength(TempJpgPath)) / 1024); });
    if (n == 0) {
        run([] { forms::MsgBox(kNotSaved, kRightToLeftStop, forms::App().Title); });
        return;
    }
    bool over = false;
    run([&] { over = vb::Variant(n) > SignSizeKB; });
    if (over) {
        run([] {
            forms::MsgBox("حجم الصورة اكبر من " + SignSizeKB.ToText() + " كيلو بايت",
                          kRightToLeftStop, forms::App().Title);
        });
        return;
    }

    // The person is the one this window shows. Choosing the holder after an agent leaves the
    // agent's id in AgId, and the dialog would then ask about the agent's signature while the
    // holder's is replaced; so the person is decided before the question as well as after.
    const auto decidePerson = [&] {
        run([&] { AgId = vb::Variant::Integer(0); });
        run([&] {
            if (Option1(1).Value() && cmbAgents().ListIndex() != -1)
                AgId = vb::Variant(cmbAgents().ItemData(cmbAgents().ListIndex()));
        });
    };
    decidePerson();

    // The dialog shows only the person the picture is for: touching it loads it with this
    // window's agents, and the selections run its own handlers.
    if (AgId == vb::Variant::Integer(0)) {
        run([] { frmMessage().Option1(0).SetValue(true); });
    } else {
        run([] { frmMessage().Option1(1).SetValue(true); });
        run([&] {
            bool byItemData = true;
            SelectComboItem(frmMessage().cmbAgents(), AgId, byItemData);
        });
    }
    run([] { frmMessage().Option1(0).SetEnabled(false); });
    run([] { frmMessage().Option1(1).SetEnabled(false); });
    run([] { frmMessage().cmbAgents().SetEnabled(false); });

    // Nothing on file makes the probe fail, and the save goes on.
    bool declined = false;
    run([&] {
        std::optional<vb::VbError> nothing;
        declined = Preview(nothing);
        return nothing;
    });
    if (declined) return;
    run([] { frmMessage().Unload(); });
    // Only what the bank says about the picture is reported.
    vb::Err().Clear();

    decidePerson();
    vb::Variant pending;
    run([&] {
        pending = com::Call(com::Get(BankObj, "Signature"), "SaveSignature",
                            {com::Arg::Ref(AccId), vb::Variant::Integer(1),
                             com::Arg::Ref(TempJpgPath), com::Arg::Ref(AgId)});
    });
    if (vb::Err().Number() != 0) {
        run([] { ShowMessage(vb::Variant(vb::Err().Description()), vb::Variant(64)); });
        return;
    }
    const bool waits = pending.IsNumber() && pending.ToDouble() != 0;
    run([&] {
        ShowMessage(vb::Variant(waits ? std::string(kAdded) + "\r\n" + kAwaitsApproval
                                      : std::string(kAdded)),
                    vb::Variant(64));
    });
    run([&] { Clear(); });
}

}  // namespace tawqi
