// SPDX-License-Identifier: Apache-2.0
// The chooser's drop-out in a real window, as a screen reader reads it over AT-SPI: named by its
// label and described, its values the colours in Arabic, nothing in the tree a screen reader
// finds wrong; and for a device without one, not in the tree at all.
#include <algorithm>

#include <QPushButton>

#include "support/AccessibilityTree.h"
#include "support/Harness.h"
#include "support/Installation.h"
#include "support/Screenshots.h"
#include "twain/FormScanner.h"
#include "twain/Twain.h"
#include "win32/Win32.h"

namespace tawqi::twain {
namespace {

const sanetest::FormScannerDesk desk;

// The nodes that speak of the drop-out: the control and its label.
std::vector<test::Node> DropOutNodes(const std::vector<test::Node>& nodes) {
    std::vector<test::Node> found;
    for (const test::Node& n : nodes)
        if (n.showing &&
            (n.name.starts_with("حذف اللون") ||
             std::find(n.labels.begin(), n.labels.end(), "حذف اللون:") != n.labels.end()))
            found.push_back(n);
    return found;
}

TEST(RealWindow, TheDropOutAsAScreenReaderReadsIt) {
    if (!test::HaveRealDisplay())
        GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus for the accessibility bus (dbus-run-session)";
    testing::Toolkit();
    forms::Runtime::Reset();
    win32::SaveSetting(forms::App().Title, kSettingsSection, "Mode", "Gray");
    testing::ScriptedOperator op;
    op.Then([](const forms::ModalInfo& info) {
        const sanetest::Chooser c = sanetest::Open(info);
        ASSERT_NO_FATAL_FAILURE(sanetest::Pick(c, sanetest::kFormScanner));
        c.dropOut->setCurrentIndex(1);
        test::WaitForPaint();
        std::vector<test::Node> nodes = test::ReadTree();
        for (const std::string& fault : test::Faults(nodes)) ADD_FAILURE() << fault;
        const std::vector<test::Node> dropOut = DropOutNodes(nodes);
        const auto control = std::find_if(dropOut.begin(), dropOut.end(), [](const test::Node& n) {
            return n.role == "combo box";
        });
        ASSERT_NE(control, dropOut.end()) << "no drop-down list for the drop-out";
        EXPECT_TRUE(control->focusable);
        EXPECT_EQ(control->description, "لون تتركه الماسحة من المسح، كخطوط البطاقة المطبوعة");
        // On this desktop a drop-down list is named by its entry and labelled by its label.
        EXPECT_EQ(control->name, "أحمر");
        EXPECT_EQ(control->labels, std::vector<std::string>{"حذف اللون:"});
        std::vector<std::string> items;
        for (const test::Node& n : nodes)
            if (n.role == "list item" || n.role == "menu item") items.push_back(n.name);
        for (const char* colour : {"لا شيء", "أحمر", "أخضر", "أزرق", "أبيض"})
            EXPECT_NE(std::find(items.begin(), items.end(), colour), items.end()) << colour;

        ASSERT_NO_FATAL_FAILURE(sanetest::Pick(c, "test:0"));
        test::WaitForPaint();
        nodes = test::ReadTree();
        for (const std::string& fault : test::Faults(nodes)) ADD_FAILURE() << fault;
        EXPECT_TRUE(DropOutNodes(nodes).empty()) << "SANE's test scanner has no drop-out";
        info.window->findChild<QPushButton*>("cancel")->click();
    });
    EXPECT_EQ(TWAIN_SelectImageSource(0), 0);
    EXPECT_TRUE(op.Done());
    EXPECT_EQ(detail::OpenHandles(), 0);
    forms::Runtime::Reset();
}

}  // namespace
}  // namespace tawqi::twain
