// SPDX-License-Identifier: Apache-2.0
// The clerk's whole day in real windows on an X server, on the embedded demo bank, with a real
// signature card opened where the clerk would scan, photographed at each step for the
// documentation (under a window manager: scripts/screenshots.sh).
#include "day/ClerksDay.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

TEST(RealWindow, TheClerksDay) {
    test::InRealWindows("day-screenshots", false, [](test::DemoDesk& desk) {
        std::vector<std::string> taken;
        test::ClerksDay day(desk, test::PhotographInto(taken));
        day.card = TAWQI_TEST_DATA "/pictures/signature-card-a4-300dpi.jpg";
        ASSERT_NO_FATAL_FAILURE(day.Run());
        // The card is within the limit as it comes: nothing to lower before the first save.
        EXPECT_EQ(taken, (std::vector<std::string>{
                             "day-0-sign-in.png", "day-1-account.png", "day-2-scanner.png",
                             "day-3-opened.png", "day-6-saved.png", "day-7-on-file.png",
                             "day-8-replace.png", "day-9-declined.png"}));
    });
}

}  // namespace
}  // namespace tawqi
