// The listening socket and the keys that open it. Replacing the keys leaves the socket bound.
#pragma once

#include <map>
#include <mutex>

#include "base/queue.h"
#include "wire/tls_stream.h"

namespace wendrel::admission {

class ControlListener {
public:
    using Keys = std::map<std::string, Bytes>;

    // Throws when the port cannot be had. Both callbacks run on the queue.
    ControlListener(QueuePtr queue, std::uint16_t port);

    std::function<void(std::unique_ptr<wire::TlsStream>)> onConnection;
    // A client named an identity that has no key.
    std::function<void(const std::string& identity)> onUnknownIdentity;

    void setKeys(Keys keys);
    std::uint16_t port() const;

private:
    // Handshakes consult it on their own queue, and may outlive the listener.
    struct KeyTable {
        std::mutex mutex;
        Keys keys;
    };

    void listen();
    void accept();
    wire::KeyLookup keyLookup() const;

    QueuePtr queue_;
    std::shared_ptr<KeyTable> table_ = std::make_shared<KeyTable>();
    FileDescriptor socket_;
    Handle waiting_;
    Lifetime lifetime_;
};

}  // namespace wendrel::admission
