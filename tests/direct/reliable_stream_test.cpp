/*
 * Tests the reliable stream engine through its C interface, with time passed in as a number and no
 * sockets. Engine wraps one handle: input and send put bytes in, and tick returns the datagrams
 * that the engine wrote through its callback. Tests either join two engines by hand or feed one
 * with segments they build themselves. Exact bytes, return codes and send times are compared, so a
 * change of format or timing shows here.
 */
#include <map>
#include <random>

#include <gmock/gmock.h>

#include "base/crypto.h"
#include "base/text.h"
#include "direct/reliable/native_direct.h"
#include "direct/reliable/stream_rules.h"

namespace wendrel::direct {
namespace {

using Command = SegmentHeader::Command;
using testing::ElementsAre;
using testing::IsEmpty;

class Engine {
public:
    int send(ByteView bytes) { return WNControlSend(handle_.get(), bytes.data(), bytes.size()); }
    int input(ByteView bytes) { return WNControlInput(handle_.get(), bytes.data(), bytes.size()); }
    int receive(MutableByteView into) { return WNControlReceive(handle_.get(), into.data(), into.size()); }
    int pending() const { return WNControlPending(handle_.get()); }

    // Empties the collected output, so each call returns what was written since the one before.
    std::vector<Bytes> tick(std::uint32_t now) {
        WNControlTick(handle_.get(), now);
        return std::exchange(output_, {});
    }
    // The sequence numbers that begin the tick's datagrams.
    std::vector<std::uint32_t> sequences(std::uint32_t now) {
        std::vector<std::uint32_t> numbers;
        for (const Bytes& datagram : tick(now)) numbers.push_back(SegmentHeader::read(datagram).sequence);
        return numbers;
    }
    // A buffer of one segment is enough because the sender writes a stream, in which each segment
    // is a message of its own. A larger message would give a negative count and end the loop.
    void readInto(Bytes& all) {
        Bytes buffer(StreamLimits::segmentSize);
        for (int count = 0; (count = receive(buffer)) > 0;) append(all, ByteView(buffer).first(count));
    }

private:
    static std::int32_t collect(const std::uint8_t* bytes, std::int32_t length, void* self) {
        static_cast<Engine*>(self)->output_.emplace_back(bytes, bytes + length);
        return 0;
    }

    // Must stay above the handle: creating the handle passes `this` to C code whose callback
    // writes here, and the handle is released first.
    std::vector<Bytes> output_;
    ControlHandle handle_{WNControlCreate(this, collect)};
};

Bytes spelled(std::string_view digits) {
    return fromHex(replacing(digits, " ", "")).value();
}

Bytes segment(SegmentHeader header, std::string_view payload = {}) {
    Bytes bytes;
    // Overwrites whatever length the caller set, so a segment with a false length has to be made
    // by cutting its bytes.
    header.length = payload.size();
    header.appendTo(bytes);
    append(bytes, payload);
    return bytes;
}

// `sequence` and `timestamp` echo the one segment being acknowledged; `next` says that everything
// below it has arrived.
Bytes acknowledgement(std::uint32_t sequence, std::uint32_t timestamp, std::uint32_t next, std::uint16_t window = 128) {
    return segment({.command = Command::acknowledge,
                    .window = window,
                    .timestamp = timestamp,
                    .sequence = sequence,
                    .unacknowledged = next});
}

TEST(ReliableStream, WritesSegmentsAsTheFormatSays) {
    Engine sender, receiver;
    // Two sends become one segment of 5 bytes, since the stream keeps no message borders.
    sender.send(asBytes("he"));
    sender.send(asBytes("llo"));
    EXPECT_THAT(sender.tick(0x01020300), IsEmpty()) << "the first flush only opens the congestion window";

    // conversation, command, fragment, window, timestamp, sequence, unacknowledged, length, payload
    const Bytes push = spelled("31434e57 51 00 8000 0a030201 00000000 00000000 05000000 68656c6c6f");
    EXPECT_THAT(sender.tick(0x0102030a), ElementsAre(push));

    receiver.input(push);
    // Sequence 5 arrives over a gap. It is acknowledged by its own number, but the next expected
    // stays 1, and the window falls by the one readable segment, from 128 to 127 (7f).
    receiver.input(spelled("31434e57 51 00 8000 0b030201 05000000 00000000 01000000 21"));
    receiver.input(spelled("31434e57 53 00 8000 00000000 00000000 00000000 00000000"));
    // Three headers share one datagram. Each acknowledgement echoes the sender's timestamp, not
    // the receiver's clock of 7, and the answer to the window question keeps the fields of the
    // last acknowledgement.
    EXPECT_THAT(receiver.tick(7), ElementsAre(spelled("31434e57 52 00 7f00 0a030201 00000000 01000000 00000000"
                                                      "31434e57 52 00 7f00 0b030201 05000000 01000000 00000000"
                                                      "31434e57 54 00 7f00 0b030201 05000000 01000000 00000000")));
}

TEST(ReliableStream, CarriesTenMegabytesOverABadPathAcrossTheClockWrap) {
    const Bytes original = randomBytes(10'000'000);
    // A fixed seed repeats the same random choices from run to run, so a failure does not depend
    // on luck.
    std::mt19937 random(1);
    Engine sender, receiver;
    std::multimap<std::uint64_t, std::pair<Engine*, Bytes>> onTheWay;
    Bytes received;
    std::size_t sent = 0;
    // Starts 5 seconds before the 32-bit clock wraps. The test counts in 64 bits, so its order of
    // arrival is unaffected, while the engines get the truncated value.
    std::uint64_t time = UINT32_MAX - 5'000;

    const auto transmit = [&](Engine& from, Engine& to) {
        for (const Bytes& datagram : from.tick(static_cast<std::uint32_t>(time))) {
            ASSERT_LE(datagram.size(), 1'100u);
            // Of 100 datagrams about 10 are lost and 5 doubled. The delay of 0 to 39 ms is drawn
            // for each copy, so they also overtake each other.
            const unsigned fate = random() % 100, copies = fate < 10 ? 0 : fate < 15 ? 2 : 1;
            for (unsigned i = 0; i < copies; ++i) onTheWay.insert({time + random() % 40, {&to, datagram}});
        }
    };
    // Allows one hour of simulated time; a stream that stalls fails there instead of looping for
    // ever.
    for (const std::uint64_t limit = time + 3'600'000; sent < original.size() || sender.pending() > 0; time += 10) {
        ASSERT_LT(time, limit);
        const std::size_t size = std::min<std::size_t>(1 + random() % 65'536, original.size() - sent);
        // A refusal means that the queue is full; nothing was taken, so the same place is tried
        // again 10 ms later.
        if (sender.send(ByteView(original).subspan(sent, size)) == 0) sent += size;
        transmit(sender, receiver);
        transmit(receiver, sender);
        for (; !onTheWay.empty() && onTheWay.begin()->first <= time; onTheWay.erase(onTheWay.begin())) {
            const auto& [to, datagram] = onTheWay.begin()->second;
            ASSERT_EQ(to->input(datagram), 0);
        }
        // Reading in every round keeps the receiver's window open.
        receiver.readInto(received);
    }
    EXPECT_GT(time, UINT32_MAX);
    EXPECT_TRUE(received == original);
}

TEST(ReliableStream, RefusesWhatDoesNotFit) {
    Engine engine;
    Bytes truncated = segment({}, "abc"), thenUnknown = segment({}, "abc");
    truncated.pop_back();
    append(thenUnknown, segment({.command = Command{85}}));
    // A header takes 24 bytes, so 23 cannot hold one. With a payload of 1,077 the datagram has
    // 1,101 bytes, one over the limit of 1,100.
    EXPECT_EQ(engine.input(Bytes(23)), -1);
    EXPECT_EQ(engine.input(segment({}, std::string(1'077, 'x'))), -1);
    EXPECT_EQ(engine.input(segment({.conversation = 1})), -1);
    EXPECT_EQ(engine.input(truncated), -2);
    EXPECT_EQ(engine.input(thenUnknown), -3);

    Bytes buffer(4);
    // Too small a buffer leaves the message in place, so the next call with 4 bytes still gets all
    // 3.
    EXPECT_EQ(engine.receive(MutableByteView(buffer).first(2)), -3);
    EXPECT_EQ(engine.receive(buffer), 3) << "the segment before the unknown one counts";
    EXPECT_EQ(engine.receive(buffer), -1);
    engine.input(segment({.fragment = 1, .sequence = 1}, "de"));
    // Fragment 1 means that one more segment is to come, so "de" is held back until "fg" completes
    // it.
    EXPECT_EQ(engine.receive(buffer), -2);
    engine.input(segment({.sequence = 2}, "fg"));
    EXPECT_EQ(engine.receive(buffer), 4);
    EXPECT_EQ(asText(buffer), "defg");

    EXPECT_EQ(engine.send(Bytes(65'537)), -1);
    // Four chunks of 65,536 bytes fill the queue, and even one more byte is then refused whole.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(engine.send(Bytes(65'536)), 0);
    EXPECT_EQ(engine.send(Bytes(1)), -1);
}

TEST(ReliableStream, ResendsLessAndLessOftenOrEarlyWhenOvertaken) {
    Engine lonely;
    lonely.send(Bytes(1));
    std::vector<std::uint32_t> times;
    for (std::uint32_t now = 0; now < 1'500; now += 10) {
        if (!lonely.tick(now).empty()) times.push_back(now);
    }
    // The gaps are 200, 300 and 450 ms, each one and a half times the last. The next would be 675,
    // at 1,635, after the loop has ended.
    EXPECT_THAT(times, ElementsAre(10, 210, 510, 960));

    Engine engine;
    engine.send(Bytes(20 * StreamLimits::segmentSize));
    engine.tick(0);
    // The congestion window grows as acknowledgements come in: 1 segment, then 2, then 4.
    EXPECT_THAT(engine.sequences(10), ElementsAre(0));
    engine.input(acknowledgement(0, 10, 1));
    EXPECT_THAT(engine.sequences(20), ElementsAre(1, 2));
    engine.input(acknowledgement(1, 20, 2));
    engine.input(acknowledgement(2, 20, 3));
    EXPECT_THAT(engine.sequences(30), ElementsAre(3, 4, 5, 6));
    // Segment 4 has overtaken 3, but one such sign is not enough. Nothing new may go either, since
    // four segments counted from 3 end at 6. The second sign resends 3 after 20 ms, without
    // waiting for its timeout.
    engine.input(acknowledgement(4, 30, 3));
    EXPECT_THAT(engine.sequences(40), IsEmpty());
    engine.input(acknowledgement(5, 30, 3));
    EXPECT_THAT(engine.sequences(50), ElementsAre(3));
}

TEST(ReliableStream, WaitsForAShutWindowAndHearsWhenItOpens) {
    Engine sender;
    sender.input(acknowledgement(0, 0, 0, 0));
    sender.send(Bytes(1));
    std::vector<std::uint32_t> asks;
    for (std::uint32_t now = 0; now < 30'000; now += 10) {
        for (const Bytes& datagram : sender.tick(now)) {
            EXPECT_EQ(SegmentHeader::read(datagram).command, Command::windowAsk);
            asks.push_back(now);
        }
    }
    // The waits are 5,000, 7,500 and 11,250 ms, again growing by half; the next ask would come at
    // 40,625. The waiting byte itself is not sent.
    EXPECT_THAT(asks, ElementsAre(5'000, 12'500, 23'750));

    Engine receiver;
    for (std::uint32_t sequence = 0; sequence < 1'000; ++sequence) receiver.input(segment({.sequence = sequence}, "x"));
    EXPECT_EQ(SegmentHeader::read(receiver.tick(0).back()).window, 0);
    Bytes received;
    receiver.readInto(received);
    // Of the 1,000 segments 256 were kept, 128 ready and 128 behind them; the other 744 were
    // dropped.
    EXPECT_EQ(received.size(), 2 * StreamLimits::window) << "one window ready, and one behind it";
    // Reading made room, so the receiver tells its new window unasked and the sender need not wait
    // for its next question.
    const SegmentHeader news = SegmentHeader::read(receiver.tick(10).at(0));
    EXPECT_EQ(news.command, Command::windowTell);
    EXPECT_EQ(news.window, StreamLimits::window);
}

TEST(ReliableStream, NoEchoedTimestampOverflowsTheTimeout) {
    RoundTripEstimate estimate;
    estimate.add(100);
    // The first sample gives a mean of 100 and a variation of half that, so 100 + 4 * 50 = 300.
    EXPECT_EQ(estimate.timeout(), 300u);
    estimate.add(60);
    // The mean becomes (7 * 100 + 60) / 8 = 95 and the variation (3 * 50 + 40) / 4 = 47, rounded
    // down, so the timeout is 283.
    EXPECT_EQ(estimate.timeout(), 95u + 4 * 47);
    for (int i = 0; i < 100; ++i) {
        // Seven times this sample no longer fits in 32 bits, so a sum kept in that width would
        // wrap instead of reaching the maximum.
        estimate.add(INT32_MAX);
        EXPECT_EQ(estimate.timeout(), RoundTripEstimate::maximumTimeout);
    }
    // Shows that huge samples do no lasting damage: enough short ones bring the timeout down to
    // its minimum.
    for (int i = 0; i < 200; ++i) estimate.add(0);
    EXPECT_EQ(estimate.timeout(), RoundTripEstimate::minimumTimeout);
}

}  // namespace
}  // namespace wendrel::direct
