// The only file that includes Asio and Beast, which take long to compile.
#include "platform/linux/beast_web_socket.h"

// One thread runs all handlers, so Asio's fences add nothing, and ThreadSanitizer cannot follow them.
#define BOOST_ASIO_DISABLE_FENCED_BLOCK

#include <algorithm>
#include <deque>
#include <list>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <pthread.h>

#include "base/socket.h"
#include "base/text.h"

namespace wendrel::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Code = UrlError::Code;
using ErrorCode = boost::system::error_code;
using Tcp = asio::ip::tcp;

constexpr Seconds closeTimeout = 1s;
constexpr std::uint16_t httpsPort = 443;
constexpr int switchingProtocols = 101;

std::exception_ptr urlError(Code code, const std::string& description = {}) {
    return std::make_exception_ptr(UrlError(code, description));
}

// System errors keep their errno value. Of the rest, an oversized message and a connection that
// ended have codes of their own; anything else gets `otherwise`, the code of the step that failed.
std::exception_ptr classify(const ErrorCode& error, Code otherwise) {
    if (error.category() == boost::system::system_category()) {
        return std::make_exception_ptr(posixError(error.value(), "WebSocket"));
    }
    if (error == websocket::error::message_too_big) return urlError(Code::dataLengthExceedsMaximum, error.message());
    const bool ended = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
    return urlError(ended ? Code::networkConnectionLost : otherwise, error.message());
}

// When a socket ends, Beast would wait without limit for the server's TLS farewell, and report what goes wrong there
// in place of the reason for the end. Every message is framed, so simply hanging up hides nothing.
struct TlsStream : asio::ssl::stream<Tcp::socket> {
    using stream::stream;

    template <class Handler>
    friend void async_teardown(beast::role_type, TlsStream& self, Handler&& handler) {
        // Posted rather than called, because a completion handler must not run inside the function
        // that starts its operation.
        asio::post(self.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), ErrorCode()));
    }
};

// The work of one socket. Everything here runs on the client's thread, the callbacks too.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(asio::io_context& io, asio::ssl::context& tls, WebSocketRequest request)
        : request_(std::move(request)), resolver_(io), stream_(io, tls), deadline_(io) {}

    // Starts the chain of resolving, connect, secure, upgrade and opened, in which each step names
    // the next through `then`. A single deadline, openTimeout, covers the whole chain.
    void open(WebSocket::Events events) {
        events_ = std::move(events);
        const auto isClean = [](const auto& header) { return isHeaderText(header.first + header.second); };
        if (request_.url.scheme != "wss" || !std::ranges::all_of(request_.headers, isClean)) {
            return fail(urlError(Code::badURL));
        }
        failAfter(request_.openTimeout);
        resolver_.async_resolve(request_.url.host, std::to_string(request_.url.port.value_or(httpsPort)),
                                then(&Connection::connect, Code::cannotFindHost));
    }

    // The next message is read only when the last one was taken, so a flood backs up at its sender.
    void read() {
        // Beast allows one pending read at a time. The first comes from `opened`, each later one
        // from takeText in BeastWebSocket, after the previous message was delivered.
        if (state_ == State::open) stream_.async_read(input_, then(&Connection::deliver, Code::badServerResponse));
    }

    void send(std::string text) { enqueue({std::move(text), false}); }

    // The number is the payload, which a pong repeats, so the control callback can tell which
    // pings were answered. The handler gets null for a pong, and an error when time runs out or
    // the connection ends.
    void ping(WebSocket::PongHandler handler) {
        if (state_ >= State::closing) return handler(urlError(Code::networkConnectionLost));
        const std::uint64_t number = ++pingCount_;
        Ping& ping = pings_.emplace_back(Ping{number, std::move(handler), asio::steady_timer(io())});
        // Time counts from here, including any that the ping spends waiting in output_.
        ping.deadline.expires_after(onAsioClock(request_.pongTimeout));
        ping.deadline.async_wait([self = shared_from_this(), number](const ErrorCode& cancelled) {
            if (!cancelled) self->endPings(number, urlError(Code::timedOut));
        });
        enqueue({std::to_string(number), true});
    }

    // An open connection first sends what is queued, then its close frame. In any other state it
    // ends at once, and without onFailure.
    void close(int code) {
        if (state_ != State::open) return end();
        state_ = State::closing;
        closeCode_ = code;
        // Limits the remaining writes and the closing handshake together.
        failAfter(closeTimeout);
        // With a write under way, `written` will call writeNext and so reach the close frame. Only
        // an idle connection needs a push.
        if (output_.empty()) writeNext();
    }

    asio::any_io_executor io() { return resolver_.get_executor(); }

private:
    // Declared in order of progress: `state_ >= State::closing` means closing or ended.
    enum class State { opening, open, closing, ended };
    struct Outgoing {
        std::string payload;
        bool isPing;
    };
    struct Ping {
        std::uint64_t number;
        WebSocket::PongHandler handler;
        asio::steady_timer deadline;
    };

    // Seconds can hold fractions, while Asio's clock counts whole ticks. Rounding up keeps a tiny
    // positive duration from becoming zero.
    static std::chrono::nanoseconds onAsioClock(Seconds duration) {
        return std::chrono::ceil<std::chrono::nanoseconds>(duration);
    }

    // A completion handler that goes on with `next`, or fails the socket. `next` may leave the result untaken.
    template <class Step>
    struct Continuation {
        // Keeps the connection alive while an operation is pending, even after BeastWebSocket has
        // let go of it.
        std::shared_ptr<Connection> self;
        Step next;
        Code failure;

        void operator()(const ErrorCode& error, const auto&... result) const {
            // Operations that `end` cancelled still complete, with an error that must not count as
            // a new failure.
            if (self->state_ == State::ended) return;
            if (error) return self->failWith(error, failure);
            // Decided at compile time: `secure` and `written` take no arguments, so the endpoint
            // or byte count is dropped, whereas `connect` needs the resolved addresses.
            if constexpr (std::invocable<Step, Connection&>) {
                std::invoke(next, *self);
            } else {
                std::invoke(next, *self, result...);
            }
        }
    };
    template <class Step>
    Continuation<Step> then(Step next, Code failure) {
        return {shared_from_this(), next, failure};
    }

    Tcp::socket& socket() { return stream_.next_layer().next_layer(); }

    void connect(const Tcp::resolver::results_type& addresses) {
        asio::async_connect(socket(), addresses, then(&Connection::secure, Code::cannotConnectToHost));
    }

    void secure() {
        ErrorCode ignored;
        // A failure here costs only some delay for small messages, so it is ignored.
        socket().set_option(Tcp::no_delay(true), ignored);
        SSL* ssl = stream_.next_layer().native_handle();
        const char* host = request_.url.host.c_str();
        // Server name indication is meant for DNS names, so a literal address is not sent.
        // SSL_set1_host is needed in both cases: verifying the peer checks the certificate's
        // chain, but not by itself whom it was issued to.
        const bool numeric = SocketAddress::parse(host, 0).has_value();
        if (SSL_set1_host(ssl, host) != 1 || (!numeric && SSL_set_tlsext_host_name(ssl, host) != 1)) {
            return fail(urlError(Code::secureConnectionFailed));
        }
        stream_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                             then(&Connection::upgrade, Code::secureConnectionFailed));
    }

    // All of this is set before the handshake starts, because Beast calls the decorator while it
    // builds the upgrade request.
    void upgrade() {
        stream_.read_message_max(request_.maximumMessageSize);
        stream_.auto_fragment(false);
        stream_.set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
            request.set(beast::http::field::user_agent, "Wendrel");
            // `set` replaces a field of the same name, so a User-Agent among the caller's headers
            // takes the place of the one above.
            for (const auto& [name, value] : request_.headers) request.set(name, value);
        }));
        // Beast calls this only while a read or the closing handshake is in progress. It captures
        // plain `this` because the stream is a member: a shared pointer held here would keep the
        // connection alive for ever.
        stream_.control_callback([this](websocket::frame_type type, beast::string_view payload) {
            const auto number = parseInteger<std::uint64_t>({payload.data(), payload.size()});
            if (type == websocket::frame_type::pong && number) endPings(*number, nullptr);
            if (type == websocket::frame_type::close) failure_.closeCode = stream_.reason().code;
        });
        stream_.async_handshake(response_, request_.url.authority(), request_.url.target(),
                                then(&Connection::opened, Code::badServerResponse));
    }

    void opened() {
        // Must come before `read`, which does nothing in any other state. It also disarms a
        // deadline that ran out just before the cancel below.
        state_ = State::open;
        failure_.status = switchingProtocols;
        deadline_.cancel();
        // Reading and writing go on side by side from here. writeNext sends what was queued during
        // the handshake.
        read();
        writeNext();
    }

    // Hands over one message and does not read on by itself.
    void deliver() {
        if (!stream_.got_text()) return fail(urlError(Code::cannotParseResponse, "A message is not text."));
        // A flat_buffer holds its content in one piece, so one pointer and size cover the message,
        // even if it came in several frames.
        const std::string text(static_cast<const char*>(input_.data().data()), input_.size());
        // async_read appends to the buffer, so without this the next message would begin with the
        // text of this one.
        input_.clear();
        events_.onText(text);
    }

    void enqueue(Outgoing outgoing) {
        if (state_ >= State::closing) return;
        output_.push_back(std::move(outgoing));
        // Before the handshake is done, entries only gather. Afterwards a size of 1 means that
        // nothing was being written; with 2 or more, `written` gets to this entry in its turn.
        if (state_ == State::open && output_.size() == 1) writeNext();
    }

    // Keeps one write going at a time, in the order of the queue, and sends the close frame only
    // once the queue is empty.
    void writeNext() {
        if (output_.empty()) {
            if (state_ == State::closing) {
                stream_.async_close(closeCode_, then(&Connection::end, Code::networkConnectionLost));
            }
        } else if (const Outgoing& next = output_.front(); next.isPing) {
            stream_.async_ping(next.payload.c_str(), then(&Connection::written, Code::networkConnectionLost));
        } else {
            // The buffer only refers to the payload, so the entry stays at the front until
            // `written` removes it. Adding to the back of a deque does not move it.
            stream_.async_write(asio::buffer(next.payload), then(&Connection::written, Code::networkConnectionLost));
        }
    }

    void written() {
        output_.pop_front();
        writeNext();
    }

    // A server may answer only the latest of several pings.
    void endPings(std::uint64_t upTo, const std::exception_ptr& error) {
        // Numbers ascend, so the loop stops at the first newer ping: with pings 2, 3 and 4
        // waiting, a pong for 3 ends 2 and 3. A timer that fires after its ping was answered finds
        // nothing up to its number.
        for (; !pings_.empty() && pings_.front().number <= upTo; pings_.pop_front()) pings_.front().handler(error);
    }

    void failAfter(Seconds delay) {
        // Setting a new expiry cancels the earlier wait, whose handler then does nothing.
        deadline_.expires_after(onAsioClock(delay));
        deadline_.async_wait([self = shared_from_this()](const ErrorCode& cancelled) {
            if (!cancelled && self->state_ != State::open) self->fail(urlError(Code::timedOut));
        });
    }

    void failWith(const ErrorCode& error, Code otherwise) {
        // A server that declines the upgrade, with 401 for example, has its status in response_.
        // After a successful upgrade the status is the 101 that `opened` stores.
        if (error == websocket::error::upgrade_declined) failure_.status = static_cast<int>(response_.result_int());
        // After the server's close frame, it does not matter that our reply to it could not be sent.
        fail(classify(failure_.closeCode ? make_error_code(websocket::error::closed) : error, otherwise));
    }

    // Reports at most one failure, since `end` leaves the state in which later ones are turned
    // away.
    void fail(std::exception_ptr error) {
        if (state_ == State::ended) return;
        failure_.error = std::move(error);
        events_.onFailure(failure_);
        end();
    }

    // Ends without reporting to onFailure; `fail` does that first. The state changes before
    // anything is cancelled, so that the handlers of the cancelled operations return early.
    // Running it again is harmless: no pings are left, and closing a closed socket has no effect.
    void end() {
        state_ = State::ended;
        endPings(pingCount_, urlError(Code::networkConnectionLost));
        deadline_.cancel();
        resolver_.cancel();
        ErrorCode ignored;
        socket().close(ignored);
    }

    const WebSocketRequest request_;
    WebSocket::Events events_;
    State state_ = State::opening;
    // Gathered along the way: the status from the upgrade, the close code from the server's close
    // frame, and the error in `fail`.
    WebSocketFailure failure_;
    Tcp::resolver resolver_;
    // `false` leaves out Beast's support for compressed messages.
    websocket::stream<TlsStream, false> stream_;
    asio::steady_timer deadline_;
    websocket::response_type response_;
    beast::flat_buffer input_;
    std::deque<Outgoing> output_;
    // In ascending order of number, which endPings relies on.
    std::list<Ping> pings_;
    std::uint64_t pingCount_ = 0;
    std::uint16_t closeCode_ = CloseCode::normal;
};

// Carries calls from the user's queue to the connection, and its events back.
class BeastWebSocket final : public WebSocket {
public:
    BeastWebSocket(std::shared_ptr<Connection> connection, QueuePtr queue, Events events)
        : connection_(std::move(connection)), queue_(std::move(queue)) {
        // Asks for the next message before passing this one on, as onText may close or destroy
        // this socket, and `call` needs it.
        const auto takeText = [this, onText = std::move(events.onText)](const std::string& text) {
            call(&Connection::read);
            onText(text);
        };
        call(&Connection::open, Events{onQueue<std::string>(takeText), onQueue<WebSocketFailure>(events.onFailure)});
    }
    ~BeastWebSocket() override { close(CloseCode::normal); }

    void send(std::string text) override { call(&Connection::send, std::move(text)); }
    void ping(PongHandler handler) override { call(&Connection::ping, onQueue<std::exception_ptr>(handler)); }
    void close(int code) override {
        lifetime_.renew();
        call(&Connection::close, code);
        // Later calls post nothing, including the close in the destructor after an explicit one.
        // The connection itself lives on in the posted call and its pending operations until it
        // has ended.
        connection_.reset();
    }

private:
    // Runs `method` on the client's thread, which is why Connection needs no lock. The captured
    // pointer keeps the connection alive until then.
    template <class Method, class... Arguments>
    void call(Method method, Arguments... arguments) {
        if (!connection_) return;
        asio::post(connection_->io(), [connection = connection_, method, ... arguments = std::move(arguments)] {
            std::invoke(method, *connection, arguments...);
        });
    }

    // The returned function may be called on the client's thread: it only posts to queue_, and the
    // guarded callback runs there.
    template <class Argument>
    std::function<void(const Argument&)> onQueue(std::function<void(const Argument&)> function) const {
        return postingTo(queue_, lifetime_.guard(std::move(function)));
    }

    std::shared_ptr<Connection> connection_;
    QueuePtr queue_;
    Lifetime lifetime_;
};

// Owns the I/O context, the TLS settings and the one thread that its connections share. They refer
// to the first two, so the client must outlive their work.
class BeastWebSocketClient final : public WebSocketClient {
public:
    explicit BeastWebSocketClient(const std::string& authorities) {
        // With authorities that cannot be read nobody is trusted, and each handshake says so.
        ErrorCode unreadable;
        if (authorities.empty()) {
            tls_.set_default_verify_paths(unreadable);
        } else {
            tls_.load_verify_file(authorities, unreadable);
        }
        // OpenSSL does not by default make a client give up on a certificate that fails
        // verification.
        tls_.set_verify_mode(asio::ssl::verify_peer);
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        // work_ already exists at this point; without it, `run` would return at once for lack of
        // anything to do.
        thread_ = std::thread([this] { io_.run(); });
        ::pthread_setname_np(thread_.native_handle(), "web-socket");
    }

    // Waits for the sockets that are still saying goodbye.
    ~BeastWebSocketClient() override {
        // `run` returns when no operation is pending any more, so sockets should be closed before
        // the client goes: one left open can keep the join waiting.
        work_.reset();
        thread_.join();
    }

    std::unique_ptr<WebSocket> open(WebSocketRequest request, QueuePtr queue, WebSocket::Events events) override {
        return std::make_unique<BeastWebSocket>(std::make_shared<Connection>(io_, tls_, std::move(request)),
                                                std::move(queue), std::move(events));
    }

private:
    asio::ssl::context tls_{asio::ssl::context::tls_client};
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<WebSocketClient> makeBeastWebSocketClient(const Path& authorities) {
    return std::make_unique<BeastWebSocketClient>(authorities.empty() ? environmentValue("SSL_CERT_FILE")
                                                                      : authorities.string());
}

}  // namespace wendrel::platform
