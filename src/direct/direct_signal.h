// One end's socket of one device pair. Through it the service says when the other end has joined, and relays the
// sealed ICE descriptions, which it cannot read. It is never opened twice: after a failure its owner makes another.
// Used on the main queue; a callback may destroy it.
#pragma once

#include "base/task.h"
#include "direct/signaling_socket.h"
#include "identity/direct_identity.h"

namespace wendrel::direct {

class DirectSignal {
public:
    static constexpr std::uint64_t maximumDescriptionsPerEpoch = 16;

    // Throws UrlError for an endpoint that is not a plain "https" address.
    DirectSignal(DirectServices services, const Url& endpoint, identity::DirectIdentity identity,
                 std::optional<std::string> accountToken);

    std::function<void()> onAuthenticated;
    std::function<void(const std::string& epoch)> onPeer;
    std::function<void(const std::string& description)> onDescription;
    // At most once.
    std::function<void(wire::ConnectionProblem)> onFailure;

    void start();
    // The one that the last `onPeer` began.
    const std::optional<std::string>& epoch() const { return epoch_; }
    // Dropped without an epoch, when it is too long, or when there have been too many.
    void sendDescription(const std::string& description);
    // Whether the pair has a link. Only the host says so.
    void setBusy(bool busy);
    // Completes exactly once.
    void checkConnection(std::function<void(bool)> completion);
    void stop();

private:
    struct Message;

    void receive(const Message& message);
    void beginEpoch(const std::string& epoch);
    void takeDescription(const Message& message);
    void send(const Message& message);
    Task<> report(platform::WebSocketFailure failure);

    const DirectServices services_;
    const identity::DirectIdentity identity_;
    const Url url_;
    const std::optional<std::string> accountToken_;
    std::unique_ptr<SignalingSocket> socket_;
    bool authenticated_ = false;
    std::optional<std::string> epoch_;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
    TaskScope tasks_;
};

}  // namespace wendrel::direct
