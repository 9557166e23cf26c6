/*
 * Runs the host's datagram channel and the router above it against real client ends on the
 * loopback address, with one hand-driven queue for both sides. Channel joins a host and a client
 * and records what reaches each of them; nothing but a ready message from the client opens it, so
 * most tests call connect first. Router adds a video link and a TLS connection on the same queue,
 * and shows which path a frame or a sound takes after a selection. Work is done only when a test
 * lets the queue run, so checks of what arrived come after settle, advance or a wait.
 */
#include <gmock/gmock.h>

#include "support/literals.h"
#include "transport/host_video_datagram.h"
#include "transport/media_router.h"
#include "video_link.h"
#include "wire/wire_connection.h"

namespace wendrel::transport {
namespace {

using Kind = SealedChannel::Kind;
using testing::ElementsAre;
using testing::IsEmpty;

// Both ends of one datagram channel.
struct Channel {
    // Shared by both ends, and by the video link too when a Router passes in its own.
    std::shared_ptr<test::ManualQueue> queue;
    wire::MediaOffer offer = test::sampleOffer();
    std::shared_ptr<HostVideoDatagram> host;
    // Optional so that a test can take the client away while the host goes on.
    std::optional<test::ClientChannel> client;
    std::vector<Bytes> audio, microphone, input;
    std::vector<std::uint64_t> acknowledged;
    int failures = 0;

    explicit Channel(bool binaryInput = false,
                     std::shared_ptr<test::ManualQueue> shared = std::make_shared<test::ManualQueue>())
        : queue(std::move(shared)) {
        // The order matters: the host is built from the offer with its input mode set, and the
        // client needs the port that start returns, since 0 asks for any free one. The callbacks
        // hold this object's address, so a Channel must stay where it was built.
        offer.binaryInput = binaryInput;
        host = std::make_shared<HostVideoDatagram>(offer, DatagramTraffic::sound, queue);
        host->onMicrophone = [this](Bytes packet) { microphone.push_back(std::move(packet)); };
        host->onInput = [this](Bytes message) { input.push_back(std::move(message)); };
        host->onFailure = [this] { ++failures; };
        offer.udpPort = host->start(0);
        client.emplace(queue, offer, "127.0.0.1");
        client->onAudio = [this](ByteView packet) { audio.push_back(toBytes(packet)); };
        client->onInputAcknowledgement = [this](std::uint64_t sequence) { acknowledged.push_back(sequence); };
    }

    void connect() {
        client->send(Kind::ready);
        EXPECT_TRUE(test::runUntil(*queue, [this] { return client->isReady(); }));
    }
};

TEST(DatagramChannel, HearsOnlyTheClientThatSaidReadyAndEachDatagramOnce) {
    Channel channel;
    wire::MediaOffer wrongKey = test::sampleOffer();
    wrongKey.udpPort = channel.offer.udpPort;
    // A deque builds its elements in place and never moves them as it grows at the end.
    std::deque<test::ClientChannel> strangers;
    for (int i = 0; i < 8; ++i) strangers.emplace_back(channel.queue, wrongKey, "127.0.0.1").send(Kind::ready);
    // Sent before the client said ready, so it must be missing from the input checked at the end.
    channel.client->sendInput("00"_hex);
    channel.queue->settle();
    EXPECT_FALSE(channel.host->isReady());
    channel.connect();

    // Sealed once and sent twice below, so the second datagram is an exact repeat and must be
    // dropped. The "02" is sealed by the right client but leaves from another socket, and is
    // dropped for where it comes from.
    const Bytes keystroke = channel.client->seal(Kind::input, "01"_hex);
    strangers[0].sendRaw(channel.client->seal(Kind::input, "02"_hex));
    channel.client->sendRaw(keystroke);
    channel.client->sendRaw(keystroke);
    // System audio goes from host to client; from this side it must show up nowhere.
    channel.client->send(Kind::systemAudio, "03"_hex);
    channel.client->sendMicrophone("04"_hex);
    // The microphone packet was sent last, so once it is here the ones before it have had their
    // turn, and what is missing was refused and not just late.
    test::runUntil(*channel.queue, [&] { return !channel.microphone.empty(); });
    EXPECT_THAT(channel.input, ElementsAre("01"_hex));
    EXPECT_THAT(channel.microphone, ElementsAre("04"_hex));
    for (const auto& stranger : strangers) EXPECT_EQ(stranger.datagramsReceived(), 0);
}

TEST(DatagramChannel, RefusesAudioThatCannotLeaveAtOnce) {
    Channel channel;
    EXPECT_FALSE(channel.host->sendAudio(Bytes(1)));
    channel.connect();
    EXPECT_FALSE(channel.host->sendAudio({}));
    EXPECT_FALSE(channel.host->sendAudio(Bytes(1101)));
    for (int round = 0; round < 2; ++round) {
        // Four packets, 3,996 bytes in all, are taken before the queue runs, and then not one byte
        // more. The second round shows that settle gives all the room back. A single packet may
        // have 1,100 bytes, as the refusal of 1,101 above shows.
        for (std::size_t size : {1100, 1100, 1100, 696}) EXPECT_TRUE(channel.host->sendAudio(Bytes(size)));
        EXPECT_FALSE(channel.host->sendAudio(Bytes(1)));
        channel.queue->settle();
    }
    EXPECT_EQ(channel.audio.size(), 8u);
    channel.host->stop();
    EXPECT_FALSE(channel.host->sendAudio(Bytes(1)));
}

TEST(DatagramChannel, DropsAudioThatWaitedTooLong) {
    Channel channel;
    channel.connect();
    // Work ahead of the packet holds the queue up.
    channel.queue->post([&] { channel.queue->skip(110ms); });
    // True says that the packet was accepted, not that it will leave: its turn comes 110 ms later,
    // and by then it is too old.
    EXPECT_TRUE(channel.host->sendAudio("01"_hex));
    channel.queue->settle();
    EXPECT_TRUE(channel.host->sendAudio("02"_hex));
    test::runUntil(*channel.queue, [&] { return !channel.audio.empty(); });
    EXPECT_THAT(channel.audio, ElementsAre("02"_hex));
}

TEST(DatagramChannel, PacesAcknowledgementsOfBinaryInputOnly) {
    for (bool binary : {false, true}) {
        Channel channel(binary);
        // There is no client yet, so this is lost and not kept for later: 9 appears in neither
        // list.
        channel.host->acknowledgeInput(9);
        channel.queue->settle();
        channel.connect();
        for (std::uint64_t sequence : {10, 11, 12}) channel.host->acknowledgeInput(sequence);
        channel.queue->advance(1ms);
        // With binary input 10 goes out at once, while 11 and 12 wait and become one
        // acknowledgement of 12. Without it each goes out by itself.
        EXPECT_EQ(channel.acknowledged.size(), binary ? 1u : 3u);
        channel.queue->advance(1500us);
        // By now, 2.5 ms after the first, the waiting 12 has gone; otherwise 13 would take its
        // place and the list would lack it.
        channel.host->acknowledgeInput(13);
        channel.queue->advance(10ms);
        using Sequences = std::vector<std::uint64_t>;
        EXPECT_EQ(channel.acknowledged, (binary ? Sequences{10, 12, 13} : Sequences{10, 11, 12, 13}));
    }
}

TEST(DatagramChannel, FailsOnceWhenItsClientHasGone) {
    Channel channel;
    channel.connect();
    channel.client.reset();
    // The host cannot know yet that nobody listens, so it takes the packet and hears of the
    // failure only when the queue runs.
    EXPECT_TRUE(channel.host->sendAudio(Bytes(1)));
    EXPECT_TRUE(test::runUntil(*channel.queue, [&] { return channel.failures > 0; }));
    EXPECT_FALSE(channel.host->isReady() || channel.host->sendAudio(Bytes(1)));
    // Calls after the failure must do nothing, above all not report it a second time.
    channel.host->acknowledgeInput(1);
    channel.queue->settle();
    EXPECT_EQ(channel.failures, 1);
}

// Within the tests connect() opens the video link and sound.connect() the audio channel; the two
// are separate, and either may be ready without the other.
struct Router : testing::Test, VideoLink {
    // The queue comes from the base, which is built before the members, and the router needs the
    // sound channel's host, so sound stands before it.
    Channel sound{false, queue};
    MediaRouter router{sender, sound.host};
    std::shared_ptr<wire::WireConnection> hostEnd, clientEnd;
    std::vector<Bytes> audioOverTcp;

    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        const Bytes key(32, 7);
        // A socket pair stands in for the network. The server's lookup returns the same key for
        // whatever identity it is asked about, so the handshake depends on the client holding that
        // key.
        hostEnd = std::make_shared<wire::WireConnection>(
            queue, wire::TlsStream::server(FileDescriptor(ends[0]), [key](auto&) { return key; }));
        clientEnd = std::make_shared<wire::WireConnection>(
            queue, wire::TlsStream::client(FileDescriptor(ends[1]), {"client", key}));
        clientEnd->onPacket = [this](wire::Packet packet) {
            if (packet.kind == wire::PacketKind::systemAudio) audioOverTcp.push_back(packet.payload);
        };
        // Both ends must have started before the queue runs, as each needs the other's answers to
        // finish the handshake.
        hostEnd->start();
        clientEnd->start();
        queue->settle();
    }
};

TEST_F(Router, PassesNothingBeforeASelectionOrAfterStopping) {
    router.attach(hostEnd);
    EXPECT_FALSE(router.select("udp", false)) << "the client has not reached the video channel";
    connect();
    // This router has the ready sender but was never attached to a connection, which is enough for
    // a refusal.
    EXPECT_FALSE(MediaRouter(sender, nullptr).select("udp", false)) << "no media connection";
    EXPECT_FALSE(router.select("tcp", false));
    EXPECT_FALSE(router.send(test::sampleFrame(1, 100, true)));
    EXPECT_TRUE(router.canSubmitCapture());
    router.audio("01"_hex);

    ASSERT_TRUE(router.select("udp", false));
    EXPECT_EQ(router.transport(), "udp");
    EXPECT_TRUE(router.send(test::sampleFrame(2, 100, true)));
    // One waiting frame of 100 bytes closes the door to the next capture; when it has left, a
    // single wake opens it again.
    EXPECT_FALSE(router.canSubmitCapture());
    EXPECT_EQ(router.queuedVideoBytes(), 100u);
    EXPECT_TRUE(advanceUntil([&] { return received.size() == 1 && captureWakes == 1; }));

    sound.connect();
    router.stop();
    // Stopping ends both media channels but leaves the connection itself open, as the last check
    // shows.
    EXPECT_EQ(router.transport(), "waiting");
    EXPECT_FALSE(router.send(test::sampleFrame(3, 100)) || sender->isReady() || sound.host->isReady());
    router.audio("02"_hex);
    queue->settle();
    EXPECT_THAT(audioOverTcp, IsEmpty());
    EXPECT_FALSE(hostEnd->closure());
}

TEST_F(Router, KeepsAudioOnThePathThatWasOpenAtTheSelection) {
    connect();
    router.attach(hostEnd);
    ASSERT_TRUE(router.select("udp", true));
    sound.connect();
    // The audio channel is open by now but was not at the selection, so "01" still goes over TCP.
    // Only the second selection moves the sound to datagrams, and "03" is dropped because audio is
    // off.
    router.audio("01"_hex);
    ASSERT_TRUE(router.select("udp", true));
    router.audio("02"_hex);
    router.setAudioEnabled(false);
    router.audio("03"_hex);
    queue->settle();
    EXPECT_THAT(audioOverTcp, ElementsAre("01"_hex));
    EXPECT_THAT(sound.audio, ElementsAre("02"_hex));
}

}  // namespace
}  // namespace wendrel::transport
