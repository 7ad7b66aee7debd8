// SPDX-License-Identifier: Apache-2.0
// A clerk's whole day on the demo bank, by key strokes and clicks only, on the real bank and API
// components and SANE's test scanner: sign in, look up an account with agents, choose the
// scanner and scan, lower the quality until the picture is within the limit, save it for the
// holder; look the account up again and see it on file, take an agent there and save one for
// them; again, and replace the agent's after answering yes; once more, and decline replacing
// the holder's; exit. Afterwards tawqi-admin lists every version stored and exports each one.
//
// The same day runs headless and in real windows; the photographer takes the steps (the main
// window, with the modal window over it when there is one); headless there is none. By keys
// alone, every click becomes the keys that reach and press the control, and no mouse event
// may come at all.
//
// A shorter day shows the picture tools on a real card (`RunWithTheTools`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "common/FrmScan.h"
#include "common/Globals.h"
#include "forms/Selection.h"
#include "imaging/PictureEdit.h"
#include "lookup/FrmMessage.h"
#include "support/ClerkDesk.h"
#include "support/DemoDesk.h"
#include "support/DemoLedger.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/Installation.h"
#include "support/RunTool.h"
#include "support/Screenshots.h"
#include "win32/Win32.h"

namespace tawqi::test {

using Photographer = std::function<void(const char* name, QWidget* modal)>;

enum class Hands { KeysAndClicks, KeysOnly };

// Counts the mouse's events anywhere in the program while it lives.
class MouseWatch : public QObject {
public:
    MouseWatch() { qApp->installEventFilter(this); }
    ~MouseWatch() override { qApp->removeEventFilter(this); }
    int events = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: case QEvent::Wheel:
            ++events;
            break;
        default: break;
        }
        return false;
    }
};

inline constexpr const char* kAdded = "تمت عملية الإضافة";
inline constexpr const char* kCancelled = "تم إلغاء العملية";

class ClerksDay {
public:
    // A picture the save sent, as it was on disk when the clerk pressed the button.
    struct Sent {
        std::int64_t agent;
        std::string jpeg;
    };

    ClerksDay(DemoDesk& desk, Photographer shoot, Hands hands = Hands::KeysAndClicks)
        : desk_(desk), shoot_(std::move(shoot)), keysOnly_(hands == Hands::KeysOnly) {}

    // The account: two agents or more, and nothing on file for anyone.
    void Pick() {
        Ledger ledger(desk_.Connect());
        const auto picked =
            ledger.Pick("NOT " + kHolderSigned + " AND NOT " + AgentSigned(true) + " AND " +
                        kEnabledAgents + " >= 2");
        ASSERT_TRUE(picked) << "the demo bank has no such account";
        account = *picked;
    }

    void Run() {
        ASSERT_NO_FATAL_FAILURE(Pick());
        // The administrator's scanner options at this desk: the test scanner's busiest page.
        win32::SaveSetting(forms::App().Title, "Scanner", "Options", "test-picture=Color pattern");
        FrmScan& f = frmScan();
        MouseWatch mouse;
        ASSERT_NO_FATAL_FAILURE(SignIn());

        // The account, with nothing on file: a picture for the holder.
        ASSERT_NO_FATAL_FAILURE(LookUp({}));
        EXPECT_EQ(f.Text3().Text(), account.hidden ? "" : account.name);
        EXPECT_EQ(Entries(f.cmbAgents()), account.agents);
        EXPECT_TRUE(f.Option1(0).Value());
        Shoot("day-1-account.png");
        ASSERT_NO_FATAL_FAILURE(ChooseScanner());
        ASSERT_NO_FATAL_FAILURE(ScanWithinTheLimit(true));
        ASSERT_NO_FATAL_FAILURE(Save(0, {}, kAdded, "day-6-saved.png"));

        // Again: the holder's new signature is on file. The clerk takes the second agent there,
        // who has none yet, and scans one for them.
        ASSERT_NO_FATAL_FAILURE(LookUp([&](const forms::ModalInfo& info) {
            testing::CloseUnlessAnswered guard{info.window};
            FrmMessage& d = frmMessage();
            ExpectPicture(d, sent.at(0).jpeg, "the holder's new signature");
            Shoot("day-7-on-file.png", info.window);
            ASSERT_NO_FATAL_FAILURE(TakeTheAgent(d, std::nullopt));
            guard.answered = true;
            Yes(d);
        }));
        EXPECT_TRUE(f.Option1(1).Value());
        EXPECT_EQ(testing::Selected(f.cmbAgents()), AgentId());
        // A little lower than the holder's, so that each version is a picture of its own.
        ASSERT_NO_FATAL_FAILURE(ScanWithinTheLimit(false, 1));
        ASSERT_NO_FATAL_FAILURE(Save(AgentId(), {}, kAdded, nullptr));

        // And again: the clerk looks at the agent's new signature and replaces it.
        ASSERT_NO_FATAL_FAILURE(LookUp([&](const forms::ModalInfo& info) {
            testing::CloseUnlessAnswered guard{info.window};
            FrmMessage& d = frmMessage();
            ASSERT_NO_FATAL_FAILURE(TakeTheAgent(d, sent.at(1).jpeg));
            guard.answered = true;
            Yes(d);
        }));
        ASSERT_NO_FATAL_FAILURE(ScanWithinTheLimit(false, 2));
        ASSERT_NO_FATAL_FAILURE(Save(AgentId(), [&](const forms::ModalInfo& info) {
            testing::CloseUnlessAnswered guard{info.window};
            FrmMessage& d = frmMessage();
            EXPECT_TRUE(d.Option1(1).Value());
            EXPECT_EQ(testing::Selected(d.cmbAgents()), AgentId());
            EXPECT_FALSE(d.Option1(0).Enabled() || d.Option1(1).Enabled() || d.cmbAgents().Enabled())
                << "only this agent's signature is in question";
            ExpectPicture(d, sent.at(1).jpeg, "the agent's signature on file");
            Shoot("day-8-replace.png", info.window);
            guard.answered = true;
            Yes(d);
        }, kAdded, nullptr));

        // Once more for the holder, and this time the clerk keeps the signature on file.
        ASSERT_NO_FATAL_FAILURE(LookUp([&](const forms::ModalInfo& info) {
            testing::CloseUnlessAnswered guard{info.window};
            guard.answered = true;
            Yes(frmMessage());
        }));
        ASSERT_NO_FATAL_FAILURE(ScanWithinTheLimit(false));
        const std::size_t before = sent.size();
        ASSERT_NO_FATAL_FAILURE(Save(0, [&](const forms::ModalInfo& info) {
            testing::CloseUnlessAnswered guard{info.window};
            ExpectPicture(frmMessage(), sent.at(0).jpeg, "the holder's signature on file");
            guard.answered = true;
            if (keysOnly_) testing::Type(Qt::Key_Escape);  // "لا" is the dialog's cancel button
            else testing::Click(frmMessage().Command2());
        }, kCancelled, "day-9-declined.png"));
        sent.resize(before);  // nothing went to the bank
        EXPECT_EQ(f.AccId, 0);
        EXPECT_EQ(f.Image1().Picture(), nullptr) << "the window is empty for the next account";

        // The day ends with the exit button, or Esc on the empty window.
        if (keysOnly_) {
            testing::Type(Qt::Key_Escape);
        } else {
            ASSERT_NO_FATAL_FAILURE(testing::Click(f.cmdCancel()));
        }
        EXPECT_TRUE(forms::Ended());
        if (keysOnly_) {
            EXPECT_EQ(mouse.events, 0) << "the day by keys alone";
        }
    }

    // The picture tools on the card: the scan area drawn on the chooser's preview, the card
    // opened, the picture's menu, a crop rectangle drawn with the mouse and dropped with Esc, the
    // card's printed lines taken out, the card cut to its signature, straightened (it was
    // straight) and the best quality within the limit by their keys, saved for the holder. The
    // bank then holds exactly the JPEG the save sent, of the cut picture.
    void RunWithTheTools() {
        ASSERT_FALSE(card.empty()) << "the tools need a card to work on";
        ASSERT_NO_FATAL_FAILURE(Pick());
        win32::SaveSetting(forms::App().Title, "Scanner", "Options", "test-picture=Color pattern");
        FrmScan& f = frmScan();
        ASSERT_NO_FATAL_FAILURE(SignIn(false));
        ASSERT_NO_FATAL_FAILURE(LookUp({}));
        ASSERT_NO_FATAL_FAILURE(DrawTheScanArea());
        ASSERT_NO_FATAL_FAILURE(Scan());
        const QSize whole = f.Image1().Picture()->image().size();
        EXPECT_EQ(f.Label10().Caption(), QualityCaption(50)) << "the quality's number by the bar";
        f.Combo1().SetListIndex(1);  // 25%: the whole card in view
        testing::Settle();
        Shoot("tools-2-opened.png");
        ASSERT_NO_FATAL_FAILURE(OpenThePicturesMenu());
        ASSERT_NO_FATAL_FAILURE(DrawACropRectangle());

        // The card's printed frame taken out (the signature's own straight bar stays), then the
        // card cut to its signature.
        ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_J, Qt::ControlModifier));
        EXPECT_TRUE(f.Edit->noLines) << "the card's frame is print";
        ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_G, Qt::ControlModifier));
        ASSERT_NE(f.Image1().Picture(), nullptr);
        const QSize cut = f.Image1().Picture()->image().size();
        EXPECT_FALSE(f.Edit->crop.isNull()) << "cut to the signature";
        EXPECT_LT(cut.width() * cut.height() * 4, whole.width() * whole.height())
            << "the signature is a small part of the card";
        Shoot("tools-5-signature.png");

        // The card was scanned straight: straightening says so and changes nothing.
        {
            testing::ScriptedOperator op;
            op.Then([&](const forms::ModalInfo& info) {
                auto* box = qobject_cast<QMessageBox*>(info.window);
                ASSERT_NE(box, nullptr) << info.text;
                Ok(*box);
            });
            const auto before = f.Image1().Picture();
            ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_D, Qt::ControlModifier));
            ASSERT_TRUE(op.Done());
            EXPECT_EQ(op.seen().back().text, "الصورة غير مائلة");
            EXPECT_EQ(f.Image1().Picture(), before);
        }

        const int best = BestQualityValue(*f.Image1().Picture(), SignSizeKB, f.HScroll2().Min(),
                                          f.HScroll2().Max());
        ASSERT_GT(best, 50) << "the signature alone affords more than the card did";
        ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_Q, Qt::ControlModifier));
        EXPECT_EQ(f.HScroll2().Value(), best);
        EXPECT_EQ(f.Label10().Caption(), QualityCaption(best));
        EXPECT_TRUE(f.Label5().Transparent()) << "within the limit: " << f.Label5().Caption();
        Shoot("tools-6-best-quality.png");

        ASSERT_NO_FATAL_FAILURE(Save(0, {}, kAdded, nullptr));
        ASSERT_EQ(sent.size(), 1u);
        const std::optional<std::string> stored =
            Ledger(desk_.Connect()).Signature(account.id, 0);
        ASSERT_TRUE(stored) << "nothing on file for the holder";
        EXPECT_TRUE(*stored == sent[0].jpeg) << "the bank holds the file the save sent";
        const QImage on = QImage::fromData(QByteArray::fromStdString(*stored), "JPEG");
        EXPECT_EQ(on.size(), cut) << "the stored picture is the cut one";

        ASSERT_NO_FATAL_FAILURE(testing::Click(f.cmdCancel()));
        EXPECT_TRUE(forms::Ended());
    }

    // What tawqi-admin lists and exports afterwards: every version, with its user and time, and
    // the bytes the clerk's saves sent.
    void CheckWithAdmin(const std::string& dayStart) {
        const auto admin = [&](std::vector<std::string> args) {
            args.insert(args.begin(),
                        {"--server", desk_.demo.server, "--database", desk_.demo.database});
            return RunTool(BuildBin() / "tawqi-admin", args, "", {});
        };
        const std::string ccy = std::to_string(account.ccy);
        const ToolRun list = admin({"signatures", account.number, ccy});
        ASSERT_EQ(list.code, 0) << list.err;
        // agent, name, version, size, sha256, user, stored, app, state
        std::vector<std::vector<std::string>> rows;
        std::istringstream lines(list.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cells;
            std::istringstream cellsIn(line);
            for (std::string cell; std::getline(cellsIn, cell, '\t');) cells.push_back(cell);
            rows.push_back(cells);
        }
        ASSERT_GE(rows.size(), 1u) << list.out;
        rows.erase(rows.begin());
        // The holder's one version and the agent's two, all the clerk's.
        ASSERT_EQ(rows.size(), 3u) << list.out;
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_TRUE(sent[0].jpeg != sent[1].jpeg && sent[1].jpeg != sent[2].jpeg);
        // By person, then version: the holder's, then the agent's first and second.
        const char* versions[] = {"1", "1", "2"};
        // With four eyes off a replaced version is "saved", the newest "on file".
        const char* states[] = {"on file", "saved", "on file"};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            const Sent& e = sent[i];
            SCOPED_TRACE(list.out);
            ASSERT_EQ(row.size(), 9u);
            EXPECT_EQ(row[0], std::to_string(e.agent));
            EXPECT_EQ(row[2], versions[i]);
            EXPECT_EQ(row[8], states[i]);
            EXPECT_EQ(row[3], std::to_string(e.jpeg.size()));
            EXPECT_EQ(row[5], kDemoLogin);
            EXPECT_GE(row[6], dayStart) << "stored during the day, in UTC";
            EXPECT_EQ(row[6].size(), dayStart.size());
            const std::filesystem::path file =
                win32::PrivateTempFolder() / ("export-" + row[0] + "-" + row[2] + ".jpg");
            const ToolRun out = admin({"export", account.number, ccy, "--agent", row[0],
                                       "--version", row[2], file.string()});
            ASSERT_EQ(out.code, 0) << out.err;
            EXPECT_TRUE(ReadFile(file) == e.jpeg) << "the export is the file the clerk saved";
            std::filesystem::remove(file);
        }
    }

    Account account;
    std::vector<Sent> sent;
    // A picture file the clerk opens ("فتح") instead of each scan, such as a real signature card;
    // the first need not be over the limit then.
    std::string card;

protected:
    // The agent the day is about: the second in the list.
    std::int32_t AgentId() const { return account.agents.at(1).id; }

    // Where the clerk would click, the keys reach the control by Tab and press it with Enter.
    void Press(forms::Control& c) {
        if (!keysOnly_) {
            ASSERT_NO_FATAL_FAILURE(testing::Click(c));
            return;
        }
        ASSERT_NO_FATAL_FAILURE(Reach(c));
        testing::Type(Qt::Key_Return);
    }
    void Reach(forms::Control& c) {
        const std::string name = c.widget()->objectName().toStdString();
        for (int tabs = 0; testing::FocusName() != name; ++tabs) {
            ASSERT_LT(tabs, 40) << "Tab never reaches " << c.FullName();
            testing::Type(Qt::Key_Tab);
        }
    }
    // "نعم": the default button of the dialog, which Enter presses from anything but a button.
    void Yes(FrmMessage& d) {
        if (!keysOnly_) {
            testing::Click(d.Command1());
            return;
        }
        ASSERT_NO_FATAL_FAILURE(Press(d.Command1()));
    }
    // A message box's default answer.
    void Ok(QMessageBox& box) {
        if (!keysOnly_) {
            box.button(QMessageBox::Ok)->click();
            return;
        }
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == &box ? focus : &box, Qt::Key_Return);
    }

    // In the dialog: the agent option, then the arrow key to the second agent, whose picture
    // (or nothing) is shown.
    void TakeTheAgent(FrmMessage& d, const std::optional<std::string>& onFile) {
        if (keysOnly_) {
            // The holder's option is the group's tab stop; the arrow key takes the agent's.
            ASSERT_NO_FATAL_FAILURE(Reach(d.Option1(0)));
            testing::Type(Qt::Key_Down);
        } else {
            ASSERT_NO_FATAL_FAILURE(testing::Click(d.Option1(1)));
        }
        ASSERT_TRUE(d.Option1(1).Value());
        ASSERT_EQ(testing::FocusName(), "cmbAgents");
        testing::Type(Qt::Key_Down);
        ASSERT_EQ(testing::Selected(d.cmbAgents()), AgentId());
        ExpectPicture(d, onFile, "the agent's signature");
    }

    void Shoot(const char* name, QWidget* modal = nullptr) {
        if (shoot_) shoot_(name, modal);
    }

    void SignIn(bool photographed = true, const std::string& login = kDemoLogin) {
        testing::ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
            if (photographed) Shoot("day-0-sign-in.png", info.window);
            TypeLogin(login, bank::testing::kPassword)(info);
        });
        forms::Boundary([] { frmScan().Load(); });
        testing::Settle();
        ASSERT_TRUE(op.Done()) << "the login dialog did not come";
        ASSERT_FALSE(forms::Ended());
        // Under a window manager the window it started again is made active a moment later.
        ASSERT_TRUE(QTest::qWaitFor([] { return testing::FocusName() == "Text1"; }, 5000))
            << "the focus is on \"" << testing::FocusName() << "\", not the account number";
    }

    // The number, Enter, the currency by arrow keys, Enter; `onFile` answers the signature on
    // file (none may come without it), and `then` what comes after that answer.
    void LookUp(testing::ScriptedOperator::Action onFile,
                testing::ScriptedOperator::Action then = {}) {
        FrmScan& f = frmScan();
        if (testing::FocusName() != "Text1") {
            if (keysOnly_) {
                ASSERT_NO_FATAL_FAILURE(Reach(f.Text1()));
            } else {
                ASSERT_NO_FATAL_FAILURE(testing::Click(f.Text1()));
            }
        }
        testing::TypeText(QString::fromStdString(account.number));
        testing::Type(Qt::Key_Return);
        ASSERT_NO_FATAL_FAILURE(PickCurrency(f, account.ccy));
        testing::ScriptedOperator op;
        if (onFile) op.Then(onFile);
        if (then) op.Then(then);
        testing::Type(Qt::Key_Return);
        EXPECT_TRUE(op.Done()) << "no signature on file came";
        // Answered no, the lookup empties the window.
        EXPECT_EQ(f.AccId, then ? 0.0 : double(account.id));
    }

    void ChooseScanner() {
        testing::ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
            ASSERT_EQ(info.window->objectName(), "twainChooser");
            auto* devices = info.window->findChild<QListWidget*>("devices");
            auto* resolution = info.window->findChild<QComboBox*>("resolution");
            ASSERT_TRUE(QTest::qWaitFor([&] { return devices->count() > 0; }, 10000));
            if (keysOnly_) {
                ASSERT_EQ(QApplication::focusWidget(), devices);
                testing::Type(Qt::Key_Home);
            } else {
                QListWidgetItem* first = devices->item(0);
                QTest::mouseClick(devices->viewport(), Qt::LeftButton, {},
                                  devices->visualItemRect(first).center());
            }
            ASSERT_EQ(devices->currentRow(), 0);
            // 100 dots per inch, by keys in the resolution list.
            if (keysOnly_) {
                for (int tabs = 0; QApplication::focusWidget() != resolution; ++tabs) {
                    ASSERT_LT(tabs, 10) << "Tab never reaches the resolution";
                    testing::Type(Qt::Key_Tab);
                }
            } else {
                resolution->setFocus();
            }
            QTest::keyClick(resolution, Qt::Key_Home);
            for (int i = 0; i < resolution->count() && resolution->currentData().toInt() != 100; ++i)
                QTest::keyClick(resolution, Qt::Key_Down);
            ASSERT_EQ(resolution->currentData().toInt(), 100);
            Shoot("day-2-scanner.png", info.window);
            if (keysOnly_) testing::Type(Qt::Key_Return);  // the dialog's default button
            else QTest::mouseClick(info.window->findChild<QAbstractButton*>("ok"), Qt::LeftButton);
        });
        ASSERT_NO_FATAL_FAILURE(Press(frmScan().Command1()));
        ASSERT_TRUE(op.Done());
    }

    // The chooser's "معاينة": a quick scan of the whole bed, on which an area is drawn with the
    // mouse and confirmed; the chooser shows it and keeps it.
    void DrawTheScanArea() {
        testing::ScriptedOperator op;
        op.LetThrough("twainProgress");
        op.Then([&](const forms::ModalInfo& info) {
            ASSERT_EQ(info.window->objectName(), "twainChooser");
            auto* devices = info.window->findChild<QListWidget*>("devices");
            ASSERT_TRUE(QTest::qWaitFor([&] { return devices->count() > 0; }, 10000));
            QTest::mouseClick(devices->viewport(), Qt::LeftButton, {},
                              devices->visualItemRect(devices->item(0)).center());
            auto* area = info.window->findChild<QLabel*>("area");
            EXPECT_EQ(area->text(), "كاملة");
            QTest::mouseClick(info.window->findChild<QPushButton*>("preview"), Qt::LeftButton);
            EXPECT_NE(area->text(), "كاملة") << "the area drawn";
            QTest::mouseClick(info.window->findChild<QAbstractButton*>("ok"), Qt::LeftButton);
        });
        op.Then([&](const forms::ModalInfo& info) {
            ASSERT_EQ(info.window->objectName(), "twainArea");
            QWidget* rectangle = testing::ShownRectangle(info.window);
            ASSERT_NE(rectangle, nullptr) << "no rectangle on the preview";
            test::WaitForPaint();
            // A new rectangle, from outside the one offered: the upper left of the bed.
            ASSERT_NO_FATAL_FAILURE(Drag(rectangle, {0.04, 0.04}, {0.55, 0.4}, [&] {
                Shoot("tools-1-scan-area.png", info.window);
            }));
            QTest::mouseClick(info.window->findChild<QAbstractButton*>("ok"), Qt::LeftButton);
        });
        ASSERT_NO_FATAL_FAILURE(Press(frmScan().Command1()));
        ASSERT_TRUE(op.Done());
        EXPECT_NE(win32::GetSetting(forms::App().Title, "Scanner", "Area", ""), "")
            << "the area is kept with the scanner's settings";
    }

    // A right click on the picture opens its menu of the tools, photographed while it is open
    // and closed with Esc.
    void OpenThePicturesMenu() {
        FrmScan& f = frmScan();
        QWidget* picture = f.Picture1().widget();
        QWidget* shown = f.Image3().widget();
        // Near the card's upper corner, so that the menu leaves the signature in view.
        const QPoint at = shown->mapTo(picture, QPoint(shown->width() - 8, shown->height() / 8));
        bool ran = false, open = false;
        QTimer::singleShot(0, picture, [&] {
            ran = true;
            if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000))
                return;
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            open = true;
            menu->setActiveAction(menu->actions().value(2));  // crop to the signature
            Shoot("tools-3-menu.png", menu);
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        QContextMenuEvent right(QContextMenuEvent::Mouse, at, picture->mapToGlobal(at));
        QApplication::sendEvent(picture, &right);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
        EXPECT_TRUE(open) << "no menu on the picture";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        testing::Settle();
    }

    // The crop command's rectangle, its corners drawn with the mouse to the signature in the
    // card's lower part and photographed before the button is let go; Esc drops it and nothing
    // else.
    void DrawACropRectangle() {
        FrmScan& f = frmScan();
        const picture::PictureRef before = f.Image1().Picture();
        ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_M, Qt::ControlModifier));
        ASSERT_TRUE(f.Edit && f.Edit->selection && f.Edit->selection->Shown());
        QWidget* rectangle = f.Edit->selection->widget();
        test::WaitForPaint();
        // It comes from a tenth of the picture to nine tenths.
        ASSERT_NO_FATAL_FAILURE(Drag(rectangle, {0.1, 0.1}, {0.16, 0.64}, [] {}));
        ASSERT_NO_FATAL_FAILURE(Drag(rectangle, {0.9, 0.9}, {0.86, 0.86},
                                     [&] { Shoot("tools-4-crop.png"); }));
        const QRectF drawn = f.Edit->selection->Rect();
        EXPECT_NEAR(drawn.top(), 0.64, 0.01);
        EXPECT_NEAR(drawn.right(), 0.86, 0.01);
        testing::Type(Qt::Key_Escape);
        EXPECT_FALSE(f.Edit->selection->Shown());
        EXPECT_EQ(f.Image1().Picture(), before) << "Esc dropped the rectangle only";
        EXPECT_EQ(f.Text1().Text(), account.number) << "the window is not reset";
        EXPECT_FALSE(forms::Ended());
    }

    // A press at `from`, moves to `to` (fractions of the widget), `midway` while the button is
    // still down, then the release.
    void Drag(QWidget* w, QPointF from, QPointF to, const std::function<void()>& midway) {
        const auto at = [w](QPointF p) {
            return QPoint(int(p.x() * w->width()), int(p.y() * w->height()));
        };
        QTest::mousePress(w, Qt::LeftButton, {}, at(from));
        for (int i = 1; i <= 4; ++i) QTest::mouseMove(w, at(from + (to - from) * i / 4.0));
        testing::Settle();
        midway();
        QTest::mouseRelease(w, Qt::LeftButton, {}, at(to));
        testing::Settle();
    }

    // A key with modifiers, such as a tool's shortcut, to the focused widget. A button's key
    // shows the button pressed for a moment and clicks it when it comes up again.
    void Keys(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr) << "no focus to type into";
        QTest::keyClick(w, key, modifiers);
        const QList<QAbstractButton*> buttons = w->window()->findChildren<QAbstractButton*>();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return std::none_of(buttons.begin(), buttons.end(),
                                [](QAbstractButton* b) { return b->isDown(); });
        }, 5000));
        testing::Settle();
    }

    // The scan button; the scan's progress window closes by itself. Or the card, opened.
    void Scan() {
        FrmScan& f = frmScan();
        testing::ScriptedOperator op;
        if (card.empty()) {
            op.LetThrough("twainProgress");
            ASSERT_NO_FATAL_FAILURE(Press(f.Command5()));
            ASSERT_TRUE(op.seen().empty());
        } else {
            op.Then([&](const forms::ModalInfo& info) {
                auto* dialog = qobject_cast<QFileDialog*>(info.window);
                ASSERT_NE(dialog, nullptr) << info.text;
                dialog->selectFile(QString::fromStdString(card));
                static_cast<QDialog*>(dialog)->accept();  // as its open button does
            });
            ASSERT_NO_FATAL_FAILURE(Press(f.Command4()));
            ASSERT_TRUE(op.Done());
        }
        ASSERT_NE(f.Image1().Picture(), nullptr) << "nothing was scanned";
        ASSERT_TRUE(win32::FileExists(f.TempJpgPath));
        EXPECT_EQ(f.HScroll2().Value(), 50) << "a new picture starts at quality 50";
    }

    // A scan, over the limit at the first quality; the clerk clicks the quality bar's arrow
    // towards lower quality (or presses the arrow key that points there) until the readout
    // stops warning, and `further` times more. The first is photographed.
    void ScanWithinTheLimit(bool first, int further = 0) {
        FrmScan& f = frmScan();
        ASSERT_NO_FATAL_FAILURE(Scan());
        // A real card compresses well: it may be within the limit at once.
        if (card.empty()) {
            ASSERT_FALSE(f.Label5().Transparent()) << "the scan is within the limit at 50 already: "
                                                   << f.Label5().Caption();
        }
        const bool over = !f.Label5().Transparent();
        if (first) Shoot(card.empty() ? "day-3-scanned.png" : "day-3-opened.png");
        auto* bar = qobject_cast<QScrollBar*>(f.HScroll2().widget());
        ASSERT_NE(bar, nullptr);
        const int h = bar->height();
        const QPoint lower = bar->isRightToLeft() ? QPoint(bar->width() - h / 2, h / 2)
                                                   : QPoint(h / 2, h / 2);
        if (keysOnly_) {
            ASSERT_NO_FATAL_FAILURE(Reach(f.HScroll2()));
        }
        for (int clicks = 0, past = 0; !f.Label5().Transparent() || past++ < further; ++clicks) {
            ASSERT_LT(clicks, 10) << "still over the limit at quality " << f.HScroll2().Value() << ": " << f.Label5().Caption();
            const int was = f.HScroll2().Value();
            if (keysOnly_) testing::Type(bar->isRightToLeft() ? Qt::Key_Right : Qt::Key_Left);
            else QTest::mouseClick(bar, Qt::LeftButton, {}, lower);
            testing::Settle();
            ASSERT_EQ(f.HScroll2().Value(), was - 5) << "the arrow lowers the quality by 5";
            ASSERT_EQ(testing::FocusName(), "HScroll2") << "the bar keeps the focus";
            if (first && clicks == 0) Shoot("day-4-lower-quality.png");
        }
        EXPECT_LE(win32::FileLength(f.TempJpgPath), std::int64_t(30 * 1024));
        if (first && over) Shoot("day-5-within-limit.png");
    }

    // The save button: `question` answers the replace question when one must come, then the
    // outcome is shown (and photographed) and answered.
    void Save(std::int32_t person, testing::ScriptedOperator::Action question,
              const char* outcome, const char* shot) {
        FrmScan& f = frmScan();
        const std::string jpeg = ReadFile(win32::LocalPath(f.TempJpgPath));
        testing::ScriptedOperator op;
        if (question) op.Then(question);
        op.Then([&](const forms::ModalInfo& info) {
            auto* box = qobject_cast<QMessageBox*>(info.window);
            ASSERT_NE(box, nullptr) << info.text;
            if (shot) Shoot(shot, info.window);
            Ok(*box);
        });
        sent.push_back({person, jpeg});
        ASSERT_NO_FATAL_FAILURE(Press(f.Command2()));
        ASSERT_TRUE(op.Done());
        ASSERT_EQ(op.seen().back().text, outcome);
        EXPECT_EQ(op.seen().back().style, 64);
        EXPECT_EQ(f.Text1().Text(), "") << "the window is reset for the next account";
        EXPECT_FALSE(win32::FileExists(f.TempJpgPath));
    }

    DemoDesk& desk_;
    Photographer shoot_;
    bool keysOnly_;
};

// The photographer of the day in real windows: the main window, and the window or menu in front
// of it when there is one, as the X server shows them; each picture's name goes to `taken`.
inline Photographer PhotographInto(std::vector<std::string>& taken) {
    return [&taken](const char* name, QWidget* front) {
        WaitForPaint();
        QWidget* main = frmScan().window();
        QRect area = main->frameGeometry();
        if (front) area = area.united(front->frameGeometry());
        const QImage shot = Grab(main, area);
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_TRUE(SaveShot(shot, name)) << name;
        taken.push_back(name);
    };
}

// The day in real windows, at a desk of its own on the embedded demo bank, from a fresh runtime
// and back to one. What it needs besides the display: a session bus for `accessible`.
inline void InRealWindows(const std::string& deskName, bool accessible,
                          const std::function<void(DemoDesk&)>& day) {
    if (!HaveRealDisplay()) GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    if (!std::getenv("SANE_CONFIG_DIR"))
        GTEST_SKIP() << "needs SANE's test scanner (the test command sets it up)";
    if (accessible && !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus for the accessibility bus (dbus-run-session)";
    testing::Toolkit();
    forms::Runtime::Reset();
    testing::RefuseUnexpectedModals();
    {
        DemoDesk desk(deskName, bank::testing::Engine::Sqlite);
        ResetModuleValues();
        NewMainWindowForTests();
        day(desk);
    }
    forms::Runtime::Reset();
    ResetModuleValues();
}

}  // namespace tawqi::test
