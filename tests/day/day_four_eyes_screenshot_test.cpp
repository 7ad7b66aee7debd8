// SPDX-License-Identifier: Apache-2.0
// The clerk's day with four eyes on in real windows, on the embedded demo bank, with the
// checker's window photographed for the documentation, on a real signature card.
#include "day/FourEyesDay.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

TEST(RealWindow, TheClerksDayWithFourEyes) {
    test::InRealWindows("day-four-eyes", false, [](test::DemoDesk& desk) {
        std::vector<std::string> taken;
        test::FourEyesDay day(desk, test::PhotographInto(taken));
        day.card = TAWQI_TEST_DATA "/pictures/signature-card-a4-300dpi.jpg";
        ASSERT_NO_FATAL_FAILURE(day.Run());
        EXPECT_EQ(taken, (std::vector<std::string>{"review-1-pending.png"}));
    });
}

}  // namespace
}  // namespace tawqi
