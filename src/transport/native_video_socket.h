// A non-blocking UDP socket that is read on its owner's queue. It never waits and never queues: what to do with a
// refused datagram is the owner's decision. Once started, it is used, and stopped or destroyed, on that queue only.
#pragma once

#include <functional>
#include <optional>

#include "base/bytes.h"
#include "base/queue.h"
#include "base/socket.h"

namespace wendrel::transport {

struct VideoSocketPeer {
    SocketAddress address;
    // Which of our own addresses the peer's datagram was sent to, when it came from a datagram.
    std::optional<SocketAddress> arrivedAt{};

    // Prefers IPv4. Throws WireError.
    static VideoSocketPeer resolve(const std::string& host, std::uint16_t port);
    bool sameEndpoint(const VideoSocketPeer& other) const;
};

// How the network is asked to treat the datagrams. The values are the IP header's traffic class byte.
enum class ServiceClass { bestEffort = 0x00, interactiveVideo = 0x80, interactiveVoice = 0xB8 };

class NativeVideoSocket {
public:
    // The most datagrams that one system call sends.
    static constexpr std::size_t datagramsPerSend = 32;

    struct SendResult {
        enum class Outcome { accepted, failed, unavailable };

        Outcome outcome;
        int error = 0;              // when it failed
        std::size_t datagrams = 0;  // when accepted

        bool accepted() const { return outcome == Outcome::accepted; }
        // The system is out of room for the moment.
        bool congested() const;
    };

    // Port 0 lets the system choose. An AF_INET6 socket serves IPv4 too, and only that where the system has no IPv6.
    // `loopbackOnly` is for AF_INET. Throws a POSIX Error.
    NativeVideoSocket(std::uint16_t port, int family, QueuePtr queue, bool loopbackOnly = false,
                      ServiceClass service = ServiceClass::interactiveVideo);
    NativeVideoSocket(const NativeVideoSocket&) = delete;
    NativeVideoSocket& operator=(const NativeVideoSocket&) = delete;
    ~NativeVideoSocket() { stop(); }

    // The bytes last only for the call. Either callback may stop or destroy the socket.
    std::function<void(ByteView, const VideoSocketPeer&)> onReceive;
    std::function<void()> onError;

    void start();
    // The port is free when this returns.
    void stop();

    // For good: connecting to another peer later fails with EISCONN. Throws a POSIX Error.
    void connect(const VideoSocketPeer& peer);
    const std::optional<VideoSocketPeer>& connectedPeer() const { return connectedPeer_; }
    SendResult sendConnectedResult(ByteView datagram);
    // With one system call. Accepted when the first datagram was; the rest may have to be offered again.
    SendResult sendConnectedBurst(std::span<const Bytes> datagrams);
    bool sendConnected(ByteView datagram) { return sendConnectedResult(datagram).accepted(); }
    // While not connected.
    bool send(ByteView datagram, const VideoSocketPeer& to);

    std::uint16_t port() const { return port_; }
    int lastReadError() const { return lastReadError_; }
    int actualSendBufferBytes() const;
    int actualReceiveBufferBytes() const;

private:
    SendResult sendPieces(std::span<iovec> datagrams);
    void read();
    void moveTo(const SocketAddress& local);

    QueuePtr queue_;
    ServiceClass service_;
    FileDescriptor socket_;
    std::uint16_t port_ = 0;
    Watch watch_;
    // Shared with the read loop, which must notice when a callback has destroyed the socket.
    std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);
    std::optional<VideoSocketPeer> connectedPeer_;
    int lastReadError_ = 0;
};

}  // namespace wendrel::transport
