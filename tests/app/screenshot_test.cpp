// The main window in a real window on an X server, photographed for the documentation.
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

std::filesystem::path ShotFolder() {
    if (const char* d = std::getenv("TAWQI_SCREENSHOT_DIR")) return d;
    return std::filesystem::path(TAWQI_BUILD_DIR) / "screenshots";
}

TEST(RealWindow, MainWindowOnTheScreen) {
    if (!test::HaveRealDisplay()) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    testing::Toolkit();
    test::UseBuildInstallation();
    FrmScan& f = frmScan();
    f.Load();
    for (int i = 0; i < 20; ++i) QTest::qWait(20);
    ASSERT_TRUE(f.Visible());
    QWidget* w = f.window();
    EXPECT_EQ(w->width(), 703);
    EXPECT_EQ(w->height(), 533);

    const QPixmap shot = w->screen()->grabWindow(w->winId());
    ASSERT_FALSE(shot.isNull());
    const QImage img = shot.toImage();
    std::filesystem::create_directories(ShotFolder());
    ASSERT_TRUE(img.save(QString::fromStdString((ShotFolder() / "main-window.png").string())));
    // What the X server shows: the gradient's light blue at the top, dark blue at the bottom.
    const QColor top = img.pixelColor(350, 1), bottom = img.pixelColor(350, 530);
    EXPECT_NEAR(top.red(), 145, 2);
    EXPECT_NEAR(top.green(), 200, 2);
    EXPECT_GT(top.blue(), 250);
    EXPECT_LT(bottom.red(), 60);
    EXPECT_GT(bottom.blue(), 180);
    forms::Runtime::Reset();
}

}  // namespace
}  // namespace tawqi
