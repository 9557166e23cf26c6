/*
 * Serves HTTPS and WebSocket connections from one queue. Each connection decrypts into an input
 * buffer, from which it takes one request for the handler and, after an upgrade, frames for its
 * callbacks. What it sends joins an output buffer that is flushed as far as the socket allows. An
 * empty socket marks a connection as dropped, and the server keeps such connections in its list
 * until the next arrival or stop.
 */
#include "support/service/https_server.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include "base/bytes.h"
#include "base/text.h"

namespace wendrel::test {
namespace {

// The first byte of a frame holds the final flag and the opcode, the second the length in its low
// seven bits. There 126 and 127 are not lengths but announce a 16-bit or 64-bit length after it.
constexpr std::uint8_t finalFragment = 0x80, opcodeBits = 0x0F, lengthBits = 0x7F;
constexpr std::uint8_t length16Follows = 126, length64Follows = 127;

// The answer that the WebSocket handshake demands: the client's key with the protocol's fixed
// GUID, hashed with SHA-1 and written in base64.
std::string acceptKey(const std::string& clientKey) {
    const std::string joined = clientKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(asBytes(joined).data(), joined.size(), digest.data());
    return base64(digest);
}

ServerRequest parseHead(std::string_view head) {
    const std::vector<std::string_view> lines = split(head, '\n');
    std::vector<std::string_view> words = split(lines.front(), ' ');
    // Of "GET /path HTTP/1.1" this keeps the method and the target. It also fills up a request
    // line that is too short with empty words.
    words.resize(2);
    ServerRequest request{std::string(words[0]), std::string(words[1])};
    for (const std::string_view line : std::span(lines).subspan(1)) {
        const std::size_t colon = line.find(':');
        request.headers[lowerAscii(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
    }
    return request;
}

}  // namespace

std::string ServerRequest::header(const std::string& name) const {
    return headers.contains(name) ? headers.at(name) : "";
}

ServerConnection::ServerConnection(Queue& queue, ssl_ctx_st* context, FileDescriptor socket, Handler handler)
    : queue_(queue), handler_(std::move(handler)), socket_(std::move(socket)), ssl_(SSL_new(context), SSL_free) {
    SSL_set_fd(ssl_.get(), socket_.get());
    // The output buffer is appended to and erased between tries, so a retried write may come from
    // another address. OpenSSL refuses that without the moving buffer mode.
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(ssl_.get());
}

// Apart from the constructor, because a weak hold on the connection needs the shared_ptr that owns
// it, which exists only after construction.
void ServerConnection::start() {
    readable_ = queue_.watch(socket_.get(), Readiness::readable, weakly(this, &ServerConnection::pump));
}

// Reads until OpenSSL wants more from the socket. It may hold decrypted bytes of its own, for
// which the socket would not become readable again. The handshake also runs inside these reads.
void ServerConnection::pump() {
    while (isOpen()) {
        char buffer[16'384];
        // SSL_get_error also looks at the thread's error queue, where an old error from another
        // connection would be mistaken for one of this call.
        ERR_clear_error();
        const int count = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (count <= 0) {
            if (SSL_get_error(ssl_.get(), count) != SSL_ERROR_WANT_READ) drop();
            return;
        }
        input_.append(buffer, count);
        while (isOpen() && (takeRequest() || takeFrame())) continue;
    }
}

// Takes nothing out of the input until head and body are both there, so a partial request is
// parsed anew after the next read. Without a readable content-length the body is empty.
bool ServerConnection::takeRequest() {
    constexpr std::string_view blankLine = "\r\n\r\n";
    const std::size_t headEnd = input_.find(blankLine);
    if (state_ != State::awaitingRequest || headEnd == std::string::npos) return false;
    ServerRequest request = parseHead(std::string_view(input_).substr(0, headEnd));
    const std::size_t bodyStart = headEnd + blankLine.size();
    const std::size_t length = parseInteger<std::size_t>(request.header("content-length")).value_or(0);
    if (input_.size() - bodyStart < length) return false;
    request.body = input_.substr(bodyStart, length);
    input_.erase(0, bodyStart + length);
    // Set before the handler runs, as the handler may accept a WebSocket and so move the state on.
    state_ = State::answering;
    handler_(request, shared_from_this());
    return true;
}

// Parses from the start of the input each time and erases only a whole frame. When bytes are
// missing, the reader reports failure and the input stays as it was.
bool ServerConnection::takeFrame() {
    if (state_ != State::webSocket) return false;
    ByteReader reader(asBytes(input_));
    const std::uint8_t first = reader.uint8();
    const std::uint8_t brief = reader.uint8() & lengthBits;
    const std::uint64_t length = brief == length16Follows   ? reader.uint16()
                                 : brief == length64Follows ? reader.uint64()
                                                            : brief;
    // Frames from a client are masked, so four mask bytes are expected without a look at the mask
    // bit.
    const ByteView mask = reader.take(4);
    Bytes payload = toBytes(reader.take(length));
    if (reader.failed()) return false;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % mask.size()];
    // What remains is the start of the next frame. An empty frame takes away 6 bytes, 2 of head
    // and 4 of mask.
    input_.erase(0, input_.size() - reader.remaining());

    switch (static_cast<Opcode>(first & opcodeBits)) {
    case Opcode::close:
        // Stored before the answer goes out, because sending it can end the connection and pass
        // the code to `onClose`. A close frame without a code is answered with 1000.
        if (payload.size() >= 2) closeCode_ = readUInt16(payload, 0);
        close(closeCode_.value_or(1000));
        break;
    case Opcode::ping:
        if (answersPings) send(asText(payload), Opcode::pong);
        break;
    case Opcode::pong: break;
    default:
        // Text, binary and continuation frames all end up here. The pieces gather until the final
        // flag, and the message is emptied as it is handed over.
        message_ += asText(payload);
        if (first & finalFragment) notify(onText, std::exchange(message_, {}));
    }
    return true;
}

// An endless reply gives no length and is not the last write, so the connection stays open and the
// client cannot tell that the body is over.
void ServerConnection::reply(const ServerReply& reply) {
    std::string head = fmt::format("HTTP/1.1 {} Answer\r\nConnection: close\r\n", reply.status);
    if (!reply.endless) head += fmt::format("Content-Length: {}\r\n", reply.body.size());
    for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
    write(head + "\r\n" + reply.body, !reply.endless);
}

void ServerConnection::acceptWebSocket(const ServerRequest& request) {
    state_ = State::webSocket;
    write(fmt::format("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                      "Sec-WebSocket-Accept: {}\r\n\r\n",
                      acceptKey(request.header("sec-websocket-key"))),
          false);
}

// Takes the shortest form of the length: up to 125 in the second byte, up to 65,535 in 16 bits,
// above that in 64. A payload of 300 bytes gets 126 and two length bytes. Frames from a server are
// not masked.
void ServerConnection::send(std::string_view payload, Opcode opcode) {
    Bytes frame{static_cast<std::uint8_t>(finalFragment | static_cast<std::uint8_t>(opcode))};
    if (payload.size() < length16Follows) {
        frame.push_back(payload.size());
    } else if (payload.size() <= UINT16_MAX) {
        frame.push_back(length16Follows);
        appendUInt16(frame, payload.size());
    } else {
        frame.push_back(length64Follows);
        appendUInt64(frame, payload.size());
    }
    append(frame, payload);
    write(asText(frame), opcode == Opcode::close);
}

void ServerConnection::close(std::uint16_t code) {
    Bytes payload;
    appendUInt16(payload, code);
    send(asText(payload), Opcode::close);
}

void ServerConnection::write(std::string_view bytes, bool last) {
    // Nothing follows the last write, so a second reply, or a frame after the close frame, is
    // silently ignored.
    if (!isOpen() || closing_) return;
    output_ += bytes;
    closing_ = last;
    flush();
}

// Writes until the buffer is empty or the socket is full. Only a full socket sets the writable
// watch, which the next flush removes.
void ServerConnection::flush() {
    writable_.reset();
    while (!output_.empty()) {
        ERR_clear_error();
        const int count = SSL_write(ssl_.get(), output_.data(), static_cast<int>(output_.size()));
        if (count > 0) {
            output_.erase(0, count);
        } else if (SSL_get_error(ssl_.get(), count) == SSL_ERROR_WANT_WRITE) {
            writable_ = queue_.watch(socket_.get(), Readiness::writable, weakly(this, &ServerConnection::flush));
            return;
        } else {
            return drop();
        }
    }
    // The TLS shutdown may go out only after all the output. The socket is then dropped without
    // waiting for the client's own.
    if (!closing_) return;
    SSL_shutdown(ssl_.get());
    drop();
}

// Does nothing the second time, so `onClose` is told once. The watches go before the socket whose
// descriptor they use.
void ServerConnection::drop() {
    if (!isOpen()) return;
    readable_.reset();
    writable_.reset();
    socket_.reset();
    onText = nullptr;
    notify(std::exchange(onClose, nullptr), closeCode_);
}

HttpsServer::HttpsServer(const Certificate& certificate, ServerConnection::Handler handler,
                         const SocketAddress& address)
    : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free), handler_(std::move(handler)), address_(address) {
    SSL_CTX_use_certificate(context_.get(), certificate.x509.get());
    SSL_CTX_use_PrivateKey(context_.get(), certificate.key.get());
    start();
}

std::string HttpsServer::url(std::string_view path) const {
    return fmt::format("https://{}:{}{}", address_.host(), port(), path);
}

void HttpsServer::start() {
    queue_->perform([this] {
        listener_ = listenTcp(address_);
        // Port 0 has become a real port by now. Keeping it lets a later start listen on the same
        // one.
        address_ = SocketAddress::localOf(listener_.get());
        arrivals_ = queue_->watch(listener_.get(), Readiness::readable, [this] { accept(); });
    });
}

// Can be repeated, as the destructor does after an explicit stop: by then the list is empty.
void HttpsServer::stop() {
    queue_->perform([this] {
        arrivals_.reset();
        listener_.reset();
        for (const ServerConnectionPtr& connection : std::exchange(connections_, {})) connection->drop();
    });
}

void HttpsServer::accept() {
    std::erase_if(connections_, [](const auto& connection) { return !connection->isOpen(); });
    // One readable event may stand for several waiting clients, so this accepts until there are
    // none.
    while (FileDescriptor socket = acceptTcp(listener_.get())) {
        connections_.push_back(
            std::make_shared<ServerConnection>(*queue_, context_.get(), std::move(socket), handler_));
        connections_.back()->start();
    }
}

}  // namespace wendrel::test
