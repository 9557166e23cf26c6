// The host's end of one media channel: a UDP port that belongs to the first address to prove, with a `ready`, that it
// holds the keys. Until then nothing is answered and nothing is remembered about anybody. Used on its queue only.
#pragma once

#include "transport/native_video_socket.h"
#include "transport/video_datagram_cipher.h"
#include "wire/media.h"

namespace wendrel::transport {

class SealedChannel {
public:
    using Kind = VideoDatagramCipher::Kind;
    using Message = VideoDatagramCipher::Opened;

    // Throws WireError when the offer's key or token is unusable.
    SealedChannel(const wire::MediaOffer& offer, QueuePtr queue);

    // Returns the bound port, or throws a POSIX Error. `onMessage` gets what the client sends, beginning with its
    // `ready`. Either callback may close or destroy the channel.
    std::uint16_t listen(std::uint16_t port, ServiceClass service, std::function<void(const Message&)> onMessage,
                         std::function<void()> onFailure);
    // For good. The port is free when this returns.
    void close();

    NativeVideoSocket::SendResult send(Kind kind, ByteView payload);
    NativeVideoSocket::SendResult sendSealed(std::span<const Bytes> datagrams);
    // Answers a `ready` or `ping`, and says whether the message was one.
    bool answerProbe(const Message& message);

    VideoDatagramCipher& cipher() { return cipher_; }
    // While listening.
    const NativeVideoSocket& socket() const { return *socket_; }

private:
    std::optional<Message> admit(ByteView datagram, const VideoSocketPeer& peer);

    QueuePtr queue_;
    VideoDatagramCipher cipher_;
    std::optional<NativeVideoSocket> socket_;
    bool closed_ = false;
};

}  // namespace wendrel::transport
