/*
 * Opens TCP sockets, non-blocking and close-on-exec, and converts between socket addresses and
 * text. Listening, binding and connecting start from an address, whose family picks the kind of
 * socket, and throw when a step fails. Accepting and measuring report failure in what they return
 * instead. A connect is only begun here: the caller waits until the socket is writable and then
 * asks for its error.
 */
#include "base/socket.h"

#include <algorithm>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include "base/error.h"

namespace wendrel {
namespace {

SocketAddress addressOf(int socket, int (*query)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage storage{};
    // Goes in as the room available and comes back as the size of the address. A failed query,
    // such as for the peer of an unconnected socket, gives an empty address.
    socklen_t length = sizeof storage;
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    return query(socket, address, &length) == 0 ? SocketAddress(address, length) : SocketAddress();
}

FileDescriptor openTcp(int family) {
    // Setting the flags at creation leaves no moment in which a child started by another thread
    // could inherit the socket.
    FileDescriptor socket(checked(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket"));
    // Accepted sockets inherit this.
    setSocketOption(socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    return socket;
}

// Takes both numbers in host byte order and converts them to network order.
SocketAddress ipv4(std::uint32_t host, std::uint16_t port) {
    const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(host)}};
    return {reinterpret_cast<const sockaddr*>(&address), sizeof address};
}

std::optional<Seconds> roundTripOf(const tcp_info& info) {
    // The kernel counts in microseconds, so 25000 is 25 ms. Zero stands for no measurement yet.
    return info.tcpi_rtt == 0 ? std::nullopt : std::optional<Seconds>(std::chrono::microseconds(info.tcpi_rtt));
}

}  // namespace

SocketAddress::SocketAddress(const sockaddr* address, socklen_t length)
    : length_(std::min<socklen_t>(length, sizeof storage_)) {
    std::memcpy(&storage_, address, length_);
}

std::optional<SocketAddress> SocketAddress::parse(const std::string& host, std::uint16_t port) {
    // Numeric only, so a host name fails at once with no lookup. Naming the socket type avoids one
    // result for each type.
    const addrinfo hints{.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV, .ai_socktype = SOCK_STREAM};
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
    // Copies the address before the list that holds it is freed.
    const SocketAddress address(found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    return address;
}

SocketAddress SocketAddress::loopback(std::uint16_t port) {
    return ipv4(INADDR_LOOPBACK, port);
}

SocketAddress SocketAddress::localOf(int socket) {
    return addressOf(socket, ::getsockname);
}

SocketAddress SocketAddress::peerOf(int socket) {
    return addressOf(socket, ::getpeername);
}

std::string SocketAddress::host() const {
    char buffer[NI_MAXHOST];
    // Fails for an empty address, whose host is thus an empty string.
    if (::getnameinfo(data(), size(), buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    constexpr std::string_view mapped = "::ffff:";
    std::string_view text = buffer;
    // Other IPv6 addresses can start with the same characters, but only the mapped form is written
    // with dots.
    if (text.starts_with(mapped) && text.find('.') != std::string_view::npos) text.remove_prefix(mapped.size());
    return std::string(text);
}

std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return 0;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    // Equal bytes settle it quickly. Otherwise the text decides, so that an IPv4 address equals
    // its mapped IPv6 form although family and length differ.
    if (length_ == other.length_ && std::memcmp(&storage_, &other.storage_, length_) == 0) return true;
    return port() == other.port() && host() == other.host();
}

FileDescriptor listenTcp(const SocketAddress& address) {
    FileDescriptor socket = openTcp(address.family());
    // This and the next option must precede the bind. The first lets a restarted program take its
    // port while old connections linger; the second lets an IPv6 socket accept IPv4 peers too.
    setSocketOption(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    if (address.family() == AF_INET6) setSocketOption(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
    const std::string subject = "TCP port " + std::to_string(address.port());
    checked(::bind(socket.get(), address.data(), address.size()), subject);
    checked(::listen(socket.get(), SOMAXCONN), subject);
    return socket;
}

FileDescriptor listenTcpEverywhere(std::uint16_t port) {
    const sockaddr_in6 any{.sin6_family = AF_INET6, .sin6_port = htons(port)};
    try {
        return listenTcp({reinterpret_cast<const sockaddr*>(&any), sizeof any});
    } catch (const Error& error) {
        // Only a system without IPv6 falls back to IPv4. Other errors, such as a port in use, go
        // to the caller.
        if (error.code() != EAFNOSUPPORT) throw;
        return listenTcp(ipv4(INADDR_ANY, port));
    }
}

FileDescriptor bindTcp(const SocketAddress& local) {
    FileDescriptor socket = openTcp(local.family());
    // With port 0 the system picks one here, and localOf can then tell it.
    checked(::bind(socket.get(), local.data(), local.size()), "bind " + local.host());
    return socket;
}

FileDescriptor connectTcp(const SocketAddress& address) {
    return connectTcp(openTcp(address.family()), address);
}

FileDescriptor connectTcp(FileDescriptor socket, const SocketAddress& address) {
    // EINPROGRESS is the usual answer of a non-blocking socket, not a failure. When this throws,
    // the socket is closed, as the function owns it.
    if (::connect(socket.get(), address.data(), address.size()) < 0 && errno != EINPROGRESS) {
        throw posixError(errno, "connect");
    }
    return socket;
}

FileDescriptor acceptTcp(int listener) {
    // On Linux an accepted socket does not take these flags from its listener.
    return FileDescriptor(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

int socketError(int socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading the pending error also clears it, so a second call can return 0. If the query itself
    // fails, its own error is returned.
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

std::optional<LinkMeasure> measureLink(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // Counts segments sent but not yet acknowledged, so one is enough.
    return LinkMeasure{roundTripOf(info), info.tcpi_unacked > 0};
}

// The kernel notes when it last sent and received data, and notes both as the connection is made.
std::optional<AcceptedLink> acceptedLink(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    int waiting = 0;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || ::ioctl(socket, FIONREAD, &waiting) != 0)
        return std::nullopt;
    // Time since data was last sent. As nothing was sent, it runs from the making of the
    // connection and gives its age.
    const std::chrono::milliseconds held(info.tcpi_last_data_sent);
    // With nothing waiting, the time of the last receipt may only be that of the connection
    // itself.
    if (waiting <= 0) return AcceptedLink{roundTripOf(info), held, std::nullopt};
    // Held for 500 ms with data last received 120 ms ago, the peer spoke 380 ms after the
    // connection was made. The result is kept from falling below zero.
    return AcceptedLink{roundTripOf(info), held,
                        std::max(held - std::chrono::milliseconds(info.tcpi_last_data_recv), 0ms)};
}

bool setSocketOption(int socket, int level, int option, int value) {
    return ::setsockopt(socket, level, option, &value, sizeof value) == 0;
}

}  // namespace wendrel
