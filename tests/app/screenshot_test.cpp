// SPDX-License-Identifier: Apache-2.0
// The login dialog over the main window, and the main window after the sign-in, in real windows
// on an X server, photographed for the documentation.
#include <cstdlib>

#include <QLineEdit>
#include <QPixmap>
#include <QScreen>

#include "app/FrmPass.h"
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/ClerkDesk.h"
#include "support/Harness.h"
#include "support/Screenshots.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

TEST(RealWindow, LoginOverTheMainWindowThenTheSignedInWindow) {
    if (!test::HaveRealDisplay()) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    testing::Toolkit();
    test::ClerkDesk desk("screenshot");
    win32::SaveSetting(forms::App().Title, "Setup", "UName", test::kClerkLogin);
    FrmScan& f = frmScan();

    testing::ScriptedOperator op;
    op.Then([&](const forms::ModalInfo&) {
        QWidget* dialog = frmPass().window();
        EXPECT_EQ(dialog->width(), 376);
        EXPECT_EQ(dialog->height(), 79);
        EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(dialog->windowTitle(), "كلمة المرور");
        // The dialog stands over the middle of the main window.
        EXPECT_TRUE(f.window()->frameGeometry().contains(dialog->frameGeometry().center()));
        // The boxes by name: on a shared X server the keyboard focus is not the test's to count on.
        auto* name = qobject_cast<QLineEdit*>(frmPass().Text1().widget());
        auto* pass = qobject_cast<QLineEdit*>(frmPass().Text2().widget());
        EXPECT_EQ(name->text().toStdString(), test::kClerkLogin);
        QTest::keyClick(name, Qt::Key_Return);
        QTest::keyClicks(pass, bank::testing::kPassword);
        test::WaitForPaint();
        const QRect area = f.window()->frameGeometry();
        const QImage shot = test::Grab(f.window(), area);
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(test::SaveCheckShot(shot, "login.png"));
        // A bullet per character, nothing of the password itself.
        EXPECT_EQ(pass->displayText().size(), QString(bank::testing::kPassword).size());
        EXPECT_FALSE(pass->displayText().contains(QStringLiteral("Sirr")));
        QTest::keyClick(pass, Qt::Key_Return);
    });
    f.Load();
    EXPECT_TRUE(op.Done());
    test::WaitForPaint();
    ASSERT_TRUE(f.Visible());
    QWidget* w = f.window();
    EXPECT_EQ(w->width(), 703);
    EXPECT_EQ(w->height(), 533);

    const QImage img = w->screen()->grabWindow(w->winId()).toImage();
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(test::SaveCheckShot(img, "main-window.png"));
    // What the X server shows: the gradient's light blue at the top, dark blue at the bottom.
    const QColor top = img.pixelColor(350, 1), bottom = img.pixelColor(350, 505);
    EXPECT_NEAR(top.red(), 145, 2);
    EXPECT_NEAR(top.green(), 200, 2);
    EXPECT_GT(top.blue(), 250);
    EXPECT_LT(bottom.red(), 70);
    EXPECT_GT(bottom.blue(), 180);
    forms::Runtime::Reset();
}

}  // namespace
}  // namespace tawqi
