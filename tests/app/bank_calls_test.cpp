// SPDX-License-Identifier: Apache-2.0
// How the program calls the bank object: by member name, in order, with the arguments by
// reference where the caller passes its own variable, and the component's errors as they are.
#include <gtest/gtest.h>

#include "com/Com.h"
#include "common/Globals.h"
#include "support/StandIn.h"

namespace tawqi {
namespace {

using com::Arg;
using vb::Variant;

TEST(BankCalls, ByMemberNameInOrderWithReferencesAndTheComponentsErrors) {
    auto bank = testing::StandIn::Make();
    bank->On("System.OpenConnection", [](std::span<Variant> args) {
        args[0] = Variant("SRV2");  // the component may rewrite what it was given
        args[1] = Variant("BANKDB_2026");
        return Variant();
    });
    bank->Fails("System.Login", 1001, "كلمة المرور غير صحيحة");
    bank->Returns("RecordArray", Variant("USD"));
    BankObj = bank->AsVariant();

    com::Put(com::Get(BankObj, "System"), "AppId", Variant::Integer(17));
    Variant server("SRV1");
    std::string database = "BANKDB_#";
    com::Call(com::Get(BankObj, "System"), "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
    EXPECT_EQ(server.ToText(), "SRV2");
    EXPECT_EQ(database, "BANKDB_2026");

    std::string name = "clerk", password = "secret";
    try {
        com::Call(com::Get(BankObj, "System"), "Login", {Arg::Ref(name), Arg::Ref(password)});
        ADD_FAILURE() << "the login did not fail";
    } catch (const vb::VbError& e) {
        EXPECT_EQ(e.number(), 1001);
        EXPECT_EQ(e.description(), "كلمة المرور غير صحيحة");
    }
    // By value: the callee works on a copy.
    double accId = 42;
    EXPECT_EQ(com::Get(BankObj, "RecordArray", {Variant(1), Variant(2)}).ToText(), "USD");
    com::Call(com::Get(BankObj, "Account"), "Agents_GetList", {Arg::Ref(accId)});

    EXPECT_EQ(bank->calls(), (std::vector<std::string>{
                                 "System", "System.AppId=17", "System",
                                 "System.OpenConnection(SRV1,BANKDB_#)", "System",
                                 "System.Login(clerk,secret)", "RecordArray(1,2)", "Account",
                                 "Account.Agents_GetList(42)"}));
    BankObj = Variant();
}

}  // namespace
}  // namespace tawqi
