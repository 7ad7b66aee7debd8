// SPDX-License-Identifier: Apache-2.0
// The main window and the login dialog on a 1280 x 1024 screen at the desk's scale
// (QT_SCALE_FACTOR, set by the test for 125%, 150% and 200%), in real windows: the window fits
// on the screen with its title, and no caption, button word or list entry is cut off.
#include <cstdlib>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "app/FrmPass.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "support/ClerkDesk.h"
#include "support/Harness.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

// What of a widget's text does not fit its box, in pixels; 0 when it all shows.
int Cut(QWidget* w) {
    const QFontMetrics fm = w->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const int over = fm.horizontalAdvance(label->text()) - label->contentsRect().width();
        if (over <= 0) return 0;
        // Too long for one line: a label that wraps shows it whole if it has the lines for it.
        if (label->wordWrap()) {
            const int lines = (label->heightForWidth(label->contentsRect().width()) + fm.lineSpacing() - 1) /
                              fm.lineSpacing();
            if (lines <= std::max(1, label->contentsRect().height() / fm.lineSpacing())) return 0;
        }
        return over;
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (button->text().isEmpty()) return 0;
        const int margin = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return std::max(0, icon + margin + fm.horizontalAdvance(button->text()) - button->width());
    }
    if (auto* list = qobject_cast<QComboBox*>(w)) {
        const int arrow = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        return std::max(0, fm.horizontalAdvance(list->currentText()) + arrow + 8 - list->width());
    }
    return 0;
}

std::vector<std::string> CutTexts(forms::Form& form) {
    std::vector<std::string> cut;
    for (forms::Control* c : form.Controls()) {
        QWidget* w = c->widget();
        if (!w || !w->isVisible()) continue;
        if (const int by = Cut(w); by > 0) cut.push_back(c->FullName() + " by " + std::to_string(by) + " px");
    }
    return cut;
}

TEST(RealWindow, TheWindowFitsTheScreenAndNoTextIsCut) {
    if (!test::HaveRealDisplay()) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    testing::Toolkit();
    forms::Runtime::Reset();
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    SCOPED_TRACE(std::string("scale ") + (factor ? factor : "1"));
    test::ClerkDesk desk(std::string("any-screen-") + (factor ? factor : "1"));
    ResetModuleValues();
    NewMainWindowForTests();
    FrmScan& f = frmScan();
    forms::Runtime::FitToScreen(f);
    const QRect screen = QApplication::primaryScreen()->availableGeometry();

    testing::ScriptedOperator op;
    op.Then([&](const forms::ModalInfo& info) {
        test::WaitForPaint();
        EXPECT_TRUE(screen.contains(frmPass().window()->frameGeometry())) << "the login dialog";
        for (const std::string& cut : CutTexts(frmPass())) ADD_FAILURE() << cut;
        test::TypeLogin(test::kClerkLogin, bank::testing::kPassword)(info);
    });
    forms::Boundary([&] { f.Load(); });
    testing::Settle();
    ASSERT_TRUE(op.Done());
    test::WaitForPaint();
    const QRect window = f.window()->frameGeometry();
    EXPECT_TRUE(screen.contains(window)) << "the window at " << window.x() << "," << window.y() << " "
                                         << window.width() << " x " << window.height() << " on "
                                         << screen.width() << " x " << screen.height();
    for (const std::string& cut : CutTexts(f)) ADD_FAILURE() << cut;
    EXPECT_TRUE(test::SaveCheckShot(test::Grab(f.window(), window),
                                    (std::string("any-screen-") + (factor ? factor : "1") + ".png").c_str()));
    forms::Runtime::Reset();
    ResetModuleValues();
}

}  // namespace
}  // namespace tawqi
