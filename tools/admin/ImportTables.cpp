// SPDX-License-Identifier: Apache-2.0
#include "admin/ImportTables.h"

#include <stdexcept>

namespace tawqi::admin::importer {

namespace {

const Value kZero = std::int64_t{0};
const Value kOne = std::int64_t{1};
const Value kEmptyText = std::string();
constexpr std::int64_t kMaxInt = 2'147'483'647;

Column Code(const char* name) {
    return {name, Type::Int, true, nullptr, 0, kMaxInt};
}
Column Name(const char* name) {
    return {name, Type::Text, true};
}
Column Branch(const char* name, bool required) {
    return {name, Type::Int, required, nullptr, 1, 999};
}

}  // namespace

const std::vector<Table>& Tables() {
    static const std::vector<Table> tables = {
        {ImportKind::Branches, "branches", "--branches", "ORV_Branch",
         {Branch("Br_Id", true), Name("Br_Name")}, 1, {}},
        {ImportKind::Currencies, "currencies", "--currencies", "ORV_Currency",
         {Code("Cy_Code"), Name("Cy_Short"), Name("Cy_Name"), {"Cy_IsDefault", Type::Flag, true}},
         1, {}},
        {ImportKind::AccountTypes, "account types", "--account-types", "ORV_AccountType",
         {Code("At_Code"), Name("At_Name")}, 1, {}},
        {ImportKind::CustomerTypes, "customer types", "--customer-types", "ORV_CustType",
         {Code("Ct_Code"), Name("Ct_Name")}, 1, {}},
        {ImportKind::CustomerClasses, "customer classes", "--customer-classes", "ORV_CustClass",
         {Code("Cc_Code"), Name("Cc_Name")}, 1, {}},
        {ImportKind::Accounts,
         "accounts",
         "--accounts",
         "ORV_Master",
         {
             {"Ma_AcNum", Type::Text, true},
             Code("Ma_Ccy"),
             Name("Ma_Name"),
             Code("Ma_AcType"),
             Code("Ma_CustType"),
             Code("Ma_CustClass"),
             Branch("Ma_Branch", true),
             {"Ma_OpenDate", Type::Date},
             {"Ma_CloseDate", Type::Date},
             {"Ma_Status", Type::Int, false, kOne},
             {"Ma_NameLatin", Type::Text},
             {"Ma_MotherName", Type::Text},
             {"Ma_BirthDate", Type::Date},
             {"Ma_BirthPlace", Type::Text},
             {"Ma_Nationality", Type::Text},
             {"Ma_IdType", Type::Int},
             {"Ma_IdNumber", Type::Text},
             {"Ma_IdIssueDate", Type::Date},
             {"Ma_IdIssuePlace", Type::Text},
             {"Ma_Gender", Type::Text},
             {"Ma_Profession", Type::Text},
             {"Ma_Employer", Type::Text},
             {"Ma_Address", Type::Text},
             {"Ma_City", Type::Text},
             {"Ma_District", Type::Text},
             {"Ma_Street", Type::Text},
             {"Ma_Building", Type::Text},
             {"Ma_PoBox", Type::Text},
             {"Ma_Phone", Type::Text},
             {"Ma_Mobile", Type::Text},
             {"Ma_Email", Type::Text},
             {"Ma_Balance", Type::Real, false, 0.0},
             {"Ma_AvailBalance", Type::Real, false, 0.0},
             {"Ma_BlockedAmount", Type::Real, false, 0.0},
             {"Ma_LastTxDate", Type::Date},
             {"Ma_OverdraftLimit", Type::Real, false, 0.0},
             {"Ma_InterestRate", Type::Real, false, 0.0},
             {"Ma_Officer", Type::Text},
             {"Ma_RiskLevel", Type::Int, false, kOne},
             {"Ma_Statement", Type::Int, false, kOne},
             {"Ma_Language", Type::Text, false, std::string("ar")},
             {"Ma_Notes", Type::Text},
             {"Ma_ModifiedAt", Type::Text},
             {"Ma_HideName", Type::Flag, false, kZero},
         },
         2,
         {
             {{"Ma_Ccy"}, "ORV_Currency", {"Cy_Code"}, "unknown currency"},
             {{"Ma_Branch"}, "ORV_Branch", {"Br_Id"}, "no such branch"},
             {{"Ma_AcType"}, "ORV_AccountType", {"At_Code"}, "unknown account type"},
             {{"Ma_CustType"}, "ORV_CustType", {"Ct_Code"}, "unknown customer type"},
             {{"Ma_CustClass"}, "ORV_CustClass", {"Cc_Code"}, "unknown customer class"},
         },
         "Ma_MissingSince",
         "Ma_FeedDigest"},
        {ImportKind::Agents,
         "agents",
         "--agents",
         "ORV_Agent",
         {
             {"Ag_AcNum", Type::Text, true},
             Code("Ag_Ccy"),
             {"Ag_Key", Type::Text, true},
             Name("Ag_Name"),
             {"Ag_Relation", Type::Text, false, kEmptyText},
             {"Ag_IdNumber", Type::Text, false, kEmptyText},
             {"Ag_Phone", Type::Text},
             {"Ag_ValidUntil", Type::Date},
             {"Ag_Enabled", Type::Flag, false, kOne},
         },
         3,
         {{{"Ag_AcNum", "Ag_Ccy"}, "ORV_Master", {"Ma_AcNum", "Ma_Ccy"}, "no such account"}},
         "Ag_MissingSince",
         "Ag_FeedDigest"},
        {ImportKind::OldNumbers,
         "old numbers",
         "--old-numbers",
         "ORV_Tesra_OldNum",
         {
             {"OldNum", Type::Int, true, nullptr, 1, INT64_MAX},
             {"NewNum", Type::Text, true},
             Branch("On_Branch", false),
             {"On_MovedAt", Type::Date},
         },
         1,
         {
             {{"NewNum"}, "ORV_Master", {"Ma_AcNum"}, "no account has this number"},
             {{"On_Branch"}, "ORV_Branch", {"Br_Id"}, "no such branch"},
         }},
    };
    return tables;
}

const Table& TableOf(ImportKind kind) {
    for (const Table& t : Tables())
        if (t.kind == kind) return t;
    throw std::logic_error("no such import kind");
}

std::string StageName(const Table& t) {
    std::string name = "tawqi_import_";
    for (const char* p = t.what; *p; ++p) name += *p == ' ' ? '_' : *p;
    return name;
}

}  // namespace tawqi::admin::importer
