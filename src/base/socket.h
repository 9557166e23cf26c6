// Socket addresses, and the few steps that every TCP user repeats. Sockets are non-blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/socket.h>

#include "base/clock.h"
#include "base/file_descriptor.h"

namespace wendrel {

class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const sockaddr* address, socklen_t length);

    // A numeric IPv4 or IPv6 address.
    static std::optional<SocketAddress> parse(const std::string& host, std::uint16_t port);
    static SocketAddress loopback(std::uint16_t port);
    // The address is empty when the socket has none.
    static SocketAddress localOf(int socket);
    static SocketAddress peerOf(int socket);

    // An IPv4 peer of a dual-stack socket reads as "a.b.c.d", not "::ffff:a.b.c.d".
    std::string host() const;
    std::uint16_t port() const;
    int family() const { return storage_.ss_family; }
    const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t size() const { return length_; }

    bool operator==(const SocketAddress& other) const;

private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

// These throw a POSIX Error. Port 0 lets the system choose.
FileDescriptor listenTcp(const SocketAddress& address);
FileDescriptor listenTcpEverywhere(std::uint16_t port);
// Bound to that address, so that its own is known before it connects.
FileDescriptor bindTcp(const SocketAddress& local);
// The socket becomes writable when the attempt is over; `socketError` then tells how it went.
FileDescriptor connectTcp(const SocketAddress& address);
FileDescriptor connectTcp(FileDescriptor socket, const SocketAddress& address);

// Empty when nobody is waiting, or with `errno` set.
FileDescriptor acceptTcp(int listener);
int socketError(int socket);
// What the kernel knows so far of a TCP connection's link, in one look: the round trip that it has measured, or
// nothing before it has, and whether the peer has yet to acknowledge some of what was sent to it.
struct LinkMeasure {
    std::optional<Seconds> roundTrip;
    bool awaitsAcknowledgement = false;
};
std::optional<LinkMeasure> measureLink(int socket);
// On a TCP connection just accepted, to which nothing has been sent yet, in one look: the round trip of TCP's own
// handshake, from our answer to the peer's last step, if the kernel measured one; how long the kernel had held the
// connection by then; and how long after making it the kernel last received data from the peer, if it has any
// waiting. The last two in whole milliseconds.
struct AcceptedLink {
    std::optional<Seconds> roundTrip;
    Seconds held;
    std::optional<Seconds> spoke;
};
std::optional<AcceptedLink> acceptedLink(int socket);
bool setSocketOption(int socket, int level, int option, int value);

}  // namespace wendrel
