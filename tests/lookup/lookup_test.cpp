// SPDX-License-Identifier: Apache-2.0
// The account lookup of the main window and its signature-on-file dialog, through the forms
// layer: the reference lists, the lookup, old numbers, the signature on file, the reset and the
// holder/agent choice. On the real bank object at a clerk's desk; a stand-in only where a failure
// must be provoked.
#include <algorithm>
#include <fstream>
#include <map>

#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>

#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "lookup/FrmMessage.h"
#include "picture/Picture.h"
#include "support/ClerkDesk.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/StandIn.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

namespace seed = bank::testing;
using test::StartAfresh;
using testing::ScriptedOperator;
using testing::Settle;
using testing::Type;
using testing::TypeText;
using testing::WithoutTicks;
using vb::Variant;

const std::filesystem::path kPictures = std::filesystem::path(TAWQI_TEST_DATA) / "pictures";

std::vector<std::string> Entries(forms::ComboBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.ListCount(); ++i)
        out.push_back(list.List(i) + "=" + std::to_string(list.ItemData(i)));
    return out;
}

class LookupTest : public testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        desk_ = std::make_unique<test::ClerkDesk>("lookup");
        auto& c = *desk_->connection;
        clerk_ = desk_->clerkId;
        withAgents_ = seed::AddAccount(c, "007000000000222", 1, "ليلى حداد");
        for (const char* name : {"أحمد حداد", "سلمى حداد", "رامي حداد"})
            agents_.push_back(seed::AddAgent(c, withAgents_, name));
        noAgents_ = seed::AddAccount(c, "007000000000333", 2, "مازن خوري");
        onFile_ = seed::AddAccount(c, "007000000000444", 1, "هدى نصار");
        onFileAgents_ = {seed::AddAgent(c, onFile_, "كريم نصار"), seed::AddAgent(c, onFile_, "دانة نصار")};
        seed::AddSignature(c, onFile_, 0, test::ReadFile(kPictures / "signature-660x933.jpg"), clerk_);
        seed::AddSignature(c, onFile_, onFileAgents_[1], test::ReadFile(kPictures / "signature.gif"), clerk_);
        StartAfresh();
    }
    void TearDown() override {
        WidgetTest::TearDown();
        desk_.reset();
    }

    FrmScan& Start() {
        EXPECT_TRUE(test::StartSignedIn());
        Settle();
        forms::EventLog::Take();
        return frmScan();
    }

    // The clerk's way: the number into Text1, Enter, the currency picked by arrow keys from
    // the first one when it is not the one shown, Enter in the currency list.
    void LookUp(const std::string& number, int currency = -1) {
        FrmScan& f = frmScan();
        f.Text1().SetFocus();
        Settle();
        TypeText(QString::fromStdString(number));
        Type(Qt::Key_Return);
        ASSERT_EQ(testing::FocusName(), "Combo3");
        if (currency >= 0) {
            Type(Qt::Key_Home);
            for (int i = 0; i < currency; ++i) Type(Qt::Key_Down);
            ASSERT_EQ(f.Combo3().ListIndex(), currency);
        }
        forms::EventLog::Take();
        Type(Qt::Key_Return);
    }

    std::unique_ptr<test::ClerkDesk> desk_;
    std::int64_t clerk_ = 0, withAgents_ = 0, noAgents_ = 0, onFile_ = 0;
    std::vector<std::int64_t> agents_, onFileAgents_;
};

// ---- Reference lists --------------------------------------------------------------------------

TEST_F(LookupTest, TheReferenceListsComeFromTheBankWithTheirCodesAndTheDefaultCurrency) {
    FrmScan& f = Start();
    EXPECT_EQ(Entries(f.Combo4()), (std::vector<std::string>{"A=10", "B=20", "C=30"}));
    EXPECT_EQ(Entries(f.Combo17()), (std::vector<std::string>{"فرد=1", "شركة=2"}));
    // Currencies show their names (column 2), not their short codes.
    EXPECT_EQ(Entries(f.Combo3()), (std::vector<std::string>{"ليرة سورية=1", "دولار أمريكي=2"}));
    EXPECT_EQ(Entries(f.Combo2()), (std::vector<std::string>{"عادي=1", "مميز=2"}));
    EXPECT_EQ(f.Combo4().ListIndex(), -1);
    EXPECT_EQ(f.Combo17().ListIndex(), -1);
    EXPECT_EQ(f.Combo2().ListIndex(), -1);
    EXPECT_EQ(f.Combo3().ListIndex(), 0) << "the default currency";
}

// ---- The lookup --------------------------------------------------------------------------------

TEST_F(LookupTest, AnAccountWithAgentsIsShownWithTheHolderChosen) {
    FrmScan& f = Start();
    LookUp("007000000000222");
    EXPECT_EQ(f.Text1().Text(), "007000000000222");
    EXPECT_EQ(f.Text3().Text(), "ليلى حداد");
    EXPECT_EQ(f.Combo3().Text(), "ليرة سورية");
    EXPECT_EQ(f.Combo4().Text(), "B");
    EXPECT_EQ(f.Combo17().Text(), "فرد");
    EXPECT_EQ(f.Combo2().Text(), "مميز");
    EXPECT_EQ(f.AccId, double(withAgents_));
    const auto id = [&](int i) { return std::to_string(agents_[std::size_t(i)]); };
    EXPECT_EQ(Entries(f.cmbAgents()), (std::vector<std::string>{"أحمد حداد=" + id(0),
                                                                "سلمى حداد=" + id(1),
                                                                "رامي حداد=" + id(2)}));
    // The first agent's Click chose the agent; the holder's Click that follows disabled the list.
    EXPECT_EQ(f.cmbAgents().ListIndex(), 0);
    EXPECT_FALSE(f.cmbAgents().Enabled());
    EXPECT_TRUE(f.Option1(0).Value());
    EXPECT_TRUE(f.Option1(1).Enabled());
    EXPECT_TRUE(f.AgId == Variant::Integer(0));
    // The dialog holds the same agents, the first chosen, and the holder.
    FrmMessage& m = frmMessage();
    EXPECT_EQ(Entries(m.cmbAgents()), Entries(f.cmbAgents()));
    EXPECT_EQ(m.cmbAgents().ListIndex(), 0);
    EXPECT_TRUE(m.Option1(0).Value());
    EXPECT_TRUE(m.Option1(1).Enabled());
    EXPECT_TRUE(m.cmdNext().Enabled());
    EXPECT_EQ(m.Text3().Text(), "ليلى حداد");
    EXPECT_FALSE(m.Visible()) << "nothing on file: no dialog";
    EXPECT_EQ(f.CancelButton(), &f.cmdClear()) << "Esc now resets";
    EXPECT_EQ(testing::FocusName(), "Combo3") << "the reset put the focus in Text1, Enter moved it on";

    const std::vector<std::string> expected{
        "frmScan.Combo3.KeyDown",
        // The reset: the zoom list's deselection, the focus, the quality bar to 25.
        "frmScan.Combo1.Click", "frmScan.Text1.GotFocus", "frmScan.HScroll2.Change",
        // The dialog loads on first use and chooses its first agent and the holder.
        "frmMessage.Load", "frmMessage.cmbAgents.Click", "frmMessage.Option1(0).Click",
        // The main window's first agent, then the holder; then the dialog's holder again.
        "frmScan.cmbAgents.Click", "frmScan.Option1(1).Click", "frmScan.Option1(0).Click",
        "frmMessage.Option1(0).Click",
        "frmScan.KeyPress"};
    EXPECT_EQ(WithoutTicks(forms::EventLog::Take()), expected);
}

TEST_F(LookupTest, AnAccountWithoutAgentsAfterAChosenAgentLeavesTheAgentOptionSelectedButDisabled) {
    FrmScan& f = Start();
    LookUp("007000000000222");
    f.cmbAgents().SetEnabled(true);
    f.cmbAgents().SetListIndex(1);  // the operator picks the second agent
    EXPECT_TRUE(f.AgId == Variant(std::int32_t(agents_[1])));
    LookUp("007000000000333", 1);
    EXPECT_EQ(f.Text3().Text(), "مازن خوري");
    EXPECT_EQ(f.Combo3().Text(), "دولار أمريكي");
    EXPECT_EQ(f.cmbAgents().ListCount(), 0);
    // The reset's deselection chose the agent option; this lookup only disabled it.
    EXPECT_TRUE(f.Option1(1).Value());
    EXPECT_FALSE(f.Option1(1).Enabled());
    EXPECT_TRUE(f.cmbAgents().Enabled());
    EXPECT_TRUE(f.AgId == Variant::Integer(0));
    EXPECT_FALSE(frmMessage().Option1(1).Enabled());
    EXPECT_FALSE(frmMessage().cmdNext().Enabled());
    EXPECT_EQ(frmMessage().cmbAgents().ListCount(), 0) << "the dialog took this account's agents";
}

TEST_F(LookupTest, TheOwnAccountIsRefusedAndNothingChanges) {
    FrmScan& f = Start();
    LookUp("007000000000222");
    // A picture already captured for this account stays.
    const auto captured = picture::LoadPicture((kPictures / "signature-666px.bmp").string());
    f.Image1().SetPicture(captured);
    std::ofstream(win32::LocalPath(f.TempJpgPath)) << "jpeg";
    ScriptedOperator op;
    op.Answer(1);
    f.Text1().SetText(std::string("  ") + seed::kClerkAccount + " ");
    f.Combo3().SetFocus();
    Settle();
    Type(Qt::Key_Return);
    ASSERT_EQ(op.seen().size(), 1u);
    EXPECT_EQ(op.seen()[0].text, "لا يسمح لك أدخال صورة لحسابك الشخصي");
    EXPECT_EQ(op.seen()[0].style, 16);
    EXPECT_EQ(f.Text3().Text(), "ليلى حداد") << "not reset";
    EXPECT_EQ(testing::FocusName(), "Combo3") << "the message took the Enter";
    EXPECT_EQ(f.AccId, double(withAgents_));
    EXPECT_EQ(f.cmbAgents().ListCount(), 3);
    EXPECT_EQ(f.Image1().Picture(), captured);
    EXPECT_TRUE(std::filesystem::exists(win32::LocalPath(f.TempJpgPath)));
}

// The number reaches the query only inside its string literal: a quote is part of the number.
TEST_F(LookupTest, UnknownNumbersAndQuotesInTheNumber) {
    seed::AddAccount(*desk_->connection, "12'3", 1, "رقم بفاصلة");
    struct Case {
        std::string typed;
        const char* holder;  // nullptr: no such account
    } cases[] = {{"9999", nullptr},
                 {" 12'3 ", "رقم بفاصلة"},
                 {"1' OR '1'='1", nullptr},
                 {"007000000000222' --", nullptr}};
    FrmScan& f = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScriptedOperator op;
        if (!c.holder) op.Answer(1);
        LookUp(c.typed);
        if (c.holder) {
            EXPECT_EQ(f.Text3().Text(), c.holder);
            EXPECT_TRUE(op.seen().empty());
            continue;
        }
        ASSERT_EQ(op.seen().size(), 1u);
        EXPECT_EQ(op.seen()[0].text, "لا يوجد حساب بالرقم المدخل");
        EXPECT_EQ(op.seen()[0].style, 16);
        EXPECT_EQ(f.Text1().Text(), "");
        EXPECT_EQ(f.Text3().Text(), "");
        EXPECT_EQ(f.AccId, 0);
        EXPECT_EQ(f.CancelButton(), &f.cmdCancel()) << "Esc still ends the program";
        // The message took the Enter, so it is not turned into a Tab: the clerk types again.
        EXPECT_EQ(testing::FocusName(), "Text1");
    }
}

// ---- Old numbers -------------------------------------------------------------------------------

TEST_F(LookupTest, OldAndShortNumbersBecomeTheCurrentNumber) {
    struct Case {
        const char* typed;
        const char* becomes;
        const char* query;  // the old-number query built, or "" when none
    } cases[] = {
        {"12.345", "007012000000345", ""},
        {"  12.345 ", "007012000000345", ""},
        {"1.2.3", "007001000000002", ""},
        // A whole number as conversions make it: a half goes to the even one.
        {"1.2.5", "007001000000002", ""},
        {"1.3.5", "007001000000004", ""},
        {"1.0.5", "007001000000000", ""},
        {"x.5", "007x000000005", ""},
        // Too large for a number: no query, the text as typed.
        {"9e999", "9e999", ""},
        {"1e309", "1e309", ""},
        {"1e999.5", "1e999.5", ""},
        {"00123", "000000000045678", "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=123"},
        {"999", "999", "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=999"},
        {"12345678901234", "12345678901234",
         "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=12345678901234"},
        {"123456789012345", "123456789012345", ""},
        {"123;DROP x", "000000000045678", "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=123"},
        {"abc", "abc", "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=0"},
        // A current number that is no number leaves the text as typed.
        {"125", "125", "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=125"},
        {"126", "000000000045678", "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=126"},
        {"127", "000000000045680", "SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=127"},
    };
    desk_->connection->ExecuteScript(
        "INSERT INTO ORV_Tesra_OldNum (OldNum, NewNum, On_Branch) VALUES "
        "(125, '12A', 7), (126, '45678.5', 7), (127, '45679.5', 7)");
    FrmScan& f = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        OldNumSql.clear();
        f.Text1().SetFocus();
        Settle();
        f.Text1().SetText(c.typed);
        Type(Qt::Key_Return);
        EXPECT_EQ(f.Text1().Text(), c.becomes);
        EXPECT_EQ(OldNumSql, c.query);
        EXPECT_EQ(testing::FocusName(), "Combo3");
    }
    EXPECT_EQ(seed::Count(*desk_->connection, "ORV_Master"), 3);
}

TEST_F(LookupTest, AnotherBankKeepsTheNumberAsTyped) {
    desk_->connection->ExecuteScript("UPDATE ORV_Bank SET Bk_Id = 3");
    FrmScan& f = Start();
    for (const char* typed : {"12.345", "00123"}) {
        f.Text1().SetFocus();
        f.Text1().SetText(typed);
        Type(Qt::Key_Return);
        EXPECT_EQ(f.Text1().Text(), typed);
    }
    EXPECT_EQ(OldNumSql, "");
}

TEST_F(LookupTest, EnteringTheNumberBoxSelectsItsWholeText) {
    FrmScan& f = Start();
    f.Text1().SetText("007000000000222");
    f.Combo3().SetFocus();
    Settle();
    Type(Qt::Key_Backtab);
    EXPECT_EQ(testing::FocusName(), "Text1");
    EXPECT_EQ(f.Text1().SelStart(), 0);
    EXPECT_EQ(f.Text1().SelLength(), 15);
    TypeText("5");
    EXPECT_EQ(f.Text1().Text(), "5") << "typing replaces the number";

    // By mouse too: the click that gives the focus does not put the caret where it landed.
    f.Text1().SetText("007000000000222");
    f.Combo3().SetFocus();
    Settle();
    QTest::mouseClick(f.Text1().widget(), Qt::LeftButton, {}, QPoint(20, 8));
    EXPECT_EQ(testing::FocusName(), "Text1");
    EXPECT_EQ(f.Text1().SelLength(), 15);
    TypeText("6");
    EXPECT_EQ(f.Text1().Text(), "6");
    // A click in a box that already has the focus places the caret as usual.
    QTest::mouseClick(f.Text1().widget(), Qt::LeftButton, {}, QPoint(2, 8));
    EXPECT_EQ(f.Text1().SelLength(), 0);
}

// ---- The signature on file and the dialog --------------------------------------------------------

TEST_F(LookupTest, TheSignatureOnFileIsShownFittedWithTheAccountLine) {
    FrmScan& f = Start();
    ScriptedOperator op;
    op.Then([&](const forms::ModalInfo& info) {
          ASSERT_EQ(info.text, "frmMessage");
          Settle();
          FrmMessage& m = frmMessage();
          EXPECT_EQ(m.Caption(), "تحذير هام");
          EXPECT_EQ(m.Label1(0).Caption(),
                    "توجد هذه الصور في حساب رقم 007000000000444 و العملة ليرة سورية");
          EXPECT_EQ(m.Text3().Text(), "هدى نصار");
          EXPECT_EQ(testing::FocusName(), "Command2") << "the dialog opens on no";
          // 660 x 933 pixels, taller than wide: the frame's height, the width in proportion.
          ASSERT_TRUE(m.Image1().Picture());
          EXPECT_EQ(m.Image1().Picture()->PixelWidth(), 660);
          EXPECT_TRUE(m.Image1().Stretch());
          EXPECT_FLOAT_EQ(float(m.Image1().Height()), 5175.0f);
          EXPECT_NEAR(m.Image1().Width(), 5175.0 * 660 / 933, 0.01);
          EXPECT_NEAR(m.Image1().Left(), (7455 - 5175.0 * 660 / 933) / 2, 0.01);
          EXPECT_EQ(m.Image1().Top(), 0);
          Type(Qt::Key_Escape);
      })
        .Answer(1);
    MsgAgId = Variant(999.0);  // a no hands nothing back
    LookUp("007000000000444");
    ASSERT_TRUE(op.Done());
    ASSERT_EQ(op.seen().size(), 2u);
    EXPECT_TRUE(Same(MsgAgId, Variant(999.0)));
    // No: the work is cancelled and the window reset.
    EXPECT_EQ(op.seen()[1].text, "تم إلغاء العملية");
    EXPECT_EQ(op.seen()[1].style, 64);
    EXPECT_EQ(ReplaceAnswer, 0);
    EXPECT_EQ(f.Text1().Text(), "");
    EXPECT_EQ(f.AccId, 0);
    EXPECT_FALSE(frmMessage().IsLoaded());
    EXPECT_FALSE(std::filesystem::exists(win32::LocalPath(OldFilePath)));
    EXPECT_EQ(testing::FocusName(), "Text1") << "ready for the next account";
}

TEST_F(LookupTest, BrowsingTheAgentsThenYesHandsTheChosenAgentBack) {
    FrmScan& f = Start();
    ScriptedOperator op;
    op.Then([&](const forms::ModalInfo&) {
        Settle();
        FrmMessage& m = frmMessage();
        // The agent option shows the agent chosen in the list: the first has nothing on file.
        QTest::mouseClick(m.Option1(1).widget(), Qt::LeftButton);
        Settle();
        EXPECT_TRUE(m.Option1(1).Value());
        EXPECT_EQ(testing::FocusName(), "cmbAgents");
        EXPECT_FALSE(m.Image1().Picture()) << "nothing on file for the first agent";
        // The second agent's signature is the GIF.
        Type(Qt::Key_Down);
        EXPECT_EQ(m.cmbAgents().ListIndex(), 1);
        ASSERT_TRUE(m.Image1().Picture());
        EXPECT_NE(m.Image1().Picture()->PixelWidth(), 660);
        QTest::mouseClick(m.Command1().widget(), Qt::LeftButton);
    });
    LookUp("007000000000444");
    ASSERT_TRUE(op.Done());
    EXPECT_EQ(ReplaceAnswer, 1);
    EXPECT_TRUE(MsgAgId == Variant(double(onFileAgents_[1])));
    EXPECT_EQ(MsgAgId.type(), Variant(1.0).type());
    EXPECT_EQ(f.cmbAgents().ListIndex(), 1);
    EXPECT_TRUE(f.Option1(1).Value());
    EXPECT_TRUE(f.cmbAgents().Enabled());
    EXPECT_TRUE(f.AgId == Variant(std::int32_t(onFileAgents_[1])));
    EXPECT_EQ(f.AccId, double(onFile_));
    EXPECT_EQ(testing::FocusName(), "Option1_1");
    EXPECT_FALSE(frmMessage().IsLoaded());
    EXPECT_TRUE(std::filesystem::exists(win32::LocalPath(OldFilePath))) << "the last one fetched";
}

TEST_F(LookupTest, AnAgentPickedWhileTheHolderIsChosenShowsButYesHandsTheHolderBack) {
    FrmScan& f = Start();
    ScriptedOperator again;
    again.Then([&](const forms::ModalInfo&) {
        Settle();
        frmMessage().cmbAgents().SetListIndex(1);
        EXPECT_TRUE(frmMessage().Image1().Picture()) << "the agent's, with the holder chosen";
        EXPECT_TRUE(frmMessage().Option1(0).Value());
        QTest::mouseClick(frmMessage().Command1().widget(), Qt::LeftButton);
    });
    LookUp("007000000000444");
    ASSERT_TRUE(again.Done());
    EXPECT_EQ(ReplaceAnswer, 1);
    EXPECT_TRUE(MsgAgId == Variant::Integer(0));
    EXPECT_TRUE(f.AgId == Variant::Integer(0));
    EXPECT_TRUE(f.Option1(0).Value());
    EXPECT_EQ(testing::FocusName(), "Option1_0");
    EXPECT_FALSE(f.cmbAgents().Enabled());
}

TEST_F(LookupTest, ClosingTheDialogFromTheWindowManagerAnswersNo) {
    Start();
    ReplaceAnswer = 1;  // an earlier yes must not count for this showing
    ScriptedOperator op;
    op.Then([](const forms::ModalInfo& info) {
          Settle();
          info.window->close();
      })
        .Answer(1);
    LookUp("007000000000444");
    ASSERT_EQ(op.seen().size(), 2u);
    EXPECT_EQ(op.seen()[1].text, "تم إلغاء العملية");
    EXPECT_EQ(ReplaceAnswer, 0);
}

TEST_F(LookupTest, TheDialogFitsByTheLongerSide) {
    struct Case {
        double w, h, fitW, fitH, left, top;
    } cases[] = {{3000, 4500, 3450, 5175, 2002.5, 0},
                 {9000, 3000, 7455, 2485, 0, 1345},
                 {2000, 2000, 7455, 7455, 0, -1140},
                 // No size to divide by: that side stays, the other takes the frame's.
                 {0, 0, 7455, 0, 0, 2587.5}};
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        FrmMessage& m = frmMessage();
        m.Image1().Move(1680, 1080, c.w, c.h);
        m.Form_Activate();
        EXPECT_FLOAT_EQ(float(m.Image1().Width()), float(c.fitW));
        EXPECT_FLOAT_EQ(float(m.Image1().Height()), float(c.fitH));
        EXPECT_FLOAT_EQ(float(m.Image1().Left()), float(c.left));
        EXPECT_FLOAT_EQ(float(m.Image1().Top()), float(c.top));
        m.Unload();
    }
}

TEST_F(LookupTest, TheDialogTakesEachNewAccountsAgents) {
    FrmScan& f = Start();
    LookUp("007000000000222");  // nothing on file: the dialog stays loaded and hidden
    ASSERT_TRUE(frmMessage().IsLoaded());
    ScriptedOperator op;
    op.Then([&](const forms::ModalInfo&) {
          Settle();
          EXPECT_EQ(Entries(frmMessage().cmbAgents()), Entries(f.cmbAgents()));
          EXPECT_EQ(frmMessage().cmbAgents().ListCount(), 2);
          Type(Qt::Key_Escape);
      })
        .Answer(1);
    LookUp("007000000000444");
    EXPECT_TRUE(op.Done());
}

TEST_F(LookupTest, AnAccountWithoutAgentsOffersOnlyTheHolder) {
    seed::AddSignature(*desk_->connection, noAgents_, 0,
                       test::ReadFile(kPictures / "signature.gif"), clerk_);
    FrmScan& f = Start();
    ScriptedOperator op;
    op.Then([&](const forms::ModalInfo&) {
        Settle();
        FrmMessage& m = frmMessage();
        EXPECT_EQ(m.cmbAgents().ListCount(), 0);
        EXPECT_TRUE(m.Option1(0).Value());
        EXPECT_FALSE(m.Option1(1).Enabled());
        EXPECT_FALSE(m.cmdNext().Enabled());
        ASSERT_TRUE(m.Image1().Picture());
        EXPECT_NE(m.Image1().Picture()->PixelWidth(), 660) << "the holder's, the GIF";
        QTest::mouseClick(m.Command1().widget(), Qt::LeftButton);
    });
    LookUp("007000000000333", 1);
    ASSERT_TRUE(op.Done());
    EXPECT_EQ(ReplaceAnswer, 1);
    EXPECT_TRUE(MsgAgId == Variant::Integer(0));
    EXPECT_TRUE(f.AgId == Variant::Integer(0));
    EXPECT_TRUE(f.Option1(0).Value());
    EXPECT_EQ(f.AccId, double(noAgents_));
}

// The dialog loaded again for the next account starts without the last account in hand.
TEST_F(LookupTest, TheNextLookupFetchesNothingOfThePreviousAccount) {
    FrmScan& f = Start();
    ScriptedOperator op;
    op.Then([&](const forms::ModalInfo&) {
        Settle();
        QTest::mouseClick(frmMessage().Command1().widget(), Qt::LeftButton);
    });
    LookUp("007000000000444");
    ASSERT_TRUE(op.Done());
    ASSERT_TRUE(std::filesystem::exists(win32::LocalPath(OldFilePath)));

    LookUp("007000000000222");  // nothing on file
    EXPECT_EQ(f.AccId, double(withAgents_));
    EXPECT_FALSE(frmMessage().Visible());
    EXPECT_FALSE(frmMessage().Image1().Picture()) << "no signature of the last account";
    EXPECT_FALSE(std::filesystem::exists(win32::LocalPath(OldFilePath)));
}

// ---- The reset and the holder/agent choice -------------------------------------------------------

TEST_F(LookupTest, EscResetsAfterALookupAndThenEndsTheProgram) {
    FrmScan& f = Start();
    EXPECT_EQ(f.CancelButton(), &f.cmdCancel());
    LookUp("007000000000222");
    f.cmbAgents().SetEnabled(true);
    f.cmbAgents().SetListIndex(2);
    f.HScroll2().SetValue(60);
    f.Combo1().SetListIndex(4);
    f.Label5().SetCaption("12 KB");
    std::ofstream(win32::LocalPath(f.TempJpgPath)) << "jpeg";
    std::ofstream(win32::LocalPath(OldFilePath)) << "bmp";
    forms::EventLog::Take();

    f.Text1().SetFocus();
    Settle();
    Type(Qt::Key_Escape);
    EXPECT_FALSE(forms::Ended());
    EXPECT_EQ(f.Text1().Text(), "");
    EXPECT_EQ(f.Text3().Text(), "");
    EXPECT_EQ(f.AccId, 0);
    for (forms::ComboBox* list : {&f.Combo4(), &f.Combo17(), &f.Combo2(), &f.cmbAgents(), &f.Combo1()})
        EXPECT_EQ(list->ListIndex(), -1) << list->Name();
    EXPECT_EQ(f.Combo3().ListIndex(), 0);
    EXPECT_EQ(f.cmbAgents().ListCount(), 3) << "the entries stay";
    // The deselected agent list chose the agent option, which enabled the list.
    EXPECT_TRUE(f.Option1(1).Value());
    EXPECT_TRUE(f.cmbAgents().Enabled());
    EXPECT_TRUE(f.AgId == Variant::Integer(0));
    EXPECT_EQ(f.HScroll2().Value(), 25);
    EXPECT_EQ(f.Label5().Caption(), "");
    EXPECT_FALSE(std::filesystem::exists(win32::LocalPath(f.TempJpgPath)));
    EXPECT_FALSE(std::filesystem::exists(win32::LocalPath(OldFilePath)));
    EXPECT_EQ(testing::FocusName(), "Text1");
    const auto events = WithoutTicks(forms::EventLog::Take());
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()),
              (std::vector<std::string>{"frmScan.cmdClear.Click", "frmScan.cmbAgents.Click",
                                        "frmScan.Option1(1).Click", "frmScan.Combo1.Click",
                                        "frmScan.HScroll2.Change"}))
        << "after " << events.front();

    Type(Qt::Key_Escape);
    EXPECT_TRUE(forms::Ended());
}

TEST_F(LookupTest, TheResetOfAnEmptyWindowPutsTheFirstCurrencyNotTheDefault) {
    desk_->connection->ExecuteScript(
        "UPDATE ORV_Currency SET Cy_IsDefault = CASE WHEN Cy_Code = 2 THEN 1 ELSE 0 END");
    FrmScan& f = Start();
    EXPECT_EQ(f.Combo3().Text(), "دولار أمريكي");
    QTest::mouseClick(f.cmdClear().widget(), Qt::LeftButton);
    EXPECT_EQ(f.Combo3().Text(), "ليرة سورية");
    EXPECT_EQ(f.Text1().Text(), "");
    EXPECT_EQ(f.HScroll2().Value(), 25);
    EXPECT_EQ(f.Label5().Caption(), "");
    EXPECT_EQ(f.CancelButton(), &f.cmdCancel());
    EXPECT_EQ(testing::FocusName(), "Text1");
}

TEST_F(LookupTest, TheHolderAndAgentChoice) {
    FrmScan& f = Start();
    LookUp("007000000000222");
    // Choosing the agent option enables the list without changing the agent in hand.
    QTest::mouseClick(f.Option1(1).widget(), Qt::LeftButton);
    EXPECT_TRUE(f.cmbAgents().Enabled());
    EXPECT_TRUE(f.AgId == Variant::Integer(0));
    f.cmbAgents().SetListIndex(1);
    EXPECT_TRUE(f.Option1(1).Value());
    EXPECT_TRUE(f.AgId == Variant(std::int32_t(agents_[1])));
    // The holder keeps the last agent's id until the next choice, lookup or save.
    QTest::mouseClick(f.Option1(0).widget(), Qt::LeftButton);
    EXPECT_FALSE(f.cmbAgents().Enabled());
    EXPECT_TRUE(f.AgId == Variant(std::int32_t(agents_[1])));
}

// ---- Failures only a stand-in bank object can show -----------------------------------------------

namespace stand_in {

using Row = std::vector<Variant>;
using Rows = std::vector<Row>;

// A bank object whose list calls replace one current list, read through RecordCount,
// FieldCount and RecordArray, as the real one does.
class ListBank {
public:
    ListBank() {
        bank->Returns("Current_User_Id", Variant(7));
        bank->Returns("Current_User_Name", Variant("سامر"));
        bank->Returns("Current_User_Acc_Num", Variant(seed::kClerkAccount));
        bank->Returns("System.SystemValue_Get", Variant("30"));
        bank->Returns("Bank_Id", Variant(5));
        bank->Returns("Branch_Id", Variant(7));
        bank->Returns("CCurrency.GetDefCurrency", Variant("1"));
        bank->Fails("Signature.GetSignature", -2147220400, "لا يوجد توقيع");
        bank->On("RecordCount", [this](std::span<Variant>) { return Variant(std::int32_t(current_.size())); });
        bank->On("FieldCount", [this](std::span<Variant>) {
            return Variant(std::int32_t(current_.empty() ? 0 : current_[0].size()));
        });
        bank->On("RecordArray", [this](std::span<Variant> a) -> Variant {
            const std::size_t row = std::size_t(a[0].ToLong()), column = std::size_t(a[1].ToLong());
            if (row < 1 || row > current_.size() || column >= current_[row - 1].size())
                throw vb::VbError(9, "Subscript out of range");
            return current_[row - 1][column];
        });
        List("SpecialCode.AccountType_GetList", {{Variant(10), Variant("A")}, {Variant(20), Variant("B")}});
        List("SpecialCode.CustType_GetList", {{Variant(1), Variant("فرد")}});
        List("CCurrency.GetList", {{Variant(1), Variant("SYP"), Variant("ليرة")}, {Variant(2), Variant("USD"), Variant("دولار")}});
        List("SpecialCode.CustClass_GetList", {{Variant(1), Variant("عادي")}});
        List("Account.GetList", {Account(501, "007000000000555", "وفاء")});
        List("SRun", {});
        List("Account.Agents_GetList", {{Variant(61), Variant(501), Variant(""), Variant(""), Variant("عمر")}});
        com::RegisterLocalClass("ORV_Banks.ORV_Bank", [b = bank] { return vb::ObjectRef(b); });
    }
    ~ListBank() {
        com::RegisterLocalClass("ORV_Banks.ORV_Bank", nullptr);
        BankObj = Variant();
    }

    // The call makes these rows the current list.
    void List(const std::string& call, Rows rows) {
        bank->On(call, [this, rows](std::span<Variant>) {
            current_ = rows;
            return Variant();
        });
    }
    // An account row in the master's column order: 45 columns, 44 the name's ban.
    static Row Account(double id, const char* number, const char* name, Variant hide = Variant(0)) {
        Row r(45, Variant(""));
        r[0] = Variant(id);
        r[1] = Variant(number);
        r[2] = Variant(1);
        r[3] = Variant(name);
        r[4] = Variant(20);
        r[5] = Variant(1);
        r[6] = Variant(1);
        r[44] = hide;
        return r;
    }
    // The calls after the sign-in, without the list reads.
    std::vector<std::string> Calls(bool withReads = false) const {
        std::vector<std::string> out;
        bool signedIn = false;
        for (const std::string& c : bank->calls()) {
            if (signedIn && (withReads || !c.starts_with("Record"))) out.push_back(c);
            if (c == "Current_User_Name") signedIn = true;
        }
        return out;
    }

    std::shared_ptr<testing::StandIn> bank = testing::StandIn::Make();

private:
    Rows current_;
};

}  // namespace stand_in

TEST_F(LookupTest, TheReferenceListsStopAtTheFirstFailure) {
    using stand_in::ListBank;
    struct Case {
        const char* what;
        std::function<void(ListBank&)> provoke;
        std::vector<std::string> types, custTypes, currencies, classes;
        int currency;
    } cases[] = {
        {"nothing fails", [](ListBank&) {}, {"A=10", "B=20"}, {"فرد=1"}, {"ليرة=1", "دولار=2"}, {"عادي=1"}, 0},
        {"the account types fail",
         [](ListBank& b) { b.bank->Fails("SpecialCode.AccountType_GetList", 5, "x"); }, {}, {}, {}, {}, -1},
        {"the currencies fail", [](ListBank& b) { b.bank->Fails("CCurrency.GetList", 5, "x"); },
         {"A=10", "B=20"}, {"فرد=1"}, {}, {}, -1},
        {"the default currency fails",
         [](ListBank& b) { b.bank->Fails("CCurrency.GetDefCurrency", 5, "x"); },
         {"A=10", "B=20"}, {"فرد=1"}, {"ليرة=1", "دولار=2"}, {}, -1},
        {"a default currency that no entry has",
         [](ListBank& b) { b.bank->Returns("CCurrency.GetDefCurrency", Variant("9")); },
         {"A=10", "B=20"}, {"فرد=1"}, {"ليرة=1", "دولار=2"}, {"عادي=1"}, -1},
        {"no account types",
         [](ListBank& b) { b.List("SpecialCode.AccountType_GetList", {}); },
         {}, {"فرد=1"}, {"ليرة=1", "دولار=2"}, {"عادي=1"}, 0},
        {"a null name",
         [](ListBank& b) {
             b.List("SpecialCode.AccountType_GetList",
                    {{Variant(10), Variant("A")}, {Variant(20), Variant::Null()}});
         },
         {"A=10"}, {}, {}, {}, -1},
        // The entry is in before its code is read.
        {"a null code",
         [](ListBank& b) {
             b.List("SpecialCode.CustType_GetList",
                    {{Variant(1), Variant("فرد")}, {Variant::Null(), Variant("شركة")}});
         },
         {"A=10", "B=20"}, {"فرد=1", "شركة=0"}, {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        ListBank bank;
        c.provoke(bank);
        ScriptedOperator op;
        FrmScan& f = Start();
        EXPECT_TRUE(op.seen().empty());
        EXPECT_EQ(Entries(f.Combo4()), c.types);
        EXPECT_EQ(Entries(f.Combo17()), c.custTypes);
        EXPECT_EQ(Entries(f.Combo3()), c.currencies);
        EXPECT_EQ(Entries(f.Combo2()), c.classes);
        EXPECT_EQ(f.Combo3().ListIndex(), c.currency);
        if (std::string(c.what) == "nothing fails") {
            EXPECT_EQ(bank.Calls(), (std::vector<std::string>{
                                        "SpecialCode", "SpecialCode.AccountType_GetList",
                                        "SpecialCode", "SpecialCode.CustType_GetList",
                                        "CCurrency", "CCurrency.GetList",
                                        "CCurrency", "CCurrency.GetDefCurrency",
                                        "SpecialCode", "SpecialCode.CustClass_GetList",
                                        // The checker's right, asked after the lists.
                                        "Review", "Review.IsChecker"}));
        }
    }
}

TEST_F(LookupTest, WithoutCurrenciesEnterLooksNothingUpAndTheResetStillRuns) {
    stand_in::ListBank bank;
    bank.List("CCurrency.GetList", {});
    FrmScan& f = Start();
    ASSERT_EQ(f.Combo3().ListCount(), 0);
    ScriptedOperator op;
    f.Text1().SetText("007000000000555");
    f.Combo3().SetFocus();
    Settle();
    const std::size_t before = bank.Calls(true).size();
    Type(Qt::Key_Return);
    EXPECT_EQ(bank.Calls(true).size(), before) << "no bank call";
    EXPECT_NE(testing::FocusName(), "Combo3") << "the Enter moved the focus on";
    EXPECT_EQ(f.Text3().Text(), "");
    EXPECT_EQ(f.AccId, 0);

    // Without an entry to select, the reset does all the rest.
    f.HScroll2().SetValue(60);
    f.Label5().SetCaption("12 KB");
    QTest::mouseClick(f.cmdClear().widget(), Qt::LeftButton);
    EXPECT_EQ(f.Text1().Text(), "");
    EXPECT_EQ(f.Combo3().ListIndex(), -1);
    EXPECT_EQ(f.HScroll2().Value(), 25);
    EXPECT_EQ(f.Label5().Caption(), "");
    EXPECT_EQ(testing::FocusName(), "Text1");
    EXPECT_TRUE(op.seen().empty());
}

TEST_F(LookupTest, TheLookupsCallsInOrderWithTheNumberQuotedAndOnlyTheFirstRow) {
    stand_in::ListBank bank;
    bank.List("Account.GetList", {stand_in::ListBank::Account(501, "12'3", "وفاء"),
                                  stand_in::ListBank::Account(502, "12'3", "غيرها")});
    FrmScan& f = Start();
    const std::size_t before = bank.Calls(true).size();
    LookUp("12'3 ");
    EXPECT_EQ(f.Text3().Text(), "وفاء");
    EXPECT_EQ(f.AccId, 501);
    const auto all = bank.Calls(true);
    std::vector<std::string> calls(all.begin() + std::ptrdiff_t(before), all.end());
    EXPECT_EQ(calls, (std::vector<std::string>{
                         // Enter in the number box: not an old number that the bank knows.
                         "Bank_Id", "SRun(SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=12," + ApiAccessCode() + ")",
                         "RecordArray(1,1)",
                         "Current_User_Acc_Num", "Account",
                         "Account.GetList(SELECT * FROM ORV_V_Master WHERE Ma_AcNum = '12''3' AND Ma_Ccy = 1)",
                         "RecordCount", "RecordArray(1,0)", "RecordArray(1,1)", "RecordArray(1,2)",
                         "RecordArray(1,44)", "RecordArray(1,3)", "RecordArray(1,4)",
                         "RecordArray(1,5)", "RecordArray(1,6)", "Account",
                         "Account.Agents_GetList(501)", "RecordCount", "RecordArray(1,4)",
                         "RecordArray(1,0)",
                         // The dialog's load shows the holder of no account yet.
                         "Signature", "Signature.GetSignature(,1,0)",
                         "Signature", "Signature.GetSignature(,1,0)",
                         // The probe of the holder's signature on file.
                         "Signature", "Signature.GetSignature(501,1,0)"}));
}

TEST_F(LookupTest, FailuresOfTheLookupsCalls) {
    struct Case {
        const char* what;
        const char* failing;
        const char* message;  // nullptr: none
        int style;
        const char* holder;
    } cases[] = {
        {"the query", "Account.GetList", "انقطع الاتصال مع قاعدة البيانات", 64, ""},
        {"the count", "RecordCount", "لا يوجد حساب بالرقم المدخل", 16, ""},
        {"the own number", "Current_User_Acc_Num", "لا يسمح لك أدخال صورة لحسابك الشخصي", 16, "قبل"},
        {"the agents", "Account.Agents_GetList", nullptr, 0, "وفاء"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        stand_in::ListBank bank;
        FrmScan& f = Start();
        f.Text3().SetText("قبل");
        bank.bank->Fails(c.failing, -2147220490, "انقطع الاتصال مع قاعدة البيانات");
        ScriptedOperator op;
        if (c.message) op.Answer(1);
        LookUp("007000000000555");
        if (c.message) {
            ASSERT_EQ(op.seen().size(), 1u);
            EXPECT_EQ(op.seen()[0].text, c.message);
            EXPECT_EQ(op.seen()[0].style, c.style);
        }
        EXPECT_EQ(f.Text3().Text(), c.holder);
        // A failed agents call leaves no agents, and the account's own rows are not taken for them.
        EXPECT_EQ(f.cmbAgents().ListCount(), 0);
    }
}

TEST_F(LookupTest, UnreadableValuesOfTheAccountRowAndOfTheAgents) {
    using stand_in::ListBank;
    struct Case {
        const char* what;
        std::function<void(stand_in::Row&)> alter;
        const char* holder;
        double accId;
    } cases[] = {
        {"column 44 is 0", [](stand_in::Row&) {}, "وفاء", 501},
        {"column 44 is empty", [](stand_in::Row& r) { r[44] = Variant(""); }, "وفاء", 501},
        {"column 44 is null", [](stand_in::Row& r) { r[44] = Variant::Null(); }, "وفاء", 501},
        {"column 44 is missing", [](stand_in::Row& r) { r.pop_back(); }, "وفاء", 501},
        {"column 44 is 1", [](stand_in::Row& r) { r[44] = Variant(1); }, "", 501},
        {"column 44 reads as 2", [](stand_in::Row& r) { r[44] = Variant(" 2 x"); }, "", 501},
        {"a null name", [](stand_in::Row& r) { r[3] = Variant::Null(); }, "", 501},
        {"a null id", [](stand_in::Row& r) { r[0] = Variant::Null(); }, "وفاء", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        ListBank bank;
        stand_in::Row row = ListBank::Account(501, "1", "وفاء");
        c.alter(row);
        bank.List("Account.GetList", {row});
        // Rows whose name or id cannot be read offer no entry; no name takes another's id.
        bank.List("Account.Agents_GetList",
                  {{Variant(11), Variant(), Variant(), Variant(), Variant("أمل")},
                   {Variant::Null(), Variant(), Variant(), Variant(), Variant("بلا رقم")},
                   {Variant(13), Variant(), Variant(), Variant(), Variant::Null()},
                   {Variant("abc"), Variant(), Variant(), Variant(), Variant("رقم غير مقروء")},
                   {Variant(15), Variant(), Variant(), Variant(), Variant("هالة")}});
        FrmScan& f = Start();
        LookUp("1");
        EXPECT_EQ(f.Text3().Text(), c.holder);
        EXPECT_EQ(f.AccId, c.accId);
        EXPECT_EQ(f.Combo4().Text(), "B") << "the rest of the row is still shown";
        EXPECT_EQ(Entries(f.cmbAgents()), (std::vector<std::string>{"أمل=11", "هالة=15"}));
    }
}

TEST_F(LookupTest, OldNumbersThatCannotBeTranslatedStayAsTyped) {
    struct Case {
        const char* what;
        const char* typed;
        std::function<void(stand_in::ListBank&)> provoke;
    } cases[] = {
        // The rows an earlier query left must never stand in for a failed one's.
        {"the query fails", "00123",
         [](stand_in::ListBank& b) { b.bank->Fails("SRun", 5, "x"); }},
        {"an empty current number", "00123",
         [](stand_in::ListBank& b) { b.List("SRun", {{Variant(123), Variant("  ")}}); }},
        {"a null current number", "00123",
         [](stand_in::ListBank& b) { b.List("SRun", {{Variant(123), Variant::Null()}}); }},
        {"no row", "00123", [](stand_in::ListBank& b) { b.List("SRun", {}); }},
        {"the bank cannot be read", "00123",
         [](stand_in::ListBank& b) { b.bank->Fails("Bank_Id", 5, "x"); }},
        {"the branch cannot be read", "12.345",
         [](stand_in::ListBank& b) { b.bank->Fails("Branch_Id", 5, "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        stand_in::ListBank bank;
        FrmScan& f = Start();
        // An earlier query's rows are still in the bank object.
        bank.List("Account.GetList", {{Variant(1), Variant("999999999999999")}});
        com::Call(com::Get(BankObj, "Account"), "GetList", {"SELECT 1"});
        c.provoke(bank);
        f.Text1().SetFocus();
        f.Text1().SetText(c.typed);
        Type(Qt::Key_Return);
        EXPECT_EQ(f.Text1().Text(), c.typed);
    }
}

TEST_F(LookupTest, ASignatureThatCannotBeFetchedShowsNoDialog) {
    stand_in::ListBank bank;
    int calls = 0;
    // The probe finds one; the fetch then fails, or brings something that is no picture.
    bank.bank->On("Signature.GetSignature", [&](std::span<Variant> a) -> Variant {
        if (a[0].IsEmpty()) throw vb::VbError(5, "no account");
        if (++calls % 2 == 0 && calls < 3) throw vb::VbError(5, "انقطع الاتصال");
        return Variant("not a picture");
    });
    FrmScan& f = Start();
    for (int round = 0; round < 2; ++round) {
        LookUp("007000000000555");
        EXPECT_EQ(f.Text3().Text(), "وفاء");
        EXPECT_FALSE(frmMessage().Visible());
        EXPECT_EQ(f.CancelButton(), &f.cmdClear());
    }
    EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace tawqi
