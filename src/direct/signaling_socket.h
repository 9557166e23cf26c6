// What the pair's and the owner's sockets to the connection service have in common: signed admission, limits and
// keep-alive. Used on the main queue; a callback may destroy it.
#pragma once

#include "direct/direct_services.h"
#include "platform/web_socket.h"
#include "wire/connection_problem.h"

namespace wendrel::direct {

class SignalingSocket {
public:
    static constexpr std::size_t maximumMessageSize = 24'000;
    static constexpr Seconds pingInterval = 60s;
    static constexpr Seconds resourceTimeout = 1h;

    struct Events {
        // Throws an Error for a message that it refuses, which fails the socket.
        std::function<void(const std::string&)> onText;
        // At most once, and nothing comes after it.
        std::function<void(const platform::WebSocketFailure&)> onFailure;
    };

    // Opens `url` as "wss". Throws UrlError when it has no host.
    SignalingSocket(const DirectServices& services, Url url, ByteView signingKey,
                    const std::optional<std::string>& accountToken, Events events);

    // A text that is too long is dropped.
    void send(std::string text);
    // Completes exactly once, with false when the socket fails or is destroyed first, and never from inside a call.
    void ping(std::function<void(bool answered)> completion);
    void close(int code) { socket_->close(code); }

private:
    void receive(const std::string& text);
    void keepAlive();
    void fail(const platform::WebSocketFailure& failure);

    QueuePtr queue_;
    Events events_;
    std::unique_ptr<platform::WebSocket> socket_;
    Timer keepAlive_, expiry_;
    // Dropping one of these reports that its ping was not answered.
    std::map<std::uint64_t, Handle> pings_;
    std::uint64_t pingCount_ = 0;
    Lifetime lifetime_;
};

// The number that a trace gives for a failure.
int failureCode(const platform::WebSocketFailure& failure);

// The wait before opening a socket again: 2 s, 4 s, 8 s and so on.
class Backoff {
public:
    static constexpr Seconds longestWait = 300s;

    explicit Backoff(int mostDoublings) : mostDoublings_(mostDoublings) {}

    Seconds next() {
        attempt_ = std::min(attempt_ + 1, mostDoublings_);
        return std::min(Seconds(1 << attempt_), longestWait);
    }
    void reset() { attempt_ = 0; }

private:
    int mostDoublings_;
    int attempt_ = 0;
};

}  // namespace wendrel::direct
