#include "direct/direct_connection.h"

#include "account/account_session.h"
#include "direct/direct_session.h"
#include "direct/direct_session_registry.h"
#include "direct/direct_signal.h"

namespace wendrel::direct {

DirectConnection::DirectConnection(DirectServices services, identity::DirectIdentity identity, Url endpoint,
                                   std::uint16_t hostPort)
    : services_(std::move(services)),
      identity_(std::move(identity)),
      endpoint_(std::move(endpoint)),
      hostPort_(hostPort),
      tasks_(services_.queue) {}

DirectConnection::~DirectConnection() {
    stop();
}

void DirectConnection::open() {
    if (finishedPresence_ || opening_ || signal_) return;
    if (!services_.account.configuration().required) return openAuthenticated(std::nullopt);
    opening_ = true;
    tasks_.spawn(openWithAccount());
}

Task<> DirectConnection::openWithAccount() {
    // Asking for a token can notify the session's observers, who may end this connection. So it is asked outside
    // the caller's turn, and this task waits once more before it touches the connection.
    co_await sleepFor(0s);
    std::optional<std::string> token;
    try {
        token = co_await services_.account.accessToken();
    } catch (const Error&) {
        // The owner's socket meets the same failure, and reports it.
    }
    co_await sleepFor(0s);
    opening_ = false;
    if (token) {
        openAuthenticated(token);
    } else {
        scheduleRetry();
    }
}

void DirectConnection::openAuthenticated(std::optional<std::string> token) {
    try {
        signal_ = std::make_unique<DirectSignal>(services_, endpoint_, identity_, std::move(token));
    } catch (const UrlError&) {
        return scheduleRetry();
    }
    signal_->onAuthenticated = [this] {
        presentSince_ = services_.queue->now();
        signal_->setBusy(linked_);
        notify(onPresenceReady);
    };
    signal_->onPeer = [this](const std::string& epoch) { peerJoined(epoch); };
    signal_->onDescription = [this](const std::string& description) { takeDescription(description); };
    signal_->onFailure = [this](wire::ConnectionProblem) { signalLost(); };
    signal_->start();
}

void DirectConnection::closeSignal() {
    signalLifetime_.renew();
    signal_.reset();
    presentSince_.reset();
}

void DirectConnection::signalLost() {
    // Every socket ends within the hour. Counted as failures, those ends would add up to the longest wait.
    if (presentSince_ && services_.queue->now() - *presentSince_ > Backoff::longestWait) backoff_.reset();
    closeSignal();
    if (!linked_) dropLink();
    scheduleRetry();
}

void DirectConnection::scheduleRetry() {
    if (retry_) return;
    retry_ = services_.queue->after(backoff_.next(), [this] {
        retry_.reset();
        open();
    });
}

void DirectConnection::recoverPresence() {
    if (linked_) return;
    backoff_.reset();
    retry_.reset();
    if (!signal_) return open();
    signal_->checkConnection(signalLifetime_.guard([this](bool answered) {
        if (answered || linked_) return;
        closeSignal();
        dropLink();
        open();
    }));
}

void DirectConnection::checkConnection(std::function<void(bool)> completion) {
    if (!signal_) return completion(false);
    signal_->checkConnection(std::move(completion));
}

void DirectConnection::finishPresence() {
    finishedPresence_ = true;
    retry_.reset();
    tasks_.cancel();
    closeSignal();
}

void DirectConnection::stop() {
    finishPresence();
    dropLink();
}

void DirectConnection::peerJoined(const std::string& epoch) {
    if ((link_ && link_->epoch() == epoch) || services_.registry.isSpent(identity_.pairID(), epoch)) return;
    dropLink();
    link_ = std::make_shared<DirectSession>(identity_, epoch, hostPort_, services_.ice, services_.registry);
    const auto onMain = [this](auto function) { return postingTo(services_.queue, linkLifetime_.guard(function)); };
    link_->onDescription = onMain([this](const std::string& description) {
        if (signalServesLink()) signal_->sendDescription(description);
    });
    link_->onReady = onMain([this] { linkReady(); });
    link_->onFailure = onMain([this] { failedLink(); });
    try {
        link_->start(true);
    } catch (const Error&) {
        failedLink();
    }
}

bool DirectConnection::signalServesLink() const {
    return signal_ && link_ && signal_->epoch() == link_->epoch();
}

void DirectConnection::takeDescription(const std::string& description) {
    try {
        if (signalServesLink()) link_->setRemote(description);
    } catch (const Error&) {
        failedLink();
    }
}

void DirectConnection::linkReady() {
    linked_ = true;
    backoff_.reset();
    if (signal_) signal_->setBusy(true);
    notify(onReady, std::shared_ptr(link_));
}

void DirectConnection::failedLink() {
    dropLink();
    if (signal_) signal_->setBusy(false);
}

void DirectConnection::dropLink() {
    linked_ = false;
    linkLifetime_.renew();
    if (const auto link = std::exchange(link_, nullptr)) link->stop();
}

}  // namespace wendrel::direct
