// SPDX-License-Identifier: Apache-2.0
// A clerk's day of lookups on the demo bank that tawqi-admin loads, typed key by key (and clicked
// where a clerk clicks) through the event queue, on the real bank and API components: on the
// embedded database and, when the tests have a server, on PostgreSQL. What the window shows is
// compared with what the tests read from the database themselves.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "bank/Seed.h"
#include "bank/sql/Sql.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "lookup/FrmMessage.h"
#include "picture/Picture.h"
#include "support/ClerkDesk.h"
#include "support/DemoDesk.h"
#include "support/DemoLedger.h"
#include "support/Harness.h"
#include "support/ServerLink.h"
#include "support/Workstation.h"

namespace tawqi {
namespace {

namespace sql = bank::sql;
using bank::testing::Engine;
using test::Account;
using test::AgentSigned;
using test::Entries;
using test::ExpectPicture;
using test::kDisabledAgent;
using test::kEnabledAgents;
using test::kHolderSigned;
using test::Ledger;
using test::PickCurrency;
using testing::Click;
using testing::CloseUnlessAnswered;
using testing::FocusName;
using testing::ScriptedOperator;
using testing::Selected;
using testing::Settle;
using testing::Type;
using testing::TypeText;

const std::string kOwnAccount = "لا يسمح لك أدخال صورة لحسابك الشخصي";
const std::string kNoAccount = "لا يوجد حساب بالرقم المدخل";
const std::string kCancelled = "تم إلغاء العملية";
const std::string kOnFileCaption = "توجد هذه الصور في حساب رقم ";

class LookupDay : public test::DemoDeskTest {
protected:
    LookupDay() : DemoDeskTest("lookup-day") {}
    void SetUp() override {
        DemoDeskTest::SetUp();
        if (!desk_) return;
        ledger_ = std::make_unique<Ledger>(desk_->Connect());
        own_ = ledger_->OperatorAccount();
        defaultCcy_ = ledger_->DefaultCurrency();
    }
    void TearDown() override {
        ledger_.reset();
        DemoDeskTest::TearDown();
    }

    // The program's start with the demo operator signing in by keys.
    FrmScan& Start() {
        ScriptedOperator op;
        op.Then(test::TypeLogin(test::kDemoLogin, bank::testing::kPassword));
        forms::Boundary([] { frmScan().Load(); });
        Settle();
        EXPECT_TRUE(op.Done()) << "the login dialog was not shown";
        EXPECT_FALSE(forms::Ended());
        return frmScan();
    }

    Account Must(const std::optional<Account>& a, const char* what) {
        if (!a) ADD_FAILURE() << "the demo bank has no " << what;
        return a.value_or(Account{});
    }

    // The lookup as the clerk makes it: the number into Text1, Enter, the currency, Enter.
    static void LookUp(FrmScan& f, const std::string& typed, std::int32_t ccy) {
        ASSERT_EQ(FocusName(), "Text1");
        TypeText(QString::fromStdString(typed));
        Type(Qt::Key_Return);
        ASSERT_NO_FATAL_FAILURE(PickCurrency(f, ccy));
        Type(Qt::Key_Return);
    }

    static void ExpectShown(FrmScan& f, const Account& a) {
        EXPECT_EQ(f.AccId, double(a.id));
        EXPECT_EQ(f.Text1().Text(), a.number);
        EXPECT_EQ(Selected(f.Combo3()), a.ccy);
        EXPECT_EQ(f.Text3().Text(), a.hidden ? "" : a.name);
        EXPECT_EQ(Selected(f.Combo4()), a.type);
        EXPECT_EQ(Selected(f.Combo17()), a.custType);
        EXPECT_EQ(Selected(f.Combo2()), a.custClass);
        EXPECT_EQ(Entries(f.cmbAgents()), a.agents);
    }

    // `escEnds`: whether Esc now ends the program, as on a window that shows no account.
    void ExpectReset(FrmScan& f, bool escEnds = true) {
        EXPECT_EQ(f.Text1().Text(), "");
        EXPECT_EQ(f.Text3().Text(), "");
        EXPECT_EQ(f.AccId, 0);
        EXPECT_EQ(f.Combo3().ListIndex(), 0);
        EXPECT_EQ(Selected(f.Combo4()), std::nullopt);
        EXPECT_EQ(Selected(f.Combo17()), std::nullopt);
        EXPECT_EQ(Selected(f.Combo2()), std::nullopt);
        EXPECT_EQ(f.cmdCancel().IsCancel(), escEnds) << "Esc ends the program again";
    }

    std::unique_ptr<Ledger> ledger_;
    std::string own_;
    std::int32_t defaultCcy_ = 0;
};

TEST_P(LookupDay, AnAccountWithAgentsThenOneWithoutThenEscResetsAndEscEnds) {
    // In a currency other than the default, so that the clerk has to pick it; with an agent who
    // may no longer act for it, so that the list shows only those who may.
    const Account agents = Must(
        ledger_->Pick(kEnabledAgents + " >= 2 AND NOT " + kHolderSigned,
                      "CASE WHEN m.Ma_Ccy <> " + std::to_string(defaultCcy_) +
                          " THEN 0 ELSE 1 END, CASE WHEN " + kDisabledAgent + " THEN 0 ELSE 1 END"),
        "account with agents and no signature");
    const Account alone =
        Must(ledger_->Pick(kEnabledAgents + " = 0 AND NOT " + kHolderSigned),
             "account without agents or signature");
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(agents.agents.size(), 2u);
    EXPECT_NE(agents.ccy, defaultCcy_) << "the demo bank has such accounts in other currencies";
    EXPECT_GT(sql::AsInt(ledger_->Rows("SELECT COUNT(*) FROM ORV_Agent WHERE Ag_MaId = $1",
                                       {agents.id})
                             .at(0)
                             .at(0)),
              std::int64_t(agents.agents.size()))
        << "the demo bank has such accounts with an agent who may no longer act";
    FrmScan& f = Start();
    ASSERT_EQ(FocusName(), "Text1");

    ASSERT_NO_FATAL_FAILURE(LookUp(f, agents.number, agents.ccy));
    ExpectShown(f, agents);
    EXPECT_EQ(f.cmbAgents().ListIndex(), 0);
    EXPECT_EQ(f.cmbAgents().Text(), agents.agents[0].name);
    EXPECT_FALSE(f.cmbAgents().Enabled());
    EXPECT_TRUE(f.Option1(0).Value());
    EXPECT_TRUE(f.Option1(1).Enabled());
    EXPECT_EQ(f.AgId, vb::Variant(0));
    EXPECT_TRUE(f.cmdClear().IsCancel());

    // Esc resets for the next account; the agents stay listed but none is shown.
    Type(Qt::Key_Escape);
    ExpectReset(f);
    EXPECT_EQ(FocusName(), "Text1");
    EXPECT_EQ(Entries(f.cmbAgents()), agents.agents);
    EXPECT_EQ(f.cmbAgents().ListIndex(), -1);
    EXPECT_EQ(f.AgId, vb::Variant(0));
    EXPECT_FALSE(forms::Ended());

    ASSERT_NO_FATAL_FAILURE(LookUp(f, alone.number, alone.ccy));
    ExpectShown(f, alone);
    EXPECT_EQ(f.cmbAgents().ListCount(), 0);
    EXPECT_FALSE(f.Option1(1).Enabled()) << "no agent to choose";
    EXPECT_EQ(f.AgId, vb::Variant(0)) << "a save now stores for the holder";

    Type(Qt::Key_Escape);
    ExpectReset(f);
    EXPECT_FALSE(forms::Ended());
    Type(Qt::Key_Escape);
    EXPECT_TRUE(forms::Ended()) << "the second Esc ends the program";
}

TEST_P(LookupDay, OldAndShortNumbersBecomeTheCurrentNumber) {
    const auto old = ledger_->Rows(
        "SELECT o.OldNum, m.Ma_Id FROM ORV_Tesra_OldNum o JOIN ORV_Master m ON "
        "m.Ma_AcNum = o.NewNum WHERE m.Ma_AcNum <> $1 AND NOT " + kHolderSigned +
            " ORDER BY o.OldNum, m.Ma_Id LIMIT 1",
        {own_});
    ASSERT_EQ(old.size(), 1u) << "the demo bank has no old number";
    // The short form names an account of the operator's branch, 7.
    const Account branch = Must(
        ledger_->Pick("m.Ma_AcNum LIKE '007%' AND NOT " + kHolderSigned), "account at branch 7");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(branch.number.size(), 15u);
    const std::string shortForm = std::to_string(std::stoi(branch.number.substr(3, 3))) + "." +
                                  std::to_string(std::stoll(branch.number.substr(6)));
    struct Case {
        const char* what;
        std::string typed;
        Account account;
    };
    const Case cases[] = {
        {"old number", sql::AsText(old[0][0]), ledger_->ById(sql::AsInt(old[0][1]))},
        {"short form", shortForm, branch},
    };
    FrmScan& f = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.typed);
        ASSERT_EQ(FocusName(), "Text1");
        TypeText(QString::fromStdString(c.typed));
        Type(Qt::Key_Return);
        EXPECT_EQ(f.Text1().Text(), c.account.number);
        ASSERT_NO_FATAL_FAILURE(PickCurrency(f, c.account.ccy));
        Type(Qt::Key_Return);
        ExpectShown(f, c.account);
        Type(Qt::Key_Escape);
        ExpectReset(f);
    }
}

TEST_P(LookupDay, TheOwnAccountIsRefusedAndAnUnknownNumberResets) {
    const Account shown = Must(ledger_->Pick(kEnabledAgents + " >= 1 AND NOT " + kHolderSigned),
                               "account with agents and no signature");
    ASSERT_FALSE(HasFailure());
    const auto ownRows =
        ledger_->Rows("SELECT Ma_Ccy FROM ORV_Master WHERE Ma_AcNum = $1 ORDER BY Ma_Id", {own_});
    ASSERT_FALSE(ownRows.empty()) << "the demo operator's own account " << own_ << " is no account";
    EXPECT_NE(desk_->demo.report.find(own_), std::string::npos)
        << "tawqi-admin names the operator's own account: " << desk_->demo.report;
    const std::int32_t ownCcy = std::int32_t(sql::AsInt(ownRows[0][0]));
    FrmScan& f = Start();
    ASSERT_NO_FATAL_FAILURE(LookUp(f, shown.number, shown.ccy));
    ExpectShown(f, shown);

    // Back into the number box by a click: the number shown is selected, so typing replaces it.
    ASSERT_NO_FATAL_FAILURE(Click(f.Text1()));
    ASSERT_EQ(FocusName(), "Text1");
    EXPECT_EQ(f.Text1().SelStart(), 0) << "entering Text1 by mouse selects its whole text";
    EXPECT_EQ(f.Text1().SelLength(), int(shown.number.size()));
    {
        ScriptedOperator op;
        op.Answer(1);
        ASSERT_NO_FATAL_FAILURE(LookUp(f, own_, ownCcy));
        ASSERT_EQ(op.seen().size(), 1u);
        EXPECT_EQ(op.seen()[0].text, kOwnAccount);
        EXPECT_EQ(op.seen()[0].style, 16);
    }
    // Refused before anything changed: the account shown stays, with its agents.
    EXPECT_EQ(f.Text1().Text(), own_);
    EXPECT_EQ(f.AccId, double(shown.id));
    EXPECT_EQ(f.Text3().Text(), shown.hidden ? "" : shown.name);
    EXPECT_EQ(Selected(f.Combo4()), shown.type);
    EXPECT_EQ(Entries(f.cmbAgents()), shown.agents);
    EXPECT_TRUE(f.cmdClear().IsCancel());

    // Numbers no account has; the second would find every account if it reached the query as
    // text of its own.
    for (const char* unknown : {"007999999999999", "1' OR '1'='1"}) {
        SCOPED_TRACE(unknown);
        ASSERT_FALSE(ledger_->NumberExists(unknown));
        ASSERT_NO_FATAL_FAILURE(Click(f.Text1()));
        ScriptedOperator op;
        op.Answer(1);
        ASSERT_NO_FATAL_FAILURE(LookUp(f, unknown, defaultCcy_));
        ASSERT_EQ(op.seen().size(), 1u);
        EXPECT_EQ(op.seen()[0].text, kNoAccount);
        EXPECT_EQ(op.seen()[0].style, 16);
        ExpectReset(f);
        // The message took the Enter, so it did not move the focus on from the number box.
        EXPECT_EQ(FocusName(), "Text1") << "the clerk types the number again";
    }
}

TEST_P(LookupDay, ASignatureOnFileIsBrowsedThenDeclinedThenTakenForAnAgent) {
    // Signed by the holder and by one agent at least; one agent without a picture if any.
    const Account s = Must(
        ledger_->Pick(kHolderSigned + " AND " + kEnabledAgents + " >= 2 AND " + AgentSigned(true),
                      "CASE WHEN " + AgentSigned(false) + " THEN 0 ELSE 1 END"),
        "account signed by its holder and an agent");
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(s.agents.size(), 2u);
    const std::optional<std::string> holder = ledger_->Signature(s.id, 0);
    std::vector<std::optional<std::string>> byAgent;
    int chosen = -1;  // the last agent with a picture on file
    for (std::size_t i = 0; i < s.agents.size(); ++i) {
        byAgent.push_back(ledger_->Signature(s.id, s.agents[i].id));
        if (byAgent.back()) chosen = int(i);
    }
    ASSERT_TRUE(holder);
    ASSERT_GE(chosen, 0);
    const std::string caption =
        kOnFileCaption + s.number + " و العملة " + ledger_->CurrencyName(s.ccy);
    FrmScan& f = Start();

    {
        ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
              CloseUnlessAnswered guard{info.window};
              ASSERT_EQ(info.text, "frmMessage");
              FrmMessage& d = frmMessage();
              EXPECT_EQ(d.Label1(0).Caption(), caption);
              EXPECT_EQ(d.Text3().Text(), s.hidden ? "" : s.name);
              EXPECT_EQ(Entries(d.cmbAgents()), s.agents);
              EXPECT_EQ(d.cmbAgents().ListIndex(), 0);
              EXPECT_TRUE(d.Option1(0).Value());
              EXPECT_TRUE(d.Option1(1).Enabled());
              EXPECT_EQ(FocusName(), "Command2") << "the dialog opens on no";
              ExpectPicture(d, holder, "the holder");

              // The agent option shows the agent the list shows, and the list takes the focus;
              // the arrow keys go through the others.
              ASSERT_NO_FATAL_FAILURE(Click(d.Option1(1)));
              EXPECT_TRUE(d.Option1(1).Value());
              ASSERT_EQ(FocusName(), "cmbAgents");
              ExpectPicture(d, byAgent[0], "the first agent");
              for (std::size_t i = 1; i < s.agents.size(); ++i) {
                  Type(Qt::Key_Down);
                  ASSERT_EQ(d.cmbAgents().ListIndex(), int(i));
                  ExpectPicture(d, byAgent[i], s.agents[i].name.c_str());
              }
              ASSERT_NO_FATAL_FAILURE(Click(d.Option1(0)));
              ExpectPicture(d, holder, "the holder again");
              guard.answered = true;
              Click(d.Command2());
          })
            .Answer(1);
        ASSERT_NO_FATAL_FAILURE(LookUp(f, s.number, s.ccy));
        ASSERT_EQ(op.seen().size(), 2u);
        EXPECT_EQ(op.seen()[0].text, "frmMessage");
        EXPECT_EQ(op.seen()[1].text, kCancelled);
        EXPECT_EQ(op.seen()[1].style, 64);
    }
    EXPECT_EQ(ReplaceAnswer, 0);
    // The lookup makes cmdClear the cancel button after the signature step, also when that
    // step has just reset the window.
    ExpectReset(f, false);
    EXPECT_FALSE(frmMessage().IsLoaded()) << "the answer unloads the dialog";

    // Again, and this time yes for an agent chosen by keys.
    ASSERT_NO_FATAL_FAILURE(Click(f.Text1()));
    {
        ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
            CloseUnlessAnswered guard{info.window};
            ASSERT_EQ(info.text, "frmMessage");
            FrmMessage& d = frmMessage();
            EXPECT_EQ(Entries(d.cmbAgents()), s.agents);
            ExpectPicture(d, holder, "the holder");
            ASSERT_NO_FATAL_FAILURE(Click(d.Option1(1)));
            ASSERT_EQ(FocusName(), "cmbAgents");
            for (int i = 0; i < chosen; ++i) Type(Qt::Key_Down);
            ASSERT_EQ(d.cmbAgents().ListIndex(), chosen);
            ExpectPicture(d, byAgent[std::size_t(chosen)], "the chosen agent");
            guard.answered = true;
            Type(Qt::Key_Return);  // the default button, yes
        });
        ASSERT_NO_FATAL_FAILURE(LookUp(f, s.number, s.ccy));
        ASSERT_EQ(op.seen().size(), 1u) << "no message after yes";
    }
    EXPECT_EQ(ReplaceAnswer, 1);
    EXPECT_FALSE(frmMessage().IsLoaded());
    ExpectShown(f, s);
    EXPECT_EQ(f.cmbAgents().ListIndex(), chosen);
    EXPECT_EQ(f.cmbAgents().Text(), s.agents[std::size_t(chosen)].name);
    EXPECT_TRUE(f.Option1(1).Value());
    EXPECT_FALSE(f.Option1(0).Value());
    EXPECT_TRUE(f.cmbAgents().Enabled());
    EXPECT_EQ(f.AgId.ToDouble(), double(s.agents[std::size_t(chosen)].id));
}

// Over a branch's link each round trip is waited on: a lookup is the account, its agents with
// what is on file for whom, and the picture on file when there is one; going back to a person
// already shown in the dialog asks the server nothing.
TEST_P(LookupDay, ALookupWaitsOnThreeRoundTripsWithASignatureOnFileAndTwoWithout) {
    if (GetParam() != Engine::Postgres) GTEST_SKIP() << "round trips are a server's";
    const Account bare =
        Must(ledger_->Pick(kEnabledAgents + " >= 1 AND NOT " + kHolderSigned), "unsigned account");
    const Account s = Must(
        ledger_->Pick(kHolderSigned + " AND " + kEnabledAgents + " >= 1"), "signed account");
    ASSERT_FALSE(HasFailure());
    test::RoundTripCounter link;
    desk_->workstation.WriteSettings(test::SettingsText(link.Server(), desk_->demo.database));
    FrmScan& f = Start();

    link.Take();
    ASSERT_NO_FATAL_FAILURE(LookUp(f, bare.number, bare.ccy));
    ExpectShown(f, bare);
    EXPECT_EQ(link.Take(), 2);
    Type(Qt::Key_Escape);

    std::int64_t atDialog = -1, inDialog = -1;
    {
        ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
              CloseUnlessAnswered guard{info.window};
              ASSERT_EQ(info.text, "frmMessage");
              atDialog = link.Take();
              FrmMessage& d = frmMessage();
              ASSERT_NO_FATAL_FAILURE(Click(d.Option1(1)));
              link.Take();
              ASSERT_NO_FATAL_FAILURE(Click(d.Option1(0)));
              inDialog = link.Take();
              guard.answered = true;
              Click(d.Command2());
          })
            .Answer(1);
        link.Take();
        ASSERT_NO_FATAL_FAILURE(LookUp(f, s.number, s.ccy));
    }
    EXPECT_EQ(atDialog, 3);
    EXPECT_EQ(inDialog, 0) << "the holder's picture is kept for the lookup";
}

INSTANTIATE_TEST_SUITE_P(Engines, LookupDay, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         bank::testing::EngineName);

}  // namespace
}  // namespace tawqi
