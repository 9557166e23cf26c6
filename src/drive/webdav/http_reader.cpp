/*
 * Reads one HTTP request from a socket in pieces and writes the reply. What arrives collects in
 * `buffer_`, from which `until` cuts text up to a delimiter and `take` cuts a fixed count; the
 * rest stays for the next call. So `head` has to come before `body`, whose first bytes may already
 * be in the buffer. Replies bypass the buffer and go through `write`. `drain` comes last, because
 * it ends the sending side.
 */
#include "drive/webdav/http_reader.h"

#include <algorithm>

#include <fmt/core.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/text.h"
#include "drive/file_messages.h"

namespace wendrel::drive {
namespace {

constexpr std::string_view lineEnd = "\r\n";

[[noreturn]] void failAsMalformed() {
    throw UrlError(UrlError::Code::badServerResponse);
}

// Every status that the host may send, its own and the client's that it passes on.
std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Any other status still gets a whole status line, such as "HTTP/1.1 599 Error".
    default: return "Error";
    }
}

// Cuts the first line off `text` and returns it without its ending. The last line may lack one:
// "a\r\nb" gives "a", then "b", and leaves `text` empty. The `min` keeps the cut within the text
// in that case.
std::string_view takeLine(std::string_view& text) {
    const std::string_view line = text.substr(0, text.find(lineEnd));
    text.remove_prefix(std::min(text.size(), line.size() + lineEnd.size()));
    return line;
}

// Trims spaces and tabs at both ends: " a b " gives "a b", and a text of blanks alone gives an
// empty one.
std::string_view withoutBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == text.npos ? std::string_view() : text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Extensions after ";" are ignored.
std::uint64_t chunkSize(std::string_view line) {
    // Looks at the whole line, so a byte beyond ASCII fails it even in an extension that is
    // otherwise ignored.
    const bool ascii = std::ranges::all_of(line, [](unsigned char byte) { return byte < 0x80; });
    // The size is hexadecimal: "1A;name=x" gives 26.
    const std::optional<std::uint64_t> size = parseUnsigned(line.substr(0, line.find(';')), 16);
    if (!ascii || !size) failAsMalformed();
    return *size;
}

}  // namespace

std::optional<std::uint64_t> parseUnsigned(std::string_view text, int base) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return parseInteger<std::uint64_t>(text, base);
}

// Expects the head without the blank line that ends it, which `until` has already removed.
RequestHead RequestHead::parse(std::string_view text) {
    if (!isValidUtf8(text)) failAsMalformed();
    std::vector<std::string_view> words = split(takeLine(text), ' ');
    // Several spaces in a row split into empty words. Without them "GET  /a HTTP/1.1" still has
    // its three.
    std::erase(words, std::string_view());
    if (words.size() != 3) failAsMalformed();

    RequestHead head{std::string(words[0]), std::string(words[1])};
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        // Only the first colon divides, so "Host: a:80" is stored as "host" with the value "a:80".
        // A line without a colon is skipped.
        if (const std::size_t colon = line.find(':'); colon != line.npos) {
            head.headers[lowerAscii(line.substr(0, colon))] = withoutBlanks(line.substr(colon + 1));
        }
    }
    return head;
}

// `name` must be in lower case, as the keys are. The view points into this head and must not
// outlive it.
std::string_view RequestHead::header(std::string_view name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string_view() : found->second;
}

Task<RequestHead> HTTPReader::head() {
    const std::string text = co_await until("\r\n\r\n", longestHead);
    co_return RequestHead::parse(text);
}

Task<> HTTPReader::body(const RequestHead& head, Consumer consume) {
    // Chunked coding goes before any Content-Length, which is then not looked at.
    if (lowerAscii(head.header("transfer-encoding")) == "chunked") co_return co_await forwardChunks(consume);
    const std::optional<std::uint64_t> length = parseUnsigned(head.header("content-length"));
    // A body that is too large fails here, before any of it reaches the consumer.
    if (!length || *length > USBFileRequest::largestFile) failAsMalformed();
    co_await forward(*length, consume);
}

Task<> HTTPReader::forwardChunks(const Consumer& consume) {
    // The allowance is for all chunks together, since a chunked body does not announce its total.
    for (std::uint64_t allowance = USBFileRequest::largestFile;;) {
        const std::string line = co_await until(lineEnd, longestChunkLine);
        const std::uint64_t size = chunkSize(line);
        // The chunk of size zero ends the body. What follows it stays unread, which does no harm
        // on a connection with a single request.
        if (size == 0) co_return;
        // Compared before the subtraction, which would otherwise wrap around, as both are
        // unsigned.
        if (size > allowance) failAsMalformed();
        allowance -= size;
        co_await forward(size, consume);
        // The line end after a chunk's data is not part of its size, and has to be taken before
        // the next size line.
        const Bytes ending = co_await take(lineEnd.size());
        if (asText(ending) != lineEnd) failAsMalformed();
    }
}

Task<> HTTPReader::forward(std::uint64_t count, const Consumer& consume) {
    while (count > 0) {
        const std::size_t size = std::min<std::uint64_t>(count, USBFileRequest::chunk);
        Bytes piece = co_await take(size);
        count -= size;
        co_await consume(std::move(piece));
    }
}

// Returns the text before the delimiter and drops the delimiter itself. Reading stops once the
// buffer is larger than `limit`, so a peer that never sends the delimiter cannot make it grow
// without end.
Task<std::string> HTTPReader::until(std::string_view delimiter, std::size_t limit) {
    while (buffer_.find(delimiter) == buffer_.npos && buffer_.size() <= limit) co_await receiveMore();
    const std::size_t position = buffer_.find(delimiter);
    // With a limit of 128, a delimiter at 128 passes and one at 129 fails. A missing one fails
    // too, because `npos` is the largest value there is.
    if (position > limit) throw UrlError(UrlError::Code::dataLengthExceedsMaximum);
    std::string before = buffer_.substr(0, position);
    buffer_.erase(0, position + delimiter.size());
    co_return before;
}

// Gives exactly `count` bytes or throws; it never returns fewer at the end of the stream.
Task<Bytes> HTTPReader::take(std::size_t count) {
    while (buffer_.size() < count) co_await receiveMore();
    Bytes taken = toBytes(std::string_view(buffer_).substr(0, count));
    buffer_.erase(0, count);
    co_return taken;
}

// For callers in the middle of a head or body, where the end of the stream is an error. `drain`
// expects that end and calls `receive` itself.
Task<> HTTPReader::receiveMore() {
    const bool received = co_await receive();
    if (!received) throw UrlError(UrlError::Code::networkConnectionLost);
}

// Waits before every read, so that a fast peer cannot keep the queue to itself.
Task<bool> HTTPReader::receive() {
    std::string delivery(USBFileRequest::chunk, '\0');
    ssize_t count = 0;
    do {
        co_await whenReady(connection_.get(), Readiness::readable);
        count = ::recv(connection_.get(), delivery.data(), delivery.size(), 0);
    } while (count < 0 && (errno == EAGAIN || errno == EINTR));
    buffer_.append(delivery, 0, static_cast<std::size_t>(checked(count, "recv")));
    // Zero means that the peer has ended its side.
    co_return count > 0;
}

Task<> HTTPReader::send(Reply reply) {
    // A length that the caller has set stands, so a reply without a body can still announce a
    // size, as HEAD needs. The map tells upper from lower case, so the name must be spelled just
    // like this.
    reply.headers.try_emplace("Content-Length", std::to_string(reply.body.size()));
    // HTTP/1.1 keeps connections open by default, and the peer would otherwise be free to send
    // another request on this one.
    reply.headers["Connection"] = "close";
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reasonPhrase(reply.status));
    for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
    head += lineEnd;
    co_await write(asBytes(head));
    co_await write(asBytes(reply.body));
}

Task<> HTTPReader::write(ByteView bytes) {
    while (!bytes.empty()) {
        // The socket may take only part: of 10,000 bytes it may accept 4,000, and the loop goes on
        // with the other 6,000. Without MSG_NOSIGNAL, writing to a closed connection would raise
        // SIGPIPE, which by default ends the process.
        const ssize_t count = ::send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            co_await whenReady(connection_.get(), Readiness::writable);
        } else {
            bytes = bytes.subspan(static_cast<std::size_t>(checked(count, "send")));
        }
    }
}

Task<> HTTPReader::drain(std::int64_t longest) {
    ::shutdown(connection_.get(), SHUT_WR);
    for (std::int64_t discarded = 0; discarded <= longest;) {
        // Counts what the buffer already held as well, such as a body that was never read.
        discarded += std::ssize(buffer_);
        buffer_.clear();
        if (!co_await receive()) co_return;
    }
}

bool HTTPReader::broken() const {
    // No events are asked for, because `poll` reports POLLERR regardless. With a time-out of zero
    // it does not wait.
    pollfd state{.fd = connection_.get()};
    return ::poll(&state, 1, 0) > 0 && (state.revents & POLLERR) != 0;
}

}  // namespace wendrel::drive
