// SPDX-License-Identifier: Apache-2.0
// Old and short account numbers of the one bank that has them, turned into the current
// 15-digit number before the lookup.
#include <optional>
#include <string>

#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/UiCommon.h"
#include "lookup/BankCalls.h"
#include "vb/Error.h"

namespace tawqi {

namespace {

constexpr int kBankWithOldNumbers = 5;
constexpr std::size_t kCurrentLength = 15;

// A whole number, zero-padded to `width` digits and never cut. A fraction goes to the nearest
// whole number, a half to the even one, as every conversion to a whole number does. Nothing
// when the value is not a number.
std::optional<std::string> Padded(const vb::Variant& value, std::size_t width) {
    const std::optional<double> number = value.IsNumber() ? std::optional<double>(value.ToDouble())
                                                          : vb::ParseNumber(value.ToText());
    if (!number) return std::nullopt;
    return vb::Format(vb::RoundHalfEven(*number), std::string(width, '0'));
}

// A part of the short form that is not a number is copied as it stands.
std::string PaddedOrAsIs(const vb::Variant& value, std::size_t width) {
    return Padded(value, width).value_or(value.ToText());
}

}  // namespace

// Typing replaces the number shown.
void FrmScan::Text1_GotFocus() { SelectWholeText(Text1()); }

void FrmScan::Text1_KeyDown(std::int16_t& KeyCode, std::int16_t) {
    if (KeyCode == 13) GetOldNum(Text1());
}

vb::Variant FrmScan::GetOldNum(forms::TextBox& obj) {
    vb::ResumeNext run;
    bool ourBank = false;
    run([&] { ourBank = com::Get(BankObj, "Bank_Id") == vb::Variant(kBankWithOldNumbers); });
    if (!ourBank) return {};

    std::string input;
    run([&] { input = vb::Trim(obj.Text()); });

    // The short form: branch, then the two parts around the first dot.
    if (const auto dot = input.find('.'); dot != std::string::npos) {
        run([&] {
            obj.SetText(PaddedOrAsIs(com::Get(BankObj, "Branch_Id"), 3) +
                        PaddedOrAsIs(vb::Variant(input.substr(0, dot)), 3) +
                        PaddedOrAsIs(vb::Variant(input.substr(dot + 1)), 9));
        });
        return {};
    }
    if (vb::Len(input) >= kCurrentLength) return {};

    // The old number reaches the query only as a number; one too large for that (9e999) runs
    // no query.
    std::string old;
    if (!run([&] { old = vb::NumberText(vb::Val(input)); })) return {};
    OldNumSql = "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=" + old;
    // Rows an earlier query left behind must never stand in for this one's.
    if (!run([] { com::Call(BankObj, "SRun", {com::Arg::Ref(OldNumSql), ApiAccessCode()}); }))
        return {};
    std::string current;
    if (!run([&] { current = vb::Trim(RecordArray(1, 1).ToText()); }) || current.empty())
        return {};
    // A current number that is no number leaves the text as typed.
    run([&] {
        if (const auto number = Padded(NullToZero(vb::Variant(current)), kCurrentLength))
            obj.SetText(*number);
    });
    return {};
}

}  // namespace tawqi
