// A picture in the viewport with the size readout over the limit, in a real window on an X
// server, photographed for the documentation.
#include <cstdlib>

#include <QPixmap>
#include <QScreen>

#include "support/Installation.h"
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/Harness.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

TEST(RealWindow, CapturedPictureWithTheReadoutOverTheLimit) {
    if (!test::HaveRealDisplay()) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    testing::Toolkit();
    test::UseBuildInstallation();
    FrmScan& f = frmScan();
    f.Load();
    SignSizeKB = vb::Variant(30);
    const std::string card = std::string(TAWQI_TEST_DATA) + "/pictures/signature-card-a4-75dpi.jpg";
    f.Picture1().FilesDropped({card});
    // The operator asks for more quality than the limit allows.
    f.HScroll2().SetValue(95);
    // The whole card in view.
    f.Combo1().SetListIndex(2);
    f.VScroll1().SetValue(f.VScroll1().Max());
    // The readout caught at the red of its blink.
    f.Timer1().SetTimerEnabled(false);
    f.Label5().SetBackColor(f.Label7(0).BackColor());
    for (int i = 0; i < 20; ++i) QTest::qWait(20);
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
    if (const char* dir = std::getenv("TAWQI_SCREENSHOT_DIR")) {
        std::filesystem::create_directories(dir);
        const auto file = std::filesystem::path(dir) / "capture.png";
        ASSERT_TRUE(img.save(QString::fromStdString(file.string())));
    }
    forms::Runtime::Reset();
}

}  // namespace
}  // namespace tawqi
