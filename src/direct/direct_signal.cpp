#include "direct/direct_signal.h"

#include "account/account_session.h"
#include "account/service_request.h"
#include "base/json.h"
#include "base/text.h"
#include "direct/direct_ice.h"
#include "direct/direct_trace.h"
#include "wire/packet.h"

namespace wendrel::direct {
namespace {

using identity::DirectIdentity;
using wire::ConnectionProblem;

void require(bool condition) {
    if (!condition) throw wire::WireError::malformedPacket();
}

Url socketAddress(Url url, const DirectIdentity& identity) {
    if (url.scheme != "https" || url.host.empty() || url.userInfo || url.query || url.fragment) {
        throw UrlError(UrlError::Code::badURL);
    }
    url.path = (identity.enrollment() ? "/v1/enroll/" : "/v1/pair/") + identity.pairID() + "/" + identity.roleName();
    return url;
}

}  // namespace

struct DirectSignal::Message {
    std::string type;
    std::optional<std::string> nonce;
    std::optional<Bytes> proof;
    std::optional<std::string> epoch;
    std::optional<std::uint64_t> sequence;
    std::optional<Bytes> payload;
    std::optional<bool> busy;
    WENDREL_FIELDS(type, nonce, proof, epoch, sequence, payload, busy)
};

DirectSignal::DirectSignal(DirectServices services, const Url& endpoint, DirectIdentity identity,
                           std::optional<std::string> accountToken)
    : services_(std::move(services)),
      identity_(std::move(identity)),
      url_(socketAddress(endpoint, identity_)),
      accountToken_(std::move(accountToken)),
      tasks_(services_.queue) {}

void DirectSignal::start() {
    DirectTrace::note("signal starting role={}", identity_.roleName());
    SignalingSocket::Events events{
        .onText = [this](const std::string& text) { receive(requireJson<Message>(text)); },
        .onFailure = [this](const platform::WebSocketFailure& failure) { tasks_.spawn(report(failure)); }};
    socket_ =
        std::make_unique<SignalingSocket>(services_, url_, identity_.signingKey(), accountToken_, std::move(events));
}

void DirectSignal::receive(const Message& message) {
    if (message.type == "challenge") {
        DirectTrace::note("challenge role={}", identity_.roleName());
        send({.type = "authenticate", .proof = identity_.authenticate(message.nonce.value_or(""))});
    } else if (message.type == "authenticated") {
        authenticated_ = true;
        DirectTrace::note("authenticated role={}", identity_.roleName());
        notify(onAuthenticated);
    } else if (message.type == "peer") {
        DirectTrace::note("peer role={}", identity_.roleName());
        beginEpoch(message.epoch.value_or(""));
    } else {
        require(message.type == "signal");
        takeDescription(message);
    }
}

void DirectSignal::beginEpoch(const std::string& epoch) {
    require(epoch.size() == DirectIdentity::epochLength && epoch.find_first_not_of("0123456789abcdef") == epoch.npos);
    epoch_ = epoch;
    sent_ = received_ = 0;
    notify(onPeer, epoch);
}

void DirectSignal::takeDescription(const Message& message) {
    require(epoch_ && message.epoch == epoch_ && message.sequence == received_ + 1 && message.payload);
    const std::string description(asText(identity_.openSignal(*message.payload, *epoch_, *message.sequence)));
    require(description.size() <= DirectICE::maximumDescriptionSize && isValidUtf8(description));
    ++received_;
    notify(onDescription, description);
}

void DirectSignal::sendDescription(const std::string& description) {
    if (!epoch_ || description.size() > DirectICE::maximumDescriptionSize || sent_ == maximumDescriptionsPerEpoch) {
        return;
    }
    ++sent_;
    send({.type = "signal",
          .epoch = epoch_,
          .sequence = sent_,
          .payload = identity_.sealSignal(asBytes(description), *epoch_, sent_)});
}

void DirectSignal::setBusy(bool busy) {
    if (identity_.role() == DirectIdentity::Role::host) send({.type = "status", .busy = busy});
}

void DirectSignal::send(const Message& message) {
    if (socket_) socket_->send(encodeJson(message));
}

void DirectSignal::checkConnection(std::function<void(bool)> completion) {
    if (!authenticated_) return completion(false);
    socket_->ping(std::move(completion));
}

Task<> DirectSignal::report(platform::WebSocketFailure failure) {
    authenticated_ = false;
    DirectTrace::note("signal failed role={} code={}", identity_.roleName(), failureCode(failure));
    account::AccountSession& session = services_.account;
    const std::optional<ConnectionProblem> limit = co_await account::ConnectionServiceProbe::limitAfterFailedUpgrade(
        services_.http, session.configuration().endpoint, failure.status);
    ConnectionProblem problem = limit.value_or(wire::ConnectionProblems::signaling(
        failure.error, failure.status, failure.closeCode == platform::CloseCode::policyViolation,
        session.configuration().required));
    if (problem == ConnectionProblem::accountSignIn && accountToken_) {
        if (!session.rejectAccessToken(std::string(*accountToken_))) problem = ConnectionProblem::accountVerification;
        // The session's observers may have ended this signal, and with it this task.
        co_await sleepFor(0s);
    }
    notify(onFailure, problem);
}

void DirectSignal::stop() {
    authenticated_ = false;
    tasks_.cancel();
    socket_.reset();
}

}  // namespace wendrel::direct
