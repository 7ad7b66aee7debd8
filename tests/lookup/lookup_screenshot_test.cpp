// SPDX-License-Identifier: Apache-2.0
// The account lookup in real windows on an X server, photographed for the documentation: the
// main window showing an account with its agents, then the signature-on-file dialog over it.
#include <cstdlib>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "common/FrmScan.h"
#include "common/Globals.h"
#include "lookup/FrmMessage.h"
#include "support/ClerkDesk.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/Screenshots.h"
#include "support/Installation.h"

namespace tawqi {
namespace {

constexpr const char* kWithAgents = "007012000000345";
constexpr const char* kWithAgentsHolder = "محمد أحمد السعيد";
constexpr const char* kAgents[] = {"خالد العمر", "ريم الحسن", "يوسف داود"};
constexpr const char* kOnFile = "007012000000678";
constexpr const char* kOnFileHolder = "فاطمة علي الشامي";

QString Q(const char* text) { return QString::fromUtf8(text); }

// The number into Text1, Enter, Enter in the currency list: the lookup. The widgets by name:
// on a shared X server the keyboard focus is not the test's to count on.
void LookUp(FrmScan& f, const char* number) {
    auto* text1 = qobject_cast<QLineEdit*>(f.Text1().widget());
    ASSERT_NE(text1, nullptr);
    ASSERT_TRUE(text1->hasFocus()) << testing::FocusName();
    QTest::keyClicks(text1, Q(number));
    QTest::keyClick(text1, Qt::Key_Return);
    testing::Settle();
    QWidget* combo3 = f.Combo3().widget();
    ASSERT_TRUE(combo3->hasFocus()) << "Enter moves on to the currency, not to "
                                    << testing::FocusName();
    QTest::keyClick(combo3, Qt::Key_Return);
    testing::Settle();
}

TEST(RealWindow, AnAccountWithAgentsThenItsSignatureOnFile) {
    if (!test::HaveRealDisplay())
        GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    testing::Toolkit();
    test::ClerkDesk desk("lookup-screenshot");
    auto& c = *desk.connection;
    const std::int64_t withAgents = bank::testing::AddAccount(c, kWithAgents, 1, kWithAgentsHolder);
    for (const char* name : kAgents) bank::testing::AddAgent(c, withAgents, name);
    const std::int64_t onFile = bank::testing::AddAccount(c, kOnFile, 1, kOnFileHolder);
    bank::testing::AddAgent(c, onFile, "عمر الخطيب");
    bank::testing::AddAgent(c, onFile, "ليلى منصور");
    const std::string picture =
        test::ReadFile(std::filesystem::path(TAWQI_TEST_DATA) / "pictures/signature-660x933.jpg");
    ASSERT_FALSE(picture.empty());
    bank::testing::AddSignature(c, onFile, 0, picture, desk.clerkId);

    FrmScan& f = frmScan();
    ASSERT_TRUE(test::StartSignedIn());
    QWidget* w = f.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    test::WaitForPaint();

    // Nothing on file for this one: no dialog comes.
    LookUp(f, kWithAgents);
    test::WaitForPaint();
    EXPECT_EQ(f.Text1().Text(), kWithAgents);
    EXPECT_EQ(f.Text3().Text(), kWithAgentsHolder);
    EXPECT_EQ(f.Combo4().Text(), "B");
    EXPECT_EQ(f.Combo17().Text(), "فرد");
    EXPECT_EQ(f.Combo2().Text(), "مميز");
    EXPECT_EQ(f.cmbAgents().ListCount(), 3);
    EXPECT_EQ(f.cmbAgents().Text(), kAgents[0]);
    EXPECT_TRUE(f.Option1(0).Value()) << "the holder";
    EXPECT_TRUE(f.Option1(1).Enabled());
    EXPECT_FALSE(f.cmbAgents().Enabled());
    // What the widgets show, not only what the controls hold.
    EXPECT_EQ(qobject_cast<QLineEdit*>(f.Text3().widget())->text(), Q(kWithAgentsHolder));
    EXPECT_EQ(qobject_cast<QComboBox*>(f.cmbAgents().widget())->currentText(), Q(kAgents[0]));
    EXPECT_EQ(qobject_cast<QComboBox*>(f.Combo17().widget())->currentText(), Q("فرد"));
    const QImage lookup = test::Grab(w, w->frameGeometry());
    ASSERT_FALSE(lookup.isNull());
    EXPECT_TRUE(test::SaveCheckShot(lookup, "lookup.png"));

    // Esc resets the window for the next account and puts the focus back on the number.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    testing::Settle();
    EXPECT_EQ(f.Text1().Text(), "");

    testing::ScriptedOperator op;
    op.Then([&](const forms::ModalInfo& info) {
        ASSERT_EQ(info.text, "frmMessage");
        FrmMessage& m = frmMessage();
        QWidget* dialog = m.window();
        // A failed check must not leave the dialog waiting.
        struct NoUnlessDone {
            FrmMessage& m;
            bool done = false;
            ~NoUnlessDone() {
                if (!done && m.IsLoaded()) m.Command2().Press();
            }
        } guard{m};
        test::WaitForPaint();
        EXPECT_EQ(dialog->width(), 516);
        EXPECT_EQ(dialog->height(), 495);
        EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(dialog->windowTitle(), Q("تحذير هام"));
        const std::string line =
            std::string("توجد هذه الصور في حساب رقم ") + kOnFile + " و العملة ليرة سورية";
        EXPECT_EQ(m.Label1(0).Caption(), line);
        auto* lineLabel = qobject_cast<QLabel*>(m.Label1(0).widget());
        EXPECT_EQ(lineLabel->text(), Q(line.c_str()));
        // The whole line on one line of the label: the currency must not wrap out of sight.
        EXPECT_LE(lineLabel->fontMetrics().horizontalAdvance(lineLabel->text()), lineLabel->width());
        EXPECT_EQ(m.Text3().Text(), kOnFileHolder);
        EXPECT_TRUE(m.Option1(0).Value());
        EXPECT_EQ(m.cmbAgents().Text(), "عمر الخطيب");
        // Taller than wide: the frame's height, the width in proportion, centred across.
        ASSERT_NE(m.Image1().Picture(), nullptr);
        const double fitted = 5175.0 * 660 / 933;
        EXPECT_NEAR(m.Image1().Height(), 5175, 0.5);
        EXPECT_NEAR(m.Image1().Width(), fitted, 0.5);
        EXPECT_NEAR(m.Image1().Left(), (7455 - fitted) / 2, 0.5);
        EXPECT_NEAR(m.Image1().Top(), 0, 0.5);
        EXPECT_EQ(m.Image1().widget()->height(), 345);
        EXPECT_NEAR(m.Image1().widget()->width(), fitted / 15, 1);
        EXPECT_TRUE(m.Command2().HasFocus()) << testing::FocusName();
        EXPECT_EQ(m.Command2().Caption(), "لا");
        EXPECT_EQ(m.Command1().Caption(), "نعم");

        const QRect area = f.window()->frameGeometry().united(dialog->frameGeometry());
        const QImage shot = test::Grab(dialog, area);
        ASSERT_FALSE(shot.isNull());
        // What the X server shows: the ink inside the fitted picture, the bare frame beside it.
        const auto onScreen = [&](QWidget* x) {
            return QRect(x->mapToGlobal(QPoint(0, 0)) - area.topLeft(), x->size());
        };
        const QRect shown = onScreen(m.Image1().widget());
        const QRect frame = onScreen(m.Picture1().widget());
        const auto inks = [&](const QRect& r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (shot.pixelColor(x, y).lightness() < 100) ++n;
            return n;
        };
        EXPECT_GT(inks(shown), 100);
        EXPECT_EQ(inks(QRect(frame.left() + 4, shown.top(), shown.left() - frame.left() - 8,
                             shown.height())),
                  0);
        EXPECT_TRUE(test::SaveCheckShot(shot, "signature-on-file.png"));
        guard.done = true;
        QTest::mouseClick(m.Command2().widget(), Qt::LeftButton);
    });
    op.Answer(1);
    LookUp(f, kOnFile);
    test::WaitForPaint();
    EXPECT_TRUE(op.Done());
    ASSERT_EQ(op.seen().size(), 2u);
    EXPECT_EQ(op.seen()[1].text, "تم إلغاء العملية");
    // Declined: the window is reset for the next account.
    EXPECT_EQ(f.Text1().Text(), "");
    EXPECT_EQ(f.Text3().Text(), "");
    EXPECT_EQ(f.AccId, 0);
    EXPECT_FALSE(frmMessage().IsLoaded());
    forms::Runtime::Reset();
}

}  // namespace
}  // namespace tawqi
