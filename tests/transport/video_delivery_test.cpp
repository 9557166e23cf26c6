// Whether frames get through, and at what rate, on links of every quality.
#include "support/receiver/control_writers.h"
#include "video_link.h"

namespace wendrel::transport {
namespace {

using test::sampleFrame;
using test::VideoPacket;
using wire::VideoCodec;

std::vector<VideoFrame> framesOfEverySize() {
    return {sampleFrame(1, 6, true),
            sampleFrame(2, 6),
            sampleFrame(3, 1080),
            sampleFrame(4, 1081),
            sampleFrame(5, 9000),
            sampleFrame(6, 120 * 1088 - 8),
            sampleFrame(7, 120 * 1088 - 7),
            sampleFrame(8, 1'000'000, true),
            sampleFrame(9, 2500, true, VideoCodec::av1),
            sampleFrame(10, 13, false, VideoCodec::av1)};
}

TEST(VideoDelivery, ParityAloneMakesGoodAsManyLossesAsABlockHasParity) {
    for (bool balanced : {false, true}) {
        VideoLink link;
        link.connect({.balancedShards = balanced, .repairs = false});
        link.receiver->drops = [](const VideoPacket& packet) {
            return (packet.shard + 3 * packet.block) % packet.dataShards < packet.parityShards &&
                   packet.shard < packet.dataShards;
        };
        for (const VideoFrame& frame : framesOfEverySize()) EXPECT_TRUE(link.carries(frame)) << frame.sequence;
        EXPECT_EQ(link.receiver->statistics().recovered, 10);
        EXPECT_EQ(link.receiver->statistics().malformed, 0);
        EXPECT_EQ(link.sender->sendMetrics().balancedFrames, balanced ? 3 : 0);
    }
}

TEST(VideoDelivery, RepairsMakeGoodMoreLossesThanThat) {
    for (bool balanced : {false, true}) {
        VideoLink link;
        link.connect({.balancedShards = balanced});
        std::set<VideoRepairRequest> lostOnce;
        link.receiver->drops = [&](const VideoPacket& packet) {
            return packet.shard < packet.parityShards + 3 &&
                   lostOnce.insert({packet.sequence, packet.block, packet.shard}).second;
        };
        // The small frames lose every packet, and are missed only because a later one comes.
        std::vector<VideoFrame> frames = framesOfEverySize();
        frames.front() = sampleFrame(1, 20'000, true);
        frames.push_back(sampleFrame(11, 20'000, false, VideoCodec::av1));
        for (const VideoFrame& frame : frames) {
            ASSERT_TRUE(link.sender->send(frame));
            link.advanceUntil([&] { return link.sender->queuedVideoFrames() == 0; });
            link.queue->advance(60ms);
        }
        link.advanceUntil([&] { return link.received.size() == frames.size(); });
        EXPECT_TRUE(std::ranges::equal(link.received, frames, VideoLink::same));
        EXPECT_EQ(link.receiver->statistics().recovered, 11);
        EXPECT_GE(link.sender->sendMetrics().repairPackets, 3 * 14);
        EXPECT_EQ(link.sender->sendMetrics().balancedFrames > 0, balanced);
    }
}

// A frame that lost every packet is missed only once the next one comes, which for a blinking caret is 0.6 s later,
// and for the last change before a still screen may be seconds later.
TEST(VideoDelivery, AFrameThatLostEveryPacketIsRepairedHoweverLateTheNextOneComes) {
    for (const Seconds spacing : {Seconds{600ms}, Seconds{3s}}) {
        SCOPED_TRACE(testing::Message() << "frames " << milliseconds(spacing) << " ms apart");
        VideoLink link;
        link.connect({.overtakenPatience = 300ms});
        std::set<std::uint16_t> lostOnce;
        link.receiver->drops = [&](const VideoPacket& packet) {
            return packet.sequence == 3 && lostOnce.insert(packet.shard).second;
        };
        std::vector<VideoFrame> frames{sampleFrame(1, 20'000, true)};
        for (std::uint64_t sequence = 2; sequence <= 5; ++sequence) frames.push_back(sampleFrame(sequence, 100));
        for (const VideoFrame& frame : frames) {
            ASSERT_TRUE(link.sender->send(frame));
            link.advanceUntil([] { return false; }, spacing);
        }
        EXPECT_TRUE(std::ranges::equal(link.received, frames, VideoLink::same)) << link.received.size() << " frames";
        EXPECT_EQ(link.receiver->statistics().losses, 0);
        EXPECT_EQ(link.sender->sendMetrics().repairPackets, 1);
    }
}

TEST(VideoDelivery, TheLargestFrameArrives) {
    VideoLink link(200'000'000);
    link.connect();
    EXPECT_TRUE(link.carries(sampleFrame(0xFFFF'FFFF, VideoFrame::maximumEncodedBytes, true)));
}

TEST(VideoDelivery, AClientWithoutHelloGetsTheFixedTuning) {
    VideoLink link;
    link.connect({.hello = false});
    VideoFrame frame = sampleFrame(1, 100'000, true);
    frame.timestamp.reset();
    const double ticks = seconds(link.queue->now()) * 90'000;
    ASSERT_TRUE(link.sender->send(frame));
    ASSERT_TRUE(link.advanceUntil([&] { return !link.received.empty(); }));
    EXPECT_NEAR(*link.received[0].timestamp, ticks, 1);
    EXPECT_EQ(link.sender->sendMetrics().pacingMbps, 800);
    EXPECT_EQ(link.sender->sendMetrics().burstPackets, 16);
}

TEST(VideoDelivery, AFloodOfRepairRequestsStaysWithinTheCredit) {
    VideoLink link;
    link.connect();
    // A frame within the first flight window shows the path fast, so that the next goes without a hold that the
    // client would take for loss and ask repairs for.
    ASSERT_TRUE(link.carries(sampleFrame(1, 20'000, true)));
    link.queue->advance(100ms);
    ASSERT_TRUE(link.carries(sampleFrame(2, 100'000)));
    ASSERT_EQ(link.sender->sendMetrics().repairRequests, 0);
    const double credit = 131'072 + 0.2 * static_cast<double>(link.sender->videoPacketBytes());
    const int packetsBefore = link.receiver->statistics().packets;
    for (int i = 0; i < 150; ++i) {
        link.control(test::repairMessage({{2, 0xFFFF, 0xFFFF}, {2, 0, 80}, {99, 0, 0}}));
        link.queue->advance(3ms);
    }
    const VideoSendMetrics metrics = link.sender->sendMetrics();
    EXPECT_EQ(metrics.repairRequests, 75) << "every second one came too soon";
    EXPECT_EQ(link.receiver->statistics().packets - packetsBefore, static_cast<int>(credit / 1139));
    EXPECT_LE(static_cast<double>(metrics.repairBytes), credit);
    EXPECT_TRUE(link.carries(sampleFrame(3, 5000)));
}

TEST(VideoDelivery, AKeyframeAfterTheFirstSlowWindowFitsTheLinksQueue) {
    // A session that asked for 20 Mbit/s, over a link of 3 behind a queue of 250 ms.
    VideoLink link(20'000'000, 30);
    link.connect({}, {.delay = 20ms, .capacityMbps = 3, .buffer = 250ms});
    const auto overflowed = [&] { return link.receiver->channel().downlinkCounts().overflowed; };
    // The first frames fit the queue however fast they go, and show the client's receipts what the link carries.
    for (std::uint64_t sequence = 1; sequence <= 4; ++sequence) {
        ASSERT_TRUE(link.sender->send(sampleFrame(sequence, 15'000, sequence == 1)));
        link.queue->advance(25ms);
    }
    ASSERT_TRUE(
        link.advanceUntil([&] { return link.received.size() == 4 && link.sender->sendMetrics().deliverySamples > 0; }));
    ASSERT_EQ(overflowed(), 0);

    EXPECT_TRUE(link.carries(sampleFrame(5, 250'000, true)));
    EXPECT_EQ(overflowed(), 0);
    EXPECT_EQ(link.receiver->statistics().losses, 0);
}

// A session that asked for 20 Mbit/s, over a link behind a queue of 250 ms, which a small first keyframe has crossed.
struct SlowLink : VideoLink {
    explicit SlowLink(double capacityMbps) : VideoLink(20'000'000, 30) {
        connect({}, {.delay = 20ms, .capacityMbps = capacityMbps, .buffer = 250ms});
        EXPECT_TRUE(carries(sampleFrame(1, 3'000, true)));
    }
};

TEST(VideoDelivery, ALargeFirstFrameFitsASlowLinksQueueBeforeAnyWindowHasMeasuredIt) {
    for (const double capacityMbps : {3.0, 2.0}) {
        SCOPED_TRACE(capacityMbps);
        SlowLink link(capacityMbps);
        EXPECT_TRUE(link.carries(sampleFrame(2, 300'000)));
        EXPECT_EQ(link.receiver->channel().downlinkCounts().overflowed, 0);
        EXPECT_EQ(link.sender->sendMetrics().repairPackets, 0);
    }
}

// Capture is woken to encode the next picture while the page still goes out, so that it is ready when the page is
// sent; woken too soon, the picture waits behind the page until it is too old to send, and a keyframe must follow.
// Until a report has said what the link carries, the pace is that of the bitrate asked, and the flight window alone
// holds the page to what the link takes.
TEST(VideoDelivery, CaptureIsWokenNoSoonerThanAFrameHeldByTheFlightWindowEnds) {
    for (const double capacityMbps : {3.0, 2.0}) {
        SCOPED_TRACE(capacityMbps);
        SlowLink link(capacityMbps);
        std::optional<Uptime> pageSent;
        link.sender->onPulse = [&](const auto& pulse) {
            if (pulse.sequence == 2) pageSent = pulse.uptime;
        };
        ASSERT_TRUE(link.sender->send(sampleFrame(2, 150'000)));
        ASSERT_FALSE(link.sender->canSubmitCapture());
        ASSERT_TRUE(link.advanceUntil([&] { return link.sender->canSubmitCapture(); }));
        const Uptime woken = link.queue->now();
        ASSERT_TRUE(link.sender->send(sampleFrame(3, 500)));
        ASSERT_TRUE(link.advanceUntil([&] { return pageSent && link.sender->queuedVideoFrames() == 0; }));
        link.queue->advance(1s);
        EXPECT_LE(milliseconds(*pageSent - woken), 1000.0 / 30 + 1);
        EXPECT_EQ(link.sender->sendMetrics().expiredFrames, 0);
        EXPECT_EQ(link.keyframeRequests, 0);
        EXPECT_EQ(link.received.size(), 3u);
    }
}

// While the first flight window holds a page, the client hears nothing of it for longer than it waits before asking
// for repairs, and asks for the rest of the page as well as for what was lost. The send brings the rest; a repair
// goes only for what was sent, and for all of that.
TEST(VideoDelivery, AFrameHeldByTheFlightWindowIsRepairedOnlyWhereItWasSentAndLost) {
    for (const bool keyframe : {false, true}) {
        SCOPED_TRACE(keyframe ? "interleaved blocks" : "blocks in turn");
        VideoLink link;
        link.connect({}, {.delay = 20ms});
        ASSERT_TRUE(link.carries(sampleFrame(1, 3'000, true)));
        // The third datagram of the page's first block, and the fifth, the first time: both go within the first window.
        std::set<std::uint16_t> lost;
        link.receiver->drops = [&](const VideoPacket& packet) {
            return packet.sequence == 2 && packet.block == 0 && (packet.shard == 2 || packet.shard == 4) &&
                   lost.insert(packet.shard).second;
        };
        EXPECT_TRUE(link.carries(sampleFrame(2, 490'000, keyframe)));
        ASSERT_GT(link.receiver->statistics().repairsRequested, 2) << "the client asked for what was not sent";
        EXPECT_EQ(lost.size(), 2);
        EXPECT_EQ(link.sender->sendMetrics().repairPackets, 2);
    }
}

// Adds what capture does: frames at the limit's size and rate, when the sender has room, and keyframes on request.
struct Stream : VideoLink {
    static constexpr VideoMediaLimit configured{30, 2'000'000};
    VideoMediaLimit limit = configured;
    std::uint64_t sequence = 0;
    bool keyframeDue = true;
    int damaged = 0;
    Timer nextFrame;

    explicit Stream(const test::LinkConditions& conditions) : VideoLink(configured.bitrate, configured.frameRate) {
        sender->onMediaLimit = [this](VideoMediaLimit allowed) { limit = allowed; };
        sender->onNeedsKeyframe = [this] { keyframeDue = true; };
        connect({}, conditions);
        receiver->onKeyframeWanted = [this](std::uint32_t delivered) { sender->requestRecoveryKeyframe(delivered); };
        receiver->onFrame = [this](const VideoFrame& frame) {
            damaged += !same(frame, sampleFrame(frame.sequence, frame.bytes.size(), frame.keyframe));
        };
        capture();
    }

    void capture() {
        nextFrame = queue->after(Seconds(1.0 / limit.frameRate), [this] { capture(); });
        if (!sender->canSubmitCapture()) return;
        sender->send(sampleFrame(++sequence, limit.bitrate / 8 / limit.frameRate, std::exchange(keyframeDue, false)));
    }

    int framesDeliveredIn(Seconds duration) {
        const int before = receiver->statistics().delivered;
        queue->advance(duration);
        return receiver->statistics().delivered - before;
    }
};

TEST(VideoDelivery, LossAndReorderingInBothDirectionsCostNoFrame) {
    Stream stream({.loss = 0.08, .delay = 10ms, .jitter = 15ms, .seed = 3});
    EXPECT_NEAR(stream.framesDeliveredIn(10s), 300, 8);
    EXPECT_EQ(stream.receiver->statistics().losses, 0);
    EXPECT_GT(stream.sender->sendMetrics().repairPackets, 0);
    EXPECT_EQ(stream.damaged, 0);
}

TEST(VideoDelivery, TheRateIsCutUnderLossOrDelayAndClimbsBack) {
    const test::LinkConditions good{.delay = 5ms};
    const struct {
        const char* why;
        test::LinkConditions trouble;
        int cutTo;
    } cases[] = {
        {"heavy loss", {.loss = 0.6, .delay = 5ms}, 900'000},
        {"a standing queue", {.delay = 125ms}, 1'800'000},
        {"a narrow path", {.delay = 5ms, .capacityMbps = 1}, 900'000},
    };
    for (const auto& [why, trouble, cutTo] : cases) {
        SCOPED_TRACE(why);
        Stream stream(good);
        stream.queue->advance(2s);
        EXPECT_EQ(stream.limit, Stream::configured);

        stream.receiver->channel().impairDownlink(trouble);
        stream.queue->advance(5s);
        EXPECT_LE(stream.limit.bitrate, cutTo);
        EXPECT_EQ(stream.sender->sendMetrics().adaptiveBitrateTarget, stream.limit.bitrate);

        stream.receiver->channel().impairDownlink(good);
        for (int second = 0; second < 120 && stream.limit != Stream::configured; ++second) stream.queue->advance(1s);
        EXPECT_EQ(stream.limit, Stream::configured);
        stream.queue->advance(10s);  // the pace grows more slowly than the limit
        EXPECT_NEAR(stream.framesDeliveredIn(2s), 60, 2);
        EXPECT_EQ(stream.damaged + stream.failures, 0);
    }
}

TEST(VideoDelivery, ALongHealthyStreamSavesParityAndRefreshesItsReference) {
    VideoLink link(1'000'000, 8);
    link.connect();
    for (std::uint64_t sequence = 1; sequence <= 125 * 8; ++sequence) {
        ASSERT_EQ(link.keyframeRequests, link.sender->sendMetrics().referenceRefreshRequests);
        ASSERT_TRUE(sequence > 120 * 8 || link.keyframeRequests == 0);
        ASSERT_TRUE(link.sender->send(sampleFrame(sequence, 100, sequence == 1)));
        link.queue->advance(125ms);
    }
    EXPECT_EQ(link.keyframeRequests, 1);
    EXPECT_EQ(link.sender->sendMetrics().fecPercentage, 10);
    EXPECT_GT(link.sender->sendMetrics().deliverySamples, 0);
    EXPECT_TRUE(link.carries(sampleFrame(2000, 100, true)));
    EXPECT_EQ(link.sender->sendMetrics().fecPercentage, 20);
}

}  // namespace
}  // namespace wendrel::transport
