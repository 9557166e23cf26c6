// The sender's own conduct: towards strangers, a full queue, a full socket, and its owner.
#include <atomic>
#include <thread>

#include "support/literals.h"
#include "support/receiver/control_writers.h"
#include "video_link.h"

namespace {

// Loopback never runs out of room, so the linker routes `sendmmsg` through here. This thread's next sends of full video
// datagrams are refused with these errors; 0 lets just one datagram through.
thread_local std::deque<int> refusals;

}  // namespace

extern "C" decltype(::sendmmsg) __real_sendmmsg;
extern "C" int __wrap_sendmmsg(int socket, mmsghdr* messages, unsigned count, int flags) {
    if (!refusals.empty() && messages->msg_hdr.msg_iov->iov_len == wendrel::transport::videoDatagramBytes) {
        const int error = refusals.front();
        refusals.pop_front();
        errno = error;
        if (error != 0) return -1;
        count = 1;
    }
    return __real_sendmmsg(socket, messages, count, flags);
}

namespace wendrel::transport {
namespace {

using Kind = SealedChannel::Kind;
using test::ClientChannel;
using test::sampleFrame;

struct VideoHost : testing::Test, VideoLink {};

TEST_F(VideoHost, AnswersNobodyBeforeAReadyAndNoControlBeforeTheHello) {
    ClientChannel client(queue, offer, "127.0.0.1");
    std::vector<std::string> answers;
    client.onMessage = [&](const auto& message, auto) {
        answers.push_back(std::to_string(static_cast<int>(message.kind)) + ":" + hex(message.payload));
    };
    client.send(Kind::ping);
    queue->advance(1s);
    EXPECT_FALSE(sender->isReady() || sender->canSubmitCapture() || sender->send(sampleFrame(1, 100, true)));
    EXPECT_EQ(sender->authenticatedActivityTime(), never);

    client.send(Kind::ready);
    const Uptime readyAt = queue->now();
    queue->advance(1s);
    client.send(Kind::videoControl, "0701"_hex);
    queue->advance(1s);
    EXPECT_EQ(sender->authenticatedActivityTime(), readyAt);

    client.send(Kind::ready, asBytes("WNV2"));
    for (const Bytes& request : {"0401"_hex, "0701"_hex, "0901"_hex}) client.send(Kind::videoControl, request);
    client.send(Kind::ping, "0102030405060708"_hex);
    client.send(Kind::ping, "010203040506070809"_hex);
    queue->settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"4:", "15:0101", "4:", "15:0501", "15:0801", "15:0a01",
                                                 "4:0102030405060708", "4:"}));
    EXPECT_EQ(sender->authenticatedActivityTime(), queue->now());
}

TEST_F(VideoHost, HostileDatagramsGetNoAnswerAndDoNotDisturbTheStream) {
    wire::MediaOffer wrongKey = test::sampleOffer();
    wrongKey.udpPort = offer.udpPort;
    ClientChannel stranger(queue, wrongKey, "127.0.0.1"), secondAddress(queue, offer, "127.0.0.1");
    stranger.send(Kind::ready, VideoControl::hello);
    connect();
    ClientChannel& client = receiver->channel();
    ASSERT_TRUE(carries(sampleFrame(1, 5000, true)));

    const Bytes replayed = client.seal(Kind::ping);
    client.sendRaw(replayed);
    queue->advance(1ms);
    const int answers = client.datagramsReceived();
    const Uptime activity = sender->authenticatedActivityTime();

    const Bytes genuine = client.seal(Kind::ready);
    Bytes tampered = genuine;
    tampered.back() ^= 1;
    for (const Bytes& hostile : {replayed, tampered, client.lastDatagram(), stranger.seal(Kind::ready), Bytes(24, 1)})
        client.sendRaw(hostile);
    secondAddress.sendRaw(genuine);
    queue->settle();
    EXPECT_EQ(client.datagramsReceived(), answers);
    EXPECT_EQ(stranger.datagramsReceived() + secondAddress.datagramsReceived(), 0);
    EXPECT_EQ(sender->authenticatedActivityTime(), activity);

    client.sendRaw(genuine);
    queue->settle();
    EXPECT_EQ(client.datagramsReceived(), answers + 1);
    EXPECT_TRUE(carries(sampleFrame(2, 5000)));
    EXPECT_EQ(failures, 0);
}

TEST_F(VideoHost, ASecondAddressThatWasAlreadyWaitingIsNotHeard) {
    ClientChannel first(queue, offer, "127.0.0.1"), second(queue, offer, "127.0.0.1");
    first.send(Kind::ready);
    second.sendRaw(first.seal(Kind::ready, VideoControl::hello));
    queue->settle();
    EXPECT_EQ(first.datagramsReceived(), 1);
    EXPECT_EQ(second.datagramsReceived(), 0);
}

TEST_F(VideoHost, MalformedControlMessagesChangeNothing) {
    connect({.balancedShards = false});
    ASSERT_TRUE(carries(sampleFrame(1, 5000, true)));
    const VideoSendMetrics before = sender->sendMetrics();
    const int answers = receiver->channel().datagramsReceived();
    for (Bytes message : {test::repairMessage({{1, 0, 0}}), test::feedbackMessage({.losses = 9}),
                          test::arrivalMessage({{5, 1}}), "0701"_hex}) {
        for (std::size_t length = 0; length < message.size(); ++length) control(ByteView(message).first(length));
        message.push_back(0);
        control(message);
    }
    queue->settle();
    EXPECT_EQ(sender->sendMetrics(), before);
    EXPECT_EQ(receiver->channel().datagramsReceived(), answers);
    EXPECT_TRUE(carries(sampleFrame(2, 1500)));
    EXPECT_EQ(sender->sendMetrics().balancedFrames, 0);
}

TEST_F(VideoHost, OverflowAsksForOneKeyframe) {
    connect();
    ASSERT_TRUE(sender->send(sampleFrame(1, 300'000, true)));
    queue->settle();
    for (int sequence = 2; sequence <= 40; ++sequence)
        EXPECT_EQ(sender->send(sampleFrame(sequence, 100)), sequence <= 8) << sequence;
    queue->advance(1s);
    EXPECT_EQ(keyframeRequests, 1);
    EXPECT_EQ(sender->sendMetrics().expiredFrames, 7);
    EXPECT_EQ(sender->sendMetrics().recoveryResets, 1);
    EXPECT_EQ(received.size(), 1u) << "the frame in flight was finished";
    EXPECT_TRUE(carries(sampleFrame(41, 100, true)));
    EXPECT_TRUE(carries(sampleFrame(42, 100)));
}

TEST_F(VideoHost, PacesAFrameAndWakesCaptureOneIntervalBeforeItsEnd) {
    connect();
    // A path that the client's receipts have shown to carry a page as fast as it went; until then, a first page waits
    // for the flight window to open.
    constexpr std::size_t page = 360 * 1088 - 20;
    ASSERT_TRUE(carries(sampleFrame(1, page, true)));
    queue->advance(1s);
    captureWakes = 0;
    const std::int64_t bytesBefore = sender->videoPacketBytes();
    std::optional<diagnostics::StreamPipelinePulse> pulse;
    sender->onPulse = [&](const auto& sent) { pulse = sent; };
    std::vector<std::int64_t> tracedPackets;
    sender->onTrace = [&](const auto& point) { tracedPackets.push_back(point.packetCount); };
    EXPECT_TRUE(sender->canSubmitCapture());
    // 432 datagrams at 60 Mbit/s take 65.6 ms, in bursts of 2.1 ms.
    const Uptime start = queue->now();
    sender->send(sampleFrame(2, page, true));
    EXPECT_FALSE(sender->canSubmitCapture());
    ASSERT_TRUE(advanceUntil([&] { return captureWakes > 0; }));
    EXPECT_NEAR(milliseconds(queue->now() - start), 65.6 - 16.7, 3.2);
    EXPECT_TRUE(sender->canSubmitCapture());

    queue->advance(1s);
    EXPECT_EQ(captureWakes, 1);
    ASSERT_TRUE(pulse);
    EXPECT_NEAR(pulse->durationMS, 65.6, 2.2);
    EXPECT_NEAR(*pulse->pacingMS, pulse->durationMS, 0.01);
    EXPECT_EQ(pulse->bytes, 432 * 1139);
    EXPECT_EQ(sender->videoPacketBytes() - bytesBefore, 432 * 1139);
    EXPECT_EQ(tracedPackets, std::vector<std::int64_t>{432});
}

TEST_F(VideoHost, WakesCaptureWhenTheFramesAheadOfItExpire) {
    connect();
    sender->send(sampleFrame(1, 2'000'000, true));
    sender->send(sampleFrame(3, 100));
    EXPECT_FALSE(sender->canSubmitCapture());
    queue->advance(1s);
    EXPECT_EQ(sender->sendMetrics().expiredFrames, 1);
    EXPECT_EQ(keyframeRequests, 1);
    EXPECT_EQ(captureWakes, 1);
}

TEST_F(VideoHost, AsksForAKeyframeInPlaceOfAFrameItCannotCut) {
    connect();
    EXPECT_TRUE(sender->send({1, true, Bytes(100)}));
    queue->settle();
    EXPECT_EQ(keyframeRequests, 1);
    EXPECT_TRUE(carries(sampleFrame(2, 100, true)));
}

TEST_F(VideoHost, CoalescesRecoveryRequests) {
    connect();
    sender->send(sampleFrame(1, 300'000, true));
    for (Seconds pause : {1s, 0s, 0s}) {
        sender->requestRecoveryKeyframe(0);
        queue->advance(pause);
    }
    EXPECT_EQ(keyframeRequests, 1);
    EXPECT_EQ(sender->sendMetrics().recoveryRequests, 3);
    EXPECT_EQ(sender->sendMetrics().coalescedRecoveryRequests, 2);
}

// The room for frames that refine a still picture shuts while a keyframe is queued, in flight and not yet confirmed by
// the client's feedback, and while the repairs that the client asked for are owed; it opens again by itself.
TEST_F(VideoHost, ShutsTheRoomWhileAKeyframeIsOnItsWayAndWhileRepairsAreOwed) {
    std::vector<std::pair<bool, Uptime>> rooms;
    sender->onLinkRoom = [&](bool room) { rooms.emplace_back(room, queue->now()); };
    const auto opened = [&] { return !rooms.empty() && rooms.back().first; };
    connect();
    ASSERT_TRUE(sender->send(sampleFrame(1, 30'000, true)));
    queue->settle();
    ASSERT_EQ(rooms.size(), 1U);
    EXPECT_FALSE(rooms[0].first) << "a keyframe queued";
    ASSERT_TRUE(advanceUntil([&] { return !received.empty(); }));
    const Uptime arrived = queue->now();
    EXPECT_EQ(rooms.size(), 1U) << "the keyframe has not been confirmed yet";
    // Frames that follow keep the client's reports fresh, where a lone frame would look late.
    std::uint64_t sequence = 1;
    for (const Uptime end = queue->now() + 1s; !opened() && queue->now() < end;)
        ASSERT_TRUE(carries(sampleFrame(++sequence, 1'000)));
    ASSERT_TRUE(opened());
    EXPECT_LE(rooms.back().second - arrived, 300ms) << "within one of the client's reports";
    EXPECT_EQ(rooms.size(), 2U);
    rooms.clear();
    const Uptime asked = queue->now();
    const auto repaired = static_cast<std::uint32_t>(sequence);
    control(test::repairMessage({{repaired, 0, 0}}));
    ASSERT_TRUE(advanceUntil([&] { return !rooms.empty(); }, 100ms));
    EXPECT_FALSE(rooms[0].first) << "repairs owed";
    ASSERT_TRUE(advanceUntil(opened, 1s));
    EXPECT_EQ(rooms.size(), 2U);
    EXPECT_GE(rooms.back().second - asked, VideoLinkRoom::repairAnswerMargin);
    EXPECT_LE(rooms.back().second - asked, VideoLinkRoom::repairAnswerMargin + 50ms) << "two round trips of 20 ms";
    EXPECT_EQ(sender->sendMetrics().repairPackets, 1);
}

// A rest at a low bitrate sends a few frames a second, each some time before the client's next report; on a clean
// link that is no trouble, and the room stays open.
TEST_F(VideoHost, KeepsTheRoomOpenForAFewFramesASecondOnACleanLink) {
    std::vector<bool> rooms;
    sender->onLinkRoom = [&](bool room) { rooms.push_back(room); };
    connect();
    ASSERT_TRUE(carries(sampleFrame(1, 5'000, true)));
    queue->advance(1s);
    rooms.clear();
    for (std::uint64_t sequence = 2; sequence < 20; ++sequence) {
        ASSERT_TRUE(carries(sampleFrame(sequence, 4'000)));
        queue->advance(300ms);
    }
    EXPECT_TRUE(rooms.empty()) << rooms.size() << " turns";
}

TEST_F(VideoHost, RetriesAFullSocketBrieflyAndThenMovesOn) {
    connect({.repairs = false});
    // One packet goes, one is given up after four retries, one at once, and the next gets through on its second retry.
    refusals = {0, EAGAIN, EAGAIN, EAGAIN, EAGAIN, EAGAIN, EPERM, ENOBUFS, EAGAIN};
    EXPECT_TRUE(carries(sampleFrame(1, 10 * 1088 - 20, true)));
    const VideoSendMetrics m = sender->sendMetrics();
    EXPECT_EQ(std::tuple(m.acceptedPackets, m.failedPackets, m.wouldBlock, m.noBuffers, m.otherErrors),
              std::tuple(10, 2, 6, 1, 1));
    EXPECT_EQ(std::tuple(m.retryAttempts, m.retryRecoveredPackets), std::tuple(6, 1));
}

TEST_F(VideoHost, ReportsAClientThatHasGone) {
    connect();
    receiver.reset();
    // The system tells whoever uses the socket next. With only one packet leaving, that is the reader.
    refusals = {EPERM};
    sender->send(sampleFrame(1, 1060, true));
    EXPECT_TRUE(advanceUntil([&] { return failures > 0; }));
}

TEST_F(VideoHost, MayBeStoppedAndDroppedFromItsOwnCallback) {
    std::int64_t packets = 0;
    sender->onPulse = [&](const auto& pulse) { packets = pulse.packets; };
    sender->onCaptureReady = [&] { std::exchange(sender, nullptr)->stop(); };
    connect();
    sender->send(sampleFrame(1, 360 * 1088 - 20, true));
    EXPECT_FALSE(sender->canSubmitCapture());
    queue->advance(1s);
    EXPECT_FALSE(sender);
    EXPECT_GT(packets, 0);
    EXPECT_LT(packets, 432);
}

TEST(VideoHostOnThreads, StopsMidFrameAndStartsAgainOnTheSamePort) {
    const auto loop = std::make_shared<EventLoop>();
    std::uint16_t port = 0;
    // Kept, so that it is stopping that frees the port.
    std::vector<std::shared_ptr<WendrelVideoHost>> stopped;
    for (int round = 0; round < 4; ++round) {
        wire::MediaOffer offer = test::sampleOffer();
        std::atomic<std::int64_t> packetsSent = 0;
        auto sender = std::make_shared<WendrelVideoHost>(offer, makeThreadQueue(WendrelVideoHost::queueName),
                                                         VideoSendConfiguration{.pacingMbps = 20}, 1'000'000, 60);
        sender->onPulse = [&](const auto& pulse) { packetsSent = pulse.packets; };
        offer.udpPort = port = sender->start(port);

        test::VideoReceiver receiver(loop, offer, "127.0.0.1");
        receiver.start();
        ASSERT_TRUE(test::runUntil(*loop, [&] { return receiver.isReady(); }));
        // At this rate, the frame takes four seconds.
        ASSERT_TRUE(sender->send(sampleFrame(1, 8'000'000, true)));
        std::jthread capture([&, frame = sampleFrame(2, 100)](std::stop_token done) {
            while (!done.stop_requested()) {
                sender->send(frame);
                sender->canSubmitCapture();
                sender->sendMetrics();
                std::this_thread::sleep_for(200us);
            }
        });
        ASSERT_TRUE(test::runUntil(*loop, [&] { return receiver.statistics().packets > 20; }));

        sender->stop();
        EXPECT_GT(packetsSent, 20);
        EXPECT_LT(packetsSent, 8'000'000 / 1088);
        EXPECT_EQ(sender->queuedVideoFrames(), 0);
        stopped.push_back(sender);
    }
}

}  // namespace
}  // namespace wendrel::transport
