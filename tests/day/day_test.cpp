// SPDX-License-Identifier: Apache-2.0
// The clerk's whole day, headless, on the demo bank: embedded, and on the tests' PostgreSQL
// server; by keys and clicks, and by keys alone.
#include <chrono>
#include <ctime>

#include "day/ClerksDay.h"
#include "support/EventSink.h"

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

// The day as the bank's log collector reads it: one event per sign-in, lookup and save, each
// naming the clerk, the desk and the server, and none carrying a password, an account's number
// or anyone's name.
TEST_P(ClerksDayTest, TheDaysEventsForTheBanksLog) {
    test::EventSink sink("day");
    ASSERT_TRUE(sink.bound());
    test::ClerksDay day(*desk_, nullptr);
    ASSERT_NO_FATAL_FAILURE(day.Run());
    const auto events = sink.Take();
    const std::map<std::string, std::string> names = {
        {"e289040ffb8b4311bdde079c34e3193b", "signed in"},
        {"817609b29e0b4e8f8f4fbdf014eec9aa", "lookup"},
        {"2bdfac281deb45a7bca413131d9f50fd", "stored"},
        {"86352fb56f1047c882553c33b2f8b526", "replaced"},
    };
    std::vector<std::string> seen;
    for (const test::Event& e : events) {
        const auto name = names.find(e.at("MESSAGE_ID"));
        seen.push_back(name == names.end() ? e.at("MESSAGE_ID") : name->second);
        EXPECT_EQ(e.at("SYSLOG_IDENTIFIER"), "tawqi");
        EXPECT_FALSE(e.at("PRIORITY").empty());
        EXPECT_EQ(e.at("TAWQI_CLERK"), test::kDemoLogin);
        EXPECT_FALSE(e.at("TAWQI_WORKSTATION").empty());
        EXPECT_EQ(e.at("TAWQI_DATABASE"), desk_->demo.database);
        if (seen.back() != "signed in") {
            EXPECT_EQ(e.at("TAWQI_ACCOUNT_ID"), std::to_string(day.account.id));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"signed in", "lookup", "stored", "lookup", "stored",
                                              "lookup", "replaced", "lookup"}));
    // Nothing a collector must not hold: the password, the account's number, the names.
    std::vector<std::string> secrets = {bank::testing::kPassword, day.account.number};
    if (!day.account.name.empty()) secrets.push_back(day.account.name);
    for (const auto& agent : day.account.agents) secrets.push_back(agent.name);
    for (const std::string& secret : secrets)
        EXPECT_EQ(sink.raw.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(Engines, ClerksDayTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         bank::testing::EngineName);

}  // namespace
}  // namespace tawqi
