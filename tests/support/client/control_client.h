// The client's end of one control connection.
//
// The connection lives on a thread of its own and keeps what arrives. The calls that wait turn the given loop
// meanwhile, so the host may be in the same process and on the same thread as the test.
#pragma once

#include <deque>
#include <stdexcept>

#include "identity/device_authentication.h"
#include "support/waiting.h"
#include "wire/connection_problem.h"
#include "wire/hello.h"
#include "wire/labels.h"
#include "wire/wire_connection.h"

namespace wendrel::test {

// The host said no. The reason is its word for why, or "closed" when it only hung up.
struct Refused : std::runtime_error {
    explicit Refused(const std::string& reason, const std::string& text = {})
        : std::runtime_error(reason + (text.empty() ? "" : ": " + text)), reason(reason) {}
    std::string reason;
};

// The reason with which the steps were refused, or "accepted".
std::string outcomeOf(const std::function<void()>& steps);

struct ClientIdentity {
    Uuid clientID = Uuid::random();
    std::string name = "Test client";
    std::string model = "iPad Pro";
    std::optional<std::string> accountGrant;
};

wire::PreSharedKey deviceKey(const identity::DeviceCredential& credential);
wire::PreSharedKey enrollmentKey(std::string_view code, std::string_view password);
wire::ClientHello helloFor(wire::HelloMode mode);

class ControlClient {
public:
    // Sees each packet first, on the connection's thread. One that it returns true for is not kept.
    using Listener = std::function<bool(const wire::Packet&)>;

    ControlClient(EventLoop& loop, const wire::RemoteEndpoint& host, wire::PreSharedKey key, Listener listener = {});
    ~ControlClient();

    const std::shared_ptr<wire::WireConnection>& wire() const { return wire_; }

    // Takes the oldest packet of that kind, waiting for one if need be. Throws Refused.
    Bytes expect(wire::PacketKind kind);
    template <class Message>
    Message expect(wire::PacketKind kind) {
        return requireJson<Message>(asText(expect(kind)));
    }
    // The same without waiting.
    std::optional<Bytes> take(wire::PacketKind kind);

    bool closed() const { return wire_->closure().has_value(); }
    // Waits until the host refuses or hangs up, and tells which as Refused does.
    std::string refusal();

    // The steps of admission. Each throws Refused.
    const identity::DeviceChallenge& challenge();
    void authenticate(const identity::DeviceCredential& credential,
                      const std::optional<std::string>& accountGrant = {});
    // The first half of `authenticate`: answers the challenge without waiting for the host's word, as each of a
    // client's connections does on its own.
    void prove(const identity::DeviceCredential& credential, const std::optional<std::string>& accountGrant = {});
    identity::DeviceCredential enroll(const ClientIdentity& client);
    void confirm(const identity::DeviceCredential& credential);

    struct Preview {
        wire::DevicePreview info;
        std::optional<Bytes> wallpaper;
    };
    // After a hello in preview or session mode.
    Preview expectPreview();

private:
    EventLoop& loop_;
    wire::PreSharedKey key_;
    std::optional<identity::DeviceChallenge> challenge_;
    std::mutex mutex_;
    std::deque<wire::Packet> inbox_;
    QueuePtr queue_ = makeThreadQueue("client");
    std::shared_ptr<wire::WireConnection> wire_;
};

// Connects, from that address when one is given, and waits until the attempt is over. Throws when it fails. The
// source's port is ignored.
FileDescriptor connectAndWait(const SocketAddress& target, const std::optional<SocketAddress>& source = {});

// The first flight of a client's TLS handshake: its hello, whatever the key.
Bytes clientHello();

// A TCP connection that sends no more than the given bytes, such as anyone on the network can open by the dozen:
// nothing, part of a hello, or a whole one that the host answers.
class SilentConnection {
public:
    // From the given local address, when there is one.
    explicit SilentConnection(const wire::RemoteEndpoint& host, const std::string& from = {}, ByteView says = {});

    // Sends more, such as a hello that comes late. Throws when it cannot.
    void say(ByteView bytes);

    // The host has hung up. Never waits.
    bool closed() const;
    // The host has sent something. Never waits.
    bool answered() const;

private:
    FileDescriptor socket_;
    mutable bool answered_ = false;
};

identity::DeviceCredential registerDevice(EventLoop& loop, const wire::RemoteEndpoint& host, std::string_view code,
                                          std::string_view password, const ClientIdentity& client = {});

}  // namespace wendrel::test
