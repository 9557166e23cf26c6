/*
 * Runs the host's half of a direct link against fake ICE agents, a manual clock and real loopback
 * sockets. The ICE tests fire agent events by hand and look at what DirectICE binds, publishes,
 * sends and refuses. The session tests play the far end: client bytes pass through a pipe and the
 * client's ciphers, enter the session as an agent's datagram and come out at the listener. Answers
 * wait in the agent's sent list until a test takes them. Work waits on the queue, so a test
 * settles or advances it before it looks at the outcome.
 */
#include "direct/direct_session.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include "base/crypto.h"
#include "base/text.h"
#include "direct/direct_session_registry.h"
#include "direct/fakes.h"
#include "direct/reliable/stream_rules.h"
#include "support/direct_client/fixed_network.h"
#include "support/manual_queue.h"
#include "support/waiting.h"
#include "wire/packet.h"

namespace wendrel::direct {
namespace {

using identity::DirectIdentity;
using platform::InterfaceKind;
using testing::ElementsAre;
using wire::WireError;

// One wired interface is enough for an agent to start; a test about the choice of interface
// replaces the list before it calls start.
struct IceTest : testing::Test {
    IceTest() { network.list = {{"eth0", InterfaceKind::ethernet, "192.0.2.1"}}; }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    test::FakeIceAgents agents;
    test::FixedNetwork network;
    // Built from the agents and the network, so it has to stay below them.
    IceServices services{agents, network, "stun.invalid", 3478, [this] { return queue; }};
    int readies = 0, failures = 0;
};

struct DirectICETest : IceTest {
    DirectICETest() {
        ice.onDescription = [this](const std::string& text) { descriptions.push_back(text); };
        ice.onReady = [this] { ++readies; };
        ice.onPacket = [this](ByteView) { ++packets; };
        // Stops the ICE from inside its own callback, so DirectICE must bear being stopped while
        // it reports a failure.
        ice.onFailure = [this] {
            ++failures;
            ice.stop();
        };
    }

    std::vector<std::string> descriptions;
    int packets = 0;
    // Declared last so that it goes first; its callbacks write to the members above.
    DirectICE ice{services};
};

TEST_F(DirectICETest, BindsAPhysicalAddressBeforeACellularOneAndNothingElse) {
    // None of these three will do: a VPN, a link-local address, and a wired interface whose last
    // field is false. The start that throws leaves the object unstarted, so the same one can start
    // further down.
    network.list = {{"tun0", InterfaceKind::vpn, "100.64.0.1"},
                    {"wlan0", InterfaceKind::wiFi, "169.254.0.1"},
                    {"eth0", InterfaceKind::ethernet, "192.0.2.1", false}};
    EXPECT_THROW(ice.start(true), UrlError);

    network.list.push_back({"wwan0", InterfaceKind::cellular, "10.0.0.1"});
    // A temporary, gone at the end of the statement. Its configuration can still be read because
    // the fake keeps the state of each agent that it made.
    DirectICE(services).start(false);
    EXPECT_EQ(agents.last().configuration.bindAddress, "10.0.0.1");
    EXPECT_EQ(agents.last().configuration.stunHost, "");

    // Wi-Fi wins although it is listed after the cellular interface, so the kind decides and not
    // the order.
    network.list.push_back({"wlan1", InterfaceKind::wiFi, "192.0.2.9"});
    ice.start(true);
    EXPECT_EQ(agents.last().configuration.bindAddress, "192.0.2.9");
    EXPECT_THROW(ice.start(true), WireError);
}

TEST_F(DirectICETest, PublishesABurstOfCandidatesOnce) {
    ice.start(true);
    // The candidates come at 0 and 125 ms, and gathering ends at 250 ms. "a" was current for the
    // first 125 ms and is not published, so the wait is longer than that; "b" goes out once
    // although both a candidate and the end of gathering announced it.
    for (const char* step : {"a", "b"}) {
        agents.last().description = step;
        agents.last().events.onCandidate();
        queue->advance(125ms);
    }
    agents.last().events.onGatheringDone();
    queue->advance(1s);
    EXPECT_THAT(descriptions, ElementsAre("a=ice-ufrag:host\r\n", "b"));
}

TEST_F(DirectICETest, TakesEachRemoteCandidateOnceAndNoRestart) {
    ice.start(true);
    // The refused variants repeat the password line, mention a relay, or run to 4,139 bytes (43 +
    // 4,096). None may leave anything behind, or the agent's list at the end would hold more than
    // three entries.
    const std::string first = "a=ice-ufrag:u\r\na=ice-pwd:p\r\na=candidate:1\r\n";
    for (const std::string& refused :
         {"a=ice-pwd:p\n" + first, first + "x typ relay", first + std::string(4'096, 'x')}) {
        EXPECT_THROW(ice.setRemote(refused), WireError);
    }
    ice.setRemote(first);
    // Another password would mean an ICE restart, so the whole text is refused and candidate 9
    // does not reach the agent.
    EXPECT_THROW(ice.setRemote("a=ice-ufrag:u\na=ice-pwd:other\na=candidate:9"), WireError);
    // The same credentials again: candidate 1 is known and skipped, 2 is passed on alone, and the
    // end line becomes the call that the fake records as "done".
    ice.setRemote("a=ice-ufrag:u\na=ice-pwd:p\na=candidate:1\na=candidate:2\na=end-of-candidates\n");
    EXPECT_THAT(agents.last().remote, ElementsAre(first, "a=candidate:2", "done"));
}

TEST_F(DirectICETest, SendsOnlyWhenConnectedAndBoundsWhatItReceives) {
    ice.start(true);
    EXPECT_FALSE(ice.send(Bytes(3)));
    // The agent may report a connection more than once; readiness is announced once.
    for (int i = 0; i < 2; ++i) agents.last().events.onConnected();
    queue->settle();
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(ice.selectedRoute(), "host-to-srflx/physical");
    // A packet has 3 to 1,203 bytes. Media puts a 3-byte prefix before its payload, so 1,200 bytes
    // is the most that fits; channel 5 and an empty payload are refused.
    EXPECT_FALSE(ice.send(Bytes(2)) || ice.send(Bytes(1'204)) || ice.sendMedia(5, Bytes(1)) || ice.sendMedia(1, {}));
    EXPECT_TRUE(ice.sendMedia(4, Bytes(1'200)));

    // Of these sizes only 1,203 is within the bounds, which gives the 1 in the sum below.
    for (const std::size_t size : {2, 1'204, 1'203}) agents.last().events.onDatagram(Bytes(size));
    queue->settle();
    // The queue does not run between these, so they pile up as pending and those beyond the
    // maximum are dropped rather than held in memory.
    for (int i = 0; i < 1'000; ++i) agents.last().events.onDatagram(Bytes(3));
    queue->settle();
    EXPECT_EQ(packets, 1 + DirectICE::maximumPendingReceives);
}

TEST_F(DirectICETest, RefusesARelayedRoute) {
    ice.start(true);
    // Set before the connection is reported, because the route is judged by the pair selected at
    // that moment.
    agents.last().pair.remote = "a=candidate:1 1 UDP 1 192.0.2.2 1 typ relay";
    agents.last().events.onConnected();
    agents.last().events.onGatheringDone();
    queue->settle();
    EXPECT_EQ(readies, 0);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(agents.last().destroyed);
}

// The test is both the client at the far end of the link and the host's listener.
struct DirectSessionTest : IceTest {
    // One connection through the link: its client's end and its host's end.
    struct Connection {
        // The client's end of the stream: the test writes to and reads from `client`, and the pipe
        // turns that into segments. `host` is the socket accepted from the listener.
        std::unique_ptr<DirectControlPipe> pipe;
        FileDescriptor client, host;
    };

    // Both ends get the same credential and epoch but opposite roles, so what one seals the other
    // can open. The order matters: start makes the agent that last() then names, and the
    // connection must be reported before the session carries streams.
    void connect(const identity::DeviceCredential& credential = {Uuid::random(), Uuid::random(), randomBytes(32)},
                 const std::string& epoch = std::string(64, 'a')) {
        ciphers.emplace(DirectIdentity(credential, DirectIdentity::Role::client), epoch);
        session = std::make_shared<DirectSession>(DirectIdentity(credential, DirectIdentity::Role::host), epoch,
                                                  SocketAddress::localOf(listener.get()).port(), services, registry);
        session->onFailure = [this] { ++failures; };
        session->start(false);
        agents.last().events.onConnected();
        queue->settle();
    }

    void deliver(ByteView datagram) {
        agents.last().events.onDatagram(datagram);
        queue->settle();
    }

    // One tick of the whole link. The client's pipes send first, the clock then lets the host's
    // side act, and the host's datagrams go back to the pipe of their stream. at() and value()
    // throw if the host sends on a stream that was not opened or something that does not open, so
    // a test cannot miss it.
    void step() {
        for (auto& [stream, connection] : connections) connection.pipe->tick(queue->now());
        queue->advance(DirectControlPipe::tickInterval);
        // Takes the list out before walking it, since the session may append to it while the pipes
        // work.
        for (const Bytes& bytes : std::exchange(agents.last().sent, {})) {
            const LinkDatagram datagram = LinkDatagram::parse(bytes).value();
            connections.at(datagram.number).pipe->input(ciphers->open(datagram).value());
        }
    }

    // Its host's end is empty when the session did not take it.
    Connection& open(std::uint8_t stream) {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends);
        // A std::map keeps its elements in place, so the returned reference stays valid when a
        // test opens further streams.
        Connection& connection = connections[stream];
        connection.client.reset(ends[0]);
        connection.pipe = std::make_unique<DirectControlPipe>(stream, queue);
        connection.pipe->onOutput = [this, stream](ByteView plain) {
            agents.last().events.onDatagram(*ciphers->seal(stream, plain));
            return true;
        };
        connection.pipe->attach(FileDescriptor(ends[1]));
        put(connection.client, asBytes("hello"));
        // The pipe's first tick does no more than open its congestion window, so "hello" needs
        // several steps to reach the listener.
        for (int i = 0; i < 5; ++i) step();
        connection.host = acceptTcp(listener.get());
        if (connection.host) {
            EXPECT_EQ(asText(take(connection.host)), "hello");
        }
        return connection;
    }

    // A full socket makes send return -1, which counts as 0 bytes, so the caller offers the same
    // bytes again.
    static std::size_t put(const FileDescriptor& socket, ByteView bytes) {
        return std::max<ssize_t>(::send(socket.get(), bytes.data(), bytes.size(), 0), 0);
    }
    // Reads at most 131,072 bytes. Nothing to read, an error and the end of the stream all come
    // back as empty.
    static Bytes take(const FileDescriptor& socket) {
        Bytes bytes(1 << 17);
        bytes.resize(std::max<ssize_t>(::recv(socket.get(), bytes.data(), bytes.size(), 0), 0));
        return bytes;
    }

    FileDescriptor listener = listenTcp(SocketAddress::loopback(0));
    DirectSessionRegistry registry;
    std::optional<StreamCiphers> ciphers;
    std::map<std::uint8_t, Connection> connections;
    // Last, so that it is destroyed before the listener and registry here and the agents in the
    // base, which it uses for its goodbyes.
    std::shared_ptr<DirectSession> session;
};

TEST_F(DirectSessionTest, BringsAStreamToTheListenerAndSlowsItWhenNobodyReads) {
    // Accepted sockets inherit this size, so the kernel absorbs little and an unread stream backs
    // up soon. It has to be set before a connection arrives.
    setSocketOption(listener.get(), SOL_SOCKET, SO_RCVBUF, 65'536);
    connect();
    Connection& connection = open(0);
    const SocketAddress peer = SocketAddress::peerOf(connection.host.get());
    EXPECT_EQ(registry.session(peer), session);
    // A dual-stack listener sees an IPv4 peer in this mapped form, which must find the same
    // session. The port alone is not enough, as the next line shows.
    EXPECT_EQ(registry.session(*SocketAddress::parse("::ffff:127.0.0.1", peer.port())), session);
    EXPECT_EQ(registry.session(*SocketAddress::parse("192.0.2.2", peer.port())), nullptr);

    const Bytes original = randomBytes(8'000'000);
    Bytes received;
    std::size_t sent = 0;
    const auto feed = [&] {
        sent += put(connection.client, ByteView(original).subspan(sent));
        step();
    };
    // Nobody reads the host's end here, so the fullness must travel back through both pipes until
    // the client's socket takes no more; otherwise all 8,000,000 bytes would go in.
    for (int i = 0; i < 600; ++i) feed();
    EXPECT_LT(sent, original.size());
    EXPECT_TRUE(test::runUntil(*queue, [&] {
        // Reads after each step, which frees the window again; not one byte may have been lost or
        // moved while the stream stood still.
        for (int i = 0; i < 20; ++i, append(received, take(connection.host))) feed();
        return received.size() >= original.size();
    }));
    EXPECT_TRUE(received == original);

    session->stop();
    EXPECT_EQ(registry.session(peer), nullptr);
}

// The listener may judge a connection as soon as it arrives, so the pipe names it before it connects.
TEST(DirectControlPipe, NamesItsConnectionBeforeTheListenerCanAcceptIt) {
    const auto queue = std::make_shared<test::ManualQueue>();
    const FileDescriptor listener = listenTcp(SocketAddress::loopback(0));
    DirectControlPipe pipe(0, queue);
    std::optional<SocketAddress> named;
    // Runs inside connect, when the pipe's socket has its local address but has not yet connected,
    // so an accept at this point must find nothing.
    pipe.onTCPPeer = [&](const SocketAddress& address) {
        EXPECT_FALSE(acceptTcp(listener.get())) << "it had arrived";
        named = address;
    };
    pipe.connect(SocketAddress::localOf(listener.get()).port());
    // Checked without running the queue, so the name must be given before connect returns.
    ASSERT_TRUE(named);
    FileDescriptor accepted;
    ASSERT_TRUE(test::waitUntil([&] { return static_cast<bool>(accepted = acceptTcp(listener.get())); }));
    EXPECT_EQ(SocketAddress::peerOf(accepted.get()), *named);
    pipe.stop();
}

TEST_F(DirectSessionTest, PacesFilesAndOutlivesTheirConnectionButNoOther) {
    connect();
    // A rate of 1 byte per second is raised to a floor of 8,192, as the first measurement shows.
    session->setFileTransferRate(1);
    Connection& files = open(2);
    const auto bytesPerSecond = [&] {
        double count = 0;
        // Each step offers 16,384 bytes, over 6.5 million in 400 steps, while 300,000 bytes per
        // second need 1.2 million. The pacing is thus what limits the count, not the supply.
        for (int i = 0; i < 400; ++i) {
            put(files.host, Bytes(16'384));
            step();
            count += static_cast<double>(take(files.client).size());
        }
        // Takes 400 steps as four seconds, which holds while a tick is 10 ms; another tick
        // interval needs another divisor.
        return count / 4;
    };
    EXPECT_NEAR(bytesPerSecond(), 8'192, 500);
    session->setFileTransferRate(300'000);
    EXPECT_NEAR(bytesPerSecond(), 300'000, 20'000);

    // Losing the file connection must leave the link up, so stream 0 can still be opened. Losing
    // the connection of stream 0 ends the link.
    files.host.reset();
    Connection& control = open(0);
    EXPECT_EQ(failures, 0);
    control.host.reset();
    EXPECT_TRUE(test::runUntil(*queue, [&] { return failures == 1; }));
}

// The client sends a stream, so it never splits a message; one that the pipe could never read must end the link
// rather than hold its stream shut for good.
TEST_F(DirectSessionTest, EndsAStreamWhoseMessageCouldNeverBeRead) {
    constexpr std::size_t full = StreamLimits::segmentSize;
    const struct {
        const char* why;
        std::size_t bytes, segmentBytes;
        bool ends, readable;
    } cases[] = {
        {"fragments of exactly one chunk", 65'536, full, true, true},
        {"fragments of one byte more", 65'537, full, true, false},
        {"fragments that never end within the window", StreamLimits::window, 1, false, false},
    };
    for (const auto& [why, bytes, segmentBytes, ends, readable] : cases) {
        failures = 0;
        connect();
        // Rounds up, so that a remainder gets a shorter segment of its own.
        const auto segments = static_cast<std::uint32_t>((bytes + segmentBytes - 1) / segmentBytes);
        // Fragment numbers count down to 0 on the last segment of a message. The third case sends
        // 128 one-byte segments numbered 255 to 128: they fill the window with no 0 among them, so
        // the message can neither be finished nor make room for its rest.
        for (std::uint32_t sequence = 0; sequence < segments; ++sequence) {
            const std::size_t length = std::min(segmentBytes, bytes - sequence * segmentBytes);
            Bytes datagram;
            SegmentHeader{.fragment = static_cast<std::uint8_t>(ends ? segments - 1 - sequence : 255 - sequence),
                          .window = StreamLimits::window,
                          .sequence = sequence,
                          .length = static_cast<std::uint32_t>(length)}
                .appendTo(datagram);
            append(datagram, Bytes(length, 'x'));
            deliver(*ciphers->seal(0, datagram));
        }
        if (readable) {
            FileDescriptor host;
            ASSERT_TRUE(test::runUntil(*queue, [&] { return bool(host = acceptTcp(listener.get())); })) << why;
            Bytes received;
            EXPECT_TRUE(test::runUntil(*queue, [&] {
                append(received, take(host));
                return received.size() >= bytes;
            })) << why;
            EXPECT_EQ(received, Bytes(bytes, 'x')) << why;
            EXPECT_EQ(failures, 0) << why;
        } else {
            EXPECT_TRUE(test::runUntil(*queue, [&] { return failures == 1; })) << why;
        }
    }
}

TEST_F(DirectSessionTest, ARegistrationLinkCarriesOneStreamAndNoMedia) {
    connect(DirectIdentity::registration(std::string(24, 'A'), "password", DirectIdentity::Role::host).credential());
    // The session must ignore stream 1 without ending the link, because stream 0 is opened over it
    // next.
    EXPECT_FALSE(open(1).host);
    EXPECT_TRUE(open(0).host);
    EXPECT_THROW(session->configureMedia({.udpPort = 1}), UrlError);
}

TEST_F(DirectSessionTest, BelievesOnlyASealedGoodbyeAndSaysItsOwnThreeTimes) {
    connect();
    // Sealed first, so it has a lower counter than the "closed" below but is delivered after it; a
    // datagram that is merely late must still open.
    const Bytes goodbye = *ciphers->seal(3, asBytes("close"));
    EXPECT_EQ(asText(goodbye).substr(0, 4), "WC\x03\x08");
    // These are the two mark bytes, the stream, the kind and, at 3 + 9 = 12, the first byte of the
    // ciphertext.
    for (const std::size_t at : {0, 1, 2, 3, 12}) {
        Bytes forged = goodbye;
        ++forged[at];
        deliver(forged);
    }
    deliver(*ciphers->seal(3, asBytes("closed")));
    EXPECT_EQ(failures, 0);
    deliver(goodbye);
    // The same goodbye again must not report a second failure.
    deliver(goodbye);
    EXPECT_EQ(failures, 1);

    // Destroying the session is enough to send the goodbyes. They can be read afterwards because
    // the fake's state outlives its agent.
    session.reset();
    ASSERT_EQ(agents.last().sent.size(), 3u);
    for (const Bytes& datagram : agents.last().sent) {
        EXPECT_EQ(ciphers->open(LinkDatagram::parse(datagram).value()), toBytes("close"));
    }
}

// The host's end of a link worked out from the formats alone, with OpenSSL and nothing of ours, so that a mistake
// made alike in the host and in the test client, which share the pipe and the ciphers, still shows.
namespace by_hand {

// The text itself goes into the salts and the pair's message, so its lower case and hyphens are
// part of the format.
const std::string host = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", device = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string epoch(64, 'e');
const Bytes secret = fromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0").value();

Bytes spelled(std::string_view digits) {
    return fromHex(replacing(digits, " ", "")).value();
}

Bytes hkdf(ByteView key, std::string_view salt, std::string_view info) {
    Bytes out(32);
    std::size_t length = out.size();
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
    const auto* saltBytes = reinterpret_cast<const unsigned char*>(salt.data());
    const auto* infoBytes = reinterpret_cast<const unsigned char*>(info.data());
    // The calls stop at the first that fails. With no mode set, OpenSSL does both HKDF steps,
    // extract and expand.
    const bool done = EVP_PKEY_derive_init(context.get()) == 1 &&
                      EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
                      EVP_PKEY_CTX_set1_hkdf_salt(context.get(), saltBytes, static_cast<int>(salt.size())) == 1 &&
                      EVP_PKEY_CTX_set1_hkdf_key(context.get(), key.data(), static_cast<int>(key.size())) == 1 &&
                      EVP_PKEY_CTX_add1_hkdf_info(context.get(), infoBytes, static_cast<int>(info.size())) == 1 &&
                      EVP_PKEY_derive(context.get(), out.data(), &length) == 1;
    EXPECT_TRUE(done);
    return out;
}

std::string pairID() {
    const std::string message = "wendrel-pair-v1/" + host + "/" + device;
    Bytes mac(32);
    unsigned length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length);
    return hex(mac);
}

// The key and token of a stream's offer.
Bytes streamSecret(int stream) {
    return hkdf(secret, host + "/" + device, fmt::format("wendrel-control-v1-{}-{}", epoch, stream));
}
std::string streamToken(int stream) {
    // The parts are joined without separators, and the pair's ID goes in as 64 hex digits, not as
    // 32 bytes.
    const std::string text = fmt::format("{}{}{}", pairID(), epoch, stream);
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return hex(digest);
}

// What the side that seals with the key of `role` sends on the stream as its datagram number `counter`: "WC", the
// stream, and kind 8, the counter, ciphertext and tag, the nine bytes before the ciphertext being authenticated too.
Bytes sealed(std::string_view role, int stream, std::uint64_t counter, ByteView plain) {
    // Two derivations: the stream's secret is the key and its token the salt, while the role in
    // the info gives each direction a key of its own.
    const Bytes key = hkdf(streamSecret(stream), streamToken(stream), fmt::format("wendrel-video-v1-{}", role));
    // The braces make one byte of value 8, the parentheses four zero bytes; swapping them would
    // change the format.
    Bytes header{8}, nonce(4);
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(counter >> shift));
    // Skips the kind byte, so the nonce is 4 zero bytes and the 8 of the counter, 12 in all.
    // Counter 1 gives eleven zeros and 01.
    append(nonce, ByteView(header).subspan(1));

    Bytes out = {'W', 'C', static_cast<std::uint8_t>(stream)};
    append(out, header);
    Bytes cipherText(plain.size()), tag(16);
    int length = 0;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    // The order is fixed by GCM: the header goes in first, with no output buffer, then the plain
    // text, and the tag can be read after the final call.
    const bool done =
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, header.data(), static_cast<int>(header.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), cipherText.data(), &length, plain.data(), static_cast<int>(plain.size())) ==
            1 &&
        EVP_EncryptFinal_ex(context.get(), cipherText.data() + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
    EXPECT_TRUE(done);
    append(out, cipherText);
    append(out, tag);
    return out;
}

}  // namespace by_hand

TEST_F(DirectSessionTest, SpeaksTheLinkFormatAsWorkedOutByHand) {
    // Anchored in values that a separate implementation worked out.
    ASSERT_EQ(by_hand::pairID(), "7986b10dd99ee5482a3bbc845eced73b9567a8a03690a305e9b15347654c366f");
    ASSERT_EQ(hex(by_hand::streamSecret(2)), "9ea0ab93c1d566351ec5832e47e5075208df754f839613094d41bdf0f64ef1f9");
    ASSERT_EQ(by_hand::streamToken(2), "2a515a6127c5354d40a10bc6487c75b8e7d57a426e9c928676d4970a6046e5ee");

    connect({*Uuid::parse(by_hand::host), *Uuid::parse(by_hand::device), by_hand::secret}, by_hand::epoch);
    // Sequence 0 of stream 0, sent at time 0 by a peer that has received nothing: "hello".
    const Bytes push = by_hand::spelled("31434e57 51 00 8000 00000000 00000000 00000000 05000000 68656c6c6f");
    deliver(by_hand::sealed("client", 0, 1, push));
    FileDescriptor listened;
    ASSERT_TRUE(test::runUntil(*queue, [&] { return bool(listened = acceptTcp(listener.get())); }));
    Bytes heard;
    ASSERT_TRUE(test::runUntil(*queue, [&] { return append(heard, take(listened)), heard.size() >= 5; }));
    EXPECT_EQ(asText(heard), "hello");

    // Its acknowledgement, with the whole window free again and 1 as the next sequence that it expects.
    queue->advance(DirectControlPipe::tickInterval);
    const Bytes acknowledgement = by_hand::spelled("31434e57 52 00 8000 00000000 00000000 01000000 00000000");
    // An exact match, so the host sent this one datagram and nothing else. Its counter begins at
    // 1.
    EXPECT_THAT(std::exchange(agents.last().sent, {}), ElementsAre(by_hand::sealed("host", 0, 1, acknowledgement)));

    const Bytes close = toBytes("close");
    deliver(by_hand::sealed("client", 3, 1, close));
    EXPECT_EQ(failures, 1);
    session->stop();
    // Stream 3 has its own key and counter, so the goodbyes are numbered 1 to 3 although the host
    // already used 1 on stream 0.
    EXPECT_THAT(agents.last().sent,
                ElementsAre(by_hand::sealed("host", 3, 1, close), by_hand::sealed("host", 3, 2, close),
                            by_hand::sealed("host", 3, 3, close)));
}

TEST_F(DirectSessionTest, RelaysTheOfferedChannelsUnchanged) {
    connect();
    transport::NativeVideoSocket video(0, AF_INET, queue, true), input(0, AF_INET, queue, true);
    std::vector<std::string> heard;
    for (auto* socket : {&video, &input}) {
        // The socket is captured by value because the loop's variable is gone when the callback
        // runs.
        socket->onReceive = [&, socket](ByteView datagram, const transport::VideoSocketPeer& from) {
            heard.push_back((socket == &video ? "video " : "input ") + std::string(asText(datagram)));
            // One byte over the 1,200 that media may carry, so it must be dropped without harm to
            // the answer after it.
            socket->send(Bytes(1'201), from);
            socket->send(asBytes("answer"), from);
        };
        socket->start();
    }
    const wire::MediaOffer offer{
        .udpPort = video.port(), .key = Bytes(32), .inputDatagram = true, .inputPort = input.port()};
    EXPECT_EQ(session->configureMedia(offer), offer);
    EXPECT_THROW(session->configureMedia(offer), WireError);

    // The byte after "WN" is the channel: 1 reaches the video socket and 4 the input socket, while
    // 2 and 5 reach neither. An answer gets the prefix of the channel whose socket it came from.
    for (const char* datagram : {"WN\1one", "WN\2two", "WN\4four", "WN\5five"}) deliver(asBytes(datagram));
    EXPECT_TRUE(test::runUntil(*queue, [&] { return agents.last().sent.size() == 2; }));
    EXPECT_THAT(heard, ElementsAre("video one", "input four"));
    EXPECT_THAT(agents.last().sent, ElementsAre(toBytes("WN\1answer"), toBytes("WN\4answer")));
}

}  // namespace
}  // namespace wendrel::direct
