/*
 * Checks sliding-window statistics and the counter that feeds such a window, using hand-made times
 * instead of a clock.
 */
#include "diagnostics/performance_window.h"

#include <cmath>

#include <gtest/gtest.h>

namespace wendrel::diagnostics {
namespace {

Uptime at(double time) {
    return Uptime{Seconds{time}};
}

TEST(PerformanceWindow, GivesAPercentileOnlyWithEnoughToGoOn) {
    PerformanceWindow window, brief;
    for (int i = 1; i <= 100; ++i) {
        // Asked before the append, so even 99 samples give no percentile.
        EXPECT_EQ(window.summary(0.99, at(i)).percentile, std::nullopt);
        window.append(101 - i, 1s, at(i));
        brief.append(i, 0.5s, at(i));
    }
    EXPECT_EQ(window.summary(0.99, at(100)).percentile, 99);
    EXPECT_EQ(window.summary(NAN, at(100)).percentile, 1);
    EXPECT_EQ(window.summary(7, at(100)).percentile, 100);
    // A hundred samples, but only 50 seconds in total.
    EXPECT_EQ(brief.summary(0.99, at(100)).percentile, std::nullopt);
    // The sample from second 1 is exactly 300 seconds old and falls out.
    EXPECT_EQ(window.summary(0.99, at(301)).samples, 99);
}

TEST(PerformanceWindow, WeighsByDurationIgnoresNonsenseAndStaysBounded) {
    PerformanceWindow window;
    EXPECT_EQ(window.summary(0.5, at(0)).mean, std::nullopt);
    window.append(10, 3s, at(1));
    window.append(50, 1s, at(2));
    window.append(1, 1s, at(2));
    window.append(-1, 1s, at(3));
    window.append(1, 0s, at(3));
    window.append(INFINITY, 1s, at(3));
    // (10 × 3 + 50 × 1) / 4 is 20. The second sample at time 2 is left out as well, since time has
    // to move on.
    EXPECT_EQ(window.summary(0.5, at(3)).mean, 20);

    for (int i = 0; i < 700; ++i) window.append(1, 0.1s, at(10 + i * 0.1));
    EXPECT_EQ(window.samples().size(), 600u);
    window.append(1, 1s, at(400));
    EXPECT_EQ(window.samples().size(), 1u);
}

TEST(PerformanceCounter, MeasuresRatesAndStartsAfreshAfterABreak) {
    const struct {
        double time;
        std::optional<std::int64_t> count;
        std::optional<double> latest;
    } steps[] = {{0, 100, {}}, {0.25, 200, {}}, {0.5, 400, 600}, {0.75, 999, 600}, {1, 300, {}},
                 {2, 350, 50}, {3, {}, {}},     {4, 400, {}},    {6, 500, 50}};
    PerformanceCounter counter;
    // At 0.5 the rate is (400 - 100) / 0.5 = 600. A shorter gap keeps the old value, and a falling
    // or missing count starts over.
    for (const auto& [time, count, latest] : steps) {
        counter.observe(count, at(time));
        EXPECT_EQ(counter.latest(), latest) << time;
    }
    // 0.5 + 1 + 2 seconds, from the three rates measured.
    EXPECT_EQ(counter.window().summary(0.99, at(6)).seconds, 3.5s);
}

}  // namespace
}  // namespace wendrel::diagnostics
