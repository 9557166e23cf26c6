/*
 * Follows microphone packets through the receiving side, first stage by stage and then as a whole.
 * The reorder buffer puts numbered packets in sequence and gives up on gaps, the decoder turns
 * them into sample buffers and conceals short losses, and the worker passes mono samples to a sink
 * in pieces. Time is passed in by hand or moved on a ManualQueue, so grace periods and stale
 * packets are tested without real waiting.
 */
#include <gmock/gmock.h>

#include "audio/microphone_packets.h"
#include "audio/microphone_receive_worker.h"
#include "support/manual_queue.h"

namespace wendrel::audio {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::IsEmpty;
using Sequences = std::vector<std::uint32_t>;

constexpr Uptime start = ManualQueue::start;

Sequences sequencesOf(const std::vector<AudioPacketReorder::Item>& items) {
    Sequences sequences;
    for (const auto& item : items) sequences.push_back(readUInt32(item.data, 9));
    return sequences;
}

TEST(AudioPacketReorder, ReleasesPacketsInOrder) {
    // The first packet offered sets the starting point, here 5, 0 or just below the wrap. Time
    // stands still in all rows, so a gap can end only by being filled or by the eighth waiting
    // packet. That one, 10, frees everything held although 9 is missing as well, and 1 then comes
    // too late.
    const struct {
        const char* why;
        Sequences offered, released;
    } cases[] = {
        {"swapped", {5, 7, 6}, {5, 6, 7}},
        {"repeated, played and held", {5, 5, 7, 7, 6}, {5, 6, 7}},
        {"seven wait", {0, 2, 3, 4, 5, 6, 7, 8}, {0}},
        {"the eighth ends the wait", {0, 2, 3, 4, 5, 6, 7, 8, 10, 1}, {0, 2, 3, 4, 5, 6, 7, 8, 10}},
        {"across the wrap", {UINT32_MAX - 1, 0, UINT32_MAX, UINT32_MAX - 1}, {UINT32_MAX - 1, UINT32_MAX, 0}},
    };
    for (const auto& [why, offered, expected] : cases) {
        AudioPacketReorder reorder;
        Sequences released;
        for (const std::uint32_t sequence : offered) {
            std::ranges::copy(sequencesOf(reorder.offer(numbered(sequence), start)), std::back_inserter(released));
        }
        EXPECT_EQ(released, expected) << why;
    }
}

TEST(AudioPacketReorder, GivesUpOnAGapAfterItsGraceOrAtARawPacket) {
    AudioPacketReorder reorder(1s);  // which is more than it allows
    // The first is released at once; UINT32_MAX - 1 and 0 are missing, so the other two wait.
    // Giving up after 20 ms skips both gaps together, which is why 0 is refused afterwards.
    for (const std::uint32_t sequence : {UINT32_MAX - 2, 1u, UINT32_MAX}) reorder.offer(numbered(sequence), start);
    EXPECT_THAT(reorder.drain(start + 19ms), IsEmpty());
    EXPECT_THAT(sequencesOf(reorder.drain(start + 20ms)), ElementsAre(UINT32_MAX, 1));
    EXPECT_THAT(reorder.offer(numbered(0), start), IsEmpty());

    reorder.offer(numbered(9), start);
    // A raw packet has no number to sort by, so it first flushes the waiting 9 and then follows
    // it. It also clears the position: 3 is accepted next although it is below 9.
    const auto released = reorder.offer(rawPacket(10), start);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[1].data, rawPacket(10));
    EXPECT_THAT(sequencesOf(reorder.offer(numbered(3), start)), ElementsAre(3));
}

TEST(AudioStreamDecoder, ConcealsUpToThreeLostPackets) {
    // Buffers counts the concealed packets plus the one that arrived: from 10 to 14 three are
    // missing, which gives 4. A longer gap, a change of channels or a raw packet gets no
    // concealment, only its own buffer.
    const struct {
        const char* why;
        Bytes next;
        std::size_t buffers;
    } cases[] = {
        {"none lost", numbered(11), 1}, {"one lost", numbered(12), 2}, {"three lost", numbered(14), 4},
        {"four lost", numbered(15), 1}, {"repeated", numbered(10), 0}, {"older", numbered(9), 0},
        {"stereo", numbered(12, 2), 1}, {"raw", rawPacket(10), 1},
    };
    for (const auto& [why, next, buffers] : cases) {
        AudioStreamDecoder decoder;
        EXPECT_EQ(decoder.decode(numbered(10)).value().frames(), 960u);
        EXPECT_EQ(decoder.decodeBatch(next).size(), buffers) << why;
    }
}

TEST(AudioStreamDecoder, RefusesMalformedPacketsWithoutLosingItsPlace) {
    const Bytes good = numbered(11);
    const auto resized = [&](std::size_t size) {
        Bytes packet = good;
        packet.resize(size);
        return packet;
    };
    Bytes threeChannels = good;
    threeChannels[0] = 0x83;

    AudioStreamDecoder decoder;
    decoder.decode(numbered(10));
    // In turn: empty, cut header, header without payload, 1,276 bytes of payload, then a wrong
    // channel count, rate and two frame counts.
    for (const Bytes& packet : {resized(0), resized(5), resized(13), resized(1289), threeChannels,
                                withField(good, 1, 44'100), withField(good, 5, 480), withField(good, 5, 1 << 30)}) {
        EXPECT_THAT(decoder.decodeBatch(packet), IsEmpty()) << hex(packet);
    }
    // Two buffers mean 11 was concealed. If a refused packet had counted as 11, or reset the
    // decoder, only one would come.
    EXPECT_EQ(decoder.decodeBatch(numbered(12)).size(), 2u);
}

// The sink records the byte size of each push and answers with sinkWorks, so a test can make the
// driver fail at will. The queue is declared before the worker, which is built from it.
struct MicrophoneWorker : testing::Test {
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::vector<std::size_t> pushes;
    bool sinkWorks = true;
    int errors = 0;
    MicrophoneReceiveWorker worker{queue};

    MicrophoneWorker() { activate(); }
    void activate() {
        const auto sink = [this](ByteView samples) {
            pushes.push_back(samples.size());
            return sinkWorks;
        };
        worker.activate(sink, [this] { ++errors; });
    }
    // All packets are received before the queue runs, so they pile up as they would behind a busy
    // worker. Taking the pushes out leaves the list empty for the next step.
    std::vector<std::size_t> pushedFor(const std::vector<Bytes>& packets) {
        for (const Bytes& packet : packets) worker.receive(packet);
        queue->settle();
        return std::exchange(pushes, {});
    }
};

TEST_F(MicrophoneWorker, PushesOnlyMonoAtItsRateInPiecesThatTheDriverTakes) {
    // 9,600 mono floats are 38,400 bytes, cut into two pieces of 16,384 and a rest of 5,632.
    EXPECT_THAT(pushedFor({rawPacket(9600)}), ElementsAre(16'384, 16'384, 5632));
    EXPECT_THAT(pushedFor({rawPacket(10, 2), rawPacket(10, 1, 44'100), numbered(1, 2)}), IsEmpty());

    EXPECT_THAT(pushedFor({numbered(2), numbered(4)}), ElementsAre(3840));
    // The earlier push was already taken out, so these two are the concealed third packet and the
    // fourth, which had been waiting for it.
    queue->advance(9ms);
    EXPECT_THAT(pushes, ElementsAre(3840, 3840)) << "the timer gave up on the third";
}

TEST_F(MicrophoneWorker, DropsWhatWouldPileUp) {
    EXPECT_EQ(pushedFor(microphonePackets(20)).size(), 16u);
    // Large packets are cut off sooner than small ones: three of the five get through, at three
    // pieces each.
    EXPECT_EQ(pushedFor(std::vector(5, rawPacket(9600))).size(), 3u * 3);

    worker.activate(
        [this](ByteView samples) {
            pushes.push_back(samples.size());
            // The slow push moves the clock while two packets wait, and after 151 ms they are too
            // old to play.
            queue->skip(151ms);
            return true;
        },
        {});
    EXPECT_EQ(pushedFor(microphonePackets(3)).size(), 1u) << "two went stale behind a slow push";
}

TEST_F(MicrophoneWorker, ReportsAFailureOnceAndForgetsEverythingWhenActivatedAgain) {
    sinkWorks = false;
    // The first piece fails, and neither the other two pieces nor packet 50 is tried.
    EXPECT_EQ(pushedFor({rawPacket(9600), numbered(50)}).size(), 1u);
    EXPECT_EQ(errors, 1);

    sinkWorks = true;
    activate();
    worker.receive(numbered(50));
    // Stopping before the queue settles discards the packet already received, and later ones are
    // ignored until the next activation, which accepts number 1 as a new start.
    worker.stop();
    EXPECT_THAT(pushedFor({numbered(51)}), IsEmpty());
    activate();
    EXPECT_THAT(pushedFor({numbered(1)}), ElementsAre(3840));
}

}  // namespace
}  // namespace wendrel::audio
