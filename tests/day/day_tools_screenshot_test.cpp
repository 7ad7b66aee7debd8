// SPDX-License-Identifier: Apache-2.0
// The picture tools in real windows on an X server, on the embedded demo bank, with a real
// signature card: the scan area on the chooser's preview, the picture's menu, a crop rectangle,
// the card cut to its signature and the best quality within the limit, then saved and read back
// from the bank; photographed for the documentation (under a window manager:
// scripts/screenshots.sh).
#include "day/ClerksDay.h"
#include "support/Screenshots.h"

namespace tawqi {
namespace {

TEST(RealWindow, TheClerksDayWithThePictureTools) {
    test::InRealWindows("day-tools-screenshots", false, [](test::DemoDesk& desk) {
        std::vector<std::string> taken;
        test::ClerksDay day(desk, test::PhotographInto(taken));
        day.card = TAWQI_TEST_DATA "/pictures/signature-card-a4-300dpi.jpg";
        ASSERT_NO_FATAL_FAILURE(day.RunWithTheTools());
        EXPECT_EQ(taken,
                  (std::vector<std::string>{"tools-1-scan-area.png", "tools-2-opened.png",
                                            "tools-3-menu.png", "tools-4-crop.png",
                                            "tools-5-signature.png", "tools-6-best-quality.png"}));
    });
}

}  // namespace
}  // namespace tawqi
