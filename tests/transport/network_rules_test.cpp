/*
 * Checks the rules that decide how fast video is sent, how much may be under way, and when a
 * keyframe may be asked for. Feedback and arrival reports go in with explicit times, and rates,
 * holds and deadlines come out, so no test sleeps. Most rules keep state between calls, which
 * makes the order of reports part of each case. Delivery estimates come from matching receipts to
 * sent datagrams, and the controller turns such estimates into pacing limits.
 */
#include <gmock/gmock.h>

#include "transport/rate/keyframe_policy.h"
#include "transport/rate/pacing.h"
#include "transport/rate/video_flight_window.h"
#include "transport/rate/video_link_room.h"
#include "transport/rate/video_network_controller.h"

namespace wendrel::transport {
namespace {

constexpr Uptime t0{1000s};
const VideoControl::Feedback clean{.frames = 15, .rttMS = 10, .completeAgeMS = 10};

TEST(NetworkController, PacesByTheBitrateAndTheSizeOfTheFrame) {
    // The base pace is 1.5 times the bitrate, kept between 0.25 and 300 Mbit/s. A large frame
    // raises it up to a cap: 50,000 bytes are 0.4 Mbit, times 1.26 for parity and overhead 0.504,
    // and 200 ms for that gives 2.52.
    const struct {
        std::int64_t bitrate;
        std::size_t bytes;
        double mbps;
    } cases[] = {
        {15'000'000, 0, 22.5},      {15'000'000, 8'000'000, 38}, {1'000'000, 0, 1.5}, {1'000'000, 50'000, 2.52},
        {1'000'000, 8'000'000, 20}, {INT64_MIN, 0, 0.25},        {INT64_MAX, 0, 300},
    };
    for (const auto& [bitrate, bytes, mbps] : cases) {
        EXPECT_NEAR(VideoNetworkController(800, bitrate, 20).rateForFrame(bytes), mbps, 1e-9) << bitrate;
    }
    // A burst is at least one packet, at most 32, and never more than the first argument.
    EXPECT_EQ(VideoNetworkController::burstPackets(58, 22.5), 5);
    EXPECT_EQ(VideoNetworkController::burstPackets(58, 500), 32);
    EXPECT_EQ(VideoNetworkController::burstPackets(4, 500), 4);
    EXPECT_EQ(VideoNetworkController::burstPackets(58, 0), 1);
}

TEST(NetworkController, FallsWithTheBitrateAtOnceAndGrowsWithCleanFeedback) {
    VideoNetworkController network(800, 10'000'000, 20);
    network.setMediaBitrate(2'000'000);
    // Raising the bitrate again does not raise the pace: it stays at 1.5 times 2 Mbit/s until
    // clean feedback lifts it, here by 2 %.
    network.setMediaBitrate(10'000'000);
    EXPECT_DOUBLE_EQ(network.rateForFrame(0), 3);
    network.feedback(clean, t0);
    network.feedback(clean, t0 + 100ms);
    EXPECT_DOUBLE_EQ(network.rateForFrame(0), 3.06);
}

TEST(NetworkController, SavesParityOnlyAfterTenCleanSeconds) {
    for (const VideoControl::Feedback& trouble : {VideoControl::Feedback{.frames = 15, .recovered = 1},
                                                  {.losses = 1},
                                                  {.frames = 15, .completeAgeMS = 151},
                                                  {.frames = 15, .rttMS = 95}}) {
        VideoNetworkController network(800, 10'000'000, 20);
        Uptime now = t0;
        const auto parityAfter = [&](int count, const VideoControl::Feedback& feedback) {
            // Reports come 250 ms apart, so the 40th clean one is 9.75 s after the first and the
            // 41st completes ten seconds. After trouble the count begins at the next clean report:
            // the 40th comes 10 s after the trouble itself and still saves nothing.
            for (; count > 0; --count) network.feedback(feedback, now += 250ms);
            return network.fecPercentage();
        };
        EXPECT_EQ(parityAfter(40, clean), 20);
        EXPECT_EQ(parityAfter(1, clean), 10);
        EXPECT_EQ(parityAfter(1, trouble), 20);
        EXPECT_EQ(parityAfter(40, clean), 20);
    }
}

TEST(NetworkController, LearnsACeilingFromTwoSlowWindowsUnderPressure) {
    VideoNetworkController network(800, 10'000'000, 20);
    const VideoDeliveryEstimate slow{.mbps = 4, .congested = true};
    // These two come before any pressure and must not count towards the ceiling. After the
    // feedback, it takes two more.
    network.delivery(slow, t0);
    network.delivery(slow, t0);
    network.feedback({.losses = 1, .rttMS = 200}, t0);
    network.delivery(slow, t0);
    EXPECT_FALSE(network.deliveryCongested(t0));
    EXPECT_DOUBLE_EQ(network.rateForFrame(0), 4.2) << "paced at what the path was seen to carry";

    network.delivery(slow, t0);
    EXPECT_DOUBLE_EQ(network.rateForFrame(1'000'000), 4.2);
    EXPECT_TRUE(network.deliveryCongested(t0 + 590ms));
    EXPECT_FALSE(network.deliveryCongested(t0 + 610ms));
    EXPECT_FALSE(network.referenceRefreshAllowed(t0 + 900ms));
    EXPECT_DOUBLE_EQ(network.cacheLifetime().count(), 0.6);

    // A ceiling rises by 0.25 Mbit/s and 5 % for each second, but at most half a second is
    // credited however long the gap: here 0.125 + 4.2 * 1.025, although 5 s have passed.
    network.delivery({.mbps = 4.2, .sendSpan = 150ms, .receiveSpan = 150ms}, t0 + 5s);
    EXPECT_DOUBLE_EQ(network.rateForFrame(0), 0.125 + 4.2 * 1.025);
}

// Windows 150 ms apart, under pressure from the feedback.
TEST(NetworkController, LearnsAndHoldsACeilingOnlyFromWindowsThatSaySomethingOfThePath) {
    const VideoDeliveryEstimate slow{.mbps = 4, .congested = true, .sendSpan = 40ms, .receiveSpan = 150ms};
    // The sender was mostly idle here, so the low rate says nothing of the path: such a window
    // neither breaks a run of slow ones nor relaxes a ceiling.
    const VideoDeliveryEstimate pauses{.mbps = 0.3, .sendSpan = 500ms, .receiveSpan = 480ms};
    const VideoDeliveryEstimate cameSlower{.mbps = 4, .sendSpan = 140ms, .receiveSpan = 147ms};
    const VideoDeliveryEstimate keptUp{.mbps = 4.2, .sendSpan = 150ms, .receiveSpan = 150ms};
    const VideoDeliveryEstimate keptUpWithMore{.mbps = 6, .sendSpan = 150ms, .receiveSpan = 150ms};
    // One window's 150 ms of growth, from 4.2 to 4.269 Mbit/s.
    const double relaxed = 0.25 * 0.15 + (1 + 0.05 * 0.15) * 4.2;
    const struct {
        const char* why;
        std::vector<VideoDeliveryEstimate> windows;
        double mbps;
        bool congested;
    } cases[] = {
        {"two slow windows", {slow, slow}, 4.2, true},
        {"pauses between small frames between them", {slow, pauses, slow}, 4.2, true},
        {"a window that kept up with more between them", {slow, keptUpWithMore, slow}, 4.2, false},
        {"then a window sent at the ceiling that came slower", {slow, slow, cameSlower}, 4.2, true},
        {"then pauses between small frames", {slow, slow, pauses}, 4.2, true},
        {"then a window that kept up with the ceiling", {slow, slow, keptUp}, relaxed, true},
    };
    for (const auto& [why, windows, mbps, congested] : cases) {
        VideoNetworkController network(800, 10'000'000, 20);
        network.feedback({.losses = 1, .rttMS = 200}, t0);
        Uptime now = t0;
        // The last window ends at most 450 ms after the feedback, within its second of pressure.
        // Where a faster window comes between two slow ones, the 4.2 is only the limit from the
        // last slow window, not a ceiling, so delivery does not count as congested.
        for (const VideoDeliveryEstimate& window : windows) network.delivery(window, now += 150ms);
        EXPECT_NEAR(network.rateForFrame(1'000'000), mbps, 1e-9) << why;
        EXPECT_EQ(network.deliveryCongested(now), congested) << why;
    }
}

TEST(NetworkController, PacesALargeFrameNoFasterThanTheLastSlowWindowCarried) {
    VideoNetworkController network(800, 20'000'000, 20);
    EXPECT_DOUBLE_EQ(network.rateForFrame(300'000), 30);
    EXPECT_EQ(network.carriedBitrate(), std::nullopt);

    // The limit is 5 % above what was carried. Divided by 1.26, for 20 % parity and 5 % overhead,
    // 3.15 leaves 2.5 Mbit/s for the media.
    network.delivery({.mbps = 3, .congested = true, .sendSpan = 40ms, .receiveSpan = 150ms}, t0);
    EXPECT_DOUBLE_EQ(network.rateForFrame(300'000), 3.15);
    EXPECT_DOUBLE_EQ(network.rateForFrame(0), 3.15) << "repairs too";
    EXPECT_EQ(network.carriedBitrate(), 2'500'000);
    EXPECT_FALSE(network.deliveryCongested(t0)) << "one window may be a busy client";
    EXPECT_FALSE(network.carriedMeasured());
    network.delivery({.mbps = 3, .congested = true, .sendSpan = 40ms, .receiveSpan = 150ms, .measuredPath = true},
                     t0 + 100ms);
    EXPECT_TRUE(network.carriedMeasured()) << "one that the flight window held says what the path carries";

    // A single window that kept up lifts the limit entirely. The two slow ones taught no ceiling
    // because no feedback had reported pressure; a ceiling would have held the pace near 3.15.
    network.delivery({.mbps = 3.1, .sendSpan = 150ms, .receiveSpan = 150ms}, t0 + 200ms);
    EXPECT_DOUBLE_EQ(network.rateForFrame(300'000), 30) << "the path kept up with more";
    EXPECT_EQ(network.carriedBitrate(), std::nullopt);
    EXPECT_FALSE(network.carriedMeasured());
}

TEST(NetworkController, SaysWhenPressureEndsAndWhetherDeliveryFallsShortOfTheMedia) {
    VideoNetworkController network(800, 10'000'000, 20);
    EXPECT_EQ(network.pressureEnds(), never);
    network.feedback({.frames = 15, .losses = 1, .rttMS = 10}, t0);
    EXPECT_EQ(network.pressureEnds(), t0 + 1s);
    EXPECT_EQ(network.ceilingBelowMediaUntil(), never) << "no ceiling yet";

    const VideoDeliveryEstimate slow{.mbps = 4, .congested = true};
    network.delivery(slow, t0 + 500ms);
    network.delivery(slow, t0 + 500ms);
    // The later of two holds counts: one second from the loss, or 600 ms from the congested
    // delivery at 500 ms.
    EXPECT_EQ(network.pressureEnds(), t0 + 1100ms) << "congested delivery holds longer";
    EXPECT_EQ(network.ceilingBelowMediaUntil(), t0 + 1500ms) << "4.2 Mbit/s carried, 12.6 needed";
    network.setMediaBitrate(3'000'000);
    EXPECT_EQ(network.ceilingBelowMediaUntil(), never) << "3.8 needed";
}

TEST(NetworkController, TakesARisenRoundTripForPressureOnlyWhileArrivalsQueue) {
    const VideoControl::Feedback risen{.frames = 15, .rttMS = 200, .completeAgeMS = 10};
    const VideoControl::Feedback lossy{.frames = 15, .losses = 1, .rttMS = 10, .completeAgeMS = 10};
    const struct {
        const char* why;
        VideoControl::Feedback feedback;
        bool queued;
        Uptime pressureEnds;
    } cases[] = {
        {"a risen round trip while arrivals queue", risen, true, t0 + 1s},
        {"a risen round trip after arrivals that did not queue", risen, false, never},
        {"a loss after arrivals that did not queue", lossy, false, t0 + 1s},
    };
    for (const auto& [why, feedback, queued, pressureEnds] : cases) {
        VideoNetworkController network(800, 10'000'000, 20);
        network.feedback(clean, t0 - 250ms);
        // The risen round trip is remembered even when it does not count. Whether arrivals queue
        // is weighed when the end of pressure is asked for, so a later queue brings the pressure
        // back with its original end. A loss counts either way.
        network.arrivalsQueued(queued);
        network.feedback(feedback, t0);
        EXPECT_EQ(network.pressureEnds(), pressureEnds) << why;
        network.arrivalsQueued(true);
        EXPECT_EQ(network.pressureEnds(), t0 + 1s) << why << ", and then a queue again";
    }
}

TEST(NetworkController, TakesOnlyAStreamOfFramesThatStoppedForLate) {
    // The age of the last complete frame counts only from four frames in a report; with three,
    // even 250 ms is no trouble. A loss counts with any number of frames.
    const struct {
        const char* why;
        VideoControl::Feedback feedback;
        Uptime pressureEnds;
    } cases[] = {
        {"a stream that stopped", {.frames = 4, .rttMS = 10, .completeAgeMS = 200}, t0 + 1s},
        {"a lone frame some time before the report", {.frames = 3, .rttMS = 10, .completeAgeMS = 250}, never},
        {"a loss among few frames", {.frames = 1, .losses = 1, .rttMS = 10}, t0 + 1s},
    };
    for (const auto& [why, feedback, pressureEnds] : cases) {
        VideoNetworkController network(800, 10'000'000, 20);
        network.feedback(feedback, t0);
        EXPECT_EQ(network.pressureEnds(), pressureEnds) << why;
    }
}

TEST(LinkRoom, ShutsForEachSignOfTroubleAndSaysWhenOnlyTimeWillOpenIt) {
    using Conditions = VideoLinkRoom::Conditions;
    // A repair request holds the room for two round trips and 50 ms: asked for 100 ms ago at 40
    // ms, it has 30 ms left. A round trip that is no number counts as zero. Holds that end by
    // themselves give the latest end as the time to look again. Queued repairs, a keyframe under
    // way and a standing delay have no known end, so no time is given, even beside a hold that has
    // one.
    const struct {
        const char* why;
        Conditions conditions;
        VideoLinkRoom room;
    } cases[] = {
        {"a quiet link", {.rttMS = 40}, {}},
        {"repairs queued", {.repairsQueued = true}, {.room = false}},
        {"repairs asked for lately", {.lastRepairRequest = t0 - 100ms, .rttMS = 40}, {false, t0 + 30ms}},
        {"repairs asked for two round trips and a margin ago", {.lastRepairRequest = t0 - 130ms, .rttMS = 40}, {}},
        {"a round trip that is no number", {.lastRepairRequest = t0 - 40ms, .rttMS = NAN}, {false, t0 + 10ms}},
        {"a keyframe under way", {.keyframeUnderWay = true}, {.room = false}},
        {"a keyframe sent and not yet confirmed", {.keyframeUnconfirmedUntil = t0 + 400ms}, {false, t0 + 400ms}},
        {"pressure on the path", {.pressureEnds = t0 + 300ms}, {false, t0 + 300ms}},
        {"pressure that has ended", {.pressureEnds = t0}, {}},
        {"a ceiling below the media", {.ceilingBelowMediaUntil = t0 + 200ms}, {false, t0 + 200ms}},
        {"a standing delay", {.standingDelay = true}, {.room = false}},
        {"the later of two holds",
         {.lastRepairRequest = t0, .rttMS = 100, .pressureEnds = t0 + 100ms},
         {false, t0 + 250ms}},
        {"a hold beside a keyframe, which opens the room when it is confirmed",
         {.keyframeUnderWay = true, .pressureEnds = t0 + 100ms},
         {.room = false}},
    };
    for (const auto& [why, conditions, room] : cases) {
        const VideoLinkRoom found = VideoLinkRoom::at(conditions, t0);
        EXPECT_EQ(found.room, room.room) << why;
        EXPECT_EQ(found.recheckAt, room.recheckAt) << why;
    }
}

// The sequence numbers begin at 1 in every call of the helper, so sending again replaces the
// entries of the earlier eight.
struct PacketDelivery : testing::Test {
    VideoPacketDelivery delivery;

    // Eight datagrams of 1000 bytes, sent 20 ms apart.
    VideoPacketFeedback sendEight(std::uint64_t firstArrivalUS, std::uint64_t spacingUS) {
        VideoPacketFeedback report;
        for (std::uint64_t i = 0; i < 8; ++i) {
            delivery.sent(i + 1, 1000, t0 + static_cast<double>(i) * 20ms);
            report.receipts.push_back({i + 1, firstArrivalUS + i * spacingUS});
        }
        return report;
    }
};

TEST_F(PacketDelivery, EstimatesFromEightReceiptsWhereverTheClientsClockStands) {
    // The first datagram only marks the start, so seven count: 56,000 bits in 140 ms are 0.4
    // Mbit/s, and in 280 ms 0.2. With the high start, the last stretched arrival falls exactly on
    // UINT64_MAX.
    for (std::uint64_t firstArrivalUS : {std::uint64_t{0}, UINT64_MAX - 280'000}) {
        const auto even = delivery.feedback(sendEight(firstArrivalUS, 20'000), t0 + 1s).value();
        EXPECT_NEAR(even.mbps, 0.4, 1e-6);
        EXPECT_FALSE(even.congested);
        const auto stretched = delivery.feedback(sendEight(firstArrivalUS, 40'000), t0 + 1s).value();
        EXPECT_NEAR(stretched.mbps, 0.2, 1e-6);
        EXPECT_TRUE(stretched.congested);
    }
    // The receipts match, but a span this long is no measurement.
    EXPECT_FALSE(delivery.feedback(sendEight(0, UINT64_MAX / 8), t0 + 1s));
}

// A few datagrams, and after a pause of the sender's eight that arrive at 0.4 Mbit/s: a burst after a small frame says
// by itself what the path carries, where counting the pause in says 0.23 and that they queued.
TEST_F(PacketDelivery, MeasuresABurstFromItsOwnStartAndNotFromASmallFrameBeforeAPause) {
    const struct {
        const char* how;
        std::uint64_t before;
        Seconds pause, spacing;
        double mbps;
        bool congested;
    } cases[] = {
        {"a burst after a small frame", 2, 170ms, 3ms, 0.4, true},
        {"a burst after a pause as short as the pace makes", 2, 30ms, 3ms, 0.424, true},
        {"datagrams paced after a small frame", 2, 170ms, 20ms, 0.232, false},
        {"a burst after a window's worth, as a sender held for a report goes on", 10, 90ms, 3ms, 0.591, true},
    };
    // The burst alone is 56,000 bits in 140 ms, or 0.4. Otherwise the span starts at the first
    // datagram before the pause: 72,000 bits in 310 ms give 0.232, in 170 ms 0.424, and ten
    // datagrams before it make 136,000 bits in 230 ms, or 0.591.
    for (const auto& [how, before, pause, spacing, mbps, congested] : cases) {
        SCOPED_TRACE(how);
        delivery = {};
        VideoPacketFeedback report;
        for (std::uint64_t i = 0; i < before; ++i) {
            delivery.sent(i + 1, 1000, t0 - pause);
            report.receipts.push_back({i + 1, i * 1'000});
        }
        // The earlier datagrams give no estimate by themselves, not even ten of them, but stay on
        // record for the next report.
        EXPECT_FALSE(delivery.feedback(report, t0));
        report = {};
        for (std::uint64_t i = 0; i < 8; ++i) {
            delivery.sent(before + i + 1, 1000, t0 + static_cast<double>(i) * spacing);
            report.receipts.push_back({before + i + 1, static_cast<std::uint64_t>(pause.count() * 1e6) + i * 20'000});
        }
        const auto estimate = delivery.feedback(report, t0 + 1s);
        ASSERT_TRUE(estimate);
        EXPECT_NEAR(estimate->mbps, mbps, 1e-3);
        EXPECT_EQ(estimate->congested, congested);
    }
}

TEST_F(PacketDelivery, MatchesARecentDatagramOnce) {
    VideoPacketFeedback report = sendEight(0, 20'000);
    const VideoPacketReceipt last = report.receipts.back();
    // Number 8200 was never sent and must not be taken for 8, which lies 8192 before it. The other
    // seven match, but are too few for an estimate and do not count twice when reported again. The
    // true eighth then completes them.
    report.receipts.back().sequence += 8192;
    EXPECT_FALSE(delivery.feedback(report, t0 + 1s));
    EXPECT_FALSE(delivery.feedback(report, t0 + 1s));
    EXPECT_TRUE(delivery.feedback({{last}}, t0 + 1s));
    // Three seconds after sending, receipts are too old to match, so the acknowledged count stays
    // at eight.
    EXPECT_FALSE(delivery.feedback(sendEight(0, 20'000), t0 + 3s));
    EXPECT_EQ(delivery.acknowledged(), 8);
}

struct FlightWindow : testing::Test {
    VideoFlightWindow window;

    // Datagrams of 1000 bytes at t0, as many as the window admits unless fewer are asked for.
    std::uint64_t send(std::uint64_t most = UINT64_MAX) {
        std::uint64_t sent = 0;
        // The window is asked before each datagram and not whether the next one fits, so the last
        // may go over the limit. Numbers begin at 1 in every call.
        for (; sent < most && window.admits(t0); ++sent) window.sent(sent + 1, 1000, t0);
        return sent;
    }
    // Of the datagrams `first`…`last`, arriving `spacingUS` apart on a clock that stands anywhere.
    void report(std::uint64_t first, std::uint64_t last, std::uint64_t spacingUS, Uptime at = t0) {
        VideoPacketFeedback feedback;
        for (std::uint64_t sequence = first; sequence <= last; ++sequence)
            feedback.receipts.push_back({sequence, UINT64_MAX - 5'000'000 + (sequence - first) * spacingUS});
        window.reported(feedback, at);
    }
};

TEST_F(FlightWindow, OpensByWhatArrivedWithoutQueueingWhileItIsInUse) {
    // The window grows by the bytes reported, provided it had been filled and the arrivals did not
    // fall far behind. Over 29 datagrams, 300 µs apiece add up to 8.4 ms, which is tolerated,
    // while 3 ms add up to 84 ms. Ten datagrams never fill it.
    const struct {
        const char* how;
        std::uint64_t datagrams;
        std::uint64_t spacingUS;
        std::size_t grownBy;
    } cases[] = {
        {"a page, as fast as it went", 29, 0, 29'000},
        // 3 ms a datagram, as at 3 Mbit/s: the first seven came within 20 ms of the quickest, but the queue they
        // went into was filling.
        {"a page that queued on the way", 29, 3'000, 0},
        {"a page that queued a little", 29, 300, 29'000},
        {"small frames", 10, 0, 0},
    };
    for (const auto& [how, datagrams, spacingUS, grownBy] : cases) {
        SCOPED_TRACE(how);
        window = {};
        ASSERT_EQ(send(), 29) << "28 KB before any report";
        window = {};
        ASSERT_EQ(send(datagrams), datagrams);
        report(1, datagrams, spacingUS);
        EXPECT_EQ(window.bytes(), VideoFlightWindow::initialBytes + grownBy);
        EXPECT_EQ(window.inFlight(t0), 0);
    }
}

// 29 datagrams sent at once and reported 50 ms later, after arriving 100 µs apart: 10 MB/s for 50 ms.
TEST_F(FlightWindow, OpensToWhatTheBusyPathCarriedWhileADatagramWentUnreportedAndComesDownWhenItSlows) {
    report(1, send(), 100, t0 + 50ms);
    EXPECT_EQ(window.bytes(), 500'000);
    window.congested(40);
    EXPECT_EQ(window.bytes(), 250'000) << "40 Mbit/s for 50 ms";
    window.congested(80);
    EXPECT_EQ(window.bytes(), 250'000) << "only down";
    // 2 Mbit/s for 50 ms would be only 12,500 bytes.
    window.congested(2);
    EXPECT_EQ(window.bytes(), VideoFlightWindow::initialBytes) << "never below where it began";
}

TEST_F(FlightWindow, KnowsTheQuickestRoundTripOfAReport) {
    const auto quickestMS = [&] { return milliseconds(window.quickestRoundTrip().value_or(-1ms)); };
    EXPECT_EQ(quickestMS(), -1);
    report(1, send(10), 0, t0 + 50ms);
    EXPECT_NEAR(quickestMS(), 50, 1e-6);
    window.sent(11, 1000, t0 + 60ms);
    // This datagram left at 60 ms, so its round trip is 30 ms.
    report(11, 11, 0, t0 + 90ms);
    EXPECT_NEAR(quickestMS(), 30, 1e-6);
    window.sent(12, 1000, t0 + 100ms);
    report(12, 12, 0, t0 + 200ms);
    EXPECT_NEAR(quickestMS(), 30, 1e-6) << "only down";
}

TEST_F(FlightWindow, ForgetsWhatALaterArrivalOvertookAndWhatWasNeverReported) {
    const std::uint64_t last = send();
    // Arrival of number 20 writes off 1 to 19 at once, which leaves nine datagrams. They count
    // until the time limit, inclusive of its last moment, so a sender without further reports can
    // wake at the next release and go on.
    report(20, 20, 0);
    EXPECT_EQ(window.inFlight(t0), (last - 20) * 1000) << "the 19 before it were lost";
    EXPECT_EQ(window.inFlight(t0 + 499ms), (last - 20) * 1000);
    EXPECT_EQ(window.nextRelease(t0 + 100ms), t0 + VideoFlightWindow::presumedLostAfter);
    EXPECT_EQ(window.inFlight(t0 + VideoFlightWindow::presumedLostAfter), 0);
    EXPECT_TRUE(window.admits(t0 + VideoFlightWindow::presumedLostAfter));
}

TEST_F(FlightWindow, SaysThePathSetThePaceOnlyWhenItHeldTheSenderWhileArrivalsQueued) {
    // A hold of 60 ms out of 150 is too short to blame the path, and 80 ms is enough, provided the
    // last report showed a queue. The second question comes without a new report and over a whole
    // second.
    const struct {
        const char* how;
        Seconds held;
        std::uint64_t spacingUS;
        bool pathSetThePace;
    } cases[] = {
        {"held while the path queued", 80ms, 3'000, true},
        {"held briefly", 60ms, 3'000, false},
        {"held by a path without a queue", 80ms, 0, false},
    };
    for (const auto& [how, held, spacingUS, pathSetThePace] : cases) {
        SCOPED_TRACE(how);
        window = {};
        report(1, send(), spacingUS);
        window.held(held);
        EXPECT_EQ(window.pathSetThePace(150ms), pathSetThePace);
        window.held(held);
        EXPECT_FALSE(window.pathSetThePace(1s)) << "asked again";
    }
}

TEST(BytePacer, ForgivesALateWakeUpButNotIdleness) {
    const auto waitAfter = [](Seconds later) {
        VideoBytePacer pacer;
        // 10,000 bytes at 8 Mbit/s take 10 ms. Waking 1 ms late keeps the old schedule, so the
        // second charge ends at 20 ms and 9 remain. Waking 3 ms late starts afresh, and the full
        // 10 ms are due.
        pacer.charge(10'000, 8, t0);
        pacer.charge(10'000, 8, t0 + later);
        return milliseconds(pacer.wait(t0 + later));
    };
    EXPECT_NEAR(waitAfter(0ms), 20, 1e-6);
    EXPECT_NEAR(waitAfter(11ms), 9, 1e-6);
    EXPECT_NEAR(waitAfter(13ms), 10, 1e-6);
}

TEST(PacketRetry, GivesUpTenMillisecondsAfterTheFirstRefusal) {
    VideoPacketRetry retry;
    EXPECT_EQ(retry.delay(t0), Seconds(200us));
    // Time runs from the first call, not from the previous one.
    EXPECT_EQ(retry.delay(t0 + 9ms), Seconds(500us));
    EXPECT_EQ(retry.delay(t0 + 11ms), std::nullopt);
}

TEST(CaptureOverlap, FollowsTheEncodeTimeOfDeltaFrames) {
    VideoCaptureOverlap overlap(50, 100);
    // Neither a keyframe nor a time that is no number moves the limit from its starting 20.
    overlap.encoded(90, true);
    overlap.encoded(NAN, false);
    EXPECT_EQ(overlap.limitMS(), 20);
    overlap.encoded(40, false);
    EXPECT_EQ(overlap.limitMS(), 42);
    // A single quick frame lowers the limit slowly: an eighth of the way from 40 to 8 is 36, and
    // the 2 ms of margin make 38.
    overlap.encoded(8, false);
    EXPECT_EQ(overlap.limitMS(), 38);
    overlap.encoded(500, false);
    EXPECT_EQ(overlap.limitMS(), 100);
}

TEST(ReferenceRefresh, WaitsForAMomentWhenNobodyWillNotice) {
    // Requests are at least 120 s apart. The keyframe of 399,999 bytes is 3.2 Mbit: at 1 Mbit/s of
    // media, keeping it to 1 % takes 320 s. Its burst lasts 160 ms at 20 Mbit/s, 457 ms at 7,
    // which is put up with after 220 s, and 800 ms at 4, which never is. Typing delays the first
    // request to 180 s, a loss at 118 s only to 124 s.
    const struct {
        const char* why;
        double rateMbps;
        int bitrate;
        bool typing;
        int lossAt;
        std::vector<int> requestsAt;
    } cases[] = {
        {"healthy", 20, 15'000'000, false, 0, {120, 240, 360}},
        {"a keyframe costs more than 1 %", 20, 1'000'000, false, 0, {320}},
        {"the burst is too long until overdue", 7, 15'000'000, false, 0, {220, 340}},
        {"the burst is always too long", 4, 15'000'000, false, 0, {}},
        {"typing", 20, 15'000'000, true, 0, {180, 300}},
        {"a recent loss", 20, 15'000'000, false, 118, {124, 244, 364}},
    };
    for (const auto& [why, rateMbps, bitrate, typing, lossAt, requestsAt] : cases) {
        VideoReferenceRefresh refresh;
        refresh.sent(true, 300'000, 399'999, t0);
        std::vector<int> requests;
        for (int second = 1; second < 400; ++second) {
            const Uptime now = t0 + Seconds(second);
            // Seconds start at 1, so a loss at 0 means none.
            const VideoControl::Feedback feedback{.frames = 15, .losses = second == lossAt};
            if (refresh.poll(feedback, {.rateMbps = rateMbps, .bitrate = bitrate, .lastInputAt = typing ? now : t0},
                             now))
                requests.push_back(second);
        }
        EXPECT_EQ(requests, requestsAt) << why;
    }
}

TEST(KeyframeRecoveryGate, RefusesWhatAKeyframeUnderWayWillAnswer) {
    VideoKeyframeRecoveryGate gate;
    // A refusal while a keyframe is under way starts no waiting time, so the next request passes.
    // A granted one blocks others for 500 ms.
    EXPECT_FALSE(gate.request(t0, 100, true, 1));
    EXPECT_TRUE(gate.request(t0, 100, false, 1));
    EXPECT_FALSE(gate.request(t0 + 400ms, 100, false, 1));
    EXPECT_TRUE(gate.request(t0 + 500ms, 100, false, 1));

    // For the 100 ms passed in, the finished keyframe 9 answers requests about earlier frames or
    // no known frame. Frame 9 itself passes, although the last grant was only 190 ms ago:
    // completion ends that wait.
    gate.completed(t0 + 600ms, true, 9);
    EXPECT_FALSE(gate.request(t0 + 690ms, 100, false, 8));
    EXPECT_FALSE(gate.request(t0 + 690ms, 100, false, std::nullopt));
    // Asked of a copy, so that this grant does not block the next request.
    EXPECT_TRUE(VideoKeyframeRecoveryGate(gate).request(t0 + 710ms, 100, false, 8));
    EXPECT_TRUE(gate.request(t0 + 690ms, 100, false, 9));
    // Completion with false answers nothing, but still ends the wait begun 10 ms earlier.
    gate.completed(t0 + 700ms, false, 10);
    EXPECT_TRUE(gate.request(t0 + 700ms, 100, false, 9));
}

}  // namespace
}  // namespace wendrel::transport
