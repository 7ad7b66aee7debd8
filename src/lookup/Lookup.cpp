// SPDX-License-Identifier: Apache-2.0
// The account lookup: the account by number and currency, its holder, types and agents, then
// the signature on file.
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/UiCommon.h"
#include "lookup/BankCalls.h"
#include "lookup/FrmMessage.h"
#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi {

namespace {

constexpr const char* kOwnAccount = "لا يسمح لك أدخال صورة لحسابك الشخصي";
constexpr const char* kNoAccount = "لا يوجد حساب بالرقم المدخل";

// The typed number reaches the query only as a string literal, every quote doubled.
std::string SqlString(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace

void FrmScan::Combo3_KeyDown(std::int16_t& KeyCode, std::int16_t) {
    if (KeyCode != 13) return;
    if (Text1().Text().empty() || Combo3().ListIndex() <= -1) return;
    std::string number = Text1().Text();
    std::int32_t currency = Combo3().ItemData(Combo3().ListIndex());
    View(number, currency);
}

void FrmScan::View(std::string& AcNum, std::int32_t& CCy) {
    vb::ResumeNext run;
    run([&] { win32::DeleteFile(OldFilePath); });

    // Refused also when the own number cannot be read: better no lookup than the own account.
    bool own = true;
    run([&] {
        own = vb::Trim(Text1().Text()) == com::Get(BankObj, "Current_User_Acc_Num").ToText();
    });
    if (own) {
        run([] { ShowMessage(vb::Variant(kOwnAccount), vb::Variant(16)); });
        return;
    }

    Clear();
    vb::Err().Clear();

    run([&] {
        const std::string query = "SELECT * FROM ORV_V_Master WHERE Ma_AcNum = " +
                                  SqlString(vb::Trim(AcNum)) +
                                  " AND Ma_Ccy = " + std::to_string(CCy);
        com::Call(com::Get(BankObj, "Account"), "GetList", {query});
    });
    if (vb::Err().Number() != 0) {
        const std::string why = vb::Err().Description();
        run([&] { ShowMessage(vb::Variant(why), vb::Variant(64)); });
        return;
    }

    // A count that cannot be read is no account.
    std::int32_t found = 0;
    run([&] { found = RecordCount(); });
    if (found == 0) {
        SelectAllText(Text1());
        run([] { ShowMessage(vb::Variant(kNoAccount), vb::Variant(16)); });
        return;
    }

    // Row 1 only; a value that cannot be read leaves its control as the reset left it.
    bool byItemData = true;
    run([&] { AccId = RecordArray(1, 0).ToDouble(); });
    run([&] { Text1().SetText(RecordArray(1, 1).ToText()); });
    run([&] { SelectComboItem(Combo3(), RecordArray(1, 2), byItemData); });
    // Column 44 forbids showing the name; null, empty or missing forbids nothing.
    double hideName = 0;
    run([&] { hideName = vb::Val(RecordArray(1, 44).ToText()); });
    if (hideName == 0) run([&] { Text3().SetText(RecordArray(1, 3).ToText()); });
    run([&] { SelectComboItem(Combo4(), RecordArray(1, 4), byItemData); });
    run([&] { SelectComboItem(Combo17(), RecordArray(1, 5), byItemData); });
    run([&] { SelectComboItem(Combo2(), RecordArray(1, 6), byItemData); });

    run([&] { cmbAgents().Clear(); });
    // A failed agents call leaves no agents: the rows still there are the account query's.
    const bool agentsListed = run([&] {
        com::Call(com::Get(BankObj, "Account"), "Agents_GetList", {com::Arg::Ref(AccId)});
    });
    if (agentsListed) {
        std::int32_t agents = 0;
        run([&] { agents = RecordCount(); });
        for (std::int32_t row = 1; row <= agents; ++row) {
            // The id decides under whom a signature is stored, so a row offers an entry only
            // when both its name and its id can be read; a name never takes another row's id.
            std::string name;
            std::int32_t id = 0;
            if (!run([&] {
                    name = RecordArray(row, 4).ToText();
                    id = RecordArray(row, 0).ToLong();
                }))
                continue;
            run([&] {
                cmbAgents().AddItem(name);
                cmbAgents().SetItemData(cmbAgents().NewIndex(), id);
            });
        }
    }

    // A dialog still loaded from an earlier account would offer that account's agents, and
    // its load would fetch that account's signature again.
    MsgAccId = vb::Variant();
    run([] {
        if (frmMessage().IsLoaded()) frmMessage().Unload();
    });
    run([&] { frmMessage().Text3().SetText(Text3().Text()); });

    bool hasAgents = true;
    run([&] { hasAgents = cmbAgents().ListCount() > 0; });
    if (hasAgents) {
        run([&] { cmbAgents().SetListIndex(0); });
        run([&] { Option1(0).SetValue(true); });
        run([&] { Option1(1).SetEnabled(true); });
        run([] { frmMessage().cmbAgents().SetListIndex(0); });
        run([] { frmMessage().Option1(0).SetValue(true); });
        run([] { frmMessage().Option1(1).SetEnabled(true); });
        run([] { frmMessage().cmdNext().SetEnabled(true); });
    } else {
        run([&] { Option1(1).SetEnabled(false); });
        run([] { frmMessage().Option1(1).SetEnabled(false); });
        run([] { frmMessage().cmdNext().SetEnabled(false); });
    }
    AgId = vb::Variant::Integer(0);

    run([&] {
        std::optional<vb::VbError> nothing;
        Preview(nothing);
        return nothing;
    });
    run([] { forms::DoEvents(); });
    run([&] { cmdClear().SetCancel(true); });
}

}  // namespace tawqi
