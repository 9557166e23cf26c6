#include "direct/signaling_socket.h"

#include "identity/direct_host_identity.h"

namespace wendrel::direct {

SignalingSocket::SignalingSocket(const DirectServices& services, Url url, ByteView signingKey,
                                 const std::optional<std::string>& accountToken, Events events)
    : queue_(services.queue), events_(std::move(events)) {
    url.scheme = "wss";
    platform::WebSocketRequest request{
        .url = url,
        .headers = identity::DirectHTTPAdmission::request(url, signingKey, queue_->date()),
        .maximumMessageSize = maximumMessageSize};
    if (accountToken) request.headers["Authorization"] = "Bearer " + *accountToken;
    socket_ = services.webSockets.open(std::move(request), queue_,
                                       {.onText = [this](const std::string& text) { receive(text); },
                                        .onFailure = [this](const auto& failure) { fail(failure); }});
    keepAlive_ = queue_->every(pingInterval, [this] { keepAlive(); });
    expiry_ =
        queue_->after(resourceTimeout, [this] { fail({std::make_exception_ptr(UrlError(UrlError::Code::timedOut))}); });
}

void SignalingSocket::receive(const std::string& text) {
    auto failUnlessGone = lifetime_.guard([this](std::exception_ptr error) { fail({std::move(error)}); });
    try {
        notify(events_.onText, text);
    } catch (const Error&) {
        failUnlessGone(std::current_exception());
    }
}

void SignalingSocket::send(std::string text) {
    if (text.size() <= maximumMessageSize) socket_->send(std::move(text));
}

void SignalingSocket::ping(std::function<void(bool)> completion) {
    Handle unanswered([tell = postingTo(queue_, completion)] { tell(false); });
    if (!events_.onFailure) return;
    const std::uint64_t number = ++pingCount_;
    pings_.emplace(number, std::move(unanswered));
    socket_->ping([this, number, completion = std::move(completion)](const std::exception_ptr& error) {
        pings_.extract(number).mapped().detach();
        completion(error == nullptr);
    });
}

void SignalingSocket::keepAlive() {
    socket_->ping([this](const std::exception_ptr& error) {
        if (error) fail({error});
    });
}

void SignalingSocket::fail(const platform::WebSocketFailure& failure) {
    socket_->close(platform::CloseCode::goingAway);
    keepAlive_.reset();
    expiry_.reset();
    pings_.clear();
    notify(std::exchange(events_, {}).onFailure, failure);
}

int failureCode(const platform::WebSocketFailure& failure) {
    try {
        std::rethrow_exception(failure.error);
    } catch (const Error& error) {
        return error.code();
    }
}

}  // namespace wendrel::direct
