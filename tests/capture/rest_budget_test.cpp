#include "capture/rest_budget.h"

#include <deque>

#include <gtest/gtest.h>

namespace wendrel::capture {
namespace {

constexpr int bitrate = 8'000'000;  // a million bytes a second, and a quarter of that at once
const Uptime start = systemUptime();

TEST(RestBudget, LendsAQuarterSecondAtOnceAndHoldsTheRestUntilWhatWasOverspentHasComeBack) {
    RestBudget budget(bitrate, start);
    EXPECT_EQ(budget.allowance(start).bytes, 250'000U);
    EXPECT_EQ(budget.wait(0, start), 0s);

    budget.spend(300'000, false, start);
    EXPECT_EQ(budget.allowance(start).bytes, 0U);
    EXPECT_NEAR(budget.wait(0, start).count(), (50'000 + 250'000 / 16) / 1e6, 1e-9);
    EXPECT_EQ(budget.allowance(start + 40ms).bytes, 0U) << "still owed";
    EXPECT_NEAR(static_cast<double>(budget.allowance(start + 100ms).bytes), 50'000, 1);
    EXPECT_EQ(budget.allowance(start + 10s).bytes, 250'000U) << "never more than a burst";

    // A frame that needs more waits for it, but never for more than a burst.
    budget.spend(250'000, false, start + 10s);
    EXPECT_NEAR(budget.wait(100'000, start + 10s).count(), 0.1, 1e-9);
    EXPECT_NEAR(budget.wait(900'000, start + 10s).count(), 0.25, 1e-9);

    // Keyframes refill at a quarter of the bitrate, and a lower bitrate lowers what is there.
    const Uptime later = start + 20s;
    budget.spend(250'000, true, later);
    EXPECT_NEAR(static_cast<double>(budget.allowance(later + 250ms).refreshBytes), 62'500, 1);
    EXPECT_EQ(budget.allowance(later + 250ms).bytes, 250'000U);
    budget.configure(800'000, later + 250ms);
    EXPECT_EQ(budget.allowance(later + 250ms).bytes, 25'000U);
}

// Whatever the frames of a rest spend, each second of it carries no more than a quarter second over the bitrate,
// but for what the last frame overspent.
TEST(RestBudget, KeepsEverySecondOfARestNearTheBitrate) {
    for (const double overspend : {1.0, 1.5, 4.0}) {
        RestBudget budget(bitrate, start);
        std::deque<std::pair<Uptime, double>> window;
        double carried = 0, most = 0, largest = 0;
        for (Uptime now = start; now < start + 10s; now += Seconds(1.0 / 60)) {
            if (budget.wait(0, now) > 0s) continue;
            const double bytes = static_cast<double>(budget.allowance(now).bytes) * overspend;
            budget.spend(static_cast<std::size_t>(bytes), false, now);
            window.emplace_back(now, bytes);
            carried += bytes;
            largest = std::max(largest, bytes);
            while (window.front().first <= now - 1s) {
                carried -= window.front().second;
                window.pop_front();
            }
            most = std::max(most, carried);
        }
        EXPECT_LE(most, 1.25e6 + largest * (overspend - 1) / overspend + 1) << overspend;
    }
}

// A rest has the whole media bitrate until the transport holds the media below what the session asked for, which it
// does only once the link has shown its limit.
TEST(RestBudget, SpendsTheWholeMediaBitrateUntilTheLinkHasShownItsLimit) {
    struct Case {
        int media, asked, expected;
    };
    for (const auto& [media, asked, expected] : {
             Case{1'000'000, 1'000'000, 1'000'000},  // a link that the host knows
             Case{20'000'000, 20'000'000, 20'000'000},
             Case{3'000'000, 20'000'000, 2'100'000},  // held to what an estimate found
             Case{999'999, 1'000'000, 699'999},
             Case{-5, 1'000'000, 0},
         }) {
        EXPECT_EQ(RestBudget::bitrateFor(media, asked), expected) << media << " of " << asked;
    }
}

}  // namespace
}  // namespace wendrel::capture
