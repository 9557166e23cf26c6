/*
 * Sends real datagrams over loopback between an IPv6 host and an IPv4 client, both on ports the
 * system picks. Callbacks run on a manual queue, so nothing is received until a test drives that
 * queue, which makes the order of events predictable.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "support/manual_queue.h"
#include "support/waiting.h"
#include "transport/native_video_socket.h"

namespace wendrel::transport {
namespace {

using Outcome = NativeVideoSocket::SendResult::Outcome;

struct VideoSocket : testing::Test {
    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    NativeVideoSocket host{0, AF_INET6, queue}, client{0, AF_INET, queue};

    VideoSocketPeer hostAt(const std::string& address) { return VideoSocketPeer::resolve(address, host.port()); }
    void SetUp() override {
        host.start();
        client.start();
    }
};

TEST_F(VideoSocket, DeliversEveryDatagramOfALegalSize) {
    std::vector<std::size_t> sizes, expected(100, 1);
    expected.push_back(1200);
    host.onReceive = [&](ByteView datagram, const VideoSocketPeer&) { sizes.push_back(datagram.size()); };
    // Sending accepts these sizes, but they must not reach the callback. They go first, so that
    // one let through would stand at the front of the list.
    for (std::size_t size : {0, 1201, 3000}) ASSERT_TRUE(client.send(Bytes(size), hostAt("127.0.0.1")));
    for (std::size_t size : expected) ASSERT_TRUE(client.send(Bytes(size), hostAt("127.0.0.1")));
    test::runUntil(*queue, [&] { return sizes.size() >= expected.size(); });
    EXPECT_EQ(sizes, expected);
}

TEST_F(VideoSocket, AnswersFromTheAddressThatWasAsked) {
    host.onReceive = [&](ByteView datagram, const VideoSocketPeer& peer) {
        host.connect(peer);
        host.sendConnected(datagram);
    };
    int echoes = 0;
    client.onReceive = [&](ByteView, const VideoSocketPeer&) { ++echoes; };
    // Routing alone would answer from 127.0.0.1, which this client does not listen to.
    client.connect(hostAt("127.0.0.2"));
    // In the second round the host already has its peer, so connecting again to the same one must
    // do no harm.
    for (int round = 1; round <= 2; ++round) {
        client.sendConnected(Bytes(1));
        ASSERT_TRUE(test::runUntil(*queue, [&] { return echoes == round; }));
    }
    EXPECT_THROW(NativeVideoSocket(host.port(), AF_INET6, queue), Error);
}

TEST_F(VideoSocket, HasOnePeerForLife) {
    const auto connectError = [&](const std::string& address) {
        try {
            client.connect(hostAt(address));
            return 0;
        } catch (const Error& error) {
            return error.code();
        }
    };
    EXPECT_EQ(client.sendConnectedResult(Bytes(1)).outcome, Outcome::unavailable);
    EXPECT_EQ(connectError("127.0.0.1"), 0);
    EXPECT_EQ(connectError("127.0.0.1"), 0);
    // Repeating the same peer is allowed, but another one is an error. Once stopped, even the
    // first peer gives EBADF.
    EXPECT_EQ(connectError("127.0.0.2"), EISCONN);
    client.stop();
    EXPECT_EQ(connectError("127.0.0.1"), EBADF);
    EXPECT_EQ(client.sendConnectedResult(Bytes(1)).outcome, Outcome::unavailable);
}

TEST_F(VideoSocket, MayBeDestroyedByItsOwnCallback) {
    auto doomed = std::make_unique<NativeVideoSocket>(0, AF_INET, queue, true);
    int calls = 0;
    // The callback goes on to count after destroying the socket that holds it, so the socket must
    // keep a running callback alive until it returns. The two datagrams still waiting must not
    // call it again.
    doomed->onReceive = [&](ByteView, const VideoSocketPeer&) {
        doomed.reset();
        ++calls;
    };
    doomed->start();
    // The port can be read on each round because the callback cannot run before the queue is
    // driven below.
    for (int i = 0; i < 3; ++i) client.send(Bytes(1), VideoSocketPeer::resolve("127.0.0.1", doomed->port()));
    test::runUntil(*queue, [&] { return calls > 0; });
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace wendrel::transport
