// SPDX-License-Identifier: Apache-2.0
// The scanner layer against SANE's test scanner: every frame format it sends, its faults, the
// progress dialog's cancel, the chooser and the kept choice.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "support/Harness.h"
#include "twain/SaneConfig.h"
#include "twain/Scanner.h"
#include "twain/Session.h"
#include "twain/Twain.h"
#include "win32/Clipboard.h"
#include "win32/Win32.h"

namespace tawqi::twain {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedOperator;
using Kind = forms::ModalInfo::Kind;

using sanetest::MakeSaneConfig;

// Before the first sane_init: the test scanner when nobody set SANE up for us (ctest alone), and
// always a settings home of our own.
struct Environment {
    fs::path sane, config;
    Environment() {
        if (!std::getenv("SANE_CONFIG_DIR")) {
            sane = MakeSaneConfig("test\n");
            ::setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
        }
        std::string tmpl = (fs::temp_directory_path() / "tawqi-twain-home-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        config = tmpl;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~Environment() { Remove(); }
    void Remove() const {
        std::error_code ec;
        if (!sane.empty()) fs::remove_all(sane, ec);
        fs::remove_all(config, ec);
    }
};
const Environment environment;

// SANE's test backend, when a scan ends early, leaves its reader's buffer behind; once SANE has
// unloaded it that cannot even be named. Held loaded it can, and it is not ours to fix.
const bool testBackendHeld = [] {
    return ::dlopen(TAWQI_SANE_BACKENDS "/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE) != nullptr;
}();

}  // namespace
}  // namespace tawqi::twain

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsane-test.so\n";
}

namespace tawqi::twain {
namespace {

std::string Setting(const char* key) {
    return win32::GetSetting(forms::App().Title, kSettingsSection, key);
}
// The test scanner keeps its option values from one opening to the next, so every scan first
// puts back the ones a test may change.
const std::string kTestDefaults =
    "read-return-value=Default;read-limit=no;read-delay=no;three-pass=no;hand-scanner=no;"
    "fuzzy-parameters=no;invert-endianess=no;select-fd=no;depth=8;test-picture=Solid black;"
    "tl-x=0;tl-y=0;br-x=80;br-y=100;";

// The test scanner reads on a thread of its own, which sane_cancel stops wherever it is after
// closing its pipe; stopped on its way out of a failed write it can leave the allocator locked
// and the process hangs. Scans that end early therefore offer the select fd (which we wait on)
// and are larger than one 64 KiB piece, with a pause before each piece: when stopped, the
// reader is in that pause.
const std::string kEndsEarly =
    "select-fd=yes;resolution=200;read-delay=yes;read-delay-duration=200000;";
void Set(const char* key, const std::string& value) {
    const std::string v = std::string_view(key) == "Options" ? kTestDefaults + value : value;
    win32::SaveSetting(forms::App().Title, kSettingsSection, key, v);
}

// What the clipboard held before a scan; a failed scan must leave it.
QImage Marker() {
    QImage m(3, 2, QImage::Format_RGB32);
    m.fill(qRgb(200, 10, 10));
    return m;
}

// The progress dialog is left to run to its end.
void LetRun(const forms::ModalInfo& info) {
    EXPECT_EQ(info.kind, Kind::Dialog);
    EXPECT_EQ(info.text, "المسح الضوئي");
}

class TwainTest : public testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        Set("Device", "test:0");
        Set("Vendor", "Noname");
        Set("Model", "frontend-tester");
        Set("Type", "virtual device");
        Set("Mode", "");
        Set("Resolution", "");
        Set("Options", "");
        Set("Area", "");
        win32::SetClipboardBitmap(Marker());
    }
    void TearDown() override {
        EXPECT_EQ(detail::OpenHandles(), 0) << "a scanner was left open";
        WidgetTest::TearDown();
    }
};

// Test-picture "Grid": squares of 10 mm, white at the top left. Every square's centre is checked.
void ExpectGrid(const QImage& image, double dpi) {
    const double square = 10.0 / 25.4 * dpi;
    int checked = 0;
    for (int j = 0; (j + 1) * square <= image.height(); ++j)
        for (int i = 0; (i + 1) * square <= image.width(); ++i) {
            const QRgb p = image.pixel(int((i + 0.5) * square), int((j + 0.5) * square));
            const bool black = (i + j) % 2 == 1;
            ASSERT_EQ(qGray(p), black ? 0 : 255) << "square " << i << "," << j;
            ++checked;
        }
    EXPECT_GE(checked, 4);
}

struct FormatCase {
    const char* name;
    std::string mode, resolution, options;
    QImage::Format format;
    int dpi;
    int width;  // pixels; the height is the 100 mm of the scan area unless 0
    bool handScanner = false;
};

class TwainFormats : public TwainTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(TwainFormats, LeavesTheWholePictureOnTheClipboard) {
    const FormatCase& c = GetParam();
    Set("Mode", c.mode);
    Set("Resolution", c.resolution);
    Set("Options", c.options);
    ScriptedOperator op;
    op.Then(LetRun);
    ASSERT_EQ(TWAIN_AcquireToClipboard(0, 0), 1);
    EXPECT_TRUE(op.Done());
    EXPECT_EQ(op.seen().size(), 1u);
    const QImage image = win32::ClipboardBitmap();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), c.format);
    EXPECT_EQ(image.width(), c.width);
    if (c.handScanner)
        EXPECT_GT(image.height(), 0);
    else
        EXPECT_EQ(image.height(), int(100 / 25.4 * c.dpi));
    EXPECT_EQ(image.dotsPerMeterX(), std::lround(c.dpi / 0.0254));
    EXPECT_EQ(image.dotsPerMeterY(), std::lround(c.dpi / 0.0254));
    ExpectGrid(image, c.dpi);
}

const std::string kGrid = "resolution=50;test-picture=Grid;";
INSTANTIATE_TEST_SUITE_P(
    Frames, TwainFormats,
    ::testing::Values(
        FormatCase{"Gray8", "", "", kGrid + "mode=Gray;depth=8", QImage::Format_Grayscale8, 50,
                   157},
        FormatCase{"Gray16", "", "", kGrid + "mode=Gray;depth=16", QImage::Format_Grayscale8, 50,
                   157},
        FormatCase{"LineArt", "", "", kGrid + "mode=Gray;depth=1", QImage::Format_Mono, 50, 157},
        FormatCase{"Color8", "", "", kGrid + "depth=8", QImage::Format_RGB888, 50, 157},
        FormatCase{"Color16", "", "", kGrid + "depth=16", QImage::Format_RGB888, 50, 157},
        FormatCase{"Color1", "", "", kGrid + "depth=1", QImage::Format_RGB888, 50, 157},
        FormatCase{"ThreePass", "", "", kGrid + "three-pass=yes;three-pass-order=BGR",
                   QImage::Format_RGB888, 50, 157},
        FormatCase{"HandScanner", "", "", kGrid + "mode=Gray;hand-scanner=yes",
                   QImage::Format_Grayscale8, 50, 216, true},
        FormatCase{"FuzzyParameters", "", "", kGrid + "fuzzy-parameters=yes", QImage::Format_RGB888,
                   50, 157},
        FormatCase{"ShortReads", "", "", kGrid + "read-limit=yes;read-limit-size=7",
                   QImage::Format_RGB888, 50, 157},
        // The chooser's settings alone, and backend options that are not there or not taken.
        FormatCase{"ChosenGrey75", "Gray", "75", "test-picture=Grid", QImage::Format_Grayscale8, 75,
                   236},
        FormatCase{"BadOptionsSkipped", "Gray", "75",
                   "no-such-option=1;mode=Sepia;resolution=abc;enable-test-options=yes;"
                   "bool-soft-detect=yes;int-constraint-array=3;=5;;depth;print-options;"
                   "test-picture=Grid;read-limit-size=999999",
                   QImage::Format_Grayscale8, 75, 236}),
    [](const auto& p) { return std::string(p.param.name); });

// The colour pattern, however the frames come, is the picture a one-pass scan of the same depth
// gives.
TEST_F(TwainTest, ColourPatternIsTheSameInEveryFrameLayout) {
    const auto scan = [](const std::string& options) {
        Set("Options", "resolution=50;mode=Color;test-picture=Color pattern;" + options);
        ScriptedOperator op;
        op.Then(LetRun);
        EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 1) << options;
        return win32::ClipboardBitmap();
    };
    const QImage plain = scan("depth=8");
    ASSERT_FALSE(plain.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) colours.insert(plain.pixel(x, y));
    EXPECT_GE(colours.size(), 4u) << "no pattern to compare";
    for (const char* other :
         {"three-pass=yes;three-pass-order=RGB", "three-pass=yes;three-pass-order=GBR",
          "read-limit=yes;read-limit-size=5"})
        EXPECT_TRUE(scan(other) == plain) << other;

    // At 16 bits the pattern is a red ramp: read in the wrong byte order it would not rise evenly.
    const QImage wide = scan("depth=16");
    ASSERT_FALSE(wide.isNull());
    const int y = wide.height() / 2;
    // Past the pattern's grey border.
    for (int x = 9; x < wide.width(); ++x)
        ASSERT_GE(qRed(wide.pixel(x, y)), qRed(wide.pixel(x - 1, y))) << "x " << x;
    EXPECT_LT(qRed(wide.pixel(8, y)), 32);
    EXPECT_GT(qRed(wide.pixel(wide.width() - 1, y)), 96);
    EXPECT_TRUE(scan("depth=16;three-pass=yes;three-pass-order=BRG") == wide);
}

struct FaultCase {
    const char* status;
    Outcome outcome;
};

TEST_F(TwainTest, FaultsAreToldInArabicAndLeaveTheClipboard) {
    for (const FaultCase& c : {FaultCase{"SANE_STATUS_JAMMED", Outcome::Jammed},
                               FaultCase{"SANE_STATUS_NO_DOCS", Outcome::NoDocs},
                               FaultCase{"SANE_STATUS_COVER_OPEN", Outcome::CoverOpen},
                               FaultCase{"SANE_STATUS_IO_ERROR", Outcome::IoError}}) {
        SCOPED_TRACE(c.status);
        Set("Options", kEndsEarly + "mode=Gray;read-return-value=" + c.status);
        ScriptedOperator op;
        op.Then(LetRun).Answer(1);
        EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 0);
        ASSERT_EQ(op.seen().size(), 2u);
        EXPECT_EQ(op.seen()[1].kind, Kind::MessageBox);
        EXPECT_EQ(op.seen()[1].text, MessageFor(c.outcome));
        EXPECT_FALSE(op.seen()[1].text.empty());
        EXPECT_EQ(op.seen()[1].style, 1572880);
        EXPECT_EQ(op.seen()[1].title, forms::App().Title);
        EXPECT_EQ(win32::ClipboardBitmap(), Marker());
        EXPECT_EQ(detail::OpenHandles(), 0);
    }
}

TEST_F(TwainTest, AScanThatFailsWithoutAnOutcomeOfItsOwnSaysWhyBeneath) {
    const struct {
        const char* status;
        const char* why;
    } cases[] = {
        {"SANE_STATUS_INVAL", "رفضت الماسحة إعدادات المسح"},
        {"SANE_STATUS_UNSUPPORTED", "الماسحة لا تدعم هذا الطلب"},
        {"SANE_STATUS_JAMMED", ""},  // its message says it all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Set("Options", kEndsEarly + "mode=Gray;read-return-value=" + c.status);
        ScriptedOperator op;
        op.Then(LetRun).Answer(1);
        EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 0);
        ASSERT_EQ(op.seen().size(), 2u);
        EXPECT_FALSE(op.seen()[1].text.empty());
        EXPECT_EQ(op.seen()[1].reason, c.why);
        EXPECT_EQ(detail::OpenHandles(), 0);
    }
    EXPECT_EQ(ReasonFor(Outcome::TooLarge), "الحد 512 ميغابايت للصورة الممسوحة");
}

// A scan slow enough to be stopped halfway: the test scanner waits 0.2 s before each 64 KiB.
const std::string kSlow = kEndsEarly + "mode=Gray";

// Once the first bytes are in, not before the reading starts.
void AwaitReading(const forms::ModalInfo& info) {
    auto* bar = info.window->findChild<QProgressBar*>("progress");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, 20000));
}

TEST_F(TwainTest, CancelStopsTheScanQuietly) {
    Set("Options", kSlow);
    ScriptedOperator op;
    op.Then([](const forms::ModalInfo& info) {
        auto* cancel = info.window->findChild<QPushButton*>("cancel");
        ASSERT_NE(cancel, nullptr);
        AwaitReading(info);
        cancel->click();
    });
    EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 0);
    EXPECT_EQ(op.seen().size(), 1u);  // no message for a cancel
    EXPECT_EQ(win32::ClipboardBitmap(), Marker());
    EXPECT_EQ(detail::OpenHandles(), 0);

    // The scanner is free again for the next scan.
    Set("Options", "resolution=50;mode=Gray");
    ScriptedOperator again;
    again.Then(LetRun);
    EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 1);
}

TEST_F(TwainTest, TheProgramsEndMidScanClosesTheScanner) {
    Set("Options", kSlow);
    ScriptedOperator op;
    op.Then([](const forms::ModalInfo& info) {
        AwaitReading(info);
        forms::End();
    });
    int rc = -1;
    EXPECT_FALSE(forms::Boundary([&] { rc = TWAIN_AcquireToClipboard(0, 0); }));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(detail::OpenHandles(), 0);
    EXPECT_EQ(win32::ClipboardBitmap(), Marker());
}

// The chooser as the operator uses it: waits for the list, picks a row and the settings.
ScriptedOperator::Action Choose(int row, int mode, int dpi, bool ok) {
    return [=](const forms::ModalInfo& info) {
        ASSERT_EQ(info.text, "اختيار الماسحة");
        EXPECT_EQ(info.window->layoutDirection(), Qt::RightToLeft);
        auto* list = info.window->findChild<QListWidget*>("devices");
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() >= 2; }, 10000));
        list->setCurrentRow(row);
        info.window->findChild<QComboBox*>("mode")->setCurrentIndex(mode);
        auto* resolution = info.window->findChild<QComboBox*>("resolution");
        resolution->setCurrentIndex(resolution->findData(dpi));
        info.window->findChild<QPushButton*>(ok ? "ok" : "cancel")->click();
    };
}

TEST_F(TwainTest, ChooserKeepsTheChoiceOrNothingOnCancel) {
    {
        ScriptedOperator op;
        op.Then(Choose(1, 1, 75, false));
        EXPECT_EQ(TWAIN_SelectImageSource(0), 0);
        EXPECT_TRUE(op.Done());
        EXPECT_EQ(Setting("Device"), "test:0");
        EXPECT_EQ(Setting("Mode"), "");
    }
    {
        // The list is kept from before: a second showing has it at once; refresh reads it again.
        ScriptedOperator op;
        op.Then([](const forms::ModalInfo& info) {
            auto* list = info.window->findChild<QListWidget*>("devices");
            EXPECT_EQ(list->count(), 2);
            EXPECT_EQ(list->currentRow(), 0);  // the device chosen before
            info.window->findChild<QPushButton*>("refresh")->click();
            Choose(1, 1, 75, true)(info);
        });
        EXPECT_EQ(TWAIN_SelectImageSource(0), 1);
        EXPECT_TRUE(op.Done());
    }
    EXPECT_EQ(Setting("Device"), "test:1");
    EXPECT_EQ(Setting("Vendor"), "Noname");
    EXPECT_EQ(Setting("Model"), "frontend-tester");
    EXPECT_EQ(Setting("Type"), "virtual device");
    EXPECT_EQ(Setting("Mode"), "Gray");
    EXPECT_EQ(Setting("Resolution"), "75");

    Set("Options", "test-picture=Grid");
    ScriptedOperator op;
    op.Then(LetRun);
    ASSERT_EQ(TWAIN_AcquireToClipboard(0, 0), 1);
    const QImage image = win32::ClipboardBitmap();
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(image.width(), 236);
}

// The scan area: drawn on a preview of the whole bed in the chooser, kept with the other
// settings, and then asked of the device, which sends that part only at the chosen resolution.
TEST_F(TwainTest, TheAreaDrawnOnAPreviewIsAllThatIsScanned) {
    Set("Options", "test-picture=Grid");
    QImage previewed;
    ScriptedOperator op;
    op.Then([&](const forms::ModalInfo& info) {
        auto* list = info.window->findChild<QListWidget*>("devices");
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() >= 2; }, 10000));
        list->setCurrentRow(0);
        auto* resolution = info.window->findChild<QComboBox*>("resolution");
        resolution->setCurrentIndex(resolution->findData(100));
        EXPECT_EQ(info.window->findChild<QLabel*>("area")->text(), "كاملة");
        info.window->findChild<QPushButton*>("preview")->click();
        EXPECT_EQ(info.window->findChild<QLabel*>("area")->text(), "100 × 80 مم");
        info.window->findChild<QPushButton*>("ok")->click();
    });
    op.Then(LetRun);
    // The area: the right half of the bed's width (the test scanner's is 200 mm), the second
    // fifth of its height; the arrow keys move and size the rectangle by hundredths.
    op.Then([&](const forms::ModalInfo& info) {
        EXPECT_EQ(info.window->objectName(), "twainArea");
        auto* shown = info.window->findChild<QLabel*>("preview");
        ASSERT_NE(shown, nullptr);
        previewed = shown->pixmap().toImage();
        QWidget* rectangle = testing::ShownRectangle(info.window);
        ASSERT_NE(rectangle, nullptr);
        // From 0.1,0.1 0.8 x 0.8 to 0.5,0.2 0.5 x 0.4.
        for (int i = 0; i < 30; ++i) QTest::keyClick(rectangle, Qt::Key_Left, Qt::ShiftModifier);
        for (int i = 0; i < 40; ++i) QTest::keyClick(rectangle, Qt::Key_Up, Qt::ShiftModifier);
        for (int i = 0; i < 40; ++i) QTest::keyClick(rectangle, Qt::Key_Right);
        for (int i = 0; i < 10; ++i) QTest::keyClick(rectangle, Qt::Key_Down);
        info.window->findChild<QPushButton*>("ok")->click();
    });
    ASSERT_EQ(TWAIN_SelectImageSource(0), 1);
    EXPECT_TRUE(op.Done());
    EXPECT_FALSE(previewed.isNull());
    EXPECT_EQ(Setting("Resolution"), "100");
    const ScanArea kept = ParseArea(Setting("Area"));
    EXPECT_NEAR(kept.left, 100, 0.5);
    EXPECT_NEAR(kept.top, 40, 0.5);
    EXPECT_NEAR(kept.right, 200, 0.5);
    EXPECT_NEAR(kept.bottom, 120, 0.5);

    // The scan: 100 x 80 mm at 100 dots per inch.
    ScriptedOperator scan;
    scan.Then(LetRun);
    ASSERT_EQ(TWAIN_AcquireToClipboard(0, 0), 1);
    const QImage image = win32::ClipboardBitmap();
    EXPECT_NEAR(image.width(), 100 / 25.4 * 100, 2);
    EXPECT_NEAR(image.height(), 80 / 25.4 * 100, 2);
    EXPECT_EQ(image.dotsPerMeterX(), std::lround(100 / 0.0254));

    // The whole bed again, from the chooser.
    ScriptedOperator whole;
    whole.Then([](const forms::ModalInfo& info) {
        auto* list = info.window->findChild<QListWidget*>("devices");
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() >= 2; }, 10000));
        info.window->findChild<QPushButton*>("whole")->click();
        EXPECT_EQ(info.window->findChild<QLabel*>("area")->text(), "كاملة");
        info.window->findChild<QPushButton*>("ok")->click();
    });
    ASSERT_EQ(TWAIN_SelectImageSource(0), 1);
    EXPECT_EQ(Setting("Area"), "");
}

// The area kept as text, and its pixels in a picture of the whole bed: what the program cuts out
// itself when a device has no corner options.
TEST(TwainArea, ReadsItsTextAndFindsItsPixels) {
    const struct {
        const char* text;
        ScanArea area;
    } texts[] = {
        {"10.0;20.0;50.5;70.0", {10, 20, 50.5, 70}},
        {"0;0;210;297", {0, 0, 210, 297}},
        {"", {}},
        {"10;20;5;70", {}},        // right of its left
        {"10;20;50", {}},          // three
        {"10;20;50;70;9", {}},     // five
        {"10;20;50;x", {}},
        {"-1;20;50;70", {}},
        {"10;20;50;1e9", {}},
        {"10;;50;70", {}},
    };
    for (const auto& t : texts) EXPECT_EQ(ParseArea(t.text), t.area) << t.text;
    EXPECT_EQ(AreaText({10, 20, 50.5, 70}), "10.0;20.0;50.5;70.0");
    EXPECT_EQ(ParseArea(AreaText({12.26, 3, 40, 41})), (ScanArea{12.3, 3, 40, 41}));
    EXPECT_EQ(AreaText({}), "");

    const QSize bed(827, 1169);  // A4 at 100 dots per inch
    EXPECT_EQ(AreaPixels({}, 100, bed), QRect(QPoint(), bed));
    EXPECT_EQ(AreaPixels({25.4, 50.8, 76.2, 101.6}, 100, bed), QRect(100, 200, 200, 200));
    EXPECT_EQ(AreaPixels({200, 280, 400, 400}, 100, bed), QRect(787, 1102, 40, 67))
        << "within the picture";
    EXPECT_TRUE(AreaPixels({300, 300, 400, 400}, 100, bed).isEmpty()) << "beyond it";
}

TEST_F(TwainTest, SeveralScannersAndNoneChosenOfferTheChooser) {
    Set("Device", "");
    Set("Options", "resolution=50;mode=Gray");
    ScriptedOperator op;
    op.Then(LetRun).Then(Choose(1, 0, 100, true)).Then(LetRun);
    EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 1);
    EXPECT_TRUE(op.Done());
    EXPECT_EQ(Setting("Device"), "test:1");
    EXPECT_FALSE(win32::ClipboardBitmap().isNull());

    // Cancelling the chooser cancels the scan, with no message.
    Set("Device", "");
    win32::SetClipboardBitmap(Marker());
    ScriptedOperator cancel;
    cancel.Then(LetRun).Then(Choose(0, 0, 100, false));
    EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 0);
    EXPECT_TRUE(cancel.Done());
    EXPECT_EQ(cancel.seen().size(), 2u);
    EXPECT_EQ(win32::ClipboardBitmap(), Marker());
}

TEST_F(TwainTest, ScannerPluggedInAgainIsFoundByItsKind) {
    Set("Device", "test:7");
    Set("Options", "resolution=50;mode=Gray");
    ScriptedOperator op;
    op.Then(LetRun);
    EXPECT_EQ(TWAIN_AcquireToClipboard(0, 0), 1);
    EXPECT_EQ(Setting("Device"), "test:0");
}

TEST(TwainOptions, ParsesNameValuePairs) {
    using P = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ParseOptions(""), P{});
    EXPECT_EQ(ParseOptions(" mode = Gray ;depth=16;;=x; button ;a=b=c"),
              (P{{"mode", "Gray"}, {"depth", "16"}, {"button", ""}, {"a", "b=c"}}));
}

// Frames shaped as a backend may send them, which the test scanner never does.
TEST(TwainAssembler, TakesPiecesOfAnyLengthAndDropsAPartialLastLine) {
    FrameAssembler a;
    // Three grey pixels a line, one byte of padding; the height is not known in advance.
    ASSERT_TRUE(a.BeginFrame({FrameFormat::Kind::Gray, true, 4, 3, -1, 8}));
    const std::uint8_t data[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8};
    for (std::uint8_t b : data) ASSERT_TRUE(a.Append(&b, 1));
    const QImage image = a.Image(0);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(qGray(image.pixel(0, 0)), 1);
    EXPECT_EQ(qGray(image.pixel(2, 1)), 6);

    // 16-bit samples in the machine's order: the high byte is the 8-bit value.
    FrameAssembler wide;
    ASSERT_TRUE(wide.BeginFrame({FrameFormat::Kind::Rgb, true, 6, 1, 1, 16}));
    const std::uint16_t rgb[] = {0x12ff, 0xab00, 0x0134, 0x9999};  // the last is surplus
    ASSERT_TRUE(wide.Append(reinterpret_cast<const std::uint8_t*>(rgb), sizeof rgb));
    EXPECT_EQ(wide.Image(0).pixel(0, 0), qRgb(0x12, 0xab, 0x01));

    // 1-bit colour: a set bit is the colour at full strength.
    FrameAssembler bits;
    ASSERT_TRUE(bits.BeginFrame({FrameFormat::Kind::Rgb, true, 1, 2, 1, 1}));
    const std::uint8_t two = 0b10101000;  // magenta, then green
    ASSERT_TRUE(bits.Append(&two, 1));
    EXPECT_EQ(bits.Image(0).pixel(0, 0), qRgb(255, 0, 255));
    EXPECT_EQ(bits.Image(0).pixel(1, 0), qRgb(0, 255, 0));
}

TEST(TwainAssembler, RefusesFramesItCannotPlace) {
    using K = FrameFormat::Kind;
    struct Case {
        const char* name;
        std::vector<FrameFormat> frames;  // the last one is refused
    };
    const Case cases[] = {
        {"depth 4", {{K::Gray, true, 10, 10, 5, 4}}},
        {"line too short", {{K::Rgb, true, 29, 10, 5, 8}}},
        {"no pixels", {{K::Gray, true, 10, 0, 5, 8}}},
        {"grey after red", {{K::Red, false, 10, 10, 5, 8}, {K::Gray, true, 10, 10, 5, 8}}},
        {"red twice", {{K::Red, false, 10, 10, 5, 8}, {K::Red, true, 10, 10, 5, 8}}},
        {"other width", {{K::Red, false, 10, 10, 5, 8}, {K::Green, true, 10, 9, 5, 8}}},
        {"too large", {{K::Gray, true, 1 << 16, 1 << 16, 1 << 14, 8}}},
    };
    for (const Case& c : cases) {
        FrameAssembler a;
        for (std::size_t i = 0; i + 1 < c.frames.size(); ++i)
            ASSERT_TRUE(a.BeginFrame(c.frames[i])) << c.name;
        EXPECT_FALSE(a.BeginFrame(c.frames.back())) << c.name;
    }
}

// A scanner's reader thread may be cancelled at any instruction: SANE's test backend cancels
// its reader asynchronously when the last bytes have been read. The first thread to end in a
// process makes glibc load its unwinder, under the loader's lock; a reader cancelled in there
// takes the lock with it, and the next dlopen (the progress bar's painting) waits for ever. Once
// the scanner session is up, a thread ends without the loader, here while another thread holds
// it. In a process of its own, where no thread has ended yet.
// 0 when a thread ended while another held the loader, 1 when it waited for the loader.
int EndAThreadWhileTheLoaderIsHeld() {
    int told[2];
    int released[2];
    if (::pipe(told) != 0 || ::pipe(released) != 0) return 2;
    const std::string fds = std::to_string(told[1]) + " " + std::to_string(released[0]);
    ::setenv("TAWQI_LOADER_PROBE_FDS", fds.c_str(), 1);
    std::thread holder([] { ::dlopen(TAWQI_LOADER_PROBE, RTLD_NOW); });
    char c = 0;
    if (::read(told[0], &c, 1) != 1) std::_Exit(2);
    pthread_t ending{};
    const auto exitAtOnce = [](void*) -> void* { ::pthread_exit(nullptr); };
    bool ended = ::pthread_create(&ending, nullptr, exitAtOnce, nullptr) != 0;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = ::pthread_tryjoin_np(ending, nullptr) == 0;
        if (!ended) ::usleep(100'000);
    }
    if (::write(released[1], &c, 1) != 1) std::_Exit(2);
    holder.join();
    if (!ended) ::pthread_join(ending, nullptr);
    return ended ? 0 : 1;
}

TEST(TwainSession, AThreadEndsWithoutTheLoaderOnceTheSessionIsUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Session::Get();
            const int outcome = EndAThreadWhileTheLoaderIsHeld();
            environment.Remove();
            std::_Exit(outcome);
        },
        ::testing::ExitedWithCode(0), "");
}

// SANE reads its configuration once per process: the machine without scanners runs in a
// process of its own.
TEST(TwainNoDevice, SaysThereIsNoScanner) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const fs::path empty = MakeSaneConfig("");
            ::setenv("SANE_CONFIG_DIR", empty.c_str(), 1);
            testing::Toolkit();
            forms::Runtime::Reset();
            Set("Device", "");
            win32::SetClipboardBitmap(Marker());
            bool ok = true;
            {
                ScriptedOperator op;
                op.Then(LetRun).Answer(1);
                ok = ok && TWAIN_AcquireToClipboard(0, 0) == 0 && op.Done() &&
                     op.seen().size() == 2 && op.seen()[1].text == MessageFor(Outcome::NoDevice) &&
                     op.seen()[1].style == 1572880 && win32::ClipboardBitmap() == Marker();
            }
            {
                // The chooser still comes, so a scanner plugged in later can be found.
                ScriptedOperator op;
                bool told = false;
                op.Then([&told](const forms::ModalInfo& info) {
                    auto* status = info.window->findChild<QLabel*>("status");
                    const QString none = QString::fromUtf8("لم يُعثر على أي ماسحة");
                    told =
                        QTest::qWaitFor([&] { return status->text().startsWith(none); }, 10000) &&
                        !info.window->findChild<QPushButton*>("ok")->isEnabled();
                    info.window->findChild<QPushButton*>("cancel")->click();
                });
                ok = ok && TWAIN_SelectImageSource(0) == 0 && op.Done() && told;
            }
            fs::remove_all(empty);
            // Straight out: the toolkit and SANE are not taken down in this child.
            environment.Remove();
            std::_Exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tawqi::twain

namespace tawqi::twain {
namespace {

// Some backends reset the process's signal actions while they read; a logout after a scan must
// still end the program through its own ending, which removes its private folder.
TEST(TwainSignals, AfterAScanATermStillEndsTheProgramAndRemovesItsPrivateFolder) {
    std::string tmpl = (fs::temp_directory_path() / "tawqi-twain-signal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path home = tmpl;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.string()));
    env.insert("SANE_CONFIG_DIR", QString::fromLocal8Bit(std::getenv("SANE_CONFIG_DIR")));
    env.remove("XDG_RUNTIME_DIR");
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(TAWQI_BUILD_DIR "/bin/twain_signal_probe"), QStringList{});
    ASSERT_TRUE(probe.waitForStarted(10000));
    ASSERT_TRUE(probe.waitForReadyRead(60000)) << probe.readAllStandardError().toStdString();
    const fs::path folder = probe.readLine().trimmed().toStdString();
    ASSERT_TRUE(fs::exists(folder / "tempPic.bmp")) << folder;
    ::kill(pid_t(probe.processId()), SIGTERM);
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << "killed by the signal itself";
    EXPECT_EQ(probe.exitCode(), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(folder)) << "the scanned picture stays on disk";
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
}  // namespace tawqi::twain
