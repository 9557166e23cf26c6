/*
 * Checks the texts that the interface builds from numbers, dates and states. Each test runs in
 * English unless it selects another language, and compares whole strings, so a changed space or
 * separator fails too.
 */
#include "ui/wording.h"

#include <gtest/gtest.h>

namespace wendrel::ui {
namespace {

struct Wording : testing::Test {
    void SetUp() override { wire::LanguagePreferences::shared().select("en"); }
    // The preferences are shared by the whole process, so the choice is undone for the tests that
    // follow.
    void TearDown() override { wire::LanguagePreferences::shared().select("system"); }
};

TEST_F(Wording, TheCountdownRoundsDownAndStopsAtZero) {
    // 299.6 seconds drop to 299, which is 4 minutes and 59 seconds; time already past shows as
    // zero.
    const std::pair<double, std::string> cases[] = {
        {299.6, "4:59"}, {60, "1:00"}, {7.9, "0:07"}, {0.4, "0:00"}, {-75, "0:00"}};
    for (const auto& [left, text] : cases) EXPECT_EQ(countdownText(Seconds(left)), "Expires in " + text);
}

TEST_F(Wording, DatesFollowTheLanguageOfTheInterface) {
    // tm counts months from 0 and years from 1900, so 2 and 126 mean March 2026. With -1, mktime
    // finds out about summer time itself.
    std::tm local{.tm_min = 5, .tm_hour = 14, .tm_mday = 9, .tm_mon = 2, .tm_year = 126, .tm_isdst = -1};
    const Date date{Seconds(std::mktime(&local))};
    const std::pair<const char*, const char*> cases[] = {{"en", "Mar 9, 2026, 2:05 PM"},
                                                         {"ko", "2026년 3월 9일 오후 2:05"},
                                                         {"ja", "2026年3月9日 14:05"},
                                                         {"zh-Hans", "2026年3月9日 14:05"}};
    for (const auto& [language, text] : cases) {
        wire::LanguagePreferences::shared().select(language);
        EXPECT_EQ(dateAndTimeText(date), text);
    }
}

TEST_F(Wording, TheReportedFlagsOutrankTheDetails) {
    // The lock is reported as held, so the failed status beside it is ignored.
    EXPECT_EQ(pointerStatus({.pointerLocked = true, .pointerStatus = wire::PointerLockStatus::failed}).english,
              "Currently locked");
    EXPECT_EQ(pointerStatus({.pointerStatus = wire::PointerLockStatus::failed}).english, "Not locked · Please retry");
    EXPECT_EQ(microphoneStatus({.microphone = true, .microphoneAllowed = false}).english,
              "iPad microphone is disabled");
}

TEST_F(Wording, ATransferShowsItsTrueNumbersAndABoundedBar) {
    EXPECT_EQ(transferAmount({.confirmed = 5000, .total = 2000}), "5 KB / 2 KB");
    EXPECT_EQ(transferAmount({.confirmed = 5000}), "5 KB");
    // 5000 of 2000 would be 2.5 and is held at 1; a total of 0 gives 0 instead of a division.
    EXPECT_EQ(transferFraction({.confirmed = 5000, .total = 2000}), 1);
    EXPECT_EQ(transferFraction({.confirmed = 5000, .total = 0}), 0);
}

}  // namespace
}  // namespace wendrel::ui
