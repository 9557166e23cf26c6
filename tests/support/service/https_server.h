// A small HTTPS and WebSocket server on a thread of its own, sharing no code with the clients that it judges.
//
//     CertificateAuthority authority;
//     HttpsServer server(authority.issue(), [](const ServerRequest&, const ServerConnectionPtr& connection) {
//         connection->reply({.body = "{}"});
//     });
//     const auto client = platform::makeCurlHttpClient(authority.file());  // and ask for server.url("/path")
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "base/queue.h"
#include "base/socket.h"
#include "support/service/certificate_authority.h"

struct ssl_ctx_st;
struct ssl_st;

namespace wendrel::test {

struct ServerRequest {
    std::string method;
    std::string target;
    // By their names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;

    // Empty when there is none.
    std::string header(const std::string& name) const;
};

struct ServerReply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    // Announces no length, and keeps the connection open after the body.
    bool endless = false;
};

// Carries one request, or one WebSocket. Used on the server's queue only.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    using Handler = std::function<void(const ServerRequest&, const std::shared_ptr<ServerConnection>&)>;
    enum class Opcode : std::uint8_t { text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

    ServerConnection(Queue& queue, ssl_ctx_st* context, FileDescriptor socket, Handler handler);
    void start();

    // A request may be answered later, or never.
    void reply(const ServerReply& reply);
    void acceptWebSocket(const ServerRequest& request);
    void send(std::string_view payload, Opcode opcode = Opcode::text);
    void close(std::uint16_t code);
    // Ends the connection without a word.
    void drop();
    bool isOpen() const { return static_cast<bool>(socket_); }

    std::function<void(const std::string&)> onText;
    // With the code of the client's close frame, when it sent one.
    std::function<void(std::optional<int> code)> onClose;
    bool answersPings = true;

private:
    enum class State { awaitingRequest, answering, webSocket };

    void pump();
    bool takeRequest();
    bool takeFrame();
    void write(std::string_view bytes, bool last);
    void flush();

    Queue& queue_;
    Handler handler_;
    FileDescriptor socket_;
    std::shared_ptr<ssl_st> ssl_;
    State state_ = State::awaitingRequest;
    std::string input_, output_, message_;
    bool closing_ = false;
    std::optional<int> closeCode_;
    Watch readable_, writable_;
};

using ServerConnectionPtr = std::shared_ptr<ServerConnection>;

// Belongs to the network namespace of the thread that makes it. The handler runs on `queue`.
class HttpsServer {
public:
    HttpsServer(const Certificate& certificate, ServerConnection::Handler handler,
                const SocketAddress& address = SocketAddress::loopback(0));
    ~HttpsServer() { stop(); }

    std::uint16_t port() const { return address_.port(); }
    std::string url(std::string_view path = "/") const;
    Queue& queue() const { return *queue_; }

    // Drops every connection and refuses new ones, until `start` opens the same port again.
    void stop();
    void start();

private:
    void accept();

    QueuePtr queue_ = makeThreadQueue("https-server");
    std::shared_ptr<ssl_ctx_st> context_;
    ServerConnection::Handler handler_;
    SocketAddress address_;
    FileDescriptor listener_;
    Watch arrivals_;
    std::vector<ServerConnectionPtr> connections_;
};

}  // namespace wendrel::test
