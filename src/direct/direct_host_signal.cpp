#include "direct/direct_host_signal.h"

#include <algorithm>

#include <syslog.h>

#include "account/account_session.h"
#include "account/service_request.h"
#include "base/json.h"
#include "direct/direct_trace.h"

namespace wendrel::direct {
namespace {

using wire::ConnectionProblem;

std::optional<ConnectionProblem> problemOfOpening(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const account::AccountError& refusal) {
        return refusal.connectionProblem();
    } catch (const wire::ConnectionServiceError& limit) {
        return limit.problem;
    } catch (const Error&) {
        return wire::ConnectionProblems::network(error, true);
    }
}

}  // namespace

struct DirectHostSignal::Message {
    std::string type;
    std::optional<std::string> nonce;
    std::optional<std::string> proof;
    std::optional<std::string> requestID;
    std::optional<std::vector<identity::DirectPairPublicKeys>> pairs;
    std::optional<bool> enrollment;
    // Seconds since 1970.
    std::optional<double> expires;
    std::optional<std::string> id;
    std::optional<std::string> reason;
    WENDREL_FIELDS(type, nonce, proof, requestID, pairs, enrollment, expires, id, reason)
};

DirectHostSignal::DirectHostSignal(DirectServices services, identity::DirectHostIdentity identity, Url endpoint,
                                   Uuid hostID)
    : services_(std::move(services)),
      identity_(std::move(identity)),
      endpoint_(std::move(endpoint)),
      hostID_(hostID),
      tasks_(services_.queue) {}

void DirectHostSignal::open() {
    if (stopped_ || opening_ || socket_) return;
    if (!services_.account.configuration().required) return openAuthenticated(std::nullopt);
    opening_ = true;
    tasks_.spawn(openWithAccount());
}

void DirectHostSignal::openNow() {
    retry_.reset();
    open();
}

// Each use of the account session can notify its observers, who may end this object. The short sleeps are where
// this task then ends, and they keep that out of the caller's turn.
Task<> DirectHostSignal::openWithAccount() {
    account::AccountSession& session = services_.account;
    co_await sleepFor(0s);
    std::optional<std::string> token;
    std::optional<ConnectionProblem> problem;
    try {
        co_await session.registerHost(hostID_, identity_);
        token = co_await session.accessToken();
    } catch (const Error&) {
        problem = problemOfOpening(std::current_exception());
    }
    co_await sleepFor(0s);
    opening_ = false;
    if (token) co_return openAuthenticated(token);
    report(problem);
    lost();
}

void DirectHostSignal::openAuthenticated(const std::optional<std::string>& token) {
    DirectTrace::note("owner starting");
    Url url = endpoint_;
    url.path = "/v1/host/" + identity_.id();
    SignalingSocket::Events events{
        .onText = [this](const std::string& text) { handle(requireJson<Message>(text)); },
        .onFailure = [this, token](const auto& failure) { tasks_.spawn(socketFailed(failure, token)); }};
    try {
        socket_ = std::make_unique<SignalingSocket>(services_, url, identity_.privateKey(), token, std::move(events));
    } catch (const UrlError&) {
        // An address without a host will not get better by waiting.
    }
}

Task<> DirectHostSignal::socketFailed(platform::WebSocketFailure failure, std::optional<std::string> token) {
    const long code = failureCode(failure), status = failure.status.value_or(0);
    ::syslog(LOG_USER | LOG_NOTICE, "%s[registration] Registration connection ended; error=%ld http=%ld",
             platform::Bundle::identifier, code, status);
    DirectTrace::note("owner failed code={}", code);

    account::AccountSession& session = services_.account;
    std::optional<ConnectionProblem> problem = co_await account::ConnectionServiceProbe::limitAfterFailedUpgrade(
        services_.http, session.configuration().endpoint, failure.status);
    if (status == 401 && token) {
        if (session.rejectAccessToken(*token)) problem = ConnectionProblem::accountSignIn;
        co_await sleepFor(0s);
    }
    report(problem);
    lost();
}

void DirectHostSignal::report(std::optional<ConnectionProblem> problem) {
    if (problem) services_.queue->post(lifetime_.guard([this, problem] { notify(onServiceProblem, *problem); }));
}

void DirectHostSignal::lost() {
    closeSocket(platform::CloseCode::goingAway);
    if (!retry_) retry_ = services_.queue->after(backoff_.next(), [this] { openNow(); });
}

// Checks stay: a new socket may still be ready before their deadlines.
void DirectHostSignal::closeSocket(int code) {
    authenticated_ = false;
    tasks_.cancel();
    socketLifetime_.renew();
    if (const auto socket = std::exchange(socket_, nullptr)) socket->close(code);
    for (Publish& publish : std::exchange(pending_, {})) complete(std::move(publish.completion), false);
}

void DirectHostSignal::recoverPresence() {
    backoff_.reset();
    if (!socket_) return openNow();
    retry_.reset();
    socket_->ping(socketLifetime_.guard([this](bool answered) {
        if (answered) return;
        lost();
        openNow();
    }));
}

void DirectHostSignal::stop() {
    stopped_ = true;
    retry_.reset();
    lifetime_.renew();
    closeSocket(platform::CloseCode::normal);
    while (!checks_.empty()) completeCheck(checks_.begin()->first, false);
}

void DirectHostSignal::handle(const Message& message) {
    if (message.type == "challenge" && message.nonce) {
        return socket_->send(
            encodeJson(Message{.type = "authenticate", .proof = identity_.authenticate(*message.nonce)}));
    }
    if (message.type == "authenticated") return authenticated();
    const bool isAnswer = (message.type == "stored" || message.type == "rejected") && message.requestID;
    if (!isAnswer || !completePublish(*message.requestID, message.type == "stored")) lost();
}

void DirectHostSignal::authenticated() {
    DirectTrace::note("owner authenticated");
    backoff_.reset();
    if (!std::exchange(authenticated_, true)) {
        for (const Publish& publish : pending_) socket_->send(publish.text);
    }
    probeChecks();
    services_.queue->post(lifetime_.guard([this] { notify(onReady); }));
}

void DirectHostSignal::publish(std::vector<identity::DirectPairPublicKeys> pairs, bool enrollment,
                               std::optional<Date> expires, Completion completion) {
    if (stopped_ || pairs.empty() || pairs.size() > maximumPairsPerPublish ||
        pending_.size() >= maximumPendingPublishes) {
        return complete(std::move(completion), false);
    }
    const std::string requestID = Uuid::random().text();
    Message message{.type = "publish", .requestID = requestID, .pairs = std::move(pairs), .enrollment = enrollment};
    if (expires) message.expires = unixTime(*expires);
    pending_.push_back(
        {requestID, encodeJson(message), std::move(completion),
         services_.queue->after(publishTimeout, [this, requestID] { completePublish(requestID, false); })});
    if (authenticated_) socket_->send(pending_.back().text);
}

bool DirectHostSignal::completePublish(const std::string& requestID, bool stored) {
    const auto publish = std::ranges::find(pending_, requestID, &Publish::requestID);
    if (publish == pending_.end()) return false;
    complete(std::move(publish->completion), stored);
    pending_.erase(publish);
    return true;
}

void DirectHostSignal::revoke(const std::string& pairID, bool enrollment) {
    if (authenticated_) socket_->send(encodeJson(Message{.type = "revoke", .enrollment = enrollment, .id = pairID}));
}

Handle DirectHostSignal::checkConnection(Completion completion) {
    // The handle also holds back a completion that has been posted already.
    auto wanted = std::make_unique<Lifetime>();
    completion = wanted->guard(std::move(completion));
    const std::uint64_t id = ++checkCount_;
    if (stopped_ || checks_.size() >= maximumChecks) {
        complete(std::move(completion), false);
    } else {
        checks_[id] = {std::move(completion),
                       services_.queue->after(checkTimeout, [this, id] { completeCheck(id, false); })};
        if (!socket_) openNow();
        probeChecks();
    }
    return Handle([wanted = std::move(wanted), forget = lifetime_.guard([this, id] { checks_.erase(id); })]() mutable {
        forget();
    });
}

void DirectHostSignal::probeChecks() {
    if (!authenticated_ || checks_.empty()) return;
    socket_->ping(lifetime_.guard([this, newest = checkCount_](bool answered) {
        while (!checks_.empty() && checks_.begin()->first <= newest) completeCheck(checks_.begin()->first, answered);
    }));
}

void DirectHostSignal::completeCheck(std::uint64_t id, bool passed) {
    complete(std::move(checks_.extract(id).mapped().completion), passed);
}

void DirectHostSignal::complete(Completion completion, bool result) const {
    services_.queue->post([completion = std::move(completion), result] { notify(completion, result); });
}

}  // namespace wendrel::direct
