/*
 * Checks the packet format and the connection that carries it. Parser tests feed bytes directly;
 * connection tests join two ends with a socket pair inside the process and move time with a manual
 * queue. Nothing travels until the queue is settled or advanced, so a test can fill a sender first
 * and then watch what arrives.
 */
#include <gmock/gmock.h>

#include "base/files.h"
#include "support/client/control_client.h"
#include "support/literals.h"
#include "support/manual_queue.h"
#include "wire/wire_connection.h"

namespace wendrel::wire {
namespace {

using Reason = WireClosure::Reason;

TEST(PacketParser, FindsPacketsHoweverTheStreamIsCut) {
    // A packet is one byte of kind, four of length with the highest first, and the payload: 20,
    // 00000003, 616263 is kind 0x20 with the three bytes "abc".
    const Bytes stream =
        "0900000000"
        "2000000003616263"
        "0100000001ff"_hex;
    const std::vector<Packet> expected = {
        {PacketKind::keepAlive, {}}, {PacketKind::clipboard, toBytes("abc")}, {PacketKind::hello, {0xff}}};
    // The stream has 19 bytes and is cut at 20 places. The first and last leave one part empty,
    // which must yield no packet and no error.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        PacketParser parser;
        std::vector<Packet> packets = parser.feed(ByteView(stream).first(cut));
        for (Packet& packet : parser.feed(ByteView(stream).subspan(cut))) packets.push_back(std::move(packet));
        EXPECT_EQ(packets, expected) << cut;
    }
}

TEST(PacketParser, ClosesOnHostileFrames) {
    // The first three have no payload and fail for their kind. The others announce too much:
    // 0x800001 is one byte over the limit, and the header alone is enough to refuse it.
    for (const Bytes& header :
         {"0000000000"_hex, "0d00000000"_hex, "2100000000"_hex, "0100800001"_hex, "01ffffffff"_hex}) {
        EXPECT_THROW(PacketParser().feed(header), WireError) << hex(header);
    }
    // 0x800000 is still allowed, so the parser just waits for the payload.
    EXPECT_TRUE(PacketParser().feed("0100800000"_hex).empty());
}

// Anyone can open a connection and say nothing, or part of a hello; only a whole one, which the server answers,
// puts a handshake under way, and then, not when the connection came.
TEST(WireConnection, BeginsItsHandshakeOnlyWithAWholeHello) {
    const Bytes hello = test::clientHello();
    const struct {
        const char* why;
        std::size_t said;
        bool begun;
    } cases[] = {
        {"nothing", 0, false},
        {"one byte", 1, false},
        {"all but the last byte", hello.size() - 1, false},
        {"the whole hello", hello.size(), true},
    };
    for (const auto& [why, said, begun] : cases) {
        const auto queue = std::make_shared<test::ManualQueue>();
        int ends[2];
        checked(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), "socketpair");
        const FileDescriptor client(ends[1]);
        const auto server = std::make_shared<WireConnection>(
            queue, TlsStream::server(FileDescriptor(ends[0]), [](auto&) { return Bytes(32, 7); }));
        server->start();
        queue->settle();
        // The second between start and hello tells the two moments apart; a time taken at the
        // start would not equal now.
        queue->skip(1s);
        writeAll(client.get(), ByteView(hello).first(said));
        queue->settle();
        EXPECT_EQ(server->handshakeBegun(), begun ? std::optional(queue->now()) : std::nullopt) << why;
        EXPECT_FALSE(server->closure()) << why;
    }
}

class WireConnectionTest : public testing::Test {
protected:
    WireConnectionTest() {
        int ends[2];
        checked(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), "socketpair");
        // Both ends use the same key, without which the handshake would fail.
        const Bytes key(32, 7);
        sender = std::make_shared<WireConnection>(
            queue, TlsStream::server(FileDescriptor(ends[0]), [key](auto&) { return key; }));
        receiver = std::make_shared<WireConnection>(queue, TlsStream::client(FileDescriptor(ends[1]), {"test", key}));
        // Set before start, so no packet can arrive without a receiver.
        receiver->onPacket = [this](Packet packet) {
            if (holding) holds.push_back(receiver->holdReading(packet));
            received.push_back(std::move(packet));
        };
        // Before start a connection takes nothing to send.
        EXPECT_FALSE(sender->send(PacketKind::keepAlive));
        sender->start();
        receiver->start();
        queue->settle();
    }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    std::shared_ptr<WireConnection> sender, receiver;
    std::vector<Packet> received;
    bool holding = false;
    std::vector<Handle> holds;
};

TEST_F(WireConnectionTest, LimitsWhatIsQueuedAndDeliversTheRest) {
    Bytes large(1'999'990);
    // A pattern of 251 values does not line up with blocks of a power of two, so pieces that were
    // swapped or lost would show.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 251);
    // Each packet counts 5 bytes more than its payload. This one makes 1,999,995 and the next
    // fills 2,000,000, the limit for sends with the last argument set.
    EXPECT_TRUE(sender->send(PacketKind::systemAudio, large, true));
    EXPECT_TRUE(sender->send(PacketKind::keepAlive, {}, true));
    EXPECT_FALSE(sender->send(PacketKind::keepAlive, {}, true));
    // 6,000,001 bytes on top of the 2,000,000 queued would pass 8,000,000 by one; the next line
    // fits exactly.
    EXPECT_FALSE(sender->send(PacketKind::wallpaper, Bytes(5'999'996)));
    EXPECT_TRUE(sender->send(PacketKind::wallpaper, Bytes(5'999'995)));
    EXPECT_EQ(sender->queuedByteCount(), 8'000'000u);

    queue->settle();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[0].payload == large);
    EXPECT_EQ(sender->queuedByteCount(), 0u);
}

TEST_F(WireConnectionTest, PacesBulkTrafficAtTheClampedRate) {
    const std::pair<double, double> rates[] = {{1, 8'192}, {200'000, 200'000}, {1e12, 1'048'576}};
    for (const auto& [asked, effective] : rates) {
        received.clear();
        sender->setBulkRate(asked);
        // The payload is two seconds' worth at the effective rate, so it must still be missing
        // after 1.8 seconds and be there after 2.2.
        sender->send(PacketKind::fileRequest, Bytes(static_cast<std::size_t>(2 * effective)));
        queue->advance(1.8s);
        EXPECT_EQ(received.size(), 0u) << asked;
        queue->advance(0.4s);
        EXPECT_EQ(received.size(), 1u) << asked;
    }
}

TEST_F(WireConnectionTest, StopsReadingWhilePacketsPileUp) {
    holding = true;
    // That is 5,000,000 bytes, within the sender's limit. Fewer than 25 packets, or 1,250,000
    // bytes, may get through while they are held.
    for (int i = 0; i < 100; ++i) sender->send(PacketKind::input, Bytes(50'000));
    queue->settle();
    EXPECT_LT(received.size(), 25u);
    // Cleared before the holds are released, so that the packets then read are not held in turn.
    holding = false;
    holds.clear();
    queue->settle();
    EXPECT_EQ(received.size(), 100u);
}

TEST_F(WireConnectionTest, RecordsWhyItClosed) {
    int closings = 0;
    sender->onClose = [&](const WireClosure&) { ++closings; };
    sender->cancel();
    // A second cancel changes nothing: onClose is called once, and the reason stays that of the
    // first.
    sender->cancel();
    queue->settle();
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(sender->closure().value().reason, Reason::local);
    EXPECT_EQ(receiver->closure().value().reason, Reason::remoteEOF);
    EXPECT_FALSE(sender->send(PacketKind::keepAlive));
}

TEST_F(WireConnectionTest, ClosesOnAnUnknownKind) {
    // The sender passes the kind on unchecked; it is the receiving parser that refuses it and
    // closes the connection.
    sender->send(static_cast<PacketKind>(13));
    queue->settle();
    EXPECT_EQ(receiver->closure().value().reason, Reason::malformed);
}

}  // namespace
}  // namespace wendrel::wire
