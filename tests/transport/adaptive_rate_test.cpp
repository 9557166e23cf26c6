/*
 * Feeds the rate control and its helpers with chosen reports and a clock that the tests move by
 * hand, so that minutes of a stream pass without waiting. Stream pairs one rate object with one
 * clock; a run repeats a report every 250 ms and collects the limits that come back, so an empty
 * list means that nothing was changed. Both live on from one run to the next, which makes the runs
 * of a test one history whose order matters. The last tests call the round trip baseline, the
 * delivery ratio, the encoder's bitrate and the output budget directly.
 */
#include <gmock/gmock.h>

#include "transport/rate/video_adaptive_media_rate.h"
#include "transport/rate/video_encoder_output_budget.h"

namespace wendrel::transport {

// GoogleTest picks this up through the argument's type, so a failed comparison of limits reads "60
// fps, 7000000 bit/s" and not as raw bytes.
void PrintTo(const VideoMediaLimit& limit, std::ostream* out) {
    *out << limit.frameRate << " fps, " << limit.bitrate << " bit/s";
}

namespace {

using Feedback = VideoControl::Feedback;
using Limit = VideoMediaLimit;
using Limits = std::vector<Limit>;

// A report covers a quarter of a second, so 15 frames are the full 60 a second. The other reports
// stay close to this one, so that an answer can be put down to the one thing that differs.
const Feedback clean{.frames = 15, .rttMS = 10, .completeAgeMS = 10};
// One loss beside 14 frames is 1 of 15, or 6.7 %. The table below also has one beside 25, which is
// 3.8 % and brings no cut.
const Feedback lossy{.frames = 14, .losses = 1, .rttMS = 10, .completeAgeMS = 10};
const Feedback late{.frames = 15, .rttMS = 10, .completeAgeMS = 200};
const VideoSenderLoad calm{.sentFrames = 15};
const VideoSenderLoad backedUp{.sentFrames = 15, .queueMS = 100};

// It starts at 60 frames a second and 10 Mbit/s, which are also the most that the tests see it
// climb back to.
struct Stream {
    VideoAdaptiveMediaRate rate{60, 10'000'000};
    Uptime now{1000s};

    // The limits that feedback of one kind, four times a second, brings about.
    Limits run(Seconds duration, const Feedback& feedback, const VideoSenderLoad& load = calm) {
        Limits limits;
        // A run of 1 s makes four reports, at 0, 250, 500 and 750 ms, and leaves the clock at 1 s,
        // so the next run follows without a gap or a doubled time. A duration between two
        // multiples of 250 ms is rounded up.
        for (const Uptime end = now + duration; now < end; now += 250ms) {
            if (const auto limit = rate.feedback(feedback, load, now)) limits.push_back(*limit);
        }
        return limits;
    }
};

TEST(AdaptiveMediaRate, AnswersEachKindOfTroubleInItsOwnWay) {
    Feedback slowClient = clean;
    slowClient.processingMS = 40;
    slowClient.processingDepth = 2;
    // A plain cut keeps 70 %, from 10 to 7 Mbit/s, but a known carried bitrate sets the limit to
    // 90 % of itself, from 2 to 1.8 Mbit/s. A slow client or encoder costs frames and leaves the
    // bitrate alone: 40 ms a frame allows 25 a second, and the limit becomes 22. The long queue
    // lowers both, twice within the second. The encoder's 30 ms count against it only in the row
    // whose frames are late as well.
    const struct {
        const char* why;
        Feedback feedback;
        VideoSenderLoad load;
        Limits limits;
        DelayCause cause;
    } cases[] = {
        {"none", clean, calm, {}, DelayCause::none},
        {"loss", lossy, calm, {{60, 7'000'000}}, DelayCause::network},
        {"loss below 4 %", {.frames = 25, .losses = 1}, calm, {}, DelayCause::none},
        {"late frames", late, calm, {{60, 7'000'000}}, DelayCause::network},
        {"an old frame on a still screen",
         {.frames = 1, .completeAgeMS = 900},
         {.sentFrames = 1},
         {},
         DelayCause::none},
        {"a slow path", clean, {.sentFrames = 15, .deliveryLimited = true}, {{60, 7'000'000}}, DelayCause::network},
        {"a path seen to carry less",
         clean,
         {.sentFrames = 15, .carriedBitrate = 2'000'000},
         {{60, 1'800'000}},
         DelayCause::network},
        {"a long queue", clean, backedUp, {{45, 4'500'000}, {33, 1'800'000}}, DelayCause::network},
        {"a slow sender", clean, {.sentFrames = 15, .sendWorkMS = 21}, {{60, 7'000'000}}, DelayCause::network},
        {"a slow client", slowClient, calm, {{22, 10'000'000}}, DelayCause::clientProcessing},
        {"a slow encoder", late, {.sentFrames = 15, .encodingMS = 30}, {{30, 10'000'000}}, DelayCause::hostEncoding},
        {"a slow encoder that keeps up", clean, {.sentFrames = 15, .encodingMS = 30}, {}, DelayCause::none},
    };
    for (const auto& [why, feedback, load, limits, cause] : cases) {
        // A new stream for each row, since a cut or a begun bad spell would carry over into the
        // next one.
        Stream stream;
        EXPECT_EQ(stream.run(1s, feedback, load), limits) << why;
        EXPECT_EQ(stream.rate.delayCause(), cause) << why;
    }
}

// Patience is for what may be noise. A window that the path, and not the sender or the client, set the pace of says
// what the path carries; far below the bitrate, the next frames are coded for that at once.
TEST(AdaptiveMediaRate, ComesDownAtOnceToAPathMeasuredToCarryFarLess) {
    const struct {
        const char* why;
        VideoSenderLoad load;
        Limits limits;
    } cases[] = {
        {"measured to carry a fifth",
         {.sentFrames = 15, .carriedBitrate = 2'000'000, .carriedMeasured = true},
         {{60, 1'800'000}}},
        {"seen to carry a fifth", {.sentFrames = 15, .carriedBitrate = 2'000'000}, {}},
        {"measured to carry more than half",
         {.sentFrames = 15, .carriedBitrate = 6'000'000, .carriedMeasured = true},
         {}},
    };
    for (const auto& [why, load, limits] : cases) {
        Stream stream;
        // 250 ms is a single report, so this sees only what is done at once. The load of the
        // second row does bring a cut in the table above, where it is repeated for a second.
        EXPECT_EQ(stream.run(250ms, clean, load), limits) << why;
    }
}

// A page sent before anything measured a 1 Mbit/s link fills its queue, and a window measures the path: the bitrate
// comes down to what that carries, and the queue that was already there drains. While it does, the reports still show
// it, and they say nothing of the new bitrate; the same reports once it had time to drain say that it is still too
// high.
TEST(AdaptiveMediaRate, TakesTheQueueBeforeACutToAMeasuredPathForNoSignOfASlowerOne) {
    const Feedback quick{.frames = 15, .rttMS = 45, .completeAgeMS = 10};
    const Feedback queued{.frames = 4, .rttMS = 195, .completeAgeMS = 60};
    // Reports that lag behind the frames, a round trip still risen, and arrivals slower than the departures.
    const Feedback draining{.frames = 4, .rttMS = 100, .completeAgeMS = 60};
    const VideoSenderLoad measured{
        .sentFrames = 5, .deliveryLimited = true, .carriedBitrate = 832'000, .carriedMeasured = true};
    const VideoSenderLoad slow{.sentFrames = 5, .deliveryLimited = true};
    Stream stream{.rate = VideoAdaptiveMediaRate(60, 20'000'000)};
    // Two seconds of 45 ms round trips come first, so that the 195 ms of the next report stand out
    // as 150 ms of queue.
    ASSERT_EQ(stream.run(2s, quick), Limits{});
    ASSERT_EQ(stream.run(250ms, queued, measured), (Limits{{60, 600'000}}));
    // Five reports in which the path still looks slow must change nothing. If they counted, the
    // bitrate would be cut again for a queue that the old bitrate had left behind.
    EXPECT_EQ(stream.run(1'250ms, draining, slow), Limits{});
    EXPECT_EQ(stream.run(1s, draining, slow), (Limits{{60, 400'000}}));
}

TEST(AdaptiveMediaRate, StopsAtTheFloorAndFindsItsWayAllTheWayBack) {
    Stream stream;
    // Here and below, back() needs a run that changed something, as an empty list has no last
    // element.
    EXPECT_EQ(stream.run(30s, clean, backedUp).back(), (Limit{12, 120'000}));
    EXPECT_EQ(stream.run(200s, clean).back(), (Limit{60, 10'000'000}));
}

TEST(AdaptiveMediaRate, ClimbsNoHigherThanThePathWasSeenToCarry) {
    Stream stream;
    ASSERT_EQ(stream.run(500ms, clean, backedUp), (Limits{{45, 4'500'000}}));
    // A climb may reach the carried bitrate itself, 6 Mbit/s, while a cut goes to 90 % of it.
    EXPECT_EQ(stream.run(200s, clean, {.sentFrames = 15, .carriedBitrate = 6'000'000}).back(), (Limit{60, 6'000'000}));
}

TEST(AdaptiveMediaRate, ClimbsAfterSixCleanSecondsWithTheFrameRateFirst) {
    Stream stream;
    ASSERT_EQ(stream.run(500ms, clean, backedUp), (Limits{{45, 4'500'000}}));
    EXPECT_EQ(stream.run(6s, clean), Limits{});
    // Each step changes either the frame rate or the bitrate. Frames come back by 6, the last time
    // by 3 because 60 is the most; the bitrate grows by factors such as 1.08, from 4.5 to 4.86,
    // and 1.15, from 4.86 to 5.589. The last step would reach 10.2 Mbit/s and stops at 10.
    EXPECT_EQ(stream.run(22s, clean), (Limits{{51, 4'500'000},
                                              {57, 4'500'000},
                                              {57, 4'860'000},
                                              {60, 4'860'000},
                                              {60, 5'589'000},
                                              {60, 6'427'350},
                                              {60, 7'000'000},
                                              {60, 8'750'000},
                                              {60, 9'450'000},
                                              {60, 10'000'000}}));
}

TEST(AdaptiveMediaRate, PausesAndSilenceEarnNothingAndCostNothing) {
    Stream stream;
    stream.run(1s, lossy);
    stream.run(5s, clean);
    EXPECT_EQ(stream.run(60s, {}, {}), Limits{});
    // Five clean seconds on either side of the silence do not add up to a climb.
    EXPECT_EQ(stream.run(5s, clean), Limits{});

    EXPECT_EQ(stream.run(500ms, lossy), Limits{});
    // Here no report is made at all, unlike a run with empty ones, so the two lossy spells lie
    // more than two seconds apart.
    stream.now += 2s;
    EXPECT_EQ(stream.run(500ms, lossy), Limits{}) << "two short bad spells are not one long one";
}

// A rest yields at the first loss and leaves the path silent until it has room again, so trouble that silence
// interrupted is still the same spell when it comes back; only a clean reading ends it.
TEST(AdaptiveMediaRate, TroubleThatSilenceInterruptedIsOneSpell) {
    const Feedback silence{};
    const struct {
        const char* why;
        std::vector<Feedback> between;
        Limits limits;
    } cases[] = {
        {"silence", {silence, silence, silence, silence}, {{60, 7'000'000}}},
        {"silence and then a clean reading", {silence, silence, silence, clean}, {}},
    };
    for (const auto& [why, between, limits] : cases) {
        Stream stream;
        ASSERT_EQ(stream.run(500ms, lossy), Limits{}) << why;
        for (const Feedback& feedback : between) {
            // A report without frames goes with a load without sent frames, so that both sides
            // tell of the same silence.
            const bool quiet = feedback.frames == 0;
            stream.run(250ms, feedback, quiet ? VideoSenderLoad{} : calm);
        }
        // One more lossy report is enough for the cut if the two before the silence still count;
        // after a clean reading it is the first of a new spell.
        EXPECT_EQ(stream.run(250ms, lossy), limits) << why;
    }
}

TEST(AdaptiveMediaRate, ASlowClientCapsTheClimb) {
    Stream stream;
    Feedback feedback = clean;
    feedback.processingMS = 40;
    feedback.processingDepth = 2;
    stream.run(1s, feedback);
    feedback.processingMS = 25;
    feedback.processingDepth = 0;
    // At 25 ms a frame the client could take 40 a second, and the climb ends at 38, although
    // nothing waits there any more.
    EXPECT_EQ(stream.run(30s, feedback).back(), (Limit{38, 10'000'000}));
}

TEST(AdaptiveMediaRate, TriesTwiceToShortenAStandingDelay) {
    Stream stream;
    stream.run(1s, clean);
    // Two cuts of 10 % and then no more, though the delay lasts for eight seconds. When it rises
    // again to 200 ms there are two further cuts, of which the second stops at 7 Mbit/s, 70 % of
    // the start, where another 10 % would give 6.56.
    EXPECT_EQ(stream.run(8s, {.frames = 15, .rttMS = 120}), (Limits{{60, 9'000'000}, {60, 8'100'000}}));
    EXPECT_EQ(stream.run(3s, {.frames = 15, .rttMS = 200}), (Limits{{60, 7'290'000}, {60, 7'000'000}}));
}

TEST(RTTBaseline, RisesOnlyAfterTwoCleanWindowsAgree) {
    VideoRTTBaseline baseline;
    Uptime now{1000s};
    const auto observe = [&](double rttMS, Seconds duration, bool cleanDelivery = true) {
        for (const Uptime end = now + duration; now < end; now += 250ms) baseline.observe(rttMS, now, cleanDelivery);
        return baseline.minimum();
    };
    EXPECT_EQ(observe(50, 1s), 50);
    EXPECT_EQ(observe(80, 14s), 50);
    // A single reading without clean delivery: the baseline then stays at 50 for nine more seconds
    // of 80 ms and rises within the next two.
    observe(80, 250ms, false);
    EXPECT_EQ(observe(80, 9s), 50);
    EXPECT_NEAR(observe(80, 2s), 80, 0.01);
    // Downwards one reading is enough to move it, with no windows to wait for.
    EXPECT_LT(observe(20, 250ms), 70);
}

TEST(DeliveryProgress, CoversTheLastFourSeconds) {
    VideoDeliveryProgress progress;
    progress.observe(3, 0, Uptime(10s));
    // None of three still counts as 1, not as 0.
    EXPECT_EQ(progress.ratio(), 1);
    progress.observe(7, 5, Uptime(11s));
    EXPECT_EQ(progress.ratio(), 0.5);
    progress.observe(1, 1, Uptime(14s));
    // The reading at 10 s is four seconds old and drops out, which leaves 5 + 1 of 7 + 1. With it
    // the ratio would be 6 of 11.
    EXPECT_EQ(progress.ratio(), 0.75);
}

TEST(MediaLimit, ScalesTheEncodersBitrateToTheFramesItGets) {
    // Half the frames get twice the bitrate, 5 times 60 / 30, still below the ceiling of 15
    // Mbit/s. A limit above the encoder's own rate does not lower the bitrate, and one of zero
    // frames must not end in a division by zero.
    EXPECT_EQ((Limit{30, 5'000'000}).encoderBitrate(60, 15'000'000), 10'000'000);
    EXPECT_EQ((Limit{120, 5'000'000}).encoderBitrate(60, 15'000'000), 5'000'000);
    EXPECT_EQ((Limit{0, 200'000'000}).encoderBitrate(240, INT64_MAX), 200'000'000);
}

TEST(EncoderOutputBudget, LowersOnlyWhileTheTransportRefusesAndRaisesWhenTheOutputFits) {
    VideoEncoderOutputBudget budget;
    budget.configure(10'000'000, 60);
    Uptime now{1000s};
    // A window takes 49 of these frames.
    const auto windows = [&](int count, std::size_t bytes, bool blocked) {
        std::vector<int> changes;
        // The 49th frame comes 48/64 s, or 0.75 s, after the first. When blocked, every other
        // frame is refused, beginning with the first.
        for (int i = 0; i < 49 * count; ++i, now += Seconds(1.0 / 64)) {
            if (budget.observe(bytes, false, blocked && i % 2 == 0, now)) changes.push_back(budget.frameRate());
        }
        return changes;
    };
    // At 10 Mbit/s and 60 frames a second a frame has about 20,800 bytes. So 75,000 are far too
    // many, yet cost nothing while the transport takes them, and 20,000 fit.
    EXPECT_THAT(windows(4, 75'000, false), testing::IsEmpty());
    EXPECT_THAT(windows(1, 75'000, true), testing::IsEmpty());
    budget.observe(75'000, true, true, now);
    EXPECT_THAT(windows(1, 75'000, true), testing::IsEmpty()) << "the keyframe began the count again";
    // The same values again do not restart the count: this blocked window is the second in a row
    // and lowers 60 to 45.
    budget.configure(10'000'000, 60);
    EXPECT_THAT(windows(1, 75'000, true), testing::ElementsAre(45));
    EXPECT_THAT(windows(7, 20'000, false), testing::ElementsAre(48));

    budget.configure(11'000'000, 60);
    // A tenth more bitrate gives a tenth more frames, 48 to 52.8, rounded to 53. Below, the target
    // rises by 60 and the rate with it, to 113.
    EXPECT_EQ(budget.frameRate(), 53);
    budget.configure(11'000'000, 120);
    EXPECT_EQ(budget.frameRate(), 113);
    EXPECT_EQ(windows(30, 75'000, true).back(), 12);
    budget.configure(5'000'000, 30);
    EXPECT_EQ(budget.frameRate(), 30);
}

}  // namespace
}  // namespace wendrel::transport
