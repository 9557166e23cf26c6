#include "admission/admission.h"

#include <algorithm>

#include "base/socket.h"

namespace wendrel::admission {
namespace {

namespace DeviceAuthentication = identity::DeviceAuthentication;
using DeviceAuthentication::Step;
using wire::ConnectionProblem;
using wire::PacketKind;

constexpr std::size_t maximumMessageBytes = 65'536;
constexpr std::size_t maximumNameBytes = 256;
constexpr Seconds keyStoreRetryInterval = 5s;
// A connection whose round trip the kernel has yet to measure is looked at again no sooner than this, so that a crowd
// that never acknowledges costs the host a look at each of its places now and then, not at every connection that
// arrives. A slow link's time is reckoned in tens of milliseconds.
constexpr Seconds linkLookInterval = 10ms;

template <class Message>
std::optional<Message> decode(const wire::Packet& packet, PacketKind kind) {
    if (packet.kind != kind || packet.payload.size() > maximumMessageBytes) return std::nullopt;
    return decodeJson<Message>(packet.payload);
}

bool fits(const std::optional<std::string>& name) {
    return !name || name->size() <= maximumNameBytes;
}

}  // namespace

Admission::Admission(QueuePtr mainQueue, QueuePtr connectionQueue, Uuid hostID, DeviceAuthority authority)
    : queue_(std::move(mainQueue)),
      connectionQueue_(std::move(connectionQueue)),
      hostID_(hostID),
      authority_(std::move(authority)),
      devices_(authority_.devices()) {}

Admission::~Admission() {
    stop();
}

std::optional<TrustedDevice> Admission::device(const Uuid& id) const {
    const TrustedDevice* device = authority_.find(id);
    return device != nullptr ? std::optional(*device) : std::nullopt;
}

std::optional<identity::DeviceCredential> Admission::credential(const Uuid& id) const {
    std::optional<Bytes> secret = authority_.secret(id);
    if (!secret) return std::nullopt;
    return identity::DeviceCredential{hostID_, id, std::move(*secret)};
}

// Listening

std::uint16_t Admission::start(std::uint16_t port) {
    ControlListener& listener = listener_.emplace(queue_, port);
    listener.onConnection = [this](std::unique_ptr<wire::TlsStream> stream) { accept(std::move(stream)); };
    listener.onUnknownIdentity = [this](const std::string& identity) { retryUnreadable(identity); };
    loadSecrets();
    return listener.port();
}

// The connections close on their own queue, which may outlive us; the TLS library must not be torn down under them.
void Admission::stop() {
    listener_.reset();
    for (const auto& visit : std::exchange(visits_, {})) visit->connection->cancel();
    connectionQueue_->perform([] {});
}

void Admission::loadSecrets() {
    try {
        authority_.loadSecrets();
        keyStoreFailed_ = false;
    } catch (const Error& error) {
        keyStoreFailed_ = true;
        notify(onError, error.what());
    }
    lastKeyStoreAttempt_ = queue_->now();
    reloadListener();
}

void Admission::retryKeyStore() {
    if (keyStoreFailed_) loadSecrets();
}

// A keyring that was locked when we started may be open by the time that a device calls.
void Admission::retryUnreadable(const std::string& identity) {
    if (!keyStoreFailed_ || queue_->now() - lastKeyStoreAttempt_ < keyStoreRetryInterval) return;
    const auto named = [&](const TrustedDevice& device) {
        return DeviceAuthentication::deviceIdentity(device.id) == identity;
    };
    if (std::ranges::any_of(authority_.devices(), named)) loadSecrets();
}

void Admission::reloadListener() {
    if (!listener_) return;
    ControlListener::Keys keys;
    for (const TrustedDevice& device : authority_.devices()) {
        if (const auto secret = authority_.secret(device.id))
            keys[DeviceAuthentication::deviceIdentity(device.id)] = *secret;
    }
    if (const auto& open = registration_()) keys[DeviceAuthentication::enrollmentIdentity] = open->key();
    if (keys.empty()) {
        keys[DeviceAuthentication::closedIdentity] =
            DeviceAuthentication::random(identity::DeviceCredential::secretSize);
    }
    listener_->setKeys(std::move(keys));
}

// The life of a connection

void Admission::accept(std::unique_ptr<wire::TlsStream> stream) {
    const SocketAddress peer = SocketAddress::peerOf(stream->socket());
    const bool own = isOwnConnection && isOwnConnection(peer);
    // Read now, while it is still that of TCP's handshake alone, and nothing has been sent.
    const std::optional<AcceptedLink> link = acceptedLink(stream->socket());
    const std::optional<Seconds> roundTrip = link ? link->roundTrip : std::nullopt;
    const Seconds lateAtAccept = link ? link->spoke.value_or(link->held) : 0s;
    std::string host = peer.host();
    makeRoomForHandshake({host, queue_->now(), std::nullopt, own, roundTrip.value_or(0s), lateAtAccept});
    const auto wire = std::make_shared<wire::WireConnection>(connectionQueue_, std::move(stream));
    const auto visit =
        visits_.emplace_back(new Visit{std::make_shared<ClientConnection>(queue_, wire), std::move(host), queue_->now(),
                                       own, roundTrip.value_or(0s), roundTrip.has_value(), lateAtAccept});

    // Only `visits_` owns a visit, so one that can still be found also vouches for `this`.
    const auto withVisit = [queue = queue_, weak = std::weak_ptr(visit)](auto step) {
        queue->post([weak, step = std::move(step)] {
            if (const auto current = weak.lock()) step(*current);
        });
    };
    wire->onReady = [this, withVisit](const wire::PreSharedKey& key) {
        withVisit([this, key](Visit& ready) { challenge(ready, key); });
    };
    wire->onPacket = [this, withVisit, source = wire.get()](wire::Packet packet) {
        Handle hold = source->holdReading(packet);
        withVisit(
            [this, packet = std::move(packet), hold = std::move(hold)](Visit& sender) { receive(sender, packet); });
    };
    wire->onClose = [this, withVisit](const wire::WireClosure&) { withVisit([this](Visit& gone) { close(gone); }); };
    visit->connection->trace("accepted");
    visit->connection->closeAfter(handshakeDeadline, visit->connection->deadline_);
    wire->start();
}

// A refused connection is only waiting for its refusal to arrive, so it holds no place.
std::size_t Admission::countWaiting(Stage from, Stage until) const {
    const auto counts = [&](const auto& visit) {
        return visit->stage >= from && visit->stage < until && !visit->connection->ending();
    };
    return std::ranges::count_if(visits_, counts);
}

void Admission::makeRoomForHandshake(const HandshakePlace& arriving) {
    std::vector<Visit*> handshaking;
    std::vector<HandshakePlace> places;
    for (const auto& visit : visits_) {
        if (visit->stage != Stage::handshake || visit->connection->ending()) continue;
        const std::optional<Uptime> begun = visit->connection->wire()->handshakeBegun();
        const bool lookDue = !visit->linkLooked || queue_->now() - *visit->linkLooked >= linkLookInterval;
        if (begun && !visit->roundTripMeasured && lookDue) measureRoundTrip(*visit, *begun);
        handshaking.push_back(visit.get());
        places.push_back({visit->peer, visit->arrived, begun, visit->own, visit->roundTrip, visit->lateAtAccept});
    }
    const std::optional<std::size_t> leaving =
        giveWay(places, arriving,
                {maximumHandshaking, maximumQuietHandshaking, maximumHandshakingPerAddress, connectionsAtOnce,
                 maximumHandshakingPerAddress - connectionsAtOnce, handshakeTime, slowestLink, handshakeLeeway});
    if (leaving) handshaking[*leaving]->connection->cancel();
}

// TCP's handshake may leave the kernel no round trip, as when it answered with a cookie and the peer sends no
// timestamps. The answer to the hello then tells it: the kernel measures the round trip once the peer acknowledges
// that, and until then it is at least as long as the answer has waited. Any peer can delay its acknowledgement, as it
// can its hello, and earns no more by it than a device behind the slowest link would.
void Admission::measureRoundTrip(Visit& visit, Uptime begun) {
    visit.linkLooked = queue_->now();
    const std::optional<LinkMeasure> link = visit.connection->wire()->measureLink();
    if (!link) return;
    if (link->roundTrip) {
        visit.roundTrip = *link->roundTrip;
        visit.roundTripMeasured = true;
    } else if (link->awaitsAcknowledgement) {
        visit.roundTrip = queue_->now() - begun;
    }
}

void Admission::challenge(Visit& visit, const wire::PreSharedKey& key) {
    // Dropped while its handshake was finishing.
    if (visit.connection->ending()) return;
    if (countWaiting(Stage::challenged, Stage::authenticated) >= maximumWaiting) return visit.connection->cancel();
    visit.connection->trace("challenged");
    visit.stage = Stage::challenged;
    visit.tlsKey = key;
    visit.challenge = identity::DeviceChallenge::fresh(hostID_);
    visit.connection->wire()->sendJSON(PacketKind::deviceChallenge, visit.challenge);
    visit.connection->closeAfter(deadline, visit.connection->deadline_);
}

void Admission::receive(Visit& visit, const wire::Packet& packet) {
    ClientConnection& connection = *visit.connection;
    if (connection.ending()) return;
    if (visit.stage == Stage::greeted) return notify(connection.onPacket, packet);
    if (visit.stage == Stage::authenticated) return greet(visit, packet);
    if (const Refusal refusal = admit(visit, packet)) connection.reject(*refusal);
}

void Admission::close(Visit& visit) {
    const std::shared_ptr<ClientConnection> connection = visit.connection;
    visits_.remove_if([&](const auto& other) { return other.get() == &visit; });
    connection->trace(connection->wire()->closure().value_or(wire::WireClosure{}).text());
    connection->withdraw();
    connection->onPacket = nullptr;
    notify(std::exchange(connection->onClose, nullptr));
}

// The exchange. Every refusal ends the connection, so it has one attempt at each step.

Admission::Refusal Admission::admit(Visit& visit, const wire::Packet& packet) {
    if (visit.stage == Stage::granted) {
        const auto request = decode<identity::DeviceConfirm>(packet, PacketKind::deviceConfirm);
        if (request) return confirm(visit, *request);
    } else if (visit.tlsKey.identity == DeviceAuthentication::enrollmentIdentity) {
        const auto request = decode<identity::DeviceEnroll>(packet, PacketKind::deviceEnroll);
        if (request) return enroll(visit, *request);
    } else {
        const auto request = decode<identity::DeviceAuthenticate>(packet, PacketKind::deviceAuthenticate);
        if (request) return authenticate(visit, *request);
    }
    return ConnectionProblem::authentication;
}

Admission::Refusal Admission::authenticate(Visit& visit, const identity::DeviceAuthenticate& request) {
    const std::optional<TrustedDevice> known = device(request.id);
    const std::optional<Bytes> secret = authority_.secret(request.id);
    if (!known || !secret || visit.tlsKey.identity != DeviceAuthentication::deviceIdentity(request.id) ||
        !DeviceAuthentication::verify(request.proof, Step::authenticate, *secret, visit.challenge, request.id) ||
        !fits(request.name) || !fits(request.model)) {
        return ConnectionProblem::authentication;
    }
    const Applicant applicant{visit.connection->wire()->remoteAddress(), request.id, known->clientID,
                              request.accountGrant};
    if (const Refusal refusal = objection ? objection(applicant) : std::nullopt) return refusal;

    try {
        authority_.describe(request.id, request.name, request.model);
        devices_ = authority_.devices();
    } catch (const Error&) {
        // An old name is no reason to keep a device out.
    }
    welcome(visit, request.id);
    return std::nullopt;
}

Admission::Refusal Admission::enroll(Visit& visit, const identity::DeviceEnroll& request) {
    if (!holdsOpenRegistration(visit)) return ConnectionProblem::registrationExpired;
    if (!DeviceAuthentication::verify(request.proof, Step::enroll, visit.tlsKey.key, visit.challenge,
                                      request.clientID) ||
        !fits(request.name) || !fits(request.model)) {
        return ConnectionProblem::authentication;
    }
    const Applicant applicant{visit.connection->wire()->remoteAddress(), {}, request.clientID, request.accountGrant};
    if (const Refusal refusal = objection ? objection(applicant) : std::nullopt) return refusal;
    const auto reserves = [&](const auto& other) {
        return other->stage == Stage::granted && other->tlsKey == visit.tlsKey;
    };
    if (std::ranges::any_of(visits_, reserves)) return ConnectionProblem::busy;

    visit.stage = Stage::granted;
    visit.pendingDevice = {Uuid::random(), request.clientID, request.name, request.model, queue_->date()};
    visit.pendingSecret = DeviceAuthentication::random(identity::DeviceCredential::secretSize);
    visit.connection->wire()->sendJSON(
        PacketKind::deviceGrant, identity::DeviceCredential{hostID_, visit.pendingDevice.id, visit.pendingSecret});
    return std::nullopt;
}

Admission::Refusal Admission::confirm(Visit& visit, const identity::DeviceConfirm& request) {
    if (request.id != visit.pendingDevice.id ||
        !DeviceAuthentication::verify(request.proof, Step::confirm, visit.pendingSecret, visit.challenge, request.id)) {
        return ConnectionProblem::authentication;
    }
    if (!holdsOpenRegistration(visit)) return ConnectionProblem::registrationExpired;

    std::optional<Uuid> replaced;
    try {
        replaced = authority_.add(visit.pendingDevice, visit.pendingSecret);
    } catch (const Error& error) {
        notify(onError, error.what());
        return ConnectionProblem::registrationSave;
    }
    // The client may open its next connection as soon as it is welcomed, so its key must be in place by then.
    visit.stage = Stage::authenticated;
    devices_ = authority_.devices();
    endRegistration();
    if (replaced) shutOut(*replaced);
    welcome(visit, request.id);
    return std::nullopt;
}

void Admission::welcome(Visit& visit, const Uuid& device) {
    visit.stage = Stage::authenticated;
    visit.connection->device_ = device;
    visit.connection->trace("authenticated");
    visit.connection->wire()->send(PacketKind::deviceAuthenticated);
}

void Admission::greet(Visit& visit, const wire::Packet& packet) {
    if (packet.kind != PacketKind::hello) return;
    visit.stage = Stage::greeted;
    const auto hello = decode<wire::ClientHello>(packet, PacketKind::hello);
    if (!hello || !wire::WireCompatibility::current().compatibleWith(hello->wireCompatibility)) {
        return visit.connection->reject(ConnectionProblem::version);
    }
    visit.connection->trace("hello " + std::string(caseName(hello->mode)));
    notify(onHello, visit.connection, *hello);
}

// Registering and revoking

void Admission::beginRegistration() {
    endRegistration();
    registrationExpiry_ = queue_->after(Registration::life, [this] { endRegistration(); });
    registration_ = Registration::fresh(queue_->date());
    reloadListener();
}

void Admission::endRegistration() {
    registrationExpiry_.reset();
    for (const auto& visit : visits_) {
        if (visit->stage == Stage::granted) visit->connection->cancel();
    }
    registration_ = std::nullopt;
    reloadListener();
}

// The date is asked too, because the timer stands still while the computer sleeps.
bool Admission::holdsOpenRegistration(const Visit& visit) const {
    const std::optional<Registration>& open = registration_();
    return open && queue_->date() < open->expiresAt && visit.tlsKey.key == open->key();
}

void Admission::revokeDevice(const Uuid& id) {
    try {
        authority_.remove(id);
    } catch (const Error& error) {
        return notify(onError, error.what());
    }
    reloadListener();
    devices_ = authority_.devices();
    shutOut(id);
}

void Admission::shutOut(const Uuid& device) {
    for (const auto& visit : visits_) {
        if (visit->connection->device() == device ||
            visit->tlsKey.identity == DeviceAuthentication::deviceIdentity(device)) {
            visit->connection->reject(ConnectionProblem::revoked);
        }
    }
    notify(onRevoked, device);
}

void Admission::noteConnected(const Uuid& id) {
    try {
        authority_.connected(id, queue_->date());
        devices_ = authority_.devices();
    } catch (const Error&) {
        // The date is only for show.
    }
}

}  // namespace wendrel::admission
