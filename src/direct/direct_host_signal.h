// The owner's presence at the connection service, through which the host says which pairs may reach it. It reopens
// its socket by itself. Used on the main queue. Completions and callbacks are posted there, so they may do anything.
#pragma once

#include "base/task.h"
#include "direct/signaling_socket.h"
#include "identity/direct_host_identity.h"
#include "identity/direct_identity.h"

namespace wendrel::direct {

class DirectHostSignal {
public:
    using Completion = std::function<void(bool)>;

    static constexpr std::size_t maximumPairsPerPublish = 64;
    static constexpr std::size_t maximumPendingPublishes = 16;
    static constexpr std::size_t maximumChecks = 8;
    static constexpr Seconds publishTimeout = 20s;
    static constexpr Seconds checkTimeout = 6s;

    DirectHostSignal(DirectServices services, identity::DirectHostIdentity identity, Url endpoint, Uuid hostID);
    ~DirectHostSignal() { stop(); }

    // Neither runs after `stop`. `onReady` follows every authentication, the first and each later one.
    std::function<void(wire::ConnectionProblem)> onServiceProblem;
    std::function<void()> onReady;

    void start() { open(); }
    bool ready() const { return authenticated_; }
    // Waits for the socket to be ready, but does not open it. Completes exactly once, also after `stop` or
    // destruction: true only when the service has stored the pairs.
    void publish(std::vector<identity::DirectPairPublicKeys> pairs, bool enrollment, std::optional<Date> expires,
                 Completion completion);
    // Dropped unless the socket is ready now.
    void revoke(const std::string& pairID, bool enrollment);
    // Whether the service answers a ping in time; opens the socket if need be. Completes exactly once, unless the
    // handle is dropped first.
    Handle checkConnection(Completion completion);
    // Opens now instead of waiting, or makes sure that the open socket still answers.
    void recoverPresence();
    // For good.
    void stop();

private:
    struct Message;
    struct Publish {
        std::string requestID;
        std::string text;
        Completion completion;
        Timer deadline;
    };
    struct Check {
        Completion completion;
        Timer deadline;
    };

    static constexpr int mostDoublings = 8;

    void open();
    void openNow();
    Task<> openWithAccount();
    void openAuthenticated(const std::optional<std::string>& token);
    Task<> socketFailed(platform::WebSocketFailure failure, std::optional<std::string> token);
    void report(std::optional<wire::ConnectionProblem> problem);
    void lost();
    void closeSocket(int code);

    void handle(const Message& message);
    void authenticated();
    bool completePublish(const std::string& requestID, bool stored);
    void probeChecks();
    void completeCheck(std::uint64_t id, bool passed);
    void complete(Completion completion, bool result) const;

    const DirectServices services_;
    const identity::DirectHostIdentity identity_;
    const Url endpoint_;
    const Uuid hostID_;

    bool stopped_ = false;
    bool opening_ = false;
    std::unique_ptr<SignalingSocket> socket_;
    bool authenticated_ = false;
    Backoff backoff_{mostDoublings};
    Timer retry_;

    // Oldest first. All of them have been sent while `authenticated_`, and none otherwise.
    std::vector<Publish> pending_;
    std::map<std::uint64_t, Check> checks_;
    std::uint64_t checkCount_ = 0;

    Lifetime lifetime_, socketLifetime_;
    TaskScope tasks_;
};

}  // namespace wendrel::direct
