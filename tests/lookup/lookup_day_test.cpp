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
#include "support/Harness.h"

namespace tawqi::bank::testing {
// The engine by name in the test's name and messages.
inline void PrintTo(Engine e, std::ostream* os) {
    *os << (e == Engine::Sqlite ? "SQLite" : "PostgreSQL");
}
}  // namespace tawqi::bank::testing

namespace tawqi {
namespace {

namespace sql = bank::sql;
using bank::testing::Engine;
using testing::FocusName;
using testing::ScriptedOperator;
using testing::Settle;
using testing::Type;
using testing::TypeText;

const std::string kOwnAccount = "لا يسمح لك أدخال صورة لحسابك الشخصي";
const std::string kNoAccount = "لا يوجد حساب بالرقم المدخل";
const std::string kCancelled = "تم إلغاء العملية";
const std::string kOnFileCaption = "توجد هذه الصور في حساب رقم ";

struct Agent {
    std::int32_t id;
    std::string name;
    bool operator==(const Agent&) const = default;
};

void PrintTo(const Agent& a, std::ostream* os) { *os << a.id << " " << a.name; }

struct Account {
    std::int64_t id = 0;
    std::string number;
    std::int32_t ccy = 0;
    std::string name;
    bool hidden = false;  // the holder's name is not to be shown
    std::int32_t type = 0, custType = 0, custClass = 0;
    std::vector<Agent> agents;  // those who may act for it, by id
};

// Conditions on an account `m` of ORV_Master, for picking what to look up.
const std::string kHolderSigned =
    "EXISTS (SELECT 1 FROM ORV_Signature s WHERE s.Sg_MaId = m.Ma_Id AND s.Sg_AgId = 0)";
const std::string kEnabledAgents =
    "(SELECT COUNT(*) FROM ORV_Agent a WHERE a.Ag_MaId = m.Ma_Id AND a.Ag_Enabled = 1)";
const std::string kDisabledAgent =
    "EXISTS (SELECT 1 FROM ORV_Agent a WHERE a.Ag_MaId = m.Ma_Id AND a.Ag_Enabled = 0)";
std::string AgentSigned(bool signedOne) {
    return std::string("EXISTS (SELECT 1 FROM ORV_Agent a WHERE a.Ag_MaId = m.Ma_Id AND "
                       "a.Ag_Enabled = 1 AND ") +
           (signedOne ? "" : "NOT ") +
           "EXISTS (SELECT 1 FROM ORV_Signature s WHERE s.Sg_MaId = m.Ma_Id AND "
           "s.Sg_AgId = a.Ag_Id))";
}

// The demo bank as the tests read it, straight from the database.
class Ledger {
public:
    explicit Ledger(std::unique_ptr<sql::Connection> c) : c_(std::move(c)) {}

    std::string OperatorAccount() {
        return sql::AsText(
            Rows("SELECT Us_AcNum FROM ORV_User WHERE Us_Login = $1", {test::kDemoLogin})
                .at(0)
                .at(0));
    }
    std::int32_t DefaultCurrency() {
        return std::int32_t(sql::AsInt(
            Rows("SELECT Cy_Code FROM ORV_Currency WHERE Cy_IsDefault = 1").at(0).at(0)));
    }
    std::string CurrencyName(std::int32_t code) {
        return sql::AsText(
            Rows("SELECT Cy_Name FROM ORV_Currency WHERE Cy_Code = $1", {std::int64_t{code}})
                .at(0)
                .at(0));
    }
    bool NumberExists(const std::string& number) {
        return !Rows("SELECT 1 FROM ORV_Master WHERE Ma_AcNum = $1", {number}).empty();
    }

    // The first account, in `order`, other than the operator's own that meets `where`.
    std::optional<Account> Pick(const std::string& where, const std::string& order = "m.Ma_Id") {
        const auto rows = Rows("SELECT m.Ma_Id FROM ORV_Master m WHERE m.Ma_AcNum <> $1 AND " +
                                   where + " ORDER BY " + order + ", m.Ma_Id LIMIT 1",
                               {OperatorAccount()});
        if (rows.empty()) return std::nullopt;
        return ById(sql::AsInt(rows[0][0]));
    }

    Account ById(std::int64_t id) {
        const auto row = Rows("SELECT Ma_Id, Ma_AcNum, Ma_Ccy, Ma_Name, Ma_HideName, Ma_AcType, "
                              "Ma_CustType, Ma_CustClass FROM ORV_Master WHERE Ma_Id = $1",
                              {id})
                             .at(0);
        Account a;
        a.id = sql::AsInt(row[0]);
        a.number = sql::AsText(row[1]);
        a.ccy = std::int32_t(sql::AsInt(row[2]));
        a.name = sql::AsText(row[3]);
        a.hidden = !sql::IsNull(row[4]) && sql::AsInt(row[4]) != 0;
        a.type = std::int32_t(sql::AsInt(row[5]));
        a.custType = std::int32_t(sql::AsInt(row[6]));
        a.custClass = std::int32_t(sql::AsInt(row[7]));
        for (const auto& agent : Rows("SELECT Ag_Id, Ag_Name FROM ORV_Agent WHERE Ag_MaId = $1 "
                                      "AND Ag_Enabled = 1 ORDER BY Ag_Id",
                                      {id}))
            a.agents.push_back({std::int32_t(sql::AsInt(agent[0])), sql::AsText(agent[1])});
        return a;
    }

    // The newest picture on file for the holder (agent 0) or an agent, as stored.
    std::optional<std::string> Signature(std::int64_t account, std::int64_t agent) {
        const auto rows = Rows("SELECT Sg_Data FROM ORV_Signature WHERE Sg_MaId = $1 AND "
                               "Sg_AgId = $2 AND Sg_Kind = 1 ORDER BY Sg_Version DESC LIMIT 1",
                               {account, agent});
        if (rows.empty()) return std::nullopt;
        return std::get<sql::Blob>(rows[0][0]).bytes;
    }

    std::vector<std::vector<sql::Value>> Rows(const std::string& query,
                                              std::vector<sql::Value> params = {}) {
        return c_->Query(query, params).rows;
    }

private:
    std::unique_ptr<sql::Connection> c_;
};

std::optional<std::int32_t> Selected(forms::ComboBox& list) {
    if (list.ListIndex() < 0) return std::nullopt;
    return list.ItemData(list.ListIndex());
}

std::vector<Agent> Entries(forms::ComboBox& list) {
    std::vector<Agent> out;
    for (int i = 0; i < list.ListCount(); ++i) out.push_back({list.ItemData(i), list.List(i)});
    return out;
}

// A click where the clerk would click: the middle of the control.
void Click(forms::Control& control) {
    ASSERT_NE(control.widget(), nullptr) << control.FullName();
    QTest::mouseClick(control.widget(), Qt::LeftButton);
    Settle();
}

// The picture shown is the one on file, pixel for pixel; an empty one when nothing is.
void ExpectPicture(FrmMessage& d, const std::optional<std::string>& jpeg, const char* whose) {
    const picture::PictureRef shown = d.Image1().Picture();
    if (!jpeg) {
        EXPECT_TRUE(!shown || shown->IsEmpty()) << whose << ": nothing is on file";
        return;
    }
    ASSERT_TRUE(shown && !shown->IsEmpty()) << whose << ": the picture on file is not shown";
    const QImage stored = picture::LoadPictureFromMemory(*jpeg)->image().convertToFormat(
        QImage::Format_RGB32);
    const QImage seen = shown->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(seen.size(), stored.size()) << whose;
    EXPECT_TRUE(seen == stored) << whose << ": the pixels differ from the stored picture";
}

// Ctrl+A in the focused text box, as a clerk makes sure the whole number is replaced.
// A modal dialog answered by a script must not stay up when a check fails midway: the clerk
// then closes it from the window manager, which the dialog takes for "no".
struct CloseUnlessAnswered {
    QPointer<QWidget> window;
    bool answered = false;
    ~CloseUnlessAnswered() {
        if (!answered && window)
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
    }
};

std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

class LookupDay : public testing::WidgetTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        if (GetParam() == Engine::Postgres && !bank::testing::HavePostgres())
            GTEST_SKIP() << "no PostgreSQL server for tests (test.sh sets TAWQI_TEST_PG=1)";
        WidgetTest::SetUp();
        started_ = true;
        desk_ = std::make_unique<test::DemoDesk>(
            GetParam() == Engine::Sqlite ? "lookup-day-sqlite" : "lookup-day-postgres", GetParam());
        ledger_ = std::make_unique<Ledger>(desk_->Connect());
        own_ = ledger_->OperatorAccount();
        defaultCcy_ = ledger_->DefaultCurrency();
        ResetModuleValues();
        NewMainWindowForTests();
    }
    void TearDown() override {
        if (!started_) return;
        WidgetTest::TearDown();
        ResetModuleValues();
        ledger_.reset();
        desk_.reset();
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

    // The currency by arrow keys in the currency list, which has the focus.
    static void PickCurrency(FrmScan& f, std::int32_t ccy) {
        ASSERT_EQ(FocusName(), "Combo3");
        int target = -1;
        for (int i = 0; i < f.Combo3().ListCount(); ++i)
            if (f.Combo3().ItemData(i) == ccy) target = i;
        ASSERT_GE(target, 0) << "no currency " << ccy << " in the list";
        while (f.Combo3().ListIndex() != target) {
            const int before = f.Combo3().ListIndex();
            Type(before < target ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_NE(f.Combo3().ListIndex(), before) << "the arrow key moved nothing";
        }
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

    bool started_ = false;
    std::unique_ptr<test::DemoDesk> desk_;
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

INSTANTIATE_TEST_SUITE_P(Engines, LookupDay, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         EngineName);

}  // namespace
}  // namespace tawqi
