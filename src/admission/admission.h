// The door: listens, challenges every connection, registers and revokes devices, and hands on only connections
// that have proved themselves and said hello. Where a connection comes from earns it nothing. Main queue only.
#pragma once

#include <list>

#include "admission/client_connection.h"
#include "admission/control_listener.h"
#include "admission/device_authority.h"
#include "admission/handshake_places.h"
#include "admission/registration.h"
#include "base/signal.h"
#include "identity/device_authentication.h"
#include "wire/hello.h"

namespace wendrel::admission {

class Admission {
public:
    // A device may shake hands on its session, media and files connections at once, and one address, or the
    // challenge, may hold those of a few devices.
    static constexpr std::size_t connectionsAtOnce = 3;
    static constexpr std::size_t devicesAtOnce = 4;
    // Connections that have proved a key in TLS and are waiting in the challenge.
    static constexpr std::size_t maximumWaiting = devicesAtOnce * connectionsAtOnce;
    static constexpr Seconds deadline = 15s;
    // Connections that are still before or in TLS. Anyone can open those without a key, so they have places of
    // their own; `giveWay` says who goes when a newcomer finds no room. Each costs a socket and some 70 KB, and the
    // places are many, so that a crowd spread over dozens of addresses still holds more of each than a device opens at
    // once. Once all are taken, those that have said nothing give way while they hold `maximumQuietHandshaking` or
    // more, so that the handshakes under way keep at least the rest. The deadline leaves room for a slow direct link.
    static constexpr std::size_t maximumHandshaking = 256;
    static constexpr std::size_t maximumQuietHandshaking = 128;
    static constexpr std::size_t maximumHandshakingPerAddress = devicesAtOnce * connectionsAtOnce;
    static constexpr Seconds handshakeDeadline = 10s;
    // A device's hello arrives at the latest one way after its connection, and TLS takes one round trip more: 150 ms
    // over a link of 50 ms each way, and some room for the host's own delays. A later hello, or a longer round trip
    // in TCP's handshake, tells of a slower link, up to the slowest that a device may have.
    static constexpr Seconds handshakeLeeway = 50ms;
    static constexpr Seconds handshakeTime = 150ms + handshakeLeeway;
    static constexpr Seconds slowestLink = 200ms;

    // A connection whose proof holds, and that is about to be let in.
    struct Applicant {
        SocketAddress address;
        // Nothing for a device that is registering.
        std::optional<Uuid> device;
        Uuid clientID;
        std::optional<std::string> accountGrant;
    };

    // The connections do their reading and writing on `connectionQueue`.
    Admission(QueuePtr mainQueue, QueuePtr connectionQueue, Uuid hostID, DeviceAuthority authority);
    ~Admission();

    // The last word on an applicant: the reason to refuse it, if there is one.
    std::function<std::optional<wire::ConnectionProblem>(const Applicant&)> objection;
    std::function<void(const std::shared_ptr<ClientConnection>&, const wire::ClientHello&)> onHello;
    // The device is no longer trusted. Its connections have been refused.
    std::function<void(const Uuid& device)> onRevoked;
    // Whether the host itself opened the connection that has that peer address, as a direct link does. Such a
    // connection keeps its place in TLS, and earns nothing else by it.
    std::function<bool(const SocketAddress& peer)> isOwnConnection;
    // The registry or the key store failed.
    std::function<void(const std::string& description)> onError;

    const Published<std::vector<TrustedDevice>>& devices() const { return devices_; }
    const Published<std::optional<Registration>>& registration() const { return registration_; }
    std::optional<TrustedDevice> device(const Uuid& id) const;
    // Nothing while the device's key is missing or cannot be read.
    std::optional<identity::DeviceCredential> credential(const Uuid& id) const;
    // Reads the keys again if the key store failed the last time.
    void retryKeyStore();

    // Returns the bound port. Throws when it cannot be had.
    std::uint16_t start(std::uint16_t port);
    // Closes the listener and every connection.
    void stop();

    // Replaces the open registration, if there is one.
    void beginRegistration();
    void endRegistration();
    void revokeDevice(const Uuid& id);
    void noteConnected(const Uuid& id);

private:
    enum class Stage { handshake, challenged, granted, authenticated, greeted };

    struct Visit {
        std::shared_ptr<ClientConnection> connection;
        // As `SocketAddress::host` gives it.
        std::string peer;
        Uptime arrived;
        // The host opened it itself.
        bool own = false;
        // That of TCP's handshake, read as the connection was accepted; where the kernel had none, as
        // `measureRoundTrip` finds it later.
        Seconds roundTrip = 0s;
        bool roundTripMeasured = false;
        Seconds lateAtAccept = 0s;
        std::optional<Uptime> linkLooked;  // when `measureRoundTrip` last looked
        Stage stage = Stage::handshake;
        wire::PreSharedKey tlsKey;
        identity::DeviceChallenge challenge;
        // Granted, and stored only once the client confirms.
        TrustedDevice pendingDevice;
        Bytes pendingSecret;
    };
    using Refusal = std::optional<wire::ConnectionProblem>;

    void accept(std::unique_ptr<wire::TlsStream> stream);
    std::size_t countWaiting(Stage from, Stage until) const;
    void makeRoomForHandshake(const HandshakePlace& arriving);
    void measureRoundTrip(Visit& visit, Uptime begun);
    void challenge(Visit& visit, const wire::PreSharedKey& key);
    void receive(Visit& visit, const wire::Packet& packet);
    void close(Visit& visit);

    Refusal admit(Visit& visit, const wire::Packet& packet);
    Refusal authenticate(Visit& visit, const identity::DeviceAuthenticate& request);
    Refusal enroll(Visit& visit, const identity::DeviceEnroll& request);
    Refusal confirm(Visit& visit, const identity::DeviceConfirm& request);
    void welcome(Visit& visit, const Uuid& device);
    void greet(Visit& visit, const wire::Packet& packet);

    bool holdsOpenRegistration(const Visit& visit) const;
    void shutOut(const Uuid& device);
    void loadSecrets();
    void retryUnreadable(const std::string& identity);
    void reloadListener();

    QueuePtr queue_, connectionQueue_;
    Uuid hostID_;
    DeviceAuthority authority_;
    Published<std::vector<TrustedDevice>> devices_;
    Published<std::optional<Registration>> registration_;
    Timer registrationExpiry_;

    bool keyStoreFailed_ = false;
    Uptime lastKeyStoreAttempt_ = never;

    std::optional<ControlListener> listener_;
    std::list<std::shared_ptr<Visit>> visits_;
};

}  // namespace wendrel::admission
