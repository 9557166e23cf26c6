#include "host/direct_presence.h"

#include <algorithm>

#include "account/account_session.h"
#include "base/json.h"
#include "direct/direct_probes.h"
#include "direct/direct_session.h"
#include "direct/direct_session_registry.h"
#include "wire/language.h"

namespace wendrel::host {
namespace {

using identity::DirectIdentity;
using wire::ConnectionProblem;
using wire::L;

// A device that has just registered has its welcome, and perhaps a preview, still to come over the link.
constexpr Seconds registrationFarewell = admission::Admission::deadline;
// A removed device has only its refusal to hear.
constexpr Seconds deviceFarewell = admission::ClientConnection::refusalGrace + 1s;

// For whoever runs the connection service and has to know this host by its key.
struct OwnerPublic {
    Uuid hostID;
    std::string id;
    Bytes publicKey;
    WENDREL_FIELDS(hostID, id, publicKey)
};

direct::DirectServices servicesOf(const HostContext& context, account::AccountSession& account,
                                  direct::DirectSessionRegistry& links) {
    const platform::Desktop& desktop = context.desktop;
    return {
        context.queue, account,
        *desktop.http, *desktop.webSockets,
        links,         {*desktop.iceAgents, *desktop.network, desktop.services.stunHost, desktop.services.stunPort}};
}

}  // namespace

DirectPresence::DirectPresence(const HostContext& context, account::AccountSession& account,
                               direct::DirectSessionRegistry& links, admission::Admission& admission,
                               const Uuid& hostID)
    : context_(context),
      services_(servicesOf(context, account, links)),
      admission_(admission),
      hostID_(hostID),
      endpoint_(direct::DirectConfiguration::endpoint(context.desktop.bundle, context.desktop.services)),
      problem_(context.state.status),
      failure_(context.state.settingsError),
      check_(context.queue) {
    check_.onChange = [this](const auto& report) { context_.state.directCheckReport = report; };
    subscriptions_.push_back(context_.state.directConnectionsEnabled.subscribe([this](bool) {
        check_.cancel();
        refreshDirectConnections();
    }));
    subscriptions_.push_back(admission_.devices().subscribe([this](const auto&) { devicesChanged(); }));
    subscriptions_.push_back(admission_.registration().subscribe([this](const auto&) { registrationChanged(); }));
    devicesChanged();
}

void DirectPresence::start(std::uint16_t port) {
    port_ = port;
    refreshDirectConnections();
}

void DirectPresence::stop() {
    port_.reset();
    check_.cancel();
    tearDown();
}

bool DirectPresence::switchedOn() const {
    return port_ && endpoint_ && context_.state.directConnectionsEnabled();
}

// The list also changes with a name or a date, which is nothing to the service.
void DirectPresence::devicesChanged() {
    std::vector<Uuid> devices;
    for (const admission::TrustedDevice& device : admission_.devices()()) devices.push_back(device.id);
    if (std::exchange(devices_, devices) != devices) refreshDirectConnections();
}

void DirectPresence::registrationChanged() {
    // Somebody is waiting at the screen now, and a back-off can be as long as a code lasts.
    if (owner_ && admission_.registration()()) owner_->recoverPresence();
    refreshDirectConnections();
}

// The presence as a whole

void DirectPresence::refreshDirectConnections() {
    if (!switchedOn() || services_.account.needsSignIn()) return tearDown();
    try {
        if (!owner_) openOwner();
    } catch (const Error& error) {
        return retryLater(error.what());
    }
    adopt(wantedPairs());
    forgetFailureIfDone();
    // Otherwise this is called again when the socket is ready.
    if (!owner_->ready()) return;
    sendRevocations();
    publishPending(true);
    publishPending(false);
}

void DirectPresence::recoverDirectConnections() {
    if (!port_ || !context_.state.directConnectionsEnabled()) return;
    if (services_.account.needsSignIn()) return problem_.show(wire::message(ConnectionProblem::accountSignIn));
    withdrawProblem();
    retry_.reset();
    backoff_.reset();
    refreshDirectConnections();
    if (owner_) owner_->recoverPresence();
    for (const auto& [id, pair] : pairs_) {
        if (pair.connection) pair.connection->recoverPresence();
    }
}

void DirectPresence::rebuild() {
    tearDown();
    refreshDirectConnections();
}

void DirectPresence::openOwner() {
    const platform::Desktop& desktop = context_.desktop;
    const auto identity = identity::DirectHostIdentity::load(hostID_, identity::DeviceSecrets(*desktop.keyStore));
    replaceFile(desktop.folders.applicationSupport / "WendrelDirect" / "owner-public.json",
                encodeJson(OwnerPublic{hostID_, identity.id(), identity.publicKey()}));
    failure_.withdraw();
    // The key store answers now, which it may not have when the devices' keys were asked for.
    admission_.retryKeyStore();

    owner_ = std::make_unique<direct::DirectHostSignal>(services_, identity, *endpoint_, hostID_);
    owner_->onServiceProblem = [this](ConnectionProblem problem) { showProblem(problem); };
    owner_->onReady = [this] {
        withdrawProblem();
        refreshDirectConnections();
    };
    owner_->start();
}

void DirectPresence::showProblem(ConnectionProblem problem) {
    // The refusal was of a login that has been replaced since.
    if (problem == ConnectionProblem::accountSignIn && !services_.account.needsSignIn()) return;
    const std::string text = wire::message(problem);
    accountMessage_ = text;
    services_.account.setMessage(text);
    // A running session needs no service, and keeps the status line. A problem that lasts is reported again.
    if (!context_.state.connected()) problem_.show(text);
}

void DirectPresence::withdrawProblem() {
    problem_.withdraw();
    account::AccountSession& account = services_.account;
    if (std::exchange(accountMessage_, std::nullopt) == account.message()()) account.setMessage("");
}

void DirectPresence::retryLater(const std::string& reason) {
    failure_.show(L("직접 연결을 준비하지 못했습니다: ", "Could not prepare direct connections: ",
                    "直接接続を準備できません: ", "无法准备直接连接：") +
                  reason);
    if (retry_) return;
    retry_ = context_.queue->after(backoff_.next(), [this] {
        retry_.reset();
        refreshDirectConnections();
    });
}

void DirectPresence::tearDown() {
    retry_.reset();
    backoff_.reset();
    ownerLifetime_.renew();
    leaving_.clear();
    pairs_.clear();
    owner_.reset();
    withdrawProblem();
    failure_.withdraw();
    context_.state.directRegistrationReady = false;
}

// Pairs

DirectPresence::Pairs DirectPresence::wantedPairs() const {
    Pairs wanted;
    const auto add = [&](const DirectIdentity& identity, std::optional<Date> expires) {
        wanted.emplace(identity.pairID(), Pair{identity, expires});
    };
    for (const Uuid& device : devices_) {
        if (const auto credential = admission_.credential(device)) add({*credential, DirectIdentity::Role::host}, {});
    }
    if (const auto& open = admission_.registration()()) {
        add(DirectIdentity::registration(open->code, open->password, DirectIdentity::Role::host), open->expiresAt);
    }
    return wanted;
}

void DirectPresence::adopt(Pairs wanted) {
    for (auto& [id, pair] : std::exchange(pairs_, std::move(wanted))) {
        if (const auto same = pairs_.find(id); same != pairs_.end()) {
            same->second = std::move(pair);
        } else {
            withdraw(id, pair);
        }
    }
}

void DirectPresence::withdraw(const std::string& pairID, Pair& pair) {
    const bool enrollment = pair.identity.enrollment();
    // An earlier run may have published a device, but not a code.
    if (!enrollment || pair.publishing || pair.connection) unsentRevocations_.push_back({pairID, enrollment});
    if (enrollment) context_.state.directRegistrationReady = false;
    if (!pair.connection) return;

    pair.connection->finishPresence();
    const auto leaving = leaving_.insert(leaving_.end(), {std::move(pair.connection), {}});
    leaving->end = context_.queue->after(enrollment ? registrationFarewell : deviceFarewell,
                                         [this, leaving] { leaving_.erase(leaving); });
}

void DirectPresence::sendRevocations() {
    for (const auto& [pairID, enrollment] : std::exchange(unsentRevocations_, {})) owner_->revoke(pairID, enrollment);
}

void DirectPresence::publishPending(bool enrollment) {
    std::vector<identity::DirectPairPublicKeys> keys;
    std::vector<std::string> ids;
    std::optional<Date> expires;
    const auto send = [&] {
        owner_->publish(
            std::exchange(keys, {}), enrollment, expires,
            ownerLifetime_.guard([this, sent = std::exchange(ids, {})](bool stored) { published(sent, stored); }));
    };
    for (auto& [id, pair] : pairs_) {
        if (pair.identity.enrollment() != enrollment || pair.publishing || pair.connection) continue;
        pair.publishing = true;
        keys.emplace_back(pair.identity.credential());
        ids.push_back(id);
        expires = pair.expires;
        if (keys.size() == direct::DirectHostSignal::maximumPairsPerPublish) send();
    }
    if (!keys.empty()) send();
}

void DirectPresence::published(const std::vector<std::string>& pairIDs, bool stored) {
    for (const std::string& id : pairIDs) {
        const auto found = pairs_.find(id);
        if (found == pairs_.end()) continue;
        Pair& pair = found->second;
        pair.publishing = false;
        if (!stored) {
            retryLater(wire::message(ConnectionProblem::serviceUnavailable));
            continue;
        }
        pair.connection = std::make_unique<direct::DirectConnection>(services_, pair.identity, *endpoint_, *port_);
        pair.connection->start();
        if (pair.identity.enrollment()) context_.state.directRegistrationReady = true;
    }
    forgetFailureIfDone();
}

void DirectPresence::forgetFailureIfDone() {
    if (std::ranges::any_of(pairs_, [](const auto& entry) { return !entry.second.connection; })) return;
    retry_.reset();
    backoff_.reset();
    failure_.withdraw();
}

direct::DirectConnection* DirectPresence::connectionOf(const Uuid& device) const {
    for (const auto& [id, pair] : pairs_) {
        if (pair.identity.credential().id == device) return pair.connection.get();
    }
    return nullptr;
}

// What others ask

void DirectPresence::checkDirectConnection() {
    if (services_.account.needsSignIn()) return problem_.show(wire::message(ConnectionProblem::accountSignIn));
    if (!switchedOn()) return;
    check_.start(direct::DirectProbes::server(devices_.empty() ? nullptr : connectionOf(devices_.front())),
                 direct::DirectProbes::udp(services_.ice), direct::DirectProbes::registration(owner_.get()));
}

std::optional<ConnectionProblem> DirectPresence::objection(const admission::Admission::Applicant& applicant) const {
    if (const auto link = services_.registry.session(applicant.address)) {
        const DirectIdentity& pair = link->identity();
        const auto ownDevice = pair.enrollment() ? std::nullopt : std::optional(pair.credential().id);
        if (applicant.device != ownDevice) return ConnectionProblem::authentication;
    }
    const account::AccountSession& account = services_.account;
    if (account.permitsConnection(applicant.accountGrant, hostID_, applicant.clientID)) return std::nullopt;
    return account.account()() ? ConnectionProblem::accountVerification : ConnectionProblem::hostAccount;
}

}  // namespace wendrel::host
