// SPDX-License-Identifier: Apache-2.0
// The clerk's day with four eyes on, headless, by keys alone: embedded, and on the tests'
// PostgreSQL server (a demo bank of this program's own, since the day changes its settings).
#include "day/FourEyesDay.h"

namespace tawqi {
namespace {

using bank::testing::Engine;

class FourEyesDayTest : public test::DemoDeskTest {
protected:
    FourEyesDayTest() : DemoDeskTest("four-eyes") {}
    void SetUp() override {
        if (!std::getenv("SANE_CONFIG_DIR"))
            GTEST_SKIP() << "needs SANE's test scanner (the test command sets it up)";
        DemoDeskTest::SetUp();
    }
};

TEST_P(FourEyesDayTest, AReplacementWaitsUntilASecondOfficerApprovesItByKeys) {
    test::FourEyesDay day(*desk_, nullptr);
    ASSERT_NO_FATAL_FAILURE(day.Run());
    EXPECT_EQ(day.sent.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Engines, FourEyesDayTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         bank::testing::EngineName);

}  // namespace
}  // namespace tawqi
