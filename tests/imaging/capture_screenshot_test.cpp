// SPDX-License-Identifier: Apache-2.0
// A picture scanned from SANE's test scanner in the viewport, with the size readout over the
// limit, in a real window on an X server, photographed for the documentation.
#include <cstdlib>

#include <QPixmap>
#include <QScreen>

#include "support/ClerkDesk.h"
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/Harness.h"
#include "support/Screenshots.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

TEST(RealWindow, CapturedPictureWithTheReadoutOverTheLimit) {
    if (!test::HaveRealDisplay()) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    if (!std::getenv("SANE_CONFIG_DIR"))
        GTEST_SKIP() << "needs SANE's test scanner (the test command sets it up)";
    // The clerk's own desk: SANE's test scanner, chosen before.
    testing::Toolkit();
    test::ClerkDesk desk("capture");
    const std::string app = forms::App().Title;
    win32::SaveSetting(app, "Scanner", "Device", "test:0");
    win32::SaveSetting(app, "Scanner", "Mode", "Color");
    win32::SaveSetting(app, "Scanner", "Resolution", "150");
    win32::SaveSetting(app, "Scanner", "Options", "test-picture=Color pattern");
    FrmScan& f = frmScan();
    ASSERT_TRUE(test::StartSignedIn());
    ASSERT_TRUE(SignSizeKB == vb::Variant(30)) << "the bank's limit";
    // The scan runs under its progress window, which closes by itself; nothing else may ask.
    forms::SetModalObserver([](const forms::ModalInfo& info) {
        if (info.window && info.window->objectName() == "twainProgress") return;
        ADD_FAILURE() << "unexpected: " << info.text;
        testing::Refuse(info);
    });
    f.Command5().Press();
    test::WaitForPaint();
    forms::SetModalObserver(nullptr);
    ASSERT_NE(f.Image1().Picture(), nullptr) << "nothing scanned";
    // The operator asks for more quality than the limit allows.
    f.HScroll2().SetValue(95);
    // The whole page in view.
    f.Combo1().SetListIndex(3);
    // The readout caught at the red of its blink.
    f.Timer1().SetTimerEnabled(false);
    f.Label5().SetBackColor(f.Label7(0).BackColor());
    test::WaitForPaint();
    ASSERT_FALSE(f.Label5().Transparent()) << f.Label5().Caption();

    QWidget* w = f.window();
    const QImage img = w->screen()->grabWindow(w->winId()).toImage();
    ASSERT_FALSE(img.isNull());
    // What the X server shows of the readout: its red.
    const QRect readout = f.Label5().widget()->geometry();
    const QColor red = img.pixelColor(readout.left() + 2, readout.center().y());
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 60);
    EXPECT_TRUE(f.Image3().Visible());
    ASSERT_NE(f.Image3().Picture(), nullptr);
    EXPECT_TRUE(test::SaveCheckShot(img, "capture.png"));
    forms::Runtime::Reset();
}

}  // namespace
}  // namespace tawqi
