// Web sign-in in the user's own browser. The last page calls our URL scheme, the desktop starts the program with
// that address, and the running instance hands it to `handleCallback`. Used on the main queue.
#pragma once

#include "platform/sign_in.h"
#include "platform/workspace.h"

namespace wendrel::platform {

class BrowserSignIn final : public WebSignIn {
public:
    // A closed browser says nothing, so silence for this long counts as the user backing out.
    static constexpr Seconds timeLimit = 5min;

    BrowserSignIn(QueuePtr queue, std::shared_ptr<Workspace> workspace)
        : queue_(std::move(queue)), workspace_(std::move(workspace)) {}

    // One at a time.
    Task<std::optional<std::string>> authenticate(std::string url, std::string callbackScheme) override;
    // False when no sign-in is waiting for an address of that scheme.
    bool handleCallback(const std::string& url);

private:
    struct Attempt {
        std::string scheme;
        Promise<std::string> callback;
    };

    QueuePtr queue_;
    std::shared_ptr<Workspace> workspace_;
    std::weak_ptr<Attempt> attempt_;
};

}  // namespace wendrel::platform
