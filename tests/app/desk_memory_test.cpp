// SPDX-License-Identifier: Apache-2.0
// The main window given more room by the clerk, and what the desk keeps for the next start: the
// window's size and the folder a picture was last opened from.
#include <cstdlib>
#include <filesystem>
#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>

#include "common/FrmScan.h"
#include "common/Globals.h"
#include "lookup/FrmMessage.h"
#include "picture/Picture.h"
#include "support/ClerkDesk.h"
#include "support/Harness.h"
#include "support/Screenshots.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedOperator;
using testing::Settle;

class DeskMemoryTest : public testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        desk_ = std::make_unique<test::ClerkDesk>("desk-memory");
        test::StartAfresh();
    }
    void TearDown() override {
        test::StartAfresh();
        WidgetTest::TearDown();
        desk_.reset();
    }
    FrmScan& Start() {
        EXPECT_TRUE(test::StartSignedIn()) << "the login dialog was not shown";
        Settle();
        return frmScan();
    }
    // The end of the day by the exit button; the next start is a program of its own.
    void EndAndStartAgain() {
        QTest::mouseClick(frmScan().cmdCancel().widget(), Qt::LeftButton);
        Settle();
        EXPECT_TRUE(forms::Ended());
        test::StartAfresh();
    }
    std::unique_ptr<test::ClerkDesk> desk_;
};

// Where each control stands in the window, in the window's pixels.
std::map<std::string, QRect> Places(FrmScan& f) {
    std::map<std::string, QRect> at;
    for (forms::Control* c : f.Controls()) {
        QWidget* w = c->widget();
        if (w && !w->isHidden())
            at[c->FullName()] = QRect(w->mapTo(f.window(), QPoint(0, 0)), w->size());
    }
    return at;
}

// How a control follows the window's new size: moved by, and grown by, in pixels.
struct Follows {
    QPoint moved;
    QSize grew;
};

// What the window's layout must be once it is `by` larger than designed.
std::map<std::string, Follows> Expected(QSize by) {
    const QPoint right(by.width(), 0), down(0, by.height()), both(by.width(), by.height());
    std::map<std::string, Follows> e;
    const auto add = [&](const char* name, Follows f) { e[std::string("frmScan.") + name] = f; };
    for (const char* name :
         {"Text1", "Combo3", "Combo4", "Text3", "cmbAgents", "Option1(0)", "Option1(1)", "Combo2",
          "Combo17", "Combo1", "Label9", "Label8", "Label2(2)", "Label2(4)", "Label2(0)",
          "Label2(7)", "Label3(1)", "Label3(2)", "Label4(0)"})
        add(name, {right, {}});
    for (const char* name :
         {"Command1", "Command2", "Command4", "Command5", "cmdOriginal", "cmdCrop", "cmdSignCrop",
          "cmdRotateLeft", "cmdRotateRight", "cmdRotateHalf", "cmdClean", "cmdCleanGrey",
          "cmdBestQuality", "Picture2"})
        add(name, {both, {}});
    for (const char* name : {"cmdCancel", "cmdClear", "HScroll2", "Label5", "Label6", "Label10"})
        add(name, {down, {}});
    add("Picture1", {{}, by});
    add("HScroll1", {down, QSize(by.width(), 0)});
    add("VScroll1", {right, QSize(0, by.height())});
    return e;
}

void ExpectLaidOutFor(FrmScan& f, const std::map<std::string, QRect>& designed, QSize by) {
    const std::map<std::string, QRect> now = Places(f);
    const QRect inside = f.window()->rect();
    for (const auto& [name, follows] : Expected(by)) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(designed.contains(name) && now.contains(name));
        const QRect was = designed.at(name), is = now.at(name);
        // Twips round to pixels at either end: a pixel either way.
        const QPoint moved = is.topLeft() - was.topLeft() - follows.moved;
        const QSize grew = is.size() - was.size() - follows.grew;
        EXPECT_LE(std::max(std::abs(moved.x()), std::abs(moved.y())), 1)
            << moved.x() << "," << moved.y();
        EXPECT_LE(std::max(std::abs(grew.width()), std::abs(grew.height())), 1)
            << grew.width() << "," << grew.height();
    }
    // Nothing is cut by the window's edges, and the status bar spans its foot.
    // The picture itself pans within the viewport; what stood within the designed window
    // stands within this one.
    const QRect was(QPoint(0, 0), inside.size() - by);
    for (const auto& [name, at] : now) {
        if (name.starts_with("frmScan.Image") || !designed.contains(name) ||
            !was.contains(designed.at(name)))
            continue;
        EXPECT_TRUE(inside.contains(at)) << name << " beyond the window's edges";
    }
    for (int i = 0; i <= 2; ++i) {
        const QRect status = now.at("frmScan.Label1(" + std::to_string(i) + ")");
        EXPECT_EQ(status.top() - designed.at("frmScan.Label1(" + std::to_string(i) + ")").top(),
                  by.height());
        EXPECT_GT(status.width(), inside.width() / 3 - 10);
    }
}

TEST_F(DeskMemoryTest, TheViewportGrowsWithTheWindowAndTheSizeIsKeptForTheNextStart) {
    FrmScan& f = Start();
    const QSize designed = f.window()->size();
    EXPECT_EQ(f.window()->minimumSize(), designed) << "never smaller than designed";
    // A window never resized leaves the settings as they were.
    EndAndStartAgain();
    EXPECT_EQ(win32::GetSetting(forms::App().Title, "Window", "Width", ""), "");

    Start();
    // A wide card: the pan bars span it.
    forms::Boundary([&] {
        frmScan().Picture1_OLEDragDrop({TAWQI_TEST_DATA "/pictures/signature-card-a4-300dpi.jpg"});
    });
    Settle();
    FrmScan& g = frmScan();
    g.Combo1().SetListIndex(8);  // 300%
    g.HScroll1().SetValue(g.HScroll1().Max() / 2);
    const std::map<std::string, QRect> before = Places(g);
    const int acrossBefore = g.HScroll1().Max(), downBefore = g.VScroll1().Max();

    // As much more as the screen has room for, up to a good deal.
    const QSize room = QApplication::primaryScreen()->availableGeometry().size() - designed;
    const QSize more(std::min(360, room.width()), std::min(240, room.height()));
    ASSERT_GT(more.width(), 20);
    ASSERT_GT(more.height(), 20);
    g.window()->resize(designed + more);
    Settle();
    SCOPED_TRACE("resized");
    ExpectLaidOutFor(g, before, more);
    EXPECT_LT(g.HScroll1().Max(), acrossBefore) << "a larger viewport, less to pan";
    EXPECT_LT(g.VScroll1().Max(), downBefore);
    EXPECT_EQ(g.HScroll1().Value(), std::min(acrossBefore / 2, g.HScroll1().Max()))
        << "where the clerk had panned to";
    EXPECT_TRUE(test::SaveCheckShot(test::Grab(g.window(), g.window()->frameGeometry()),
                                    "desk-resized.png"));

    // Maximised: the whole screen, the same rules.
    g.window()->showMaximized();
    // A window manager takes its time.
    (void)QTest::qWaitFor([&] { return g.window()->size() != designed + more; }, 3000);
    Settle();
    ASSERT_TRUE(g.window()->isMaximized());
    const QSize screen = g.window()->size();
    SCOPED_TRACE("maximised");
    if (screen != designed + more) ExpectLaidOutFor(g, before, screen - designed);
    EXPECT_TRUE(test::SaveCheckShot(test::Grab(g.window(), g.window()->frameGeometry()),
                                    "desk-maximised.png"));

    // The next start opens as the clerk left it: maximised, and back to the size chosen.
    EndAndStartAgain();
    FrmScan& h = Start();
    EXPECT_TRUE(h.window()->isMaximized());
    h.window()->showNormal();
    (void)QTest::qWaitFor([&] { return h.window()->size() == designed + more; }, 3000);
    Settle();
    EXPECT_EQ(h.window()->size(), designed + more);
    SCOPED_TRACE("started again");
    ExpectLaidOutFor(h, before, more);
}

TEST_F(DeskMemoryTest, TheSignatureOnFileGrowsWithItsDialog) {
    Start();
    FrmMessage& m = frmMessage();
    m.Load();
    m.Image1().SetPicture(picture::LoadPicture(TAWQI_TEST_DATA "/pictures/signature-660x933.jpg"));
    m.Show();
    Settle();
    const QSize designed = m.window()->size();
    EXPECT_EQ(m.window()->minimumSize(), designed);
    const QRect picture = m.Picture1().widget()->geometry(),
                shown = m.Image1().widget()->geometry();
    const QRect yes = m.Command1().widget()->geometry(), holder = m.Text3().widget()->geometry();
    forms::EventLog::Start();
    m.window()->resize(designed + QSize(150, 300));
    (void)QTest::qWaitFor([&] { return m.Picture1().widget()->height() > picture.height(); }, 3000);
    Settle();
    EXPECT_EQ(m.Picture1().widget()->size(), picture.size() + QSize(150, 300));
    // The card is taller than wide: it takes the frame's new height, and stays whole within it.
    const QRect now = m.Image1().widget()->geometry();
    EXPECT_GT(now.height(), shown.height());
    EXPECT_TRUE(m.Picture1().widget()->rect().contains(now));
    EXPECT_EQ(m.Command1().widget()->geometry().topLeft(), yes.topLeft() + QPoint(150, 300));
    EXPECT_EQ(m.Text3().widget()->width(), holder.width() + 150);
    EXPECT_TRUE(testing::WithoutTicks(forms::EventLog::Take()).empty())
        << "no event the design does not have";
    m.Unload();
}

TEST_F(DeskMemoryTest, TheOpenDialogStartsWhereTheClerkLastChoseAFileAcrossAStart) {
    const fs::path folder = fs::path(desk_->workstation.program()).parent_path() / "cards";
    fs::create_directories(folder);
    fs::copy_file(TAWQI_TEST_DATA "/pictures/signature-660x933.jpg", folder / "card.jpg");
    const auto open = [&](const std::function<void(QFileDialog&)>& act) {
        ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
            auto* dialog = qobject_cast<QFileDialog*>(info.window);
            ASSERT_NE(dialog, nullptr) << info.text;
            act(*dialog);
        });
        frmScan().Command4().Press();
        Settle();
        EXPECT_TRUE(op.Done());
    };
    Start();
    QString first;
    open([&](QFileDialog& d) {
        first = d.directory().absolutePath();
        d.selectFile(QString::fromStdString((folder / "card.jpg").string()));
        static_cast<QDialog&>(d).accept();
    });
    // The first time, the desktop's usual folder.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_TRUE(first == QDir(pictures).absolutePath() || first == QDir::homePath())
        << first.toStdString();
    EXPECT_NE(frmScan().Image1().Picture(), nullptr);

    EndAndStartAgain();
    Start();
    open([&](QFileDialog& d) {
        EXPECT_EQ(d.directory().absolutePath().toStdString(), fs::canonical(folder).string());
        d.reject();
    });
    // Another clerk at the same desk starts in the usual place.
    EXPECT_NE(win32::GetSetting(forms::App().Title, "LastFolder", test::kClerkLogin, ""), "");
    EXPECT_EQ(win32::GetSetting(forms::App().Title, "LastFolder", "another", ""), "");
    // A folder gone since: the usual place again.
    fs::remove_all(folder);
    open([&](QFileDialog& d) {
        const QString at = d.directory().absolutePath();
        EXPECT_TRUE(at == QDir(pictures).absolutePath() || at == QDir::homePath())
            << at.toStdString();
        d.reject();
    });
}

}  // namespace
}  // namespace tawqi
