/*
 * Admits WebSocket connections from owners and pair members, has each prove its key, and relays
 * signals between a pair's two ends. A request is checked over HTTP by identify and
 * checkAdmissionHeaders, then upgraded and sent a challenge, and until its signed answer is
 * accepted its messages reach only authenticate. After that an owner publishes or revokes pairs,
 * while host and client exchange signals under an epoch drawn when both are present. The
 * connections share the pair table and the table of authenticated sockets, which have no lock of
 * their own.
 */
#include "support/service/service_signaling.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace wendrel::test {

// Fields other than the type are optional, so one struct serves for every kind of message, and a
// handler must test a field's presence before relying on it.
struct SignalingMessage {
    struct Keys {
        std::string id;
        Bytes host, client;
        WENDREL_FIELDS(id, host, client)
    };

    std::string type;
    std::optional<std::string> nonce, epoch, requestID, id;
    std::optional<Bytes> proof;
    std::optional<bool> busy, enrollment;
    std::optional<std::vector<Keys>> pairs;
    std::optional<double> expires;
    WENDREL_FIELDS(type, nonce, epoch, requestID, id, proof, busy, enrollment, pairs, expires)
};

namespace {

constexpr std::uint16_t policyViolation = 1008;
// Applies in both directions and includes the limit: a request stamped 1000 passes while the clock
// reads 940 to 1060.
constexpr double clockSkewSeconds = 60;

void tell(ServerConnection& connection, const SignalingMessage& message) {
    connection.send(encodeJson(message));
}

}  // namespace

// Everything that can refuse runs before the upgrade, while the caller can still answer with an
// HTTP status.
void ServiceSignaling::admit(const ServerRequest& request, const ServerConnectionPtr& connection) {
    Visitor visitor = identify(request);
    checkAdmissionHeaders(request, visitor.publicKey);
    // Drawn for each connection and copied into the handler with the visitor, so a proof signed
    // for one socket does not fit another.
    visitor.nonce = base64(randomBytes(32));
    connection->acceptWebSocket(request);
    // Held weakly: the upgrade may already have found the peer gone, and then nothing would clear the callback.
    connection->onText = [this, visitor, weak = std::weak_ptr(connection)](const std::string& text) {
        const ServerConnectionPtr connection = weak.lock();
        if (connection && !receive(visitor, connection, text)) connection->close(policyViolation);
    };
    // Sent only once the handler is in place, so that the answer finds it.
    tell(*connection, {.type = "challenge", .nonce = visitor.nonce});
}

ServiceSignaling::Visitor ServiceSignaling::identify(const ServerRequest& request) const {
    // The token is checked before the path, so with accounts required a bad token gives 401 even
    // for an unknown path.
    const std::optional<Uuid> account = accountsRequired_ ? std::optional(accounts_.accountOf(request)) : std::nullopt;
    // The leading slash yields an empty first part: "/v1/host/abc" has four parts and
    // "/v1/pair/abc/client" has five.
    const std::vector<std::string_view> parts = split(request.target, '/');
    const bool isOwner = parts.size() == 4 && parts[2] == "host";
    refuseUnless(isOwner || parts.size() == 5, 404, "not_found");
    Visitor visitor{request.target, std::string(parts[3]), isOwner ? "" : std::string(parts[4])};

    std::string ownerID = visitor.id;
    if (!isOwner) {
        // Stored is false for an unknown pair as well as an expired one, so the lookup below
        // cannot miss.
        refuseUnless(status(visitor.id).stored, 403, "unknown_pair");
        const Pair& pair = pairs_.at(visitor.id);
        // The path must agree with the pair's present state: once it is published again without
        // enrollment, its "enroll" path is refused.
        refuseUnless(parts[2] == (pair.enrollment ? "enroll" : "pair") && pair.keys.contains(visitor.role), 403,
                     "unknown_pair");
        visitor.publicKey = pair.keys.at(visitor.role);
        ownerID = pair.ownerID;
    }
    const auto owner = accounts_.owners().find(ownerID);
    // Without accounts both sides are empty and compare equal. With accounts, an owner that was
    // added without one never matches.
    refuseUnless(owner != accounts_.owners().end() && owner->second.account == account, 403, "unknown_owner");
    if (isOwner) visitor.publicKey = owner->second.publicKey;
    return visitor;
}

void ServiceSignaling::checkAdmissionHeaders(const ServerRequest& request, const Bytes& publicKey) {
    const std::string time = request.header("x-wendrel-time"), nonce = request.header("x-wendrel-nonce");
    // Drops the port, so "localhost:8443" is signed as "localhost". Without a colon, find gives
    // npos and the whole name is kept.
    const std::string host = request.header("host").substr(0, request.header("host").find(':'));
    const std::string statement =
        fmt::format("wendrel-admission-v1\n{}\n{}\n{}\n{}", lowerAscii(host), request.target, time, nonce);
    const Bytes proof = fromBase64(request.header("x-wendrel-proof")).value_or(Bytes());
    // A time that does not parse counts as 0, which the skew test refuses under any present-day
    // clock.
    const double skew = static_cast<double>(parseInteger<std::int64_t>(time).value_or(0)) - unixTime(clock_());
    // The order matters: a nonce is recorded only after version, time and length have passed, and
    // it stays used even if the signature then fails.
    refuseUnless(request.header("x-wendrel-protocol") == "1" && std::abs(skew) <= clockSkewSeconds &&
                     fromBase64(nonce).value_or(Bytes()).size() == 16 && usedNonces_.insert(nonce).second &&
                     ed25519Verify(publicKey, asBytes(statement), proof),
                 403, "bad_admission");
}

// False tells the handler set in admit to close the socket.
bool ServiceSignaling::receive(const Visitor& visitor, const ServerConnectionPtr& connection, const std::string& text) {
    const std::optional<SignalingMessage> message = decodeJson<SignalingMessage>(text);
    if (!message) return false;
    const auto current = authenticated_.find(visitor.path);
    // Compares the connection as well as the path, so a socket that has been replaced is treated
    // as unauthenticated, and its ordinary messages close it.
    if (current == authenticated_.end() || current->second != connection) {
        return authenticate(visitor, connection, *message);
    }
    return visitor.role.empty() ? serveOwner(visitor, *connection, *message) : servePair(visitor, *message, text);
}

bool ServiceSignaling::authenticate(const Visitor& visitor, const ServerConnectionPtr& connection,
                                    const SignalingMessage& message) {
    const bool isOwner = visitor.role.empty();
    const std::string statement =
        isOwner ? fmt::format("wendrel-owner-challenge-v1\n{}\n{}", visitor.id, visitor.nonce)
                : fmt::format("wendrel-pair-challenge-v1\n{}\n{}\n{}", visitor.id, visitor.role, visitor.nonce);
    // The pair may have been revoked since admission, and the lookup further down relies on it
    // being there.
    if (message.type != "authenticate" || (!isOwner && !pairs_.contains(visitor.id)) ||
        !ed25519Verify(visitor.publicKey, asBytes(statement), message.proof.value_or(Bytes()))) {
        return false;
    }
    // The new socket takes the place before the older one is closed. A socket never closes itself
    // here, because receive sends only those that are not current.
    if (const auto older = std::exchange(authenticated_[visitor.path], connection)) older->close(policyViolation);
    tell(*connection, {.type = "authenticated"});
    if (isOwner) return true;

    Pair& pair = pairs_.at(visitor.id);
    // The busy state belongs to one host socket, so a new one starts with none.
    if (visitor.role == "host") pair.busy.reset();
    const ServerConnectionPtr host = socketOf(visitor.id, "host"), client = socketOf(visitor.id, "client");
    if (!host || !client) return true;
    // Drawn anew whenever either end authenticates while the other is open, which makes signals
    // carrying the earlier epoch stale.
    pair.epoch = hex(randomBytes(32));
    for (const auto& end : {host, client}) tell(*end, {.type = "peer", .epoch = pair.epoch});
    return true;
}

bool ServiceSignaling::serveOwner(const Visitor& visitor, ServerConnection& connection,
                                  const SignalingMessage& message) {
    // An id nobody has published is free to take; a stored one can be changed only by its owner.
    const auto mayChange = [&](const std::string& id) {
        return !pairs_.contains(id) || pairs_[id].ownerID == visitor.id;
    };
    if (!message.enrollment) return false;
    if (message.type == "revoke" && message.id && mayChange(*message.id)) {
        for (const char* role : {"host", "client"}) {
            if (const auto socket = socketOf(*message.id, role)) socket->close(policyViolation);
        }
        pairs_.erase(*message.id);
        return true;
    }
    if (message.type != "publish" || !message.requestID || !message.pairs) return false;
    // All or nothing: if one id belongs to another owner, no pair of the message is stored and the
    // answer is "rejected".
    const bool acceptable = std::ranges::all_of(*message.pairs, mayChange, &SignalingMessage::Keys::id);
    for (const SignalingMessage::Keys& keys : acceptable ? *message.pairs : std::vector<SignalingMessage::Keys>()) {
        // Publishing a known id again leaves its busy state and epoch alone, so ends that are
        // already connected carry on.
        Pair& pair = pairs_[keys.id];
        pair.ownerID = visitor.id;
        pair.keys = {{"host", keys.host}, {"client", keys.client}};
        pair.enrollment = *message.enrollment;
        pair.expires = message.expires;
    }
    tell(connection, {.type = acceptable ? "stored" : "rejected", .requestID = message.requestID});
    return true;
}

bool ServiceSignaling::servePair(const Visitor& visitor, const SignalingMessage& message, const std::string& text) {
    if (!pairs_.contains(visitor.id)) return false;
    Pair& pair = pairs_.at(visitor.id);
    if (message.type == "status" && message.busy && visitor.role == "host") {
        pair.busy = message.busy;
        return true;
    }
    const ServerConnectionPtr other = socketOf(visitor.id, visitor.role == "host" ? "client" : "host");
    // A signal with a stale epoch, or with no open peer, is dropped without closing the sender.
    // Otherwise the text is passed on exactly as received.
    if (message.type == "signal" && message.epoch == pair.epoch && other) other->send(text);
    return message.type == "signal";
}

ServerConnectionPtr ServiceSignaling::socketOf(const std::string& pairID, const std::string& role) const {
    for (const auto& [path, connection] : authenticated_) {
        // Matches the end of the path, so it finds a socket admitted under "enroll" as well as
        // under "pair". Closed sockets stay in the table, hence the test for open ones.
        if (path.ends_with("/" + pairID + "/" + role) && connection->isOpen()) return connection;
    }
    return nullptr;
}

std::vector<ServerConnectionPtr> ServiceSignaling::sockets(std::string_view pathPrefix) const {
    std::vector<ServerConnectionPtr> found;
    for (const auto& [path, connection] : authenticated_) {
        if (path.starts_with(pathPrefix) && connection->isOpen()) found.push_back(connection);
    }
    return found;
}

ServiceSignaling::PairStatus ServiceSignaling::status(const std::string& pairID) const {
    const auto entry = pairs_.find(pairID);
    if (entry == pairs_.end()) return {};
    const Pair& pair = entry->second;
    // Expiry is exclusive: a pair that expires at 100 is no longer stored when the clock reads
    // 100. No expiry means it stays until revoked.
    return {.stored = !pair.expires || unixTime(clock_()) < *pair.expires,
            .hostPresent = socketOf(pairID, "host") != nullptr,
            .busy = pair.busy,
            .epoch = pair.epoch};
}

}  // namespace wendrel::test
