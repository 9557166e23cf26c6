/*
 * Drives VideoFrameCadence with hand-picked times, so each expected wait can be worked out
 * exactly. A decision says whether a frame may go now and how long to wait otherwise; didSubmit
 * then records the frame, and later decisions build on it. Observed damage and the network limit
 * change the pace between submissions. The last test covers the accumulator that turns changed
 * rectangles into a damage class.
 */
#include "capture/video_frame_cadence.h"

#include <cmath>

#include <gtest/gtest.h>

namespace wendrel::capture {
namespace {

using Damage = VideoFrameCadence::Damage;

Uptime at(double time) {
    return Uptime(Seconds(time));
}

// The ASSERT leaves only this helper when it fails: didSubmit is skipped, but the calling test
// runs on, so the time is printed to find the first bad step.
void submit(VideoFrameCadence& cadence, double time) {
    ASSERT_TRUE(cadence.submissionDecision(at(time), false).shouldSubmit) << time;
    cadence.didSubmit(at(time));
}

double waitAt(VideoFrameCadence& cadence, double time) {
    return cadence.submissionDecision(at(time), false).delay.count();
}

TEST(VideoFrameCadence, KeepsItsGridThroughLateFrames) {
    VideoFrameCadence cadence(60);
    submit(cadence, 100);
    EXPECT_NEAR(waitAt(cadence, 100.01), 1.0 / 60 - 0.01, 1e-9);
    // The slot is at 100.0166667, about 0.17 microseconds later; so small a remainder counts as
    // due.
    EXPECT_EQ(waitAt(cadence, 100.0166665), 0);

    // A late frame doesn't move the grid: slots stay at 100.0333, 100.05 and 100.0667. After the
    // frame at 100.065 the next slot is under 2 ms away, so the wait is stretched to half an
    // interval.
    submit(cadence, 100.04);
    EXPECT_NEAR(waitAt(cadence, 100.041), 0.009, 1e-9) << "the slot at 100.05";
    submit(cadence, 100.065);
    EXPECT_NEAR(waitAt(cadence, 100.065), 1.0 / 120, 1e-9) << "never within half an interval";

    EXPECT_TRUE(cadence.submissionDecision(at(100.066), true).shouldSubmit);
    cadence.didSubmit(at(100.066));
    EXPECT_NEAR(waitAt(cadence, 100.066), 1.0 / 60, 1e-9) << "a forced frame starts a new grid";
}

TEST(VideoFrameCadence, SlowsDownAfterAPauseAndWakesAtOnce) {
    const struct {
        const char* why;
        int fps;
        std::vector<Damage> frames;
        bool wakes;
    } cases[] = {
        {"a large change", 60, {Damage::active}, true},
        {"an unknown change", 60, {Damage::unknown}, true},
        {"a light change after a still frame", 60, {Damage::unchanged, Damage::light}, true},
        {"a run of light changes", 60, {Damage::light, Damage::light}, false},
        {"a still frame", 60, {Damage::unchanged}, false},
        {"idle is no slower than active", 30, {Damage::active}, false},
    };
    for (const auto& [why, fps, frames, wakes] : cases) {
        VideoFrameCadence cadence(fps);
        submit(cadence, 100);
        // Half a second without a frame drops the pace to 30 fps, hence the wait of 1/30. Damage
        // that wakes the cadence allows a frame at 100.501, only 1 ms after the last one.
        submit(cadence, 100.5);
        EXPECT_NEAR(waitAt(cadence, 100.5), 1.0 / 30, 1e-9) << why;
        for (Damage damage : frames) cadence.observeFrame(damage, at(100.501));
        EXPECT_EQ(cadence.submissionDecision(at(100.501), false).shouldSubmit, wakes) << why;
    }
}

TEST(VideoFrameCadence, FollowsTheNetworkLimit) {
    VideoFrameCadence cadence(60);
    submit(cadence, 100);
    cadence.setNetworkLimit(20);
    // The new interval of 0.05 s counts from the last frame at 100, so 0.03 s remain at 100.02.
    // Limits below 1 give 1 fps, and those above the cadence's own rate give that rate.
    EXPECT_NEAR(waitAt(cadence, 100.02), 0.03, 1e-9);
    cadence.setNetworkLimit(0);
    EXPECT_EQ(cadence.activeFPS(), 1);
    cadence.setNetworkLimit(120);
    EXPECT_EQ(cadence.activeFPS(), 60);
    EXPECT_EQ(waitAt(cadence, 100.02), 0) << "a higher rate applies at once";
}

TEST(VideoFrameCadence, NeverWaitsOnAClockThatMisbehaves) {
    VideoFrameCadence cadence(60);
    submit(cadence, 100);
    EXPECT_EQ(waitAt(cadence, std::nan("")), 0);
    // The clock has gone back 50 seconds; the frame is still due at once, and the grid restarts
    // from 50.
    submit(cadence, 50);
    EXPECT_NEAR(waitAt(cadence, 50), 1.0 / 60, 1e-9);
}

// Areas are clipped to the frame and summed without removing overlap: 200 x 200 is 1.9 % of 1'920
// x 1'080 and light, but the same rectangle twice is 3.9 % and active. An empty rectangle is
// ignored even outside the frame, while one invalid rectangle keeps the result unknown whatever
// follows.
TEST(DamageAccumulator, ClassifiesByTheShareOfTheFrame) {
    const struct {
        const char* why;
        std::vector<platform::Rect> rectangles;
        Damage expected;
    } cases[] = {
        {"nothing", {}, Damage::unchanged},
        {"an empty rectangle", {{5'000, 0, 0, 10}}, Damage::unchanged},
        {"1.9 %", {{0, 0, 200, 200}}, Damage::light},
        {"1.9 % twice", {{0, 0, 200, 200}, {0, 0, 200, 200}}, Damage::active},
        {"mostly outside", {{-900, -900, 1'000, 1'000}}, Damage::light},
        {"wholly outside", {{1'920, 0, 10, 10}, {0, 0, 10, 10}}, Damage::unknown},
        {"a negative size", {{50, 50, -10, 10}}, Damage::unknown},
        {"not a number", {{std::nan(""), 0, 10, 10}}, Damage::unknown},
    };
    for (const auto& [why, rectangles, expected] : cases) {
        VideoFrameCadence::DamageAccumulator accumulator(1'920, 1'080);
        for (const platform::Rect& rectangle : rectangles) accumulator.append(rectangle);
        EXPECT_EQ(accumulator.damage(), expected) << why;
    }
}

}  // namespace
}  // namespace wendrel::capture
