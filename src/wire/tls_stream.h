// TLS 1.2 with pre-shared keys and nothing else, over a non-blocking socket.
#pragma once

#include <functional>
#include <memory>

#include "base/bytes.h"
#include "base/file_descriptor.h"

struct ssl_st;

namespace wendrel::wire {

struct PreSharedKey {
    std::string identity;
    Bytes key;

    bool operator==(const PreSharedKey&) const = default;
};

// The key for the identity that a client names, or nothing. Called on the connection's queue.
using KeyLookup = std::function<std::optional<Bytes>(const std::string& identity)>;

class TlsStream {
public:
    enum class Status { done, wantsRead, wantsWrite, closed, systemFailure, tlsFailure };
    struct Step {
        Status status;
        // The bytes moved, or the number of the failure.
        int value;
    };

    static std::unique_ptr<TlsStream> server(FileDescriptor socket, KeyLookup keys);
    static std::unique_ptr<TlsStream> client(FileDescriptor socket, PreSharedKey key);
    ~TlsStream();

    Step handshake();
    Step read(MutableByteView into);
    // After `wantsWrite`, offer at least the same bytes again.
    Step write(ByteView bytes);
    // Tells the peer that nothing more will come, if that can be done without waiting.
    void shutDown();

    // Whether this end has sent anything yet. A server speaks only once the client's hello has arrived whole.
    bool spoken() const;

    int socket() const { return socket_.get(); }
    // The key that the peer has proved to know, once the handshake is done.
    const PreSharedKey& key() const { return key_; }

private:
    explicit TlsStream(FileDescriptor socket);
    Step outcome(int result);

    FileDescriptor socket_;
    KeyLookup keys_;
    PreSharedKey key_;
    std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl_;
};

}  // namespace wendrel::wire
