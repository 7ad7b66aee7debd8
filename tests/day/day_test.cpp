// SPDX-License-Identifier: Apache-2.0
// The clerk's whole day, headless, on the demo bank: embedded, and on the tests' PostgreSQL
// server; by keys and clicks, and by keys alone.
#include <chrono>
#include <ctime>

#include "day/ClerksDay.h"

namespace tawqi {
namespace {

using bank::testing::Engine;

// Now in UTC as the bank stamps what it stores, to the second.
std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return text;
}

class ClerksDayTest : public test::DemoDeskTest {
protected:
    ClerksDayTest() : DemoDeskTest("day") {}
    void SetUp() override {
        if (!std::getenv("SANE_CONFIG_DIR"))
            GTEST_SKIP() << "needs SANE's test scanner (the test command sets it up)";
        DemoDeskTest::SetUp();
    }
};

TEST_P(ClerksDayTest, SaveReplaceDeclineThenTheAdministratorSeesEveryVersion) {
    const std::string dayStart = UtcNow();
    test::ClerksDay day(*desk_, nullptr);
    ASSERT_NO_FATAL_FAILURE(day.Run());
    day.CheckWithAdmin(dayStart);
}

TEST_P(ClerksDayTest, TheWholeDayByKeysAlone) {
    test::ClerksDay day(*desk_, nullptr, test::Hands::KeysOnly);
    ASSERT_NO_FATAL_FAILURE(day.Run());
    EXPECT_EQ(day.sent.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Engines, ClerksDayTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         bank::testing::EngineName);

}  // namespace
}  // namespace tawqi
