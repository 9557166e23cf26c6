// Text messages over a secure WebSocket. The certificate and the host name are always verified, and no redirect is
// followed.
#pragma once

#include <functional>

#include "base/url.h"
#include "platform/http_client.h"

namespace wendrel::platform {

struct WebSocketRequest {
    Url url;
    HttpHeaders headers;
    // Reading stops as soon as a message grows beyond this.
    std::size_t maximumMessageSize = 65'536;
    Seconds openTimeout = 60s;
    Seconds pongTimeout = 10s;
};

struct WebSocketFailure {
    std::exception_ptr error;
    // Of the answer to the upgrade, when one came.
    std::optional<int> status;
    // When the server closed the socket in good order.
    std::optional<int> closeCode;
};

namespace CloseCode {
inline constexpr int normal = 1000, goingAway = 1001, policyViolation = 1008;
}

// Used and destroyed on the queue that it was opened for. Callbacks run there too, never from inside a call and
// never after `close`.
class WebSocket {
public:
    struct Events {
        std::function<void(const std::string&)> onText;
        // At most once, whatever ended the socket: also a failed send, or a binary message.
        std::function<void(const WebSocketFailure&)> onFailure;
    };
    // The error is null when the pong came in time.
    using PongHandler = std::function<void(std::exception_ptr)>;

    // Closes normally, unless `close` was called.
    virtual ~WebSocket() = default;

    // Messages and pings leave in order, once the socket is open.
    virtual void send(std::string text) = 0;
    virtual void ping(PongHandler handler) = 0;
    virtual void close(int code) = 0;
};

class WebSocketClient {
public:
    // Outlives its sockets.
    virtual ~WebSocketClient() = default;

    virtual std::unique_ptr<WebSocket> open(WebSocketRequest request, QueuePtr queue, WebSocket::Events events) = 0;
};

}  // namespace wendrel::platform
