// SPDX-License-Identifier: Apache-2.0
// The reference lists of the main window: account types, customer types, currencies and
// customer classes, each entry with its code as item data.
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/UiCommon.h"
#include "lookup/BankCalls.h"
#include "vb/Error.h"

namespace tawqi {

namespace {

// Every list call replaces the bank object's current list, so the rows are read from the bank
// object itself, not from the part the call was made on.
void FillFrom(forms::ComboBox& list, const char* part, const char* listCall, int textColumn) {
    com::Call(com::Get(BankObj, part), listCall);
    const std::int32_t count = RecordCount();
    for (std::int32_t row = 1; row <= count; ++row) {
        list.AddItem(RecordArray(row, textColumn).ToText());
        list.SetItemData(list.ListCount() - 1, RecordArray(row, 0).ToLong());
    }
}

}  // namespace

void FrmScan::FillCombo() {
    // The first failure ends the filling where it stands, without a message: the lists are
    // for display, and the lookup needs only a currency.
    vb::ResumeNext run;
    run([&] {
        FillFrom(Combo4(), "SpecialCode", "AccountType_GetList", 1);
        Combo4().SetListIndex(-1);
        FillFrom(Combo17(), "SpecialCode", "CustType_GetList", 1);
        Combo17().SetListIndex(-1);
        FillFrom(Combo3(), "CCurrency", "GetList", 2);
        const vb::Variant currency = com::Call(com::Get(BankObj, "CCurrency"), "GetDefCurrency");
        bool byItemData = true;
        SelectComboItem(Combo3(), currency, byItemData);
        FillFrom(Combo2(), "SpecialCode", "CustClass_GetList", 1);
        Combo2().SetListIndex(-1);
    });
}

}  // namespace tawqi
