// SPDX-License-Identifier: Apache-2.0
// What the real-window tests share: time for the X server to paint, and where the pictures go
// (the build folder, or TAWQI_SCREENSHOT_DIR to refresh the committed copies in docs/).
#pragma once

#include <cstdlib>
#include <filesystem>

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace tawqi::test {

inline std::filesystem::path ShotFolder() {
    if (const char* d = std::getenv("TAWQI_SCREENSHOT_DIR")) return d;
    return std::filesystem::path(TAWQI_BUILD_DIR) / "screenshots";
}

// Long enough for a window shown just now to be painted on the X server.
inline void WaitForPaint() {
    for (int i = 0; i < 20; ++i) QTest::qWait(20);
}

// What the X server shows of a screen area, on the widget's screen.
inline QImage Grab(QWidget* w, const QRect& area) {
    return w->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

inline bool SaveShot(const QImage& img, const char* name) {
    std::filesystem::create_directories(ShotFolder());
    return img.save(QString::fromStdString((ShotFolder() / name).string()));
}

// A picture a test looks at, not one the documentation shows: always in the build folder.
inline bool SaveCheckShot(const QImage& img, const char* name) {
    const std::filesystem::path folder = std::filesystem::path(TAWQI_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    return img.save(QString::fromStdString((folder / name).string()));
}

}  // namespace tawqi::test
