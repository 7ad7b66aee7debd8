// SPDX-License-Identifier: Apache-2.0
// The main window from start-up to exit, and the helpers every window uses.
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QLineEdit>

#include "support/Installation.h"
#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "common/SendKey.h"
#include "common/UiCommon.h"
#include "support/ClerkDesk.h"
#include "support/Harness.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

using testing::FocusName;
using testing::ScriptedOperator;
using testing::Settle;
using testing::Type;
using testing::WithoutTicks;


// A failed sign-in is only recorded by EXPECT, so the window is still handed back and the test
// runs on. Nothing is settled here: a test that reads the results of queued events has to call
// Settle() itself.
FrmScan& StartProgram() {
    EXPECT_TRUE(test::StartSignedIn()) << "the login dialog was not shown";
    return frmScan();
}

// Gives each test a desk of its own, cleared module values and a new main window. The window is
// not loaded here, so a test can still change the environment or the component registry before the
// start-up reads them.
class MainWindowTest : public testing::WidgetTest {
protected:
    // The order matters: the base fixture comes first, then the desk, and only then the module
    // values and the window that work against that desk.
    void SetUp() override {
        WidgetTest::SetUp();
        desk_ = std::make_unique<test::ClerkDesk>("main-window");
        ResetModuleValues();
        NewMainWindowForTests();
    }
    void TearDown() override {
        // The reverse of SetUp: the base fixture closes down while the desk still exists, and the
        // desk goes last.
        WidgetTest::TearDown();
        desk_.reset();
    }
    std::unique_ptr<test::ClerkDesk> desk_;
};

TEST_F(MainWindowTest, LoadLaysTheWindowOutAndSettlesTheTemporaryFiles) {
    // Planted before the start so that the check near the end of this test can show the load
    // removed it. Without it, the file's absence would prove nothing.
    const auto leftOver = win32::PrivateTempFolder() / "tempPic.jpg";
    std::ofstream(leftOver) << "an earlier run's picture";
    FrmScan& f = StartProgram();
    Settle();

    const auto events = forms::EventLog::Take();
    std::vector<std::string> own;
    // Timer ticks depend on how long the start took, and the sign-in dialog has events of its own.
    // With both left out, the rest can be compared as an exact sequence.
    for (const std::string& e : WithoutTicks(events))
        if (!e.starts_with("frmPass.")) own.push_back(e);
    EXPECT_EQ(own, (std::vector<std::string>{"frmScan.Load", "frmScan.Combo1.Click", "frmScan.Resize",
                                             "frmScan.Text1.GotFocus"}));
    // The sign-in comes after the window is laid out and shown.
    const auto login = std::find(events.begin(), events.end(), "frmPass.Load");
    // Must stop the test on failure, since the next line measures a distance from this position.
    // If the Resize event were missing, its search would give end(), the distance would be
    // negative and the check would fail as well.
    ASSERT_NE(login, events.end());
    EXPECT_GT(login - std::find(events.begin(), events.end(), "frmScan.Resize"), 0);
    // The blink starts at 0 with the load and has since moved once per tick.
    const auto ticks = std::count_if(events.begin(), events.end(),
                                     [](const std::string& e) { return e.ends_with(".Timer1.Timer"); });
    EXPECT_EQ(f.Caption(), "Tawqi  7.1.0");
    EXPECT_EQ(forms::App().Path(), desk_->workstation.program().string());
    EXPECT_FALSE(f.window()->windowIcon().isNull()) << "the window has its icon";
    EXPECT_TRUE(f.Visible());
    EXPECT_TRUE(ApiObj.IsObject());
    // Each value reads its own way within the caption.
    EXPECT_EQ(f.Label1(0).Caption(), "قاعدة البيانات : \u2068BANKDB_#\u2069");
    EXPECT_EQ(f.Label1(1).Caption(), "المزود : \u2068(local)\u2069");
    EXPECT_EQ(f.Label1(2).Caption(), "المستخدم : " + vb::Isolated(test::kClerkName));
    EXPECT_EQ(f.Label5().Caption(), "");
    EXPECT_EQ(f.Combo1().ListIndex(), 4);
    EXPECT_EQ(f.Combo1().Text(), "100%");
    // The blink has two states, so only the parity of the ticks counts: three ticks from 0 leave
    // it at 1. The ticks were counted when the log was taken, so nothing between there and here
    // may run the event loop, or one more tick could upset the match.
    EXPECT_EQ(f.BlinkIndex.ToInteger(), ticks % 2);

    // The status labels share the width from the left edge: 3470 wide, 30 apart.
    EXPECT_DOUBLE_EQ(f.Width(), 10545);
    // The labels start at 0, 3500 and 7000. The last one ends at 7000 + 3470 = 10470, within the
    // window's 10545.
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(f.Label1(i).Width(), 3470) << i;
        EXPECT_DOUBLE_EQ(f.Label1(i).Left(), 3500.0 * i) << i;
    }
    // The viewing area's scroll bars along its edges, the corner piece where they meet.
    EXPECT_DOUBLE_EQ(f.VScroll1().Left(), 9915);
    EXPECT_DOUBLE_EQ(f.VScroll1().Top(), 0);
    EXPECT_DOUBLE_EQ(f.VScroll1().Height(), 5060);
    EXPECT_DOUBLE_EQ(f.HScroll1().Top(), 5010);
    EXPECT_DOUBLE_EQ(f.HScroll1().Width(), 9965);
    // The corner piece starts at the horizontal bar's width and the vertical bar's height. Each
    // bar's own edge lies 50 before that: 9965 - 9915 and 5060 - 5010. Changing a bar's length
    // therefore means moving this piece too.
    EXPECT_DOUBLE_EQ(f.Picture2().Left(), 9965);
    EXPECT_DOUBLE_EQ(f.Picture2().Top(), 5060);
    EXPECT_DOUBLE_EQ(f.Image2().Left(), 0);
    EXPECT_DOUBLE_EQ(f.Image2().Top(), 0);
    // Colours are stored with red in the lowest byte, so this is blue FF, green 80 and red 80: a
    // light blue, not a light red.
    EXPECT_EQ(f.Option1(0).BackColor(), 0x00FF8080u);
    EXPECT_EQ(f.Option1(1).BackColor(), 0x00FF8080u);

    // The gradient from light blue at the top to dark blue at the bottom stays on the window.
    // Lines 4 twips apart with a 4-pixel pen overlap: a row shows the last line over it.
    const QImage& bg = f.canvas();
    const QColor top = bg.pixelColor(300, 0), bottom = bg.pixelColor(300, bg.height() - 1);
    EXPECT_NEAR(top.red(), 145, 1);
    EXPECT_NEAR(top.green(), 200, 1);
    EXPECT_EQ(top.blue(), 255);
    EXPECT_NEAR(bottom.red(), 50, 2);
    EXPECT_NEAR(bottom.green(), 70, 2);
    EXPECT_NEAR(bottom.blue(), 190, 2);

    const std::string folder = win32::PrivateTempFolder().string() + "/";
    EXPECT_EQ(f.TempBmpPath, folder + "tempPic.bmp");
    EXPECT_EQ(f.TempJpgPath, folder + "tempPic.jpg");
    EXPECT_EQ(OldFilePath, folder + "OldFile.bmp");
    EXPECT_FALSE(std::filesystem::exists(leftOver));
    EXPECT_TRUE(f.cmdCancel().IsCancel());
    EXPECT_TRUE(f.Option1(0).Value());
    EXPECT_EQ(f.HScroll2().Value(), 5);
    EXPECT_EQ(f.Timer1().Interval(), 300);
    EXPECT_TRUE(f.Timer1().TimerEnabled());
    EXPECT_EQ(FocusName(), "Text1");
}

TEST_F(MainWindowTest, ATemporaryFolderTooLongForTheBufferLeavesTheBareFileNames) {
    // A runtime folder whose private folder needs more than 254 characters.
    const auto base = std::filesystem::temp_directory_path() / ("tawqi-long-" + std::to_string(getpid()));
    // Two folders rather than one, because common file systems limit a single name to 255 bytes.
    // Under /tmp the path has at least 16 + 1 + 1 + 120 + 1 + 120 = 259 characters, with a process
    // number of one digit. The length actually reached is checked below.
    const auto deep = base / std::string(120, 'a') / std::string(120, 'b');
    std::filesystem::create_directories(deep);
    std::filesystem::permissions(base, std::filesystem::perms::owner_all);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer that getenv returned. After this, the
    // pointer serves only to tell a variable that was unset from one that was set.
    const std::string saved = before ? before : "";
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    // The private folder may already have been worked out from the old variable. It is reset here
    // so that the start-up sees the long path, and again after the variable is restored so that
    // later tests do not.
    win32::detail::ResetTempFolderForTests();

    FrmScan& f = StartProgram();
    EXPECT_GT(win32::PrivateTempFolder().string().size(), 254u);
    EXPECT_EQ(f.TempBmpPath, "tempPic.bmp");
    EXPECT_EQ(f.TempJpgPath, "tempPic.jpg");
    EXPECT_EQ(OldFilePath, "OldFile.bmp");
    EXPECT_TRUE(f.Visible()) << "the load went on";

    // The window is closed first, while its folder still exists; then the variable is put back and
    // the folder removed. The checks above are all EXPECT, so a failed one still gets as far as
    // this clean-up.
    forms::Runtime::Reset();
    if (before) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    win32::detail::ResetTempFolderForTests();
    std::filesystem::remove_all(base);
}

TEST_F(MainWindowTest, AMissingApiComponentStopsTheStartUpWithItsError) {
    const auto registry = win32::PrivateTempFolder() / "empty-components.ini";
    std::ofstream(registry) << "[Classes]\n";
    // The file has a class section with nothing in it, so no component can be found by its name.
    // It has to be in place before the load, which is where the API object is created.
    com::SetRegistryFile(registry);
    ScriptedOperator op;
    op.Answer(1);
    // Load is called directly, as the start-up stops before there is a sign-in to go through.
    // Boundary turns the error into the message that the operator answers and lets the program
    // end.
    forms::Boundary([] { frmScan().Load(); });
    Settle();
    ASSERT_EQ(op.seen().size(), 1u);
    EXPECT_NE(op.seen()[0].text.find("429"), std::string::npos) << op.seen()[0].text;
    EXPECT_NE(op.seen()[0].text.find("ORV_API.ORVApi"), std::string::npos);
    EXPECT_TRUE(forms::Ended());
    EXPECT_TRUE(forms::OpenForms().empty());
}

TEST_F(MainWindowTest, EnterMovesToTheNextControlAndNeverReachesTheControl) {
    FrmScan& f = StartProgram();
    std::vector<std::int16_t> reached;
    // Records what reaches the box as a key press. Had Enter been delivered, it would stand as a
    // third entry after '1' and '2'.
    f.Text1().KeyPress = [&](std::int16_t& k) { reached.push_back(k); };
    f.Text1().SetFocus();
    testing::TypeText("12");
    Type(Qt::Key_Return);
    EXPECT_EQ(reached, (std::vector<std::int16_t>{'1', '2'}));
    EXPECT_EQ(f.Text1().Text(), "12");
    EXPECT_EQ(FocusName(), "Combo3");
    // Without a number, Enter in the currency list looks nothing up and only moves on.
    f.Text1().SetText("");
    // The focus is still in Combo3 from the first Enter, as setting the text from code does not
    // move it. This Enter is therefore the currency list's.
    Type(Qt::Key_Return);
    EXPECT_EQ(FocusName(), "Combo4") << "read-only lists take the focus";
}

TEST_F(MainWindowTest, FocusOrderOfTheMainWindow) {
    FrmScan& f = StartProgram();
    f.Text1().SetFocus();
    std::vector<std::string> order{FocusName()};
    // There are 29 controls in the round, so the 29th Tab is back at the start and the list holds
    // 30 names, with Text1 at both ends. A control added to the tab order changes this count as
    // well as the list.
    for (int i = 0; i < 29; ++i) {
        Type(Qt::Key_Tab);
        order.push_back(FocusName());
    }
    // The agent option is not selected, so Tab passes over it; the pan bars and the quality bar
    // come last of the design's controls, as their tab positions put them; the picture tools
    // follow, in the order of their row.
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "Text1",        "Combo3",         "Combo4",         "Option1_0",      "Text3",
                  "cmbAgents",    "Combo17",        "Combo2",         "Combo1",         "Command1",
                  "Command5",     "Command4",       "Command2",       "cmdClear",       "cmdCancel",
                  "VScroll1",     "HScroll1",       "HScroll2",       "cmdOriginal",    "cmdCrop",
                  "cmdSignCrop",  "cmdRotateLeft",  "cmdRotateRight", "cmdRotateHalf",  "cmdClean",
                  "cmdCleanGrey", "cmdBestQuality", "cmdStraighten",  "cmdRemoveLines", "Text1"}));
    Type(Qt::Key_Backtab);
    EXPECT_EQ(FocusName(), "cmdRemoveLines") << "one Shift+Tab from the account number";
}

TEST_F(MainWindowTest, SizeReadoutBlinksBetweenTheTwoWarningColours) {
    FrmScan& f = StartProgram();
    // The ticks by hand, from where the load leaves the blink.
    f.Timer1().SetTimerEnabled(false);
    // A known starting state, since the load may have let any number of ticks pass. The third tick
    // then repeats the first colour, which shows that the blink returns after two.
    f.BlinkIndex = vb::Variant::Integer(0);
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 3; ++i) {
        f.Timer1().Tick();
        colours.push_back(f.Label5().BackColor());
    }
    EXPECT_EQ(colours, (std::vector<std::uint32_t>{0x00FF8080, 0x000000FF, 0x00FF8080}));
    EXPECT_TRUE(f.Label5().Transparent()) << "seen only once the readout turns opaque";
}

TEST_F(MainWindowTest, TheProgramEndsByTheExitButtonEscOrTheCloseButtonWhichAsksForAnUnsavedPicture) {
    struct Way {
        const char* name;
        std::function<void(FrmScan&)> act;
        bool picture;  // a working picture not stored yet
        int answer;    // to the question whether it goes; 0: none may come
    };
    const auto exitButton = [](FrmScan& f) { QTest::mouseClick(f.cmdCancel().widget(), Qt::LeftButton); };
    const auto esc = [](FrmScan&) { Type(Qt::Key_Escape); };
    const auto titleBar = [](FrmScan& f) { f.window()->close(); };
    // Only the title bar asks about an unsaved picture. The exit button and Esc end the program
    // without a question even when there is one, so their answer is 0.
    const Way ways[] = {
        {"exit button", exitButton, false, 0},
        {"Esc", esc, false, 0},
        {"title bar", titleBar, false, 0},
        {"exit button with a picture", exitButton, true, 0},
        {"Esc with a picture", esc, true, 0},
        {"title bar with a picture, yes", titleBar, true, 6},
        {"title bar with a picture, no", titleBar, true, 7},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // The way before may have ended the program or left its window open, so each one starts
        // from a reset runtime and a new window.
        forms::Runtime::Reset();
        NewMainWindowForTests();
        FrmScan& f = StartProgram();
        // Gives the bank object a value to lose. If it were empty from the start, the check for
        // its release would pass without showing anything.
        BankObj = ApiObj;
        if (way.picture)
            f.Image1().SetPicture(std::make_shared<picture::Picture>(QImage(40, 30, QImage::Format_RGB32)));
        ScriptedOperator op;
        if (way.answer) {
            op.Then([&](const forms::ModalInfo& info) {
                EXPECT_EQ(info.text, "الصورة لم تحفظ بعد. هل تريد إنهاء البرنامج؟");
                auto* box = qobject_cast<QMessageBox*>(info.window);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No)) << "Enter keeps it";
                // 6 and 7 are the message box's numbers for Yes and No. Only 7 keeps the program
                // running, with its window open and the bank object still held.
                box->button(way.answer == 6 ? QMessageBox::Yes : QMessageBox::No)->click();
            });
        }
        way.act(f);
        Settle();
        EXPECT_TRUE(op.Done());
        const bool ends = way.answer != 7;
        EXPECT_EQ(forms::Ended(), ends);
        EXPECT_EQ(forms::OpenForms().empty(), ends);
        EXPECT_EQ(BankObj.IsEmpty(), ends) << "the bank object is released at the end";
        if (!ends) {
            EXPECT_NE(f.Image1().Picture(), nullptr) << "the picture stays";
        }
    }
}

TEST_F(MainWindowTest, ExitApplicationClosesAnOpenDialogWithTheMainWindow) {
    const forms::ControlDesign controls[] = {
        {.name = "cmdClose", .kind = forms::Kind::CommandButton, .caption = "x", .left = 0, .top = 0, .width = 900, .height = 375, .tab = 0},
    };
    forms::Form dialog("frmDialog", {.caption = "", .width = 3000, .height = 1200, .border = forms::BorderStyle::FixedDialog}, controls);
    StartProgram();
    // Stays false only if control never comes back from ShowModal. ExitApplication, called inside
    // the dialog's click, has to unwind through the modal call up to Boundary and not return to
    // the statement after it.
    bool after = false;
    ScriptedOperator op;
    op.Then([&](const forms::ModalInfo&) {
        dialog.Get<forms::CommandButton>("cmdClose").Click = [] { ExitApplication(); };
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    forms::Boundary([&] {
        dialog.ShowModal();
        after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_TRUE(forms::Ended());
    EXPECT_TRUE(forms::OpenForms().empty());
}

// ---- The common helpers ---------------------------------------------------------------------

const forms::ControlDesign kListForm[] = {
    {.name = "L", .kind = forms::Kind::ComboBox, .left = 0, .top = 0, .width = 900, .height = 300, .tab = 0},
    {.name = "T", .kind = forms::Kind::TextBox, .left = 0, .top = 400, .width = 900, .height = 300, .tab = 1},
};

using HelpersTest = testing::WidgetTest;

TEST_F(HelpersTest, SelectComboItemByItemDataOrText) {
    forms::Form form("frmList", {.width = 2000, .height = 1000}, kListForm);
    auto& list = form.Get<forms::ComboBox>("L");
    bool byData = true;
    EXPECT_FALSE(SelectComboItem(list, vb::Variant(12), byData)) << "an empty list";
    EXPECT_EQ(list.ListIndex(), -1);

    // Two entries share the data 12, so a search by data must take the first, at index 1. Their
    // texts differ only in inner spaces, which a search by text has to respect.
    const std::pair<const char*, std::int32_t> entries[] = {{"zero", 0}, {"ABC", 12}, {"A B C", 12}, {"x", 7}};
    for (auto [text, data] : entries) {
        list.AddItem(text);
        list.SetItemData(list.NewIndex(), data);
    }
    struct Case {
        vb::Variant value;
        bool itemData;
        int selected;  // -1: nothing selected
    };
    // By data, text counts by its leading number, so " 12abc" finds 12; an empty value counts as 0
    // and finds "zero"; 12.5 is not rounded and finds nothing. By text, case and outer spaces are
    // ignored but inner ones are not: "a b c" finds index 2 and "ab c" finds none.
    const Case cases[] = {
        {vb::Variant(12), true, 1},          {vb::Variant(12.0), true, 1},
        {vb::Variant("12"), true, 1},        {vb::Variant(" 12abc"), true, 1},
        {vb::Variant(), true, 0},            {vb::Variant(12.5), true, -1},
        {vb::Variant(" abc "), false, 1},    {vb::Variant("a b c"), false, 2},
        {vb::Variant("ab c"), false, -1},    {vb::Variant::Integer(7), true, 3},
    };
    for (const Case& c : cases) {
        // Cleared before each case, so that a selection left by the case before cannot pass for a
        // result of this one.
        list.SetListIndex(-1);
        bool flag = c.itemData;
        EXPECT_EQ(SelectComboItem(list, c.value, flag), c.selected >= 0) << c.value.TypeName();
        EXPECT_EQ(list.ListIndex(), c.selected) << c.value.TypeName();
    }
    // A null fails at its conversion to text and selects nothing.
    list.SetListIndex(3);
    EXPECT_THROW(SelectComboItem(list, vb::Variant::Null(), byData), vb::VbError);
    EXPECT_EQ(list.ListIndex(), 3);
}

// Null and Empty both become an Integer 0; any other value comes back as it went in, as 7 does.
TEST_F(HelpersTest, NullToZero) {
    EXPECT_TRUE(Same(NullToZero(vb::Variant::Null()), vb::Variant::Integer(0)));
    EXPECT_TRUE(Same(NullToZero(vb::Variant()), vb::Variant::Integer(0)));
    EXPECT_TRUE(Same(NullToZero(vb::Variant("")), vb::Variant("")));
    EXPECT_TRUE(Same(NullToZero(vb::Variant(7)), vb::Variant(7)));
}

TEST_F(HelpersTest, ShowMessageTitlesTheBoxAndPassesTheStyleUnchanged) {
    ScriptedOperator op;
    op.Answer(1);
    // The answer is queued beforehand because the call returns only once the box is closed. The 1
    // it returns is that answer.
    EXPECT_EQ(ShowMessage(vb::Variant("تمت عملية الإضافة"), vb::Variant(64)), 1);
    ASSERT_EQ(op.seen().size(), 1u);
    EXPECT_EQ(op.seen()[0].style, 64);
    EXPECT_EQ(op.seen()[0].title, "Tawqi");
    EXPECT_EQ(op.seen()[0].text, "تمت عملية الإضافة");
}

TEST_F(HelpersTest, SelectAllTextSelectsAndFocusesOrKeepsAHiddenBoxAsItIs) {
    forms::Form form("frmList", {.width = 2000, .height = 1000}, kListForm);
    form.Show();
    auto& t = form.Get<forms::TextBox>("T");
    t.SetText("عربي 12");
    SelectAllText(t);
    EXPECT_EQ(t.SelStart(), 0);
    // Counted in characters: four letters, a space and two digits make 7. The same text takes 11
    // bytes in UTF-8, so a length in bytes would fail here.
    EXPECT_EQ(t.SelLength(), 7);
    EXPECT_TRUE(t.HasFocus());
    t.SetVisible(false);
    // Cleared so that the 5 found afterwards can only come from this call. The error is passed
    // over without a message, but its number stays readable.
    vb::Err().Clear();
    SelectAllText(t);  // cannot take the focus: skipped without a message
    EXPECT_EQ(vb::Err().Number(), 5);
}

TEST_F(HelpersTest, PressKeySendsOneKeyDownOrOverflows) {
    std::vector<win32::KeyEventRecord> sent;
    win32::SetKeyEventObserver([&](const win32::KeyEventRecord& r) { sent.push_back(r); });
    PressKey(9);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].virtualKey, 9);
    EXPECT_EQ(sent[0].flags, win32::KEYEVENTF_EXTENDEDKEY);
    try {
        // A virtual key has to fit in a byte, and 300 is above 255. The conversion fails before
        // anything is sent, so the count of records stays at one.
        PressKey(300);
        ADD_FAILURE() << "no overflow";
    } catch (const vb::VbError& e) {
        EXPECT_EQ(e.number(), vb::err::kOverflow);
    }
    EXPECT_EQ(sent.size(), 1u) << "nothing sent on overflow";
    // The observer refers to the local list of records, so it has to be removed before that list
    // goes out of scope.
    win32::SetKeyEventObserver(nullptr);
    Settle();
}

// A surface that records what is drawn on it.
class RecordingSurface : public forms::Surface {
public:
    RecordingSurface(double w, double h) : w_(w), h_(h) {}
    double ScaleWidth() const override { return w_; }
    double ScaleHeight() const override { return h_; }
    // The second y is not kept: a record has one height, and a slanted line would look the same as
    // a level one.
    void Line(double x1, double y1, double x2, double, std::uint32_t color) override {
        lines.push_back({x1, y1, x2, color});
    }
    struct Drawn {
        double x1, y, x2;
        std::uint32_t color;
    };
    std::vector<Drawn> lines;

private:
    // There is no widget behind this surface, so the gradient can depend only on the scale sizes
    // and on Line.
    QWidget* surfaceWidget() const override { return nullptr; }
    std::uint32_t surfaceBack() const override { return 0; }
    double w_, h_;
};

TEST(PaintGradient, OneLinePerFourUnitsFromTheTopColourToTheBottomColour) {
    RecordingSurface s(200, 100);
    PaintGradient(s, 0, 0xFFFFFF);
    // Lines stand at 0, 4, 8 and so on up to 100, both ends included: 100 / 4 + 1 = 26. The last
    // one lies on the bottom edge and so carries the bottom colour exactly.
    ASSERT_EQ(s.lines.size(), 26u);
    EXPECT_EQ(s.DrawWidth(), 4);
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        EXPECT_DOUBLE_EQ(s.lines[i].y, 4.0 * double(i));
        EXPECT_DOUBLE_EQ(s.lines[i].x1, -10);
        EXPECT_DOUBLE_EQ(s.lines[i].x2, 200);
    }
    EXPECT_EQ(s.lines.front().color, 0u);
    EXPECT_EQ(s.lines.back().color, 0xFFFFFFu);

    // Halves go to the even neighbour: 127.5 becomes 128.
    RecordingSurface half(10, 8);
    PaintGradient(half, 0, 0xFFFFFF);
    // A height of 8 gives lines at 0, 4 and 8. The middle one is exactly halfway between the two
    // colours, which is what makes the rounding visible.
    ASSERT_EQ(half.lines.size(), 3u);
    EXPECT_EQ(half.lines[1].color, 0x808080u);
    // And 2.5 to 2, where rounding a half up would give 3.
    RecordingSurface even(10, 8);
    PaintGradient(even, 0, 0x050505);
    ASSERT_EQ(even.lines.size(), 3u);
    EXPECT_EQ(even.lines[1].color, 0x020202u);

    // Only the low 24 bits of a colour count: a system colour value is just its low byte.
    RecordingSurface sys(10, 4);
    // Both ends have the same colour, so no blending takes part and the first line shows just what
    // is left of the value: 0x80000005 without its top byte is 5.
    PaintGradient(sys, std::int32_t(0x80000005), std::int32_t(0x80000005));
    EXPECT_EQ(sys.lines.front().color, 5u) << "red 5, nothing else";
}

}  // namespace
}  // namespace tawqi
