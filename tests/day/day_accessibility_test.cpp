// SPDX-License-Identifier: Apache-2.0
// The clerk's whole day by keys in real windows, as a screen reader reads it: at each step the
// accessibility tree of the program is read over AT-SPI, and every window must be a frame or a
// dialog named by its caption, every control that takes the focus must have a role and an
// Arabic name, no design name may show, and the size readout must say in words what its
// colour says. The focus is always on something named, the size readout is read with its label,
// the quality bar says the quality its number shows, and no two controls of a dialog share a
// name.
#include <algorithm>

#include "day/ClerksDay.h"
#include "day/FourEyesDay.h"
#include "imaging/SizeReadout.h"
#include "support/AccessibilityTree.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

using test::Faults;
using test::HasArabic;
using test::Node;
using test::ReadTree;

TEST(RealWindow, TheClerksDayAsAScreenReaderReadsIt) {
    test::InRealWindows("day-accessibility", true, [](test::DemoDesk& desk) {
        std::vector<std::string> read;
        const auto inspect = [&](const char* step, QWidget*) {
            SCOPED_TRACE(step);
            test::WaitForPaint();
            const std::vector<Node> nodes = ReadTree();
            ASSERT_FALSE(nodes.empty());
            for (const std::string& fault : Faults(nodes)) ADD_FAILURE() << fault;
            const auto count = [&](auto pred) {
                return std::count_if(nodes.begin(), nodes.end(), pred);
            };
            EXPECT_GE(count([](const Node& n) { return n.role == "radio button" && n.showing; }),
                      2);
            const auto overTheLimit = count(
                [](const Node& n) { return n.role == "label" && n.description == kOverTheLimit; });
            const std::string s = step;
            if (s == "day-3-scanned.png") {
                EXPECT_EQ(overTheLimit, 1) << "the readout says it is over the limit";
            } else if (s != "day-4-lower-quality.png") {
                EXPECT_EQ(overTheLimit, 0) << "within the limit, or nothing to measure";
            }
            read.push_back(step);
        };
        test::ClerksDay day(desk, inspect, test::Hands::KeysOnly);
        ASSERT_NO_FATAL_FAILURE(day.Run());
        EXPECT_EQ(read.size(), 10u);
    });
}

// The checker's window over the main window: besides what every window keeps to, each of its
// controls that takes the focus has a role and a name of its own, no two alike.
TEST(RealWindow, TheCheckersWindowAsAScreenReaderReadsIt) {
    test::InRealWindows("four-eyes-accessibility", true, [](test::DemoDesk& desk) {
        int read = 0;
        const auto inspect = [&](const char* step, QWidget*) {
            SCOPED_TRACE(step);
            test::WaitForPaint();
            const std::vector<Node> nodes = ReadTree();
            for (const std::string& fault : Faults(nodes)) ADD_FAILURE() << fault;
            bool inWindow = false, found = false;
            std::set<std::string> names;
            std::set<std::string> roles;
            for (const Node& n : nodes) {
                if (n.depth == 0) {
                    inWindow = n.showing && n.name == "مراجعة التواقيع";
                    found = found || inWindow;
                    continue;
                }
                if (!inWindow || !n.showing || !n.focusable || n.role == "list item") continue;
                const std::string what = n.role + " \"" + n.name + "\"";
                EXPECT_TRUE(HasArabic(n.name))
                    << "a control of the checker's window without an Arabic name: " << what;
                EXPECT_TRUE(names.insert(n.name).second) << "two controls named alike: " << what;
                roles.insert(n.role);
            }
            EXPECT_TRUE(found) << "the checker's window is not on the accessibility bus";
            for (const char* role : {"list", "push button", "text"})
                EXPECT_TRUE(roles.count(role)) << "no " << role << " in the checker's window";
            ++read;
        };
        test::FourEyesDay day(desk, inspect);
        day.card = TAWQI_TEST_DATA "/pictures/signature-card-a4-300dpi.jpg";
        ASSERT_NO_FATAL_FAILURE(day.Run());
        EXPECT_EQ(read, 1);
    });
}

}  // namespace
}  // namespace tawqi
