// SPDX-License-Identifier: Apache-2.0
// A scanner that drops a colour in its own hardware, against the tests' form scanner beside
// SANE's test scanner: the chooser offers the drop-out for that device alone, the scan asks it of
// the driver (the frame's grey says which one it got), the choice is kept per device and across
// a restart, and a refusal is told with its reason.
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include "support/Harness.h"
#include "twain/FormScanner.h"
#include "twain/Scanner.h"
#include "twain/Session.h"
#include "twain/Twain.h"
#include "win32/Clipboard.h"
#include "win32/Win32.h"

namespace tawqi::twain {
namespace {

using sanetest::Chooser;
using sanetest::kFormCodes;
using sanetest::kFormScanner;
using sanetest::kFormScannerKey;
using sanetest::Open;
using sanetest::Pick;
using tawqi::testing::ScriptedOperator;

// Before the first sane_init.
const sanetest::FormScannerDesk desk;

std::string Setting(const char* section, const std::string& key) {
    return win32::GetSetting(forms::App().Title, section, key);
}
void Set(const char* section, const std::string& key, const std::string& value) {
    win32::SaveSetting(forms::App().Title, section, key, value);
}

QImage Marker() {
    QImage m(3, 2, QImage::Format_RGB32);
    m.fill(qRgb(200, 10, 10));
    return m;
}

class TwainDropOutTest : public tawqi::testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        Set(kSettingsSection, "Device", "");
        Set(kSettingsSection, "Mode", "Gray");
        Set(kSettingsSection, "Resolution", "75");
        Set(kSettingsSection, "Options", "");
        Set(kSettingsSection, "Area", "");
        Set(kDropOutSection, kFormScannerKey, "");
        win32::SetClipboardBitmap(Marker());
    }
    void TearDown() override {
        EXPECT_EQ(detail::OpenHandles(), 0) << "a scanner was left open";
        WidgetTest::TearDown();
    }
};

// Gray, the drop-out at `row` of the device's list, confirmed.
ScriptedOperator::Action ChooseDropOut(int row) {
    return [row](const forms::ModalInfo& info) {
        const Chooser c = Open(info);
        ASSERT_NO_FATAL_FAILURE(Pick(c, kFormScanner));
        c.mode->setCurrentIndex(c.mode->findData("Gray"));
        c.dropOut->setCurrentIndex(row);
        info.window->findChild<QPushButton*>("ok")->click();
    };
}

// The grey of the picture a scan leaves on the clipboard; -1 when none came.
int ScannedGrey(ScriptedOperator& op) {
    op.LetThrough("twainProgress");
    if (TWAIN_AcquireToClipboard(0, 0) != 1) return -1;
    const QImage image = win32::ClipboardBitmap();
    return image.isNull() ? -1 : qGray(image.pixel(image.width() / 2, image.height() / 2));
}

TEST(TwainDropOut, IsToldByItsNameTitleOrDescription) {
    const std::vector<std::string> rgb = {"None", "Red", "Green", "Blue"};
    const struct {
        OptionText option;
        bool dropOut;
    } cases[] = {
        {{"dropout", "Dropout", "", rgb}, true},
        {{"dropout-front", "", "", {"None", "Red", "Green", "Blue", "White"}}, true},
        {{"color-filter", "Color filter", "", {"Red", "Green", "Blue", "None"}}, true},
        {{"channel", "Colour drop-out", "", {"RED", "GREEN"}}, true},
        {{"channel", "Channel",
          "When using gray or lineart this option selects the used color. Using a color filter "
          "will give a monochrome scan.",
          rgb},
         true},
        // Only a list of colours is a drop-out the chooser can offer.
        {{"dropout", "Dropout", "", {}}, false},
        {{"dropout-level", "Dropout level", "", {"Low", "High"}}, false},
        {{"mode",
          "Scan mode",
          "Selects the scan mode (e.g., lineart, monochrome, or color).",
          {"Lineart", "Gray", "Color"}},
         false},
        {{"source", "Scan source", "", {"Flatbed", "Red tray"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDropOut(c.option), c.dropOut) << c.option.name << " / " << c.option.title;

    const std::pair<const char*, const char*> labels[] = {
        {"None", "لا شيء"}, {"RED", "أحمر"},   {"Green", "أخضر"},
        {"blue", "أزرق"},   {"White", "أبيض"}, {"Infrared", "Infrared"},
    };
    for (const auto& [value, label] : labels) EXPECT_EQ(DropOutLabel(value), label) << value;
}

// The row is there for the form scanner only; in a grey scan each of its values reaches the
// driver, in a colour scan (where the driver drops nothing) it is shown but cannot be chosen.
TEST_F(TwainDropOutTest, TheChooserOffersItForTheDeviceThatHasItAndTheScanAsksIt) {
    ScriptedOperator look;
    look.Then([](const forms::ModalInfo& info) {
        const Chooser c = Open(info);
        QLabel* label = nullptr;
        for (QLabel* l : info.window->findChildren<QLabel*>())
            if (l->text() == "حذف اللون:") label = l;
        ASSERT_NE(label, nullptr);
        ASSERT_NO_FATAL_FAILURE(Pick(c, "test:0"));
        EXPECT_FALSE(c.dropOut->isVisible()) << "SANE's test scanner has no drop-out";
        EXPECT_FALSE(label->isVisible());

        ASSERT_NO_FATAL_FAILURE(Pick(c, kFormScanner));
        EXPECT_TRUE(c.dropOut->isVisible());
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->buddy(), c.dropOut);
        QStringList shown;
        for (int i = 0; i < c.dropOut->count(); ++i) shown << c.dropOut->itemText(i);
        EXPECT_EQ(shown, (QStringList{"لا شيء", "أحمر", "أخضر", "أزرق", "أبيض"}));
        EXPECT_EQ(c.dropOut->currentData().toString(), "None") << "the device's own setting";
        c.mode->setCurrentIndex(c.mode->findData("Color"));
        EXPECT_FALSE(c.dropOut->isEnabled()) << "the driver drops nothing in colour";
        c.mode->setCurrentIndex(c.mode->findData("Gray"));
        EXPECT_TRUE(c.dropOut->isEnabled());

        ASSERT_NO_FATAL_FAILURE(Pick(c, "test:1"));
        EXPECT_FALSE(c.dropOut->isVisible());
        EXPECT_FALSE(label->isVisible());
        info.window->findChild<QPushButton*>("cancel")->click();
    });
    EXPECT_EQ(TWAIN_SelectImageSource(0), 0);
    EXPECT_TRUE(look.Done());

    const char* values[] = {"None", "Red", "Green", "Blue"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(values[i]);
        ScriptedOperator choose;
        choose.Then(ChooseDropOut(i));
        ASSERT_EQ(TWAIN_SelectImageSource(0), 1);
        EXPECT_EQ(Setting(kSettingsSection, "Device"), kFormScanner);
        EXPECT_EQ(Setting(kDropOutSection, kFormScannerKey), values[i]);
        ScriptedOperator scan;
        EXPECT_EQ(ScannedGrey(scan), kFormCodes[i]);
        EXPECT_TRUE(scan.seen().empty()) << "no message";
    }

    // In colour the kept choice is left to the device, which drops nothing there.
    Set(kSettingsSection, "Mode", "Color");
    ScriptedOperator colour;
    EXPECT_EQ(ScannedGrey(colour), kFormCodes[0]);
    EXPECT_TRUE(colour.seen().empty()) << "no message";

    // The backend options of the settings have the last word over it.
    Set(kSettingsSection, "Mode", "Gray");
    Set(kDropOutSection, kFormScannerKey, "Red");
    Set(kSettingsSection, "Options", "dropout=Green");
    ScriptedOperator options;
    EXPECT_EQ(ScannedGrey(options), kFormCodes[2]);
}

// Kept for the kind of scanner, whichever device is chosen meanwhile, and read again by a
// program started afresh.
TEST_F(TwainDropOutTest, TheChoiceIsKeptPerDeviceAndAcrossARestart) {
    {
        ScriptedOperator op;
        op.Then(ChooseDropOut(2));  // green
        op.Then([](const forms::ModalInfo& info) {
            const Chooser c = Open(info);
            ASSERT_NO_FATAL_FAILURE(Pick(c, "test:0"));
            info.window->findChild<QPushButton*>("ok")->click();
        });
        op.Then([](const forms::ModalInfo& info) {
            const Chooser c = Open(info);
            ASSERT_NO_FATAL_FAILURE(Pick(c, kFormScanner));
            EXPECT_TRUE(c.dropOut->isVisible());
            EXPECT_EQ(c.dropOut->currentText(), "أخضر");
            info.window->findChild<QPushButton*>("ok")->click();
        });
        for (int i = 0; i < 3; ++i) ASSERT_EQ(TWAIN_SelectImageSource(0), 1);
        EXPECT_TRUE(op.Done());
    }
    EXPECT_EQ(Setting(kDropOutSection, kFormScannerKey), "Green");

    QProcess next;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    next.setProcessEnvironment(env);
    next.start(QStringLiteral(TAWQI_BUILD_DIR "/bin/twain_dropout_probe"), QStringList{});
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    EXPECT_EQ(next.readAllStandardOutput().trimmed().toStdString(),
              "Green " + std::to_string(kFormCodes[2]));
}

// The preview on which the clerk draws the area is scanned with the drop-out chosen for it.
TEST_F(TwainDropOutTest, ThePreviewIsScannedWithTheDropOutChosen) {
    QImage previewed;
    ScriptedOperator op;
    op.LetThrough("twainProgress");
    op.Then([](const forms::ModalInfo& info) {
        const Chooser c = Open(info);
        ASSERT_NO_FATAL_FAILURE(Pick(c, kFormScanner));
        c.mode->setCurrentIndex(c.mode->findData("Gray"));
        c.dropOut->setCurrentIndex(3);  // blue
        info.window->findChild<QPushButton*>("preview")->click();
        info.window->findChild<QPushButton*>("cancel")->click();
    });
    op.Then([&](const forms::ModalInfo& info) {
        previewed = info.window->findChild<QLabel*>("preview")->pixmap().toImage();
        info.window->findChild<QPushButton*>("cancel")->click();
    });
    EXPECT_EQ(TWAIN_SelectImageSource(0), 0);
    EXPECT_TRUE(op.Done());
    ASSERT_FALSE(previewed.isNull());
    EXPECT_EQ(qGray(previewed.pixel(previewed.width() / 2, previewed.height() / 2)), kFormCodes[3]);
}

// A value the driver lists but will not take, and one it no longer lists: the scan stops and
// says why, and the clipboard keeps what it had.
TEST_F(TwainDropOutTest, ARefusedDropOutIsToldWithItsReason) {
    const struct {
        const char* value;  // kept for the device
        const char* why;
    } cases[] = {
        {"White", "أبيض: قيمة لا تقبلها الماسحة"},
        {"Purple", "Purple: قيمة لا تقبلها الماسحة"},
    };
    {
        ScriptedOperator op;
        op.Then(ChooseDropOut(4));
        ASSERT_EQ(TWAIN_SelectImageSource(0), 1);
        ASSERT_EQ(Setting(kDropOutSection, kFormScannerKey), "White");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Set(kDropOutSection, kFormScannerKey, c.value);
        ScriptedOperator op;
        op.Answer(1);
        EXPECT_EQ(ScannedGrey(op), -1);
        ASSERT_EQ(op.seen().size(), 1u);
        EXPECT_EQ(op.seen()[0].kind, forms::ModalInfo::Kind::MessageBox);
        EXPECT_EQ(op.seen()[0].text, "رفضت الماسحة حذف اللون المختار.");
        EXPECT_EQ(op.seen()[0].reason, c.why);
        EXPECT_EQ(op.seen()[0].style, 1572880);
        EXPECT_EQ(win32::ClipboardBitmap(), Marker());
    }
}

}  // namespace
}  // namespace tawqi::twain
