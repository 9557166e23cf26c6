// HTTP/1.1 on one loopback connection, which carries exactly one request. One task uses it, and every failure is
// an Error after which the connection is only good for closing.
#pragma once

#include <map>

#include "base/bytes.h"
#include "base/file_descriptor.h"
#include "base/task.h"

namespace wendrel::drive {

using Headers = std::map<std::string, std::string, std::less<>>;

struct RequestHead {
    std::string method;
    std::string target;
    // By their names in lower case. The last of a repeated name counts.
    Headers headers;

    static RequestHead parse(std::string_view text);
    // Empty when absent.
    std::string_view header(std::string_view name) const;
};

struct Reply {
    int status;
    // "Content-Length" is added unless it is here.
    Headers headers;
    std::string body;
};

// Digits with an optional "+" before them.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, int base = 10);

class HTTPReader {
public:
    using Consumer = std::function<Task<>(Bytes piece)>;

    static constexpr std::size_t longestHead = 65'536;
    static constexpr std::size_t longestChunkLine = 128;

    explicit HTTPReader(FileDescriptor connection) : connection_(std::move(connection)) {}

    Task<RequestHead> head();
    // Reads on only when `consume` is done with a piece, so a body of any size needs the memory of one.
    Task<> body(const RequestHead& head, Consumer consume);

    Task<> send(Reply reply);
    // The bytes stay alive until it is done.
    Task<> write(ByteView bytes);
    // Ends our side, and discards what arrives until the peer has ended its own, or more than `longest` bytes
    // have come. Closing with unread bytes would reset the connection, and the peer could lose the reply.
    Task<> drain(std::int64_t longest);

    // The peer has reset the connection.
    bool broken() const;

private:
    // False at the end of the stream.
    Task<bool> receive();
    Task<> receiveMore();
    Task<std::string> until(std::string_view delimiter, std::size_t limit);
    Task<Bytes> take(std::size_t count);
    Task<> forward(std::uint64_t count, const Consumer& consume);
    Task<> forwardChunks(const Consumer& consume);

    FileDescriptor connection_;
    std::string buffer_;
};

}  // namespace wendrel::drive
