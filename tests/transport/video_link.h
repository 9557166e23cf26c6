// A sender and a receiver on real loopback sockets, sharing one manual clock.
#pragma once

#include <gtest/gtest.h>

#include "support/manual_queue.h"
#include "support/receiver/sample_frames.h"
#include "support/receiver/video_receiver.h"
#include "support/waiting.h"
#include "transport/wendrel_video_host.h"

namespace wendrel::transport {

struct VideoLink {
    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    wire::MediaOffer offer = test::sampleOffer();
    std::shared_ptr<WendrelVideoHost> sender;
    std::optional<test::VideoReceiver> receiver;

    std::vector<VideoFrame> received;
    int keyframeRequests = 0;
    int captureWakes = 0;
    int failures = 0;

    explicit VideoLink(int bitrate = 40'000'000, int frameRate = 60)
        : sender(
              std::make_shared<WendrelVideoHost>(offer, queue, VideoSendConfiguration::current(), bitrate, frameRate)) {
        sender->onNeedsKeyframe = [this] { ++keyframeRequests; };
        sender->onCaptureReady = [this] { ++captureWakes; };
        sender->onFailure = [this] { ++failures; };
        offer.udpPort = sender->start(0);
    }

    void connect(const test::VideoReceiverOptions& options = {}, const test::LinkConditions& conditions = {}) {
        receiver.emplace(queue, offer, "127.0.0.1", options);
        receiver->onFrame = [this](VideoFrame frame) { received.push_back(std::move(frame)); };
        receiver->channel().impairDownlink(conditions);
        receiver->channel().impairUplink(conditions);
        receiver->start();
        EXPECT_TRUE(advanceUntil([this] { return receiver->isReady(); }));
    }

    bool advanceUntil(const std::function<bool()>& condition, Seconds limit = 10s) {
        for (const Uptime end = queue->now() + limit; !condition() && queue->now() < end;) queue->advance(1ms);
        return condition();
    }

    void control(ByteView message) { receiver->channel().send(SealedChannel::Kind::videoControl, message); }

    // Sends the frame, and expects exactly that at the other end.
    testing::AssertionResult carries(const VideoFrame& frame) {
        received.clear();
        if (!sender->send(frame)) return testing::AssertionFailure() << "refused";
        if (!advanceUntil([this] { return !received.empty() && sender->queuedVideoFrames() == 0; }))
            return testing::AssertionFailure() << "never arrived";
        if (received.size() != 1 || !same(received[0], frame)) return testing::AssertionFailure() << "arrived changed";
        return testing::AssertionSuccess();
    }

    static bool same(const VideoFrame& a, const VideoFrame& b) {
        return a.sequence == b.sequence && a.keyframe == b.keyframe && a.bytes == b.bytes &&
               a.timestamp == b.timestamp && a.format == b.format && a.codec == b.codec;
    }
};

}  // namespace wendrel::transport
