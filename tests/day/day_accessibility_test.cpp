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
#include "imaging/SizeReadout.h"
#include "support/AccessibilityTree.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

using test::Faults;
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
            const auto count = [&](auto pred) { return std::count_if(nodes.begin(), nodes.end(), pred); };
            EXPECT_GE(count([](const Node& n) { return n.role == "radio button" && n.showing; }), 2);
            const auto overTheLimit = count([](const Node& n) {
                return n.role == "label" && n.description == kOverTheLimit;
            });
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

}  // namespace
}  // namespace tawqi
