// SPDX-License-Identifier: Apache-2.0
// The toolkit's event rules, driven the way an operator and the program drive them.
#include <array>
#include <csignal>
#include <filesystem>

#include <QComboBox>
#include <QListWidget>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "picture/Fixtures.h"
#include "support/Harness.h"
#include "win32/Win32.h"

namespace tawqi::forms {
namespace {

using testing::FocusName;
using testing::ScriptedOperator;
using testing::Settle;
using testing::Type;

const ControlDesign kControls[] = {
    {.name = "Text1", .kind = Kind::TextBox, .left = 100, .top = 100, .width = 1500, .height = 300, .tab = 0},
    {.name = "List1", .kind = Kind::ComboBox, .caption = "A\nB\nC", .left = 100, .top = 500, .width = 1500, .height = 300, .tab = 1},
    {.name = "Opt", .index = 0, .kind = Kind::OptionButton, .left = 100, .top = 900, .width = 300, .height = 240, .tab = 2, .selected = true},
    {.name = "Opt", .index = 1, .kind = Kind::OptionButton, .left = 500, .top = 900, .width = 300, .height = 240, .tab = 3},
    {.name = "Hidden", .kind = Kind::TextBox, .left = 100, .top = 1300, .width = 900, .height = 300, .tab = 4, .visible = false},
    {.name = "Off", .kind = Kind::TextBox, .left = 1100, .top = 1300, .width = 900, .height = 300, .tab = 5, .enabled = false},
    {.name = "Text2", .kind = Kind::TextBox, .left = 100, .top = 1700, .width = 1500, .height = 300, .tab = 6},
    {.name = "OK", .kind = Kind::CommandButton, .caption = "OK", .left = 100, .top = 2100, .width = 900, .height = 375, .tab = 7, .isDefault = true},
    {.name = "Quit", .kind = Kind::CommandButton, .caption = "Quit", .left = 1100, .top = 2100, .width = 900, .height = 375, .tab = 8, .isCancel = true},
    {.name = "Bar", .kind = Kind::HScrollBar, .left = 100, .top = 2600, .width = 1500, .height = 250, .tab = 9, .min = 0, .max = 10, .smallChange = 1, .largeChange = 5, .value = 5},
    {.name = "Pic", .kind = Kind::PictureBox, .left = 2000, .top = 100, .width = 3000, .height = 3000},
    {.name = "Img", .kind = Kind::Image, .container = "Pic", .left = 0, .top = 0, .width = 600, .height = 600},
    {.name = "Fit", .kind = Kind::Image, .container = "Pic", .left = 0, .top = 0, .width = 600, .height = 600, .stretch = true},
    {.name = "Lbl", .kind = Kind::Label, .caption = "x", .left = 100, .top = 3000, .width = 900, .height = 240},
    {.name = "Tick", .kind = Kind::Timer, .interval = 20},
    {.name = "Work", .kind = Kind::PictureBox, .left = 0, .top = 0, .width = 300, .height = 300, .visible = false, .autoSize = true, .noBorder = true, .autoRedraw = true},
};

class TestForm : public Form {
public:
    explicit TestForm(FormDesign d = {.caption = "T", .width = 6000, .height = 4000}, std::string name = "frmTest")
        : Form(std::move(name), d, kControls) {}
    std::function<void(TestForm&)> wire;
    TextBox& Text1() { return Get<TextBox>("Text1"); }
    TextBox& Text2() { return Get<TextBox>("Text2"); }
    ComboBox& List1() { return Get<ComboBox>("List1"); }
    OptionButton& Opt(int i) { return Get<OptionButton>("Opt", i); }
    ScrollBar& Bar() { return Get<ScrollBar>("Bar"); }
    CommandButton& OK() { return Get<CommandButton>("OK"); }
    CommandButton& Quit() { return Get<CommandButton>("Quit"); }

protected:
    void Wire() override {
        if (wire) wire(*this);
    }
};

// End from where a scripted operator acts: outside any handler, so it must not unwind into Qt.
void EndNowForTest() {
    Boundary([] { End(); });
}

// Records every handler the rules can raise on the test form.
void RecordAll(TestForm& f) {
    f.List1().Click = [] {};
    f.Opt(0).Click = [] {};
    f.Opt(1).Click = [] {};
    f.Bar().Change = [] {};
    f.OK().Click = [] {};
    f.Quit().Click = [] {};
}

using FormsTest = testing::WidgetTest;

TEST_F(FormsTest, ListRaisesClickWhenItsIndexChangesByProgramOrOperator) {
    TestForm f;
    f.wire = RecordAll;
    f.Show();
    EventLog::Take();

    f.List1().SetListIndex(1);
    f.List1().SetListIndex(1);  // no change, no event
    f.List1().SetListIndex(-1);
    EXPECT_EQ(EventLog::Take(),
              (std::vector<std::string>{"frmTest.List1.Click", "frmTest.List1.Click"}));

    // The operator's pick raises the same event and the layer's index follows.
    f.List1().SetFocus();
    Type(Qt::Key_Down);
    EXPECT_EQ(f.List1().ListIndex(), 0);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"frmTest.List1.Click"});

    EXPECT_THROW(f.List1().SetListIndex(3), vb::VbError);
    f.List1().SetItemData(2, 30);
    EXPECT_EQ(f.List1().ItemData(2), 30);
    EXPECT_EQ(f.List1().Text(), "A");
    f.List1().Clear();
    EXPECT_EQ(f.List1().ListIndex(), -1);
    EXPECT_TRUE(EventLog::Take().empty()) << "removing the entries raises nothing";
}

// A list with its entries in view keeps a drop-down list's rules; its widget shows the selection.
TEST_F(FormsTest, ListBoxRaisesClickAsTheArrowKeysMoveThroughItsEntriesInView) {
    const ControlDesign design[] = {
        {.name = "Entries", .kind = Kind::ListBox, .caption = "A\nB\nC", .left = 0, .top = 0, .width = 1500, .height = 900, .tab = 0, .rtl = true},
    };
    Form f("frmEntries", {.width = 2000, .height = 1500}, design);
    f.Show();
    auto& l = f.Get<ListBox>("Entries");
    l.Click = [] {};
    auto* view = qobject_cast<QListWidget*>(l.widget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->count(), 3);
    EXPECT_EQ(view->layoutDirection(), Qt::RightToLeft);
    EventLog::Take();

    l.SetFocus();
    Type(Qt::Key_Home);
    EXPECT_EQ(l.ListIndex(), 0);
    EventLog::Take();
    Type(Qt::Key_Down);
    EXPECT_EQ(l.ListIndex(), 1);
    EXPECT_EQ(l.Text(), "B");
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"frmEntries.Entries.Click"});

    l.SetListIndex(2);
    EXPECT_EQ(view->currentRow(), 2) << "the program's choice is shown";
    l.RemoveItem(0);
    EXPECT_EQ(l.ListIndex(), 1);
    EXPECT_EQ(view->currentRow(), 1);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"frmEntries.Entries.Click"});
    l.Clear();
    EXPECT_EQ(view->count(), 0);
    EXPECT_EQ(l.ListIndex(), -1);
    EXPECT_TRUE(EventLog::Take().empty()) << "removing the entries raises nothing";
}

TEST_F(FormsTest, LockedListTakesTheFocusButKeepsItsSelection) {
    const ControlDesign locked[] = {
        {.name = "L", .kind = Kind::ComboBox, .caption = "A\nB", .left = 0, .top = 0, .width = 900, .height = 300, .tab = 0, .locked = true},
    };
    Form f("frmLocked", {.width = 2000, .height = 1000}, locked);
    f.Show();
    auto& l = f.Get<ComboBox>("L");
    l.Click = [] {};
    l.SetFocus();
    EXPECT_TRUE(l.HasFocus());
    Type(Qt::Key_Down);
    EXPECT_EQ(l.ListIndex(), -1);
    l.SetListIndex(1);  // the program still sets it
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"frmLocked.L.Click"});
}

TEST_F(FormsTest, OptionButtonsKeepOneSelectedAndRaiseClickOnEverySelection) {
    TestForm f;
    f.wire = RecordAll;
    f.Show();
    EventLog::Take();

    f.Opt(1).SetValue(true);
    EXPECT_TRUE(f.Opt(1).Value());
    EXPECT_FALSE(f.Opt(0).Value());
    f.Opt(1).SetValue(true);  // selecting the selected one raises Click again
    EXPECT_EQ(EventLog::Take(),
              (std::vector<std::string>{"frmTest.Opt(1).Click", "frmTest.Opt(1).Click"}));

    // Given the focus while not selected, it becomes the selected one.
    f.Opt(0).SetFocus();
    EXPECT_TRUE(f.Opt(0).Value());
    EXPECT_FALSE(f.Opt(1).Value());
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"frmTest.Opt(0).Click"});

    // A mouse click selects once.
    QTest::mouseClick(f.Opt(1).widget(), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(f.Opt(1).Value());
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"frmTest.Opt(1).Click"});
}

TEST_F(FormsTest, ScrollBarRaisesChangeAndLoweringMaxLowersTheValue) {
    TestForm f;
    f.wire = RecordAll;
    f.Show();
    EventLog::Take();

    f.Bar().SetValue(7);
    f.Bar().SetValue(7);
    f.Bar().SetMax(3);  // the value follows the new end
    EXPECT_EQ(f.Bar().Value(), 3);
    f.Bar().SetMax(9);  // nothing to follow
    EXPECT_EQ(EventLog::Take(),
              (std::vector<std::string>{"frmTest.Bar.Change", "frmTest.Bar.Change"}));
    EXPECT_THROW(f.Bar().SetValue(10), vb::VbError);
    EXPECT_THROW(f.Bar().SetMax(40000), vb::VbError);

    // An arrow click of the operator.
    static_cast<QScrollBar*>(f.Bar().widget())->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(f.Bar().Value(), 4);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"frmTest.Bar.Change"});
}

TEST_F(FormsTest, ArrowKeysMoveTheSelectionOfAGroupAndABarTheWayItIsDrawn) {
    TestForm f;
    f.wire = RecordAll;
    f.Show();
    f.Opt(0).SetFocus();
    EventLog::Take();
    // Within the group, wrapping round; the reading direction decides which arrow is forward.
    std::vector<std::string> focus;
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Left}) {
        Type(k);
        focus.push_back(FocusName());
    }
    EXPECT_EQ(focus, (std::vector<std::string>{"Opt_1", "Opt_0", "Opt_1", "Opt_0"}));
    EXPECT_TRUE(f.Opt(0).Value());
    EXPECT_FALSE(f.Opt(1).Value());
    f.Opt(0).widget()->setLayoutDirection(Qt::RightToLeft);
    Type(Qt::Key_Left);
    EXPECT_EQ(FocusName(), "Opt_1");
    EXPECT_EQ(EventLog::Take(),
              (std::vector<std::string>{"frmTest.Opt(1).Click", "frmTest.Opt(0).Click",
                                        "frmTest.Opt(1).Click", "frmTest.Opt(0).Click",
                                        "frmTest.Opt(1).Click"}));

    // A bar from 0 at the left to 10: the arrows point where the thumb goes.
    ScrollBar& bar = f.Bar();
    bar.SetFocus();
    EXPECT_EQ(FocusName(), "Bar");
    struct Case {
        Qt::LayoutDirection direction;
        bool reversed;  // Min above Max
        Qt::Key key;
        int expected;
    };
    const Case cases[] = {
        {Qt::LeftToRight, false, Qt::Key_Right, 6}, {Qt::LeftToRight, false, Qt::Key_Left, 4},
        {Qt::RightToLeft, false, Qt::Key_Right, 4}, {Qt::RightToLeft, false, Qt::Key_Left, 6},
        {Qt::LeftToRight, true, Qt::Key_Right, 4},  {Qt::LeftToRight, true, Qt::Key_Left, 6},
        {Qt::LeftToRight, false, Qt::Key_PageDown, 10}, {Qt::LeftToRight, false, Qt::Key_Home, 0},
        {Qt::LeftToRight, false, Qt::Key_Up, 5},
    };
    for (const Case& c : cases) {
        bar.widget()->setLayoutDirection(c.direction);
        bar.SetMin(c.reversed ? 10 : 0);
        bar.SetMax(c.reversed ? 0 : 10);
        bar.SetValue(5);
        EventLog::Take();
        Type(c.key);
        EXPECT_EQ(bar.Value(), c.expected) << "key " << int(c.key) << " reversed " << c.reversed
                                           << " right to left " << (c.direction == Qt::RightToLeft);
        EXPECT_EQ(EventLog::Take().size(), c.expected == 5 ? 0u : 1u) << "Change, as an arrow click";
    }
}

// A logout, a shutdown or an interrupt ends the program as closing its windows does, waiting
// for the operator or not, and its private folder goes with it.
TEST(FormsSignals, TermHangupAndInterruptEndTheProgramAndRemoveItsPrivateFolder) {
    struct Case {
        int signal;
        bool modal;
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, false},
                         Case{SIGTERM, true}}) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + (c.modal ? " in a message box" : ""));
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", QString::fromStdString(win32::PrivateTempFolder().string()));
        env.remove("XDG_RUNTIME_DIR");
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(TAWQI_BUILD_DIR "/bin/forms_signal_probe"),
                    c.modal ? QStringList{"modal"} : QStringList{});
        ASSERT_TRUE(probe.waitForStarted(10000));
        ASSERT_TRUE(probe.waitForReadyRead(30000)) << probe.readAllStandardError().toStdString();
        const std::filesystem::path folder = probe.readLine().trimmed().toStdString();
        ASSERT_TRUE(std::filesystem::exists(folder / "tempPic.bmp")) << folder;
        ::kill(pid_t(probe.processId()), c.signal);
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 128 + c.signal);
        EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "unloaded");
        EXPECT_FALSE(std::filesystem::exists(folder)) << "the working picture stays on disk";
    }
}

TEST_F(FormsTest, TabFollowsTheTabIndexPassingOverHiddenDisabledAndUnselectedOptions) {
    TestForm f;
    f.Show();
    EXPECT_EQ(FocusName(), "Text1") << "the first control of the focus order starts with it";
    std::vector<std::string> order;
    for (int i = 0; i < 7; ++i) {
        Type(Qt::Key_Tab);
        order.push_back(FocusName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"List1", "Opt_0", "Text2", "OK", "Quit", "Bar", "Text1"}));
}

TEST_F(FormsTest, KeyPreviewSeesEveryCharacterFirstAndCanChangeOrSwallowIt) {
    TestForm f({.caption = "T", .width = 6000, .height = 4000, .keyPreview = true});
    f.wire = [](TestForm& t) {
        t.OnKeyPress = [](std::int16_t& k) {
            if (k == 'a') k = 0;         // swallowed
            else if (k == 'b') k = 'B';  // changed
        };
        t.Text1().KeyDown = [](std::int16_t&, std::int16_t) {};
        t.Text1().KeyPress = [](std::int16_t&) {};
    };
    f.Show();
    f.Text1().SetFocus();
    EventLog::Take();
    testing::TypeText("abc");
    EXPECT_EQ(f.Text1().Text(), "Bc");
    // Key down first, then the form's key press, then the control's (not for the swallowed one).
    EXPECT_EQ(EventLog::Take(),
              (std::vector<std::string>{"frmTest.Text1.KeyDown", "frmTest.KeyPress",
                                        "frmTest.Text1.KeyDown", "frmTest.KeyPress",
                                        "frmTest.Text1.KeyPress", "frmTest.Text1.KeyDown",
                                        "frmTest.KeyPress", "frmTest.Text1.KeyPress"}));
}

TEST_F(FormsTest, EnterPressesTheFocusedOrTheDefaultButtonAndEscTheCancelButton) {
    TestForm f;
    f.wire = RecordAll;
    f.Show();
    f.Text1().SetFocus();
    EventLog::Take();
    Type(Qt::Key_Return);
    f.Quit().SetFocus();
    Type(Qt::Key_Return);
    f.Text1().SetFocus();
    Type(Qt::Key_Escape);
    f.OK().SetCancel(true);
    EXPECT_FALSE(f.Quit().IsCancel());
    Type(Qt::Key_Escape);
    EXPECT_EQ(EventLog::Take(),
              (std::vector<std::string>{"frmTest.OK.Click", "frmTest.Quit.Click",
                                        "frmTest.Quit.Click", "frmTest.OK.Click"}));
}

TEST_F(FormsTest, UsingAnUnloadedFormLoadsItAndUnloadingDropsItsState) {
    TestForm f;
    int loads = 0;
    f.wire = [&](TestForm& t) { t.OnLoad = [&] { ++loads; }; };
    EXPECT_FALSE(f.IsLoaded());
    f.Text1().SetText("kept while loaded");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(OpenForms(), std::vector<Form*>{&f});
    EXPECT_EQ(f.Text1().Text(), "kept while loaded");
    f.Unload();
    EXPECT_TRUE(OpenForms().empty());
    EXPECT_EQ(f.Text1().Text(), "") << "loaded afresh";
    EXPECT_EQ(loads, 2);
}

TEST_F(FormsTest, ModalShowingReturnsWhenTheFormIsUnloaded) {
    TestForm dialog({.caption = "D", .width = 6000, .height = 4000, .border = BorderStyle::FixedDialog}, "frmDialog");
    bool activated = false;
    dialog.wire = [&](TestForm& t) {
        t.OnActivate = [&] { activated = true; };
        t.OK().Click = [&t] { t.Unload(); };
    };
    ScriptedOperator op;
    op.Then([&](const ModalInfo& info) {
        EXPECT_EQ(info.kind, ModalInfo::Kind::Form);
        QTest::keyClicks(QApplication::focusWidget(), "typed");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // the default button
    });
    dialog.ShowModal();
    EXPECT_TRUE(op.Done());
    EXPECT_TRUE(activated);
    EXPECT_FALSE(dialog.IsLoaded());

    // Hiding ends the showing too; a form on the screen already cannot be shown modally.
    op.Then([&](const ModalInfo&) { dialog.Hide(); });
    dialog.ShowModal();
    EXPECT_TRUE(dialog.IsLoaded());
    dialog.Show();
    try {
        dialog.ShowModal();
        ADD_FAILURE() << "shown modally while on the screen";
    } catch (const vb::VbError& e) {
        EXPECT_EQ(e.number(), 400);
    }
}

TEST_F(FormsTest, MessageBoxCarriesTheStyleAndReturnsTheAnswer) {
    ScriptedOperator op;
    op.Then([](const ModalInfo& info) {
        auto* box = qobject_cast<QMessageBox*>(info.window);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle().toStdString(), "Tawqi");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft);
        box->button(QMessageBox::Ok)->click();
    });
    op.Answer(7).Answer(2);
    EXPECT_EQ(MsgBox("نص", 16 + 0x80000 + 0x100000, "Tawqi"), 1);
    EXPECT_EQ(MsgBox("سؤال", 4 + 32, "Tawqi"), 7);
    EXPECT_EQ(MsgBox("ok?", 1, "Tawqi"), 2);
    ASSERT_EQ(op.seen().size(), 3u);
    EXPECT_EQ(op.seen()[1].style, 36);
    EXPECT_EQ(EventLog::Take()[0], "MsgBox 1572880: نص");
}

TEST_F(FormsTest, AMessageBoxReadsAsItsWindowShowsItsReasonAndItsWholeTitle) {
    // Over a window that reads right to left, the icon and buttons do too; the text keeps its
    // alignment beside the icon. No minimise or maximise button, and the title has its room.
    const std::string title = "عنوان طويل لرسالة قصيرة يجب ان يظهر كاملاً";
    TestForm arabic({.caption = "T", .width = 6000, .height = 4000, .rtl = true}, "frmArabic");
    TestForm latin;
    const struct {
        TestForm* over;
        std::int32_t style;
        Qt::LayoutDirection reads;
    } cases[] = {
        {&arabic, 64, Qt::RightToLeft},
        {&latin, 64, Qt::LeftToRight},
        {&latin, 64 + 0x100000, Qt::RightToLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        c.over->Show();
        Settle();
        ScriptedOperator op;
        op.Then([&](const ModalInfo& info) {
            auto* box = qobject_cast<QMessageBox*>(info.window);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->layoutDirection(), c.reads);
            EXPECT_EQ(info.text, "نص");
            EXPECT_EQ(info.reason, "السبب");
            EXPECT_EQ(box->informativeText().toStdString(), "السبب");
            EXPECT_FALSE(box->windowFlags() &
                         (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
            QFont bold = box->font();
            bold.setBold(true);
            EXPECT_GT(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()));
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(MsgBox("نص", c.style, title, "السبب"), 1);
        EXPECT_TRUE(op.Done());
        c.over->Unload();
    }
}

TEST_F(FormsTest, AMenuOfButtonsReadsAsItsWindow) {
    for (const bool rtl : {true, false}) {
        SCOPED_TRACE(rtl);
        TestForm f({.caption = "T", .width = 6000, .height = 4000, .rtl = rtl});
        int pressed = 0;
        f.OK().Click = [&] { ++pressed; };
        CommandMenu(f.Get<PictureBox>("Pic"), {&f.OK(), &f.Quit()});
        f.Show();
        Settle();
        QWidget* picture = f.Get<PictureBox>("Pic").widget();
        Qt::LayoutDirection reads = Qt::LayoutDirectionAuto;
        QTimer::singleShot(0, picture, [&] {
            if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000))
                return;
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            reads = menu->layoutDirection();
            menu->setActiveAction(menu->actions().value(0));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(10, 10),
                                picture->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(picture, &right);
        Settle();
        EXPECT_EQ(reads, rtl ? Qt::RightToLeft : Qt::LeftToRight);
        EXPECT_EQ(pressed, 1) << "its command runs its button";
        EXPECT_EQ(picture->contextMenuPolicy(), Qt::ActionsContextMenu);
    }
}

TEST_F(FormsTest, AnchoredControlsFollowASizableWindowAndNothingMovesAtItsDesignedSize) {
    const Anchoring anchors[] = {
        {.control = "Pic", .edges = kLeftEdge | kTopEdge | kRightEdge | kBottomEdge},
        {.control = "Img", .edges = kRightEdge | kBottomEdge},
        {.control = "OK", .edges = kRightEdge | kBottomEdge},
        {.control = "Bar", .edges = kLeftEdge | kRightEdge | kBottomEdge},
    };
    TestForm f({.caption = "T",
                .width = 6000,
                .height = 4000,
                .border = BorderStyle::Sizable,
                .anchors = anchors});
    int resized = 0;
    f.OnResize = [&] { ++resized; };
    f.Show();
    Settle();
    EXPECT_EQ(resized, 1) << "once, on its first showing";
    EXPECT_EQ(f.window()->minimumSize(), f.window()->size());
    const auto at = [&](const char* name) {
        Control& c = f.Find(name);
        return std::array<double, 4>{c.Left(), c.Top(), c.Width(), c.Height()};
    };
    EXPECT_EQ(at("Pic"), (std::array<double, 4>{2000, 100, 3000, 3000}));
    EXPECT_EQ(at("OK"), (std::array<double, 4>{100, 2100, 900, 375}));
    f.window()->resize(f.window()->size() + QSize(100, 40));
    Settle();
    EXPECT_EQ(resized, 2) << "the clerk's resize raises it as the program's does";
    EXPECT_EQ(at("Pic"), (std::array<double, 4>{2000, 100, 4500, 3600}));  // grown
    EXPECT_EQ(at("Img"), (std::array<double, 4>{1500, 600, 600, 600}));    // moved within it
    EXPECT_EQ(at("OK"), (std::array<double, 4>{1600, 2700, 900, 375}));    // moved
    EXPECT_EQ(at("Bar"), (std::array<double, 4>{100, 3200, 3000, 250}));   // widened
    EXPECT_EQ(at("Text1"), (std::array<double, 4>{100, 100, 1500, 300}));  // kept its place
    f.window()->resize(f.window()->minimumSize());
    Settle();
    EXPECT_EQ(at("Pic"), (std::array<double, 4>{2000, 100, 3000, 3000}));
    EXPECT_EQ(at("OK"), (std::array<double, 4>{100, 2100, 900, 375}));
}

// On the platform a modal window's loop takes the character of the key stroke whose key-down
// showed it; the window underneath sees no key-press for it. Without a modal window the
// key-press follows as usual.
TEST_F(FormsTest, AKeyDownThatShowsAMessageBoxGetsNoKeyPress) {
    TestForm f({.caption = "T", .width = 6000, .height = 4000, .keyPreview = true});
    std::vector<std::string> seen;
    bool ask = true;
    f.wire = [&](TestForm& t) {
        t.OnKeyPress = [&](std::int16_t& k) { seen.push_back("form " + std::to_string(k)); };
        t.Text1().KeyDown = [&](std::int16_t& k, std::int16_t) {
            if (k == 'A' && ask) MsgBox("لا يوجد", 16, "Tawqi");
        };
        t.Text1().KeyPress = [&](std::int16_t& k) { seen.push_back("box " + std::to_string(k)); };
    };
    f.Show();
    f.Text1().SetFocus();
    Settle();
    ScriptedOperator op;
    op.Answer(1);
    testing::TypeText("a");
    EXPECT_TRUE(op.Done());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(f.Text1().Text(), "") << "the character went to the message box";
    ask = false;
    testing::TypeText("a");
    EXPECT_EQ(seen, (std::vector<std::string>{"form 97", "box 97"}));
    EXPECT_EQ(f.Text1().Text(), "a");
}

TEST_F(FormsTest, APlatformDialogIsModalLikeTheProgramsOwn) {
    QDialog dialog;
    dialog.setWindowTitle("اختيار");
    ScriptedOperator op;
    op.Then([](const ModalInfo& info) {
        EXPECT_EQ(info.kind, ModalInfo::Kind::Dialog);
        EXPECT_TRUE(info.window->isModal());
        static_cast<QDialog*>(info.window)->accept();
    });
    EXPECT_EQ(ExecModal(dialog), QDialog::Accepted);

    // The program's end stops it as well, and the caller unwinds.
    op.Then([](const ModalInfo&) { EndNowForTest(); });
    bool after = false;
    EXPECT_FALSE(Boundary([&] {
        ExecModal(dialog);
        after = true;
    }));
    EXPECT_FALSE(after);
}

TEST_F(FormsTest, EndStopsEveryWindowAndNoHandlerRunsAfterIt) {
    TestForm main;
    TestForm dialog({.caption = "D", .width = 6000, .height = 4000}, "frmDialog");
    bool afterModal = false;
    bool laterHandler = false;
    dialog.wire = [&](TestForm& t) { t.OK().Click = [] { End(); }; };
    main.wire = [&](TestForm& t) {
        t.OK().Click = [&] {
            dialog.ShowModal();
            afterModal = true;  // never: the program ended inside the dialog
        };
        t.Quit().Click = [&] { laterHandler = true; };
    };
    main.Show();
    ScriptedOperator op;
    op.Then([&](const ModalInfo&) { dialog.OK().Press(); });
    QTest::mouseClick(main.OK().widget(), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(Ended());
    EXPECT_FALSE(afterModal);
    EXPECT_TRUE(OpenForms().empty());
    EXPECT_FALSE(Boundary([&] { laterHandler = true; }));
    EXPECT_FALSE(laterHandler);
}

TEST_F(FormsTest, AFailureAHandlerLetsPassIsReportedAndEndsTheProgram) {
    TestForm f;
    f.wire = [](TestForm& t) { t.OK().Click = [] { vb::Raise(429, "لا يمكن"); }; };
    f.Show();
    int number = 0;
    SetUnhandledErrorObserver([&](const vb::VbError& e) { number = e.number(); });
    ScriptedOperator op;
    op.Then([](const ModalInfo& info) {
        EXPECT_NE(info.text.find("429"), std::string::npos);
        EXPECT_NE(info.text.find("لا يمكن"), std::string::npos);
        qobject_cast<QMessageBox*>(info.window)->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(f.OK().widget(), Qt::LeftButton);
    Settle();
    EXPECT_EQ(number, 429);
    EXPECT_TRUE(Ended());
    EXPECT_EQ(ExitCode(), 1);
}

TEST_F(FormsTest, PostedKeyStrokeArrivesAfterTheHandlerReturns) {
    TestForm f;
    std::string focusAtEnd;
    f.wire = [&](TestForm& t) {
        t.Text1().KeyDown = [&](std::int16_t& k, std::int16_t) {
            if (k != 13) return;
            win32::keybd_event(9, 0, win32::KEYEVENTF_EXTENDEDKEY, 0);
            focusAtEnd = FocusName();
        };
    };
    f.Show();
    f.Text1().SetFocus();
    EventLog::Take();
    Type(Qt::Key_Return);  // the default button takes it: no key events
    f.OK().SetDefault(false);
    Type(Qt::Key_Return);
    EXPECT_EQ(focusAtEnd, "Text1");
    EXPECT_EQ(FocusName(), "List1");
}

TEST_F(FormsTest, FocusEventsFollowMovesBetweenControlsOnly) {
    TestForm f;
    f.wire = [](TestForm& t) {
        t.Text1().GotFocus = [] {};
        t.Text1().LostFocus = [] {};
        t.Text2().GotFocus = [] {};
    };
    f.Show();
    ScriptedOperator op;
    op.Answer(1);
    MsgBox("x", 0, "Tawqi");  // a box in front takes nothing from the control
    Settle();
    Type(Qt::Key_Tab);
    Type(Qt::Key_Tab);
    f.Text2().SetFocus();
    f.Text2().SetFocus();  // already there: nothing moves
    EXPECT_EQ(EventLog::Take(),
              (std::vector<std::string>{"frmTest.Text1.GotFocus", "MsgBox 0: x",
                                        "frmTest.Text1.LostFocus", "frmTest.Text2.GotFocus"}));
}

TEST_F(FormsTest, DoEventsRunsWhatIsWaitingBeforeItReturns) {
    TestForm f;
    std::string focusAfterDoEvents;
    f.wire = [&](TestForm& t) {
        t.Quit().Click = [&] {
            t.Text2().SetFocus();
            win32::keybd_event(9, 0, win32::KEYEVENTF_EXTENDEDKEY, 0);
            DoEvents();
            focusAfterDoEvents = FocusName();
        };
    };
    f.Show();
    f.Quit().Press();
    EXPECT_EQ(focusAfterDoEvents, "OK");
}

TEST_F(FormsTest, AControlArrayHasOneHandlerThatGetsTheIndex) {
    TestForm f;
    std::vector<int> clicked;
    f.wire = [&](TestForm& t) {
        t.OnArray<OptionButton>("Opt", &OptionButton::Click, [&](int i) { clicked.push_back(i); });
    };
    f.Show();
    f.Opt(1).SetValue(true);
    QTest::mouseClick(f.Opt(0).widget(), Qt::LeftButton);
    EXPECT_EQ(clicked, (std::vector<int>{1, 0}));
}

TEST_F(FormsTest, APasswordBoxShowsOneMarkPerCharacter) {
    const ControlDesign pass[] = {
        {.name = "Text2", .kind = Kind::TextBox, .left = 0, .top = 0, .width = 2550, .height = 300, .tab = 0, .font = {"Symbol", 8.25, true}, .align = Align::Center, .rtl = true, .passwordChar = "\u00B7"},
    };
    Form f("frmPass", {.width = 3000, .height = 1000}, pass);
    auto& t = f.Get<TextBox>("Text2");
    t.SetText("سر12");
    auto* edit = qobject_cast<QLineEdit*>(t.widget());
    EXPECT_EQ(edit->displayText().size(), 4);
    EXPECT_FALSE(edit->displayText().contains(QStringLiteral("سر")));
    EXPECT_EQ(t.Text(), "سر12");
}

// The Arabic fonts here have taller line boxes than the designed ones; a framed label keeps its
// designed height, and its line must still show whole inside the frame.
TEST_F(FormsTest, AFramedLabelShowsItsWholeLineWithinItsDesignedHeight) {
    const ControlDesign status[] = {
        {.name = "Label1", .kind = Kind::Label, .caption = "المستخدم : سامر الحلبي", .left = 0, .top = 0, .width = 3470, .height = 330, .back = 0x00000000, .fore = 0x00FFFFFF, .align = Align::Center, .rtl = true, .border = true},
    };
    Form f("frmStatus", {.width = 4000, .height = 1000, .font = {"Tahoma", 9.75}}, status);
    f.Show();
    QWidget* w = f.Get<Label>("Label1").widget();
    ASSERT_EQ(w->height(), 22);
    const QImage img = w->grab().toImage();
    // Rows with the white text's ink, inside the one-pixel frame.
    int first = -1, last = -1;
    for (int y = 1; y < img.height() - 1; ++y)
        for (int x = 2; x < img.width() - 2; ++x)
            if (qGray(img.pixel(x, y)) > 160) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    ASSERT_GE(first, 0) << "no text drawn";
    EXPECT_GT(first, 1) << "the line's top is cut";
    EXPECT_LT(last, img.height() - 2) << "the line's bottom is cut";
}

// Alignment is the design's: a control that does not read right to left keeps a right-aligned
// Arabic text at its right edge and a left-aligned one at its left; one that reads right to left
// mirrors both.
TEST_F(FormsTest, AlignmentHoldsForArabicTextAndMirrorsOnlyRightToLeft) {
    struct Case {
        Kind kind;
        Align align;
        bool rtl;
        bool inkOnTheRight;
    } cases[] = {
        {Kind::Label, Align::Right, false, true},   {Kind::Label, Align::Left, false, false},
        {Kind::TextBox, Align::Right, false, true}, {Kind::TextBox, Align::Left, false, false},
        {Kind::Label, Align::Left, true, true},     {Kind::Label, Align::Right, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + "/" + std::to_string(int(c.align)) + "/" +
                     std::to_string(c.rtl));
        const ControlDesign one[] = {
            {.name = "Box", .kind = c.kind, .caption = "سامر", .left = 0, .top = 0, .width = 3000, .height = 300, .back = 0x00FFFFFF, .fore = 0x00000000, .align = c.align, .rtl = c.rtl},
        };
        Form f("frmAlign", {.width = 4000, .height = 1000}, one);
        f.Show();
        Control& box = f.Find("Box");
        if (auto* text = dynamic_cast<TextBox*>(&box)) text->SetText("سامر");
        const QImage img = box.widget()->grab().toImage();
        int left = img.width(), right = -1;
        for (int y = 2; y < img.height() - 2; ++y)
            for (int x = 3; x < img.width() - 3; ++x)
                if (qGray(img.pixel(x, y)) < 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "no text drawn";
        EXPECT_EQ(left > img.width() / 2, c.inkOnTheRight) << left << ".." << right;
        f.Unload();
    }
}

TEST_F(FormsTest, GeometryIsInTwipsAndImagesTakeTheirPicturesNaturalSize) {
    TestForm f;
    auto& text = f.Text1();
    text.SetLeft(100.5);
    EXPECT_DOUBLE_EQ(text.Left(), 100.5) << "fractional twips are kept";
    EXPECT_EQ(text.widget()->x(), 7);

    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::black);
    auto pic = std::make_shared<picture::Picture>(img);
    auto& natural = f.Get<Image>("Img");
    natural.SetPicture(pic);
    EXPECT_DOUBLE_EQ(natural.Width(), 600);
    EXPECT_DOUBLE_EQ(natural.Height(), 300);
    auto& fit = f.Get<Image>("Fit");
    fit.SetPicture(pic);
    EXPECT_DOUBLE_EQ(fit.Width(), 600) << "a stretching box keeps its size";
    natural.SetPicture(nullptr);
    EXPECT_DOUBLE_EQ(natural.Width(), 600) << "an empty picture leaves the size";
    EXPECT_EQ(natural.Picture(), nullptr);
}

TEST_F(FormsTest, ColoursAndSystemColours) {
    EXPECT_EQ(ResolveColor(0x00FF8080), 0x00FF8080u);
    EXPECT_EQ(ResolveColor(0x80000005), 0x00FFFFFFu);
    EXPECT_EQ(ResolveColor(0x80000018), 0x00E1FFFFu);
    TestForm f;
    f.Get<Label>("Lbl").SetBackColor(0x00FF8080);
    const QColor c = f.Get<Label>("Lbl").widget()->palette().color(QPalette::Window);
    EXPECT_EQ(c, QColor(128, 128, 255));
}

TEST_F(FormsTest, TimerTicksRepeatedlyUntilTheFormGoes) {
    TestForm f;
    int ticks = 0;
    f.wire = [&](TestForm& t) { t.Get<Timer>("Tick").Tick = [&] { ++ticks; }; };
    f.Load();
    for (int i = 0; i < 200 && ticks < 3; ++i) QTest::qWait(10);
    EXPECT_GE(ticks, 3);
    f.Unload();
    const int atUnload = ticks;
    QTest::qWait(60);
    EXPECT_EQ(ticks, atUnload);
}

TEST_F(FormsTest, SurfaceKeepsWhatIsDrawn) {
    TestForm f;
    f.Show();
    auto& pic = f.Get<PictureBox>("Pic");
    pic.SetDrawWidth(4);
    pic.Line(0, 150, pic.ScaleWidth(), 150, 0x0000FF);
    const QImage drawn = pic.Image()->image();
    EXPECT_EQ(drawn.pixelColor(20, 10), QColor(255, 0, 0));
    EXPECT_THROW(pic.SetDrawWidth(0), vb::VbError);
}

// Lines drawn in a batch share one painter: the same pixels as each drawn alone, and what is
// drawn after the batch (or a clearing within it) lands on the canvas as before.
TEST_F(FormsTest, LinesInABatchDrawWhatTheyDrawOneByOne) {
    TestForm f;
    f.Show();
    auto& pic = f.Get<PictureBox>("Pic");
    pic.SetDrawWidth(4);
    const auto gradient = [&] {
        for (double y = 0; y <= pic.ScaleHeight(); y += 4)
            pic.Line(-10, y, pic.ScaleWidth(), y, std::uint32_t(y) * 2654435761u & 0xFFFFFF);
    };
    pic.Cls();
    gradient();
    const QImage alone = pic.Image()->image();
    pic.Cls();
    {
        const Surface::LineBatch batch(pic);
        gradient();
    }
    EXPECT_EQ(pic.Image()->image(), alone);
    pic.Cls();
    pic.Line(0, 150, pic.ScaleWidth(), 150, 0x0000FF);
    const QImage oneLine = pic.Image()->image();
    {
        const Surface::LineBatch batch(pic);
        gradient();
        pic.Cls();
        pic.Line(0, 150, pic.ScaleWidth(), 150, 0x0000FF);
    }
    EXPECT_EQ(pic.Image()->image(), oneLine);
    EXPECT_EQ(oneLine.pixelColor(20, 10), QColor(255, 0, 0));
}

TEST_F(FormsTest, AHiddenWorkSurfaceDrawsAtTheSizeItIsGiven) {
    TestForm f;
    f.Show();
    auto& work = f.Get<PictureBox>("Work");
    work.SetWidth(1500);
    work.SetHeight(750);
    EXPECT_DOUBLE_EQ(work.ScaleWidth(), 1500) << "at once, though it is never shown";
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    work.PaintPicture(picture::Picture(red), 0, 0, 1500, 750);
    const QImage drawn = work.Image()->image();
    EXPECT_EQ(drawn.size(), QSize(100, 50));
    EXPECT_EQ(drawn.pixelColor(99, 49), QColor(255, 0, 0));
}

// A 24-bit picture (a scan as loaded) is reduced by our own area averaging, on threads: it must
// give what Qt's smooth scaling gives the same picture in 32 bits, to rounding.
TEST_F(FormsTest, PaintingAReduced24BitPictureAveragesItsAreas) {
    TestForm f;
    f.Show();
    auto& work = f.Get<PictureBox>("Work");
    QImage source(1999, 1301, QImage::Format_RGB32);  // large enough to share out
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, x % 10 == 0 ? qRgb(0, 0, 0)
                                              : qRgb(x * 255 / 1999, y * 255 / 1301, 200));
    const QSize target(660, 429);
    const QImage want = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (const auto format : {QImage::Format_BGR888, QImage::Format_RGB888}) {
        SCOPED_TRACE(int(format));
        work.SetWidth(target.width() * 15);
        work.SetHeight(target.height() * 15);
        work.Cls();
        work.PaintPicture(picture::Picture(source.convertToFormat(format)), 0, 0,
                          target.width() * 15, target.height() * 15);
        const QImage drawn = work.Image()->image();
        ASSERT_EQ(drawn.size(), target);
        EXPECT_LE(testing::MaxDifference(drawn, want), 2);
    }
}

TEST_F(FormsTest, FilesDroppedOnAPictureBoxOrAnImageInItReachTheBox) {
    TestForm f;
    std::vector<std::vector<std::string>> dropped;
    f.Show();
    Settle();
    QWindow* window = f.window()->windowHandle();
    auto& pic = f.Get<PictureBox>("Pic");
    const QPoint onImage = pic.widget()->mapTo(f.window(), QPoint(10, 10));  // "Img" lies there
    const QPoint onBox = pic.widget()->mapTo(f.window(), QPoint(150, 150));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.bmp"), QUrl("https://example.org/b.jpg"),
                   QUrl::fromLocalFile("/tmp/c d.jpg")});
    QMimeData text;
    text.setText("no file");
    auto dropAt = [&](QPoint at, QMimeData& data) {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        Settle();
        return drop.isAccepted();
    };
    EXPECT_FALSE(dropAt(onBox, files)) << "no handler, no drop";
    pic.OLEDragDrop = [&](const std::vector<std::string>& paths) { dropped.push_back(paths); };
    EXPECT_TRUE(dropAt(onImage, files));
    EXPECT_TRUE(dropAt(onBox, files));
    EXPECT_FALSE(dropAt(onBox, text));
    const std::vector<std::string> local{"/tmp/a.bmp", "/tmp/c d.jpg"};
    EXPECT_EQ(dropped, (std::vector<std::vector<std::string>>{local, local}));
    EXPECT_EQ(forms::EventLog::Take().back(), "frmTest.Pic.OLEDragDrop");
}

}  // namespace
}  // namespace tawqi::forms
