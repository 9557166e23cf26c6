// Keeps one paired device able to reach us directly: holds the pair's presence at the connection service, reopens
// it when it is lost, and builds a link each time the client joins. A link that is up does not need the service.
// Used on the main queue; a callback may destroy it.
#pragma once

#include "base/task.h"
#include "direct/signaling_socket.h"
#include "identity/direct_identity.h"

namespace wendrel::direct {

class DirectSession;
class DirectSignal;

class DirectConnection {
public:
    // `hostPort` is our control listener's.
    DirectConnection(DirectServices services, identity::DirectIdentity identity, Url endpoint, std::uint16_t hostPort);
    ~DirectConnection();

    // A link is up. The client's connections now arrive at the listener by themselves.
    std::function<void(const std::shared_ptr<DirectSession>&)> onReady;
    // The service has accepted the pair's socket, for the first time or again.
    std::function<void()> onPresenceReady;

    const identity::DirectIdentity& identity() const { return identity_; }
    bool linked() const { return linked_; }

    void start() { open(); }
    // Unless a link is up: opens now instead of waiting, or makes sure that the open socket still answers.
    void recoverPresence();
    // Whether the service answers a ping. Completes exactly once, perhaps before this returns.
    void checkConnection(std::function<void(bool)> completion);
    // Gives up the presence for good, and leaves the link running.
    void finishPresence();
    // For good. No callback runs afterwards.
    void stop();

private:
    static constexpr int mostDoublings = 9;

    void open();
    Task<> openWithAccount();
    void openAuthenticated(std::optional<std::string> token);
    void closeSignal();
    void signalLost();
    void scheduleRetry();

    void peerJoined(const std::string& epoch);
    void takeDescription(const std::string& description);
    // Descriptions belong to one epoch, and the socket may have gone on to another.
    bool signalServesLink() const;
    void linkReady();
    void failedLink();
    void dropLink();

    const DirectServices services_;
    const identity::DirectIdentity identity_;
    const Url endpoint_;
    const std::uint16_t hostPort_;

    bool opening_ = false;
    bool finishedPresence_ = false;
    std::unique_ptr<DirectSignal> signal_;
    std::optional<Uptime> presentSince_;
    Backoff backoff_{mostDoublings};
    Timer retry_;

    std::shared_ptr<DirectSession> link_;
    bool linked_ = false;

    Lifetime signalLifetime_, linkLifetime_;
    TaskScope tasks_;
};

}  // namespace wendrel::direct
