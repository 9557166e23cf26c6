#include "platform/browser_sign_in.h"

namespace wendrel::platform {

Task<std::optional<std::string>> BrowserSignIn::authenticate(std::string url, std::string callbackScheme) {
    const auto attempt = std::make_shared<Attempt>();
    attempt->scheme = std::move(callbackScheme);
    attempt_ = attempt;
    if (!workspace_->open(url)) co_return std::nullopt;
    const Timer limit = queue_->after(timeLimit, [attempt] { attempt->callback.reject(CancellationError()); });
    co_return co_await attempt->callback;
}

bool BrowserSignIn::handleCallback(const std::string& url) {
    const std::shared_ptr<Attempt> attempt = attempt_.lock();
    return attempt && url.starts_with(attempt->scheme + ":") && attempt->callback.resolve(url);
}

}  // namespace wendrel::platform
