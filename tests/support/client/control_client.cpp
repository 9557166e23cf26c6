#include "support/client/control_client.h"

#include <algorithm>
#include <array>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/error.h"
#include "base/files.h"

namespace wendrel::test {

namespace DeviceAuthentication = identity::DeviceAuthentication;
using DeviceAuthentication::Step;
using wire::PacketKind;

std::string outcomeOf(const std::function<void()>& steps) {
    try {
        steps();
        return "accepted";
    } catch (const Refused& refused) {
        return refused.reason;
    }
}

wire::PreSharedKey deviceKey(const identity::DeviceCredential& credential) {
    return {DeviceAuthentication::deviceIdentity(credential.id), credential.secret};
}

wire::PreSharedKey enrollmentKey(std::string_view code, std::string_view password) {
    return {DeviceAuthentication::enrollmentIdentity, DeviceAuthentication::enrollmentKey(code, password)};
}

wire::ClientHello helloFor(wire::HelloMode mode) {
    return {.mode = mode,
            .wireCompatibility = wire::WireCompatibility::current(),
            .applicationVersion = wire::AppVersion::current()};
}

namespace {

SocketAddress addressOf(const wire::RemoteEndpoint& host) {
    const std::optional<SocketAddress> address = SocketAddress::parse(host.host, host.port);
    if (!address) throw std::invalid_argument(host.host + " is not an IP address");
    return *address;
}

}  // namespace

ControlClient::ControlClient(EventLoop& loop, const wire::RemoteEndpoint& host, wire::PreSharedKey key,
                             Listener listener)
    : loop_(loop), key_(std::move(key)) {
    wire_ = std::make_shared<wire::WireConnection>(queue_, wire::TlsStream::client(connectTcp(addressOf(host)), key_));
    wire_->onPacket = [this, listener = std::move(listener)](wire::Packet packet) {
        if (listener && listener(packet)) return;
        const std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(packet));
    };
    wire_->start();
}

ControlClient::~ControlClient() {
    wire_->cancel();
    queue_->perform([] {});
}

std::optional<Bytes> ControlClient::take(PacketKind kind) {
    const std::lock_guard lock(mutex_);
    const auto packet = std::ranges::find(inbox_, kind, &wire::Packet::kind);
    if (packet == inbox_.end()) return std::nullopt;
    Bytes payload = std::move(packet->payload);
    inbox_.erase(packet);
    return payload;
}

Bytes ControlClient::expect(PacketKind kind) {
    std::optional<Bytes> payload, status;
    bool over = false;
    runUntil(loop_, [&] {
        // Asked first: whatever arrived before the end is in the inbox by then.
        over = closed();
        return (payload = take(kind)) || (status = take(PacketKind::status)) || over;
    });
    if (payload) return *payload;
    if (status) {
        const auto failure = requireJson<wire::ConnectionFailure>(asText(*status));
        throw Refused(failure.reason, failure.english);
    }
    if (over) throw Refused("closed");
    throw std::runtime_error("No packet of kind " + std::to_string(static_cast<int>(kind)) + " arrived.");
}

std::string ControlClient::refusal() {
    return outcomeOf([this] { expect(PacketKind::reserved); });
}

const identity::DeviceChallenge& ControlClient::challenge() {
    if (challenge_) return *challenge_;
    return challenge_.emplace(expect<identity::DeviceChallenge>(PacketKind::deviceChallenge));
}

void ControlClient::authenticate(const identity::DeviceCredential& credential,
                                 const std::optional<std::string>& accountGrant) {
    prove(credential, accountGrant);
    expect(PacketKind::deviceAuthenticated);
}

void ControlClient::prove(const identity::DeviceCredential& credential,
                          const std::optional<std::string>& accountGrant) {
    const Bytes proof = DeviceAuthentication::proof(Step::authenticate, credential.secret, challenge(), credential.id);
    wire_->sendJSON(PacketKind::deviceAuthenticate,
                    identity::DeviceAuthenticate{.id = credential.id, .proof = proof, .accountGrant = accountGrant});
}

identity::DeviceCredential ControlClient::enroll(const ClientIdentity& client) {
    const Bytes proof = DeviceAuthentication::proof(Step::enroll, key_.key, challenge(), client.clientID);
    wire_->sendJSON(PacketKind::deviceEnroll,
                    identity::DeviceEnroll{client.clientID, client.name, client.model, proof, client.accountGrant});
    return expect<identity::DeviceCredential>(PacketKind::deviceGrant);
}

void ControlClient::confirm(const identity::DeviceCredential& credential) {
    const Bytes proof = DeviceAuthentication::proof(Step::confirm, credential.secret, challenge(), credential.id);
    wire_->sendJSON(PacketKind::deviceConfirm, identity::DeviceConfirm{credential.id, proof});
    expect(PacketKind::deviceAuthenticated);
}

ControlClient::Preview ControlClient::expectPreview() {
    const auto info = expect<wire::DevicePreview>(PacketKind::previewInfo);
    expect(PacketKind::previewEnd);
    return {info, take(PacketKind::wallpaper)};
}

FileDescriptor connectAndWait(const SocketAddress& target, const std::optional<SocketAddress>& source) {
    FileDescriptor socket = source ? connectTcp(bindTcp(*source), target) : connectTcp(target);
    pollfd connecting{.fd = socket.get(), .events = POLLOUT};
    const int limit = static_cast<int>(milliseconds(patience));
    if (TEMP_FAILURE_RETRY(::poll(&connecting, 1, limit)) != 1 || socketError(socket.get()) != 0) {
        throw std::runtime_error("Could not connect to " + target.host());
    }
    return socket;
}

Bytes clientHello() {
    int ends[2];
    checked(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), "socketpair");
    const FileDescriptor host(ends[1]);
    const auto client = wire::TlsStream::client(FileDescriptor(ends[0]), {"hello", Bytes(32)});
    client->handshake();
    Bytes hello(65'536);
    const ssize_t size = checked(::recv(host.get(), hello.data(), hello.size(), 0), "recv");
    hello.resize(size);
    return hello;
}

SilentConnection::SilentConnection(const wire::RemoteEndpoint& host, const std::string& from, ByteView says)
    : socket_(connectAndWait(addressOf(host), from.empty() ? std::nullopt : SocketAddress::parse(from, 0))) {
    say(says);
}

void SilentConnection::say(ByteView bytes) {
    if (!bytes.empty()) writeAll(socket_.get(), bytes);
}

// The socket does not block.
bool SilentConnection::closed() const {
    for (;;) {
        std::array<char, 4'096> buffer;
        const ssize_t received = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
        if (received > 0) {
            answered_ = true;
            continue;
        }
        return received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

bool SilentConnection::answered() const {
    closed();
    return answered_;
}

identity::DeviceCredential registerDevice(EventLoop& loop, const wire::RemoteEndpoint& host, std::string_view code,
                                          std::string_view password, const ClientIdentity& client) {
    ControlClient connection(loop, host, enrollmentKey(code, password));
    identity::DeviceCredential credential = connection.enroll(client);
    connection.confirm(credential);
    return credential;
}

}  // namespace wendrel::test
