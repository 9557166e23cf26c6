// One control connection: framed packets over TLS.
//
// The callbacks are set before `start` and run on the connection's queue; `onClose` runs once, and last.
// Everything else may be called from any thread. Letting go of the connection closes it without a callback.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "base/json.h"
#include "base/queue.h"
#include "base/socket.h"
#include "wire/packet.h"
#include "wire/tls_stream.h"

namespace wendrel::wire {

struct WireClosure {
    enum class Reason {
        local = 1,
        remoteEOF,
        receive,
        send,
        state,
        malformed,
        authentication,
        startupTimeout,
        accountVerification,
        serviceDailyLimit,
        serviceLimited,
    };
    enum class Domain { none, posix, tls, dns };

    Reason reason = Reason::local;
    Domain domain = Domain::none;
    std::int32_t code = 0;

    // In the language of the interface.
    std::string text() const;
};

class WireConnection : public std::enable_shared_from_this<WireConnection> {
public:
    static constexpr Seconds startupLimit = 20s;
    static constexpr std::size_t maximumQueuedBytes = 8'000'000;
    static constexpr std::size_t maximumDroppableQueuedBytes = 2'000'000;
    static constexpr double lowestBulkRate = 8'192;
    static constexpr double highestBulkRate = 1'048'576;

    WireConnection(QueuePtr queue, std::unique_ptr<TlsStream> stream);

    std::function<void(const PreSharedKey& key)> onReady;
    std::function<void(Packet packet)> onPacket;
    std::function<void(const WireClosure& closure)> onClose;

    void start();
    void cancel();

    // False, and nothing is sent, when the connection is not ready or closed, or would have too much queued.
    bool send(PacketKind kind, ByteView payload = {}, bool droppable = false);
    template <class Message>
    bool sendJSON(PacketKind kind, const Message& message) {
        try {
            return send(kind, asBytes(encodeJson(message)));
        } catch (const JsonError&) {
            return false;
        }
    }

    // From now on, file traffic leaves at no more than this many bytes a second.
    void setBulkRate(double bytesPerSecond);

    // Makes a peer that sends faster than its packets are handled wait, instead of filling our memory: reading
    // stops while many of these handles are alive. Take one in `onPacket`, and drop it once the packet is handled.
    Handle holdReading(const Packet& packet);

    // When the peer's handshake got under way: for a server, when its hello had arrived whole and been answered.
    std::optional<Uptime> handshakeBegun() const;
    // What the kernel knows of the link so far, as `wendrel::measureLink` tells it; nothing once closed. Any thread.
    std::optional<LinkMeasure> measureLink() const;
    std::size_t queuedByteCount() const;
    std::optional<WireClosure> closure() const;
    const SocketAddress& remoteAddress() const { return remoteAddress_; }

private:
    struct Outgoing {
        Bytes frame;
        bool bulk;
    };

    void shakeHands();
    void receive();
    void watchForReading();
    void transmit();
    bool takeNextFrame();
    std::size_t nextSliceSize();
    void fail(TlsStream::Step step, WireClosure::Reason during);
    void finish(WireClosure closure);

    const QueuePtr queue_;
    std::unique_ptr<TlsStream> stream_;
    const SocketAddress remoteAddress_;

    std::atomic<Uptime> handshakeBegun_ = never;
    mutable std::mutex mutex_;
    bool ready_ = false;
    std::optional<WireClosure> closure_;
    std::deque<Outgoing> waiting_;
    std::size_t queuedBytes_ = 0;

    // On the queue only.
    PacketParser parser_;
    std::size_t heldBytes_ = 0;
    Outgoing current_{};
    std::size_t written_ = 0;
    std::size_t sliceEnd_ = 0;
    std::optional<double> bulkRate_;
    Uptime nextBulkSend_ = never;
    Timer startup_, pacing_;
    Watch reading_, writing_;
};

}  // namespace wendrel::wire
