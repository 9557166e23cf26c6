/*
 * Opens and binds one non-blocking UDP socket and reads it from a watch on the owner's queue.
 * start() registers the watch, whose callback read() hands each accepted datagram to `onReceive`
 * along with the local address it was sent to. connect() uses that address to go on answering from
 * it, and may swap the descriptor through moveTo(). Before connecting, send() names its
 * destination; afterwards sending goes through sendPieces(), and both refuse once `stopped_` is
 * set.
 */
#include "transport/native_video_socket.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>

#include "base/error.h"
#include "transport/video_packet.h"
#include "wire/packet.h"

namespace wendrel::transport {
namespace {

constexpr int bufferBytes = 1 << 20;
// So that a flood cannot starve the other work on the queue.
constexpr int datagramsPerTurn = 64;

// iovec has no const form, hence the cast. Sending only reads the bytes, and receiveFrom() passes
// a buffer that really is writable.
iovec piece(ByteView bytes) {
    return {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
}

template <class Address>
SocketAddress wrap(const Address& address) {
    return {reinterpret_cast<const sockaddr*>(&address), sizeof address};
}

// Address fields that are not named stay zero, which means any interface. `loopbackOnly` has no
// effect for AF_INET6.
SocketAddress bindAddress(int family, std::uint16_t port, bool loopbackOnly) {
    if (family == AF_INET6) return wrap(sockaddr_in6{.sin6_family = AF_INET6, .sin6_port = htons(port)});
    return loopbackOnly ? SocketAddress::loopback(port)
                        : wrap(sockaddr_in{.sin_family = AF_INET, .sin_port = htons(port)});
}

// Buffer sizes and service class are wishes, and the socket works without them.
FileDescriptor openUdp(int family, ServiceClass service) {
    FileDescriptor socket(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
    // Runs at most once more, since the retry asks for AF_INET. The caller may thus get another
    // family than it asked for.
    if (!socket && family == AF_INET6 && errno == EAFNOSUPPORT) return openUdp(AF_INET, service);
    const int descriptor = checked(socket.get(), "socket");
    setSocketOption(descriptor, SOL_SOCKET, SO_RCVBUF, bufferBytes);
    setSocketOption(descriptor, SOL_SOCKET, SO_SNDBUF, bufferBytes);
    // Set on an IPv6 socket as well, because that one also carries IPv4 traffic.
    setSocketOption(descriptor, IPPROTO_IP, IP_TOS, static_cast<int>(service));
    if (family == AF_INET6) {
        // Has to come before bind; Linux refuses to change it on a bound socket.
        setSocketOption(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        setSocketOption(descriptor, IPPROTO_IPV6, IPV6_TCLASS, static_cast<int>(service));
        // Makes the kernel attach the control message that destinationOf() looks for.
        setSocketOption(descriptor, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    } else {
        setSocketOption(descriptor, IPPROTO_IP, IP_PKTINFO, 1);
    }
    return socket;
}

void bindTo(const FileDescriptor& socket, const SocketAddress& address) {
    const std::string subject = "UDP port " + std::to_string(address.port());
    checked(::bind(socket.get(), address.data(), address.size()), subject);
}

void connectTo(const FileDescriptor& socket, const SocketAddress& address) {
    checked(::connect(socket.get(), address.data(), address.size()), "connect");
}

// The address that the system would send from, left to itself.
std::string routedSource(const SocketAddress& peer) {
    // Connecting a UDP socket sends nothing. It only makes the kernel choose a route and a source
    // address, which can then be read back.
    const FileDescriptor probe = openUdp(peer.family(), ServiceClass::bestEffort);
    connectTo(probe, peer);
    return SocketAddress::localOf(probe.get()).host();
}

template <class Info>
Info controlData(const cmsghdr& header) {
    // Copied out because CMSG_DATA does not promise the alignment that Info needs.
    Info info;
    std::memcpy(&info, CMSG_DATA(&header), sizeof info);
    return info;
}

// The control message holds an address without a port, so the caller supplies the one the socket
// is bound to.
std::optional<SocketAddress> destinationOf(msghdr& message, std::uint16_t port) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            return wrap(sockaddr_in{AF_INET, htons(port), controlData<in_pktinfo>(*header).ipi_spec_dst});
        }
        if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
            const auto info = controlData<in6_pktinfo>(*header);
            // A link-local address means nothing without its interface, so only there is the index
            // kept. Other addresses get scope 0.
            const std::uint32_t scope = IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr) ? info.ipi6_ifindex : 0;
            return wrap(sockaddr_in6{AF_INET6, htons(port), 0, info.ipi6_addr, scope});
        }
    }
    return std::nullopt;
}

// Returns the datagram's length, or -1 with `errno` set.
ssize_t receiveFrom(const FileDescriptor& socket, std::uint16_t port, MutableByteView buffer, VideoSocketPeer& peer) {
    sockaddr_storage source;
    iovec whole = piece(buffer);
    // Sized for the larger of the two structures that destinationOf() can meet.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in6_pktinfo))> control;
    msghdr message{&source, sizeof source, &whole, 1, control.data(), control.size()};
    const ssize_t length = ::recvmsg(socket.get(), &message, 0);
    // On failure `peer` keeps its old value and `errno` is left for the caller.
    if (length >= 0) peer = {{reinterpret_cast<sockaddr*>(&source), message.msg_namelen}, destinationOf(message, port)};
    return length;
}

int integerOption(const FileDescriptor& socket, int option) {
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(socket.get(), SOL_SOCKET, option, &value, &length) == 0 ? value : 0;
}

}  // namespace

VideoSocketPeer VideoSocketPeer::resolve(const std::string& host, std::uint16_t port) {
    const addrinfo hints{.ai_flags = AI_NUMERICSERV, .ai_socktype = SOCK_DGRAM, .ai_protocol = IPPROTO_UDP};
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        throw wire::WireError::malformedPacket();
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> answers(found, ::freeaddrinfo);

    const addrinfo* ipv4 = found;
    while (ipv4 && ipv4->ai_family != AF_INET) ipv4 = ipv4->ai_next;
    // The first IPv4 answer in the resolver's order, or else simply the first. A successful lookup
    // has at least one, so `found` is not null here.
    const addrinfo& chosen = ipv4 ? *ipv4 : *found;
    return {{chosen.ai_addr, chosen.ai_addrlen}};
}

// Leaves `arrivedAt` out of the comparison, and finds addresses of any other family unequal, even
// to themselves.
bool VideoSocketPeer::sameEndpoint(const VideoSocketPeer& other) const {
    const int family = address.family();
    return (family == AF_INET || family == AF_INET6) && family == other.address.family() && address == other.address;
}

bool NativeVideoSocket::SendResult::congested() const {
    return error == EAGAIN || error == ENOBUFS;
}

NativeVideoSocket::NativeVideoSocket(std::uint16_t port, int family, QueuePtr queue, bool loopbackOnly,
                                     ServiceClass service)
    : queue_(std::move(queue)), service_(service), socket_(openUdp(family, service)) {
    // Asks the socket for its family instead of using the parameter, since openUdp() may have
    // fallen back to IPv4.
    bindTo(socket_, bindAddress(integerOption(socket_, SO_DOMAIN), port, loopbackOnly));
    port_ = SocketAddress::localOf(socket_.get()).port();
}

void NativeVideoSocket::start() {
    // A second start is ignored, and a stopped socket cannot be started again.
    if (*stopped_ || watch_) return;
    watch_ = queue_->watch(socket_.get(), Readiness::readable, [this] { read(); });
}

void NativeVideoSocket::stop() {
    *stopped_ = true;
    // The watch goes before the descriptor, because a closed descriptor's number can be given to
    // another file at once.
    watch_.reset();
    socket_.reset();
    // read() calls a copy of `onReceive`, so a callback that stops the socket does not destroy
    // itself here.
    onReceive = nullptr;
    onError = nullptr;
}

void NativeVideoSocket::connect(const VideoSocketPeer& peer) {
    if (*stopped_) throw posixError(EBADF, "connect");
    if (connectedPeer_) {
        if (!connectedPeer_->sameEndpoint(peer)) throw posixError(EISCONN, "connect");
        return;
    }
    // Connecting fixes our own address by the routing table. On a machine with several, that need not be the one
    // that the peer talks to, and neither side would hear the other again.
    if (peer.arrivedAt && peer.arrivedAt->host() != routedSource(peer.address)) moveTo(*peer.arrivedAt);
    connectTo(socket_, peer.address);
    // Recorded last, so that after a failed connect the socket still counts as unconnected and
    // connect() may be tried again.
    connectedPeer_ = peer;
}

// A socket cannot be bound twice, so a new one takes over. They share the port only for that moment.
void NativeVideoSocket::moveTo(const SocketAddress& local) {
    FileDescriptor successor = openUdp(local.family(), service_);
    const auto sharePort = [&](int shared) {
        for (int socket : {socket_.get(), successor.get()}) setSocketOption(socket, SOL_SOCKET, SO_REUSEADDR, shared);
    };
    {
        sharePort(1);
        // Also takes effect when the bind below throws. `socket_` has not been touched by then, so
        // the old socket stays in use.
        const Handle unshare([&] { sharePort(0); });
        bindTo(successor, local);
    }
    const bool started = static_cast<bool>(watch_);
    // The watch belongs to the old descriptor and must end before the assignment closes it;
    // start() then watches the new one. Datagrams still waiting in the old socket are lost with
    // it.
    watch_.reset();
    socket_ = std::move(successor);
    if (started) start();
}

NativeVideoSocket::SendResult NativeVideoSocket::sendConnectedResult(ByteView datagram) {
    iovec only = piece(datagram);
    return sendPieces({&only, 1});
}

NativeVideoSocket::SendResult NativeVideoSocket::sendConnectedBurst(std::span<const Bytes> datagrams) {
    std::array<iovec, datagramsPerSend> pieces;
    // Of 40 datagrams only the first 32 are offered. The result's count tells the caller where to
    // go on.
    const std::size_t count = std::min(datagrams.size(), pieces.size());
    std::ranges::transform(datagrams.first(count), pieces.begin(), piece);
    return sendPieces({pieces.data(), count});
}

// UDP takes a datagram whole or not at all.
NativeVideoSocket::SendResult NativeVideoSocket::sendPieces(std::span<iovec> datagrams) {
    using enum SendResult::Outcome;
    if (*stopped_ || !connectedPeer_) return {unavailable};
    std::array<mmsghdr, datagramsPerSend> messages;
    std::ranges::transform(datagrams, messages.begin(),
                           [](iovec& datagram) { return mmsghdr{{.msg_iov = &datagram, .msg_iovlen = 1}}; });
    int sent = 0;
    do {
        sent = ::sendmmsg(socket_.get(), messages.data(), static_cast<unsigned>(datagrams.size()), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // sendmmsg reports an error only if the first datagram failed. If a later one did, it returns
    // the number sent before it.
    if (sent < 0) return {failed, errno};
    return {.outcome = accepted, .datagrams = static_cast<std::size_t>(sent)};
}

bool NativeVideoSocket::send(ByteView datagram, const VideoSocketPeer& to) {
    if (*stopped_ || connectedPeer_) return false;
    return ::sendto(socket_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL, to.address.data(),
                    to.address.size()) == std::ssize(datagram);
}

// Linux reports twice the size that was set, to allow for its own bookkeeping, so this may exceed
// `bufferBytes`.
int NativeVideoSocket::actualSendBufferBytes() const {
    return integerOption(socket_, SO_SNDBUF);
}

int NativeVideoSocket::actualReceiveBufferBytes() const {
    return integerOption(socket_, SO_RCVBUF);
}

void NativeVideoSocket::read() {
    // A callback may destroy this object, so the loop tests its own share of the flag before it
    // touches a member again.
    const std::shared_ptr<const bool> stopped = stopped_;
    const auto deliver = onReceive;
    // One byte longer than the largest datagram allowed. A completely filled buffer therefore
    // means one that was too long, and it is dropped below.
    std::array<std::uint8_t, maximumDatagramBytes + 1> buffer;
    VideoSocketPeer peer;
    for (int pass = 0; pass < datagramsPerTurn && !*stopped; ++pass) {
        const ssize_t length = receiveFrom(socket_, port_, buffer, peer);
        if (length < 0 && errno == EAGAIN) return;
        if (length < 0 && errno != EINTR) {
            lastReadError_ = errno;
            // Nothing may follow this call, as the callback may have destroyed the socket.
            return notify(onError);
        }
        // An interrupted read also lands here and uses up a pass. Without a receiver, datagrams
        // are still taken from the socket and dropped.
        if (length <= 0 || length == std::ssize(buffer) || !deliver) continue;
        // The system filters by peer only from the moment of connecting; others may have been waiting already.
        if (connectedPeer_ && connectedPeer_->address != peer.address) continue;
        deliver(ByteView(buffer).first(static_cast<std::size_t>(length)), peer);
    }
}

}  // namespace wendrel::transport
