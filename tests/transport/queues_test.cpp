/*
 * Drives the sender's frame queue, repair cache, repair queue and send statistics with invented
 * times, so that limits of age are met without waiting. Frames enter the queue by admission, leave
 * by take and are given back by release; the repair tests work on packets cut from sample frames
 * instead. The limits are approached from both sides where they matter.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/receiver/sample_frames.h"
#include "transport/video_frame_queue.h"
#include "transport/video_repair_cache.h"

namespace wendrel::transport {
namespace {

constexpr Uptime t0{1000s};

struct FrameQueue : testing::Test {
    VideoFrameQueue frames{VideoSendConfiguration::current(), 50};

    std::string offer(std::uint64_t sequence, Seconds at = 0s, std::size_t size = 1, bool keyframe = false) {
        const auto [queued, needsKeyframe] = frames.admit({sequence, keyframe, Bytes(size)}, t0 + at);
        return queued ? "queued" : needsKeyframe ? "reset" : "refused";
    }
};

TEST_F(FrameQueue, IsResetByBytesAndByAge) {
    EXPECT_EQ(offer(1, 0s, 0), "refused");
    EXPECT_EQ(offer(1, 0s, 8'000'001), "refused");
    EXPECT_EQ(offer(1, 0s, 8'000'000), "queued");
    EXPECT_EQ(offer(2, 0s, 8'000'000), "queued");
    EXPECT_EQ(offer(3), "reset");
    // The reset leaves the queue waiting for a keyframe, so a delta frame is refused even though
    // there is room again.
    EXPECT_EQ(offer(4), "refused");

    EXPECT_EQ(offer(5, 0s, 1, true), "queued");
    EXPECT_EQ(offer(6, 290ms), "queued");
    EXPECT_EQ(offer(7, 310ms, 1, true), "queued") << "a keyframe answers its own reset";
    EXPECT_EQ(frames.pendingFrames(), 1);
    // Frames 1 and 2 fell to the limit of bytes, 5 and 6 to age when 7 came; refused frames are
    // not counted.
    EXPECT_EQ(frames.expiredFrames(), 4);
}

TEST_F(FrameQueue, WithoutExpiryOnlyRefuses) {
    frames = VideoFrameQueue({.maximumPendingFrames = 2}, 60);
    offer(1);
    offer(2, 10s);
    // Frame 1 is 10 s old by now, yet with no expiry set the full queue turns the new frame away
    // and keeps the old ones.
    EXPECT_EQ(offer(3, 10s), "refused");
    frames.release(frames.take(t0 + 20s).value());
    EXPECT_EQ(offer(4, 20s), "queued");
}

TEST_F(FrameQueue, ForgivesTheWaitBehindAnUnbrokenRunOfFrames) {
    for (int sequence : {1, 2, 4}) offer(sequence);
    const auto first = frames.take(t0).value();
    frames.creditSuccessors(1, t0, t0 + 250ms);
    frames.release(first);
    // Taking can expire frames, so this probe works on a copy and leaves the queue whole for the
    // next step.
    EXPECT_FALSE(VideoFrameQueue(frames).take(t0 + 310ms)) << "the credit has a limit";
    frames.release(frames.take(t0 + 290ms).value());
    // Frame 4 has waited as long as 2, but 3 is missing before it, so the credit does not reach it
    // and it expires.
    EXPECT_FALSE(frames.take(t0 + 290ms));
    EXPECT_TRUE(frames.waitingForKeyframe());
}

TEST_F(FrameQueue, DoesNotCountPacingAsQueueTime) {
    frames.pacingWaits().begin(t0 - 5ms);
    offer(1);
    frames.pacingWaits().end(t0 + 10ms);
    frames.pacingWaits().begin(t0 + 28ms);
    // Of the 30 ms since the frame came, pacing took the first 10 and, in a wait still open, the
    // last 2. The 5 ms before it came do not count.
    EXPECT_NEAR(frames.unpacedQueueMS(t0 + 30ms), 18, 1e-6);
}

VideoPacketsPtr packetsOf(std::size_t shards) {
    // Without parity the count of packets equals the count of shards. The packetizer is gone when
    // this returns, while the packets live on.
    return WendrelVideoPackets::make(PacketizerHandle(wn_video_packetizer_create()).get(),
                                     test::sampleFrame(1, shards * 1088 - 8), 0, 0);
}

TEST(RepairCache, KeepsFramesWithinItsLimitsOfAgeCountAndBytes) {
    VideoRepairCache cache;
    const auto kept = [&](std::uint32_t sequence, Seconds at = 0s) {
        return cache.packets(sequence, t0 + at, 500ms) != nullptr;
    };
    for (std::uint32_t sequence = 1; sequence <= 65; ++sequence) cache.insert(sequence, packetsOf(1), t0, 500ms);
    EXPECT_FALSE(kept(1));
    cache.insert(66, packetsOf(7169), t0, 500ms);
    EXPECT_TRUE(kept(2) && !kept(66)) << "too large to keep at all";
    cache.insert(67, packetsOf(7167), t0, 500ms);
    // Frames 65 and 67 hold 1 + 7167 packets, which just fits, so 64 had to go. The 7169 of frame
    // 66 alone were too many, and pushed nothing out.
    EXPECT_TRUE(!kept(64) && kept(65) && kept(65, 500ms));
    EXPECT_FALSE(kept(65, 510ms)) << "half a second after the frame that followed it";
    EXPECT_TRUE(kept(67, 10s)) << "while no frame has followed it";
}

TEST(RepairCache, CreditIsCapped) {
    VideoRepairCache cache;
    cache.acceptedOriginalBytes(10'000'000);
    EXPECT_FALSE(cache.spend(262'145));
    EXPECT_TRUE(cache.spend(262'144));
    EXPECT_FALSE(cache.spend(1));
}

TEST(RepairQueue, ExpandsTheWildcardAndHoldsEachRepairOnceOfWhatWasSent) {
    VideoRepairQueue repairs;
    // A frame whose send has reached its 30th packet.
    const auto sending = packetsOf(100);
    for (std::uint16_t shard : {29, 30, 99}) repairs.add({5, 0, shard}, *sending, 30);
    repairs.add({6, 0xFFFF, 0xFFFF}, *sending, 30);

    repairs.add({1, 0, 3}, *packetsOf(10), 10);
    for (std::uint32_t sequence : {1, 2, 3, 4})
        repairs.add({sequence, 0xFFFF, 0xFFFF}, *packetsOf(sequence == 1 ? 10 : 100), sequence == 1 ? 10 : 100);
    std::map<std::uint32_t, int> taken;
    while (!repairs.empty()) ++taken[repairs.take().sequence];
    // Frame 5 keeps only shard 29, the last one sent. Frame 1's single repair is not doubled by
    // its wildcard. A wildcard yields at most 64, and the queue holds 128: after 1 + 30 + 10 + 64
    // there is room for 23, and none for frame 4.
    EXPECT_EQ(taken, (std::map<std::uint32_t, int>{{5, 1}, {6, 30}, {1, 10}, {2, 64}, {3, 23}}));
}

TEST(SendMetrics, SummarisesTheLast512Samples) {
    SendSamples samples;
    EXPECT_EQ(samples.tails(), std::pair(0.0, 0.0));
    for (int i = 20; i >= 1; --i) samples.add(i);
    EXPECT_EQ(samples.tails(), std::pair(19.0, 20.0));
    for (int i = 1001; i <= 1512; ++i) samples.add(i);
    // The tails are the 95th and 99th percentiles by rank, rounded up: of 512 samples the 487th
    // and the 507th, so 1487 and 1507. The first 20 samples have been pushed out.
    EXPECT_EQ(samples.tails(), std::pair(1487.0, 1507.0));
    EXPECT_EQ(samples.mean(), 1256.5);
}

TEST(SendMetrics, HasAJsonFormWithEveryField) {
    const VideoSendMetrics metrics{.frames = 3, .deliveryLimited = true};
    const std::string json = encodeJson(metrics);
    // Each field contributes one colon, so a new field changes this number.
    EXPECT_EQ(std::ranges::count(json, ':'), 48);
    EXPECT_EQ(decodeJson<VideoSendMetrics>(json), metrics);
}

}  // namespace
}  // namespace wendrel::transport
