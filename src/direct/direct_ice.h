// Turns an ICE agent into the datagram path of one direct link. Its operations may be called from any thread and
// wait for the link's queue, where its callbacks run. It starts once; a new attempt needs a new object.
#pragma once

#include <atomic>
#include <set>

#include "direct/direct_services.h"
#include "platform/ice_agent.h"

namespace wendrel::direct {

class DirectICE {
public:
    static constexpr std::size_t maximumDescriptionSize = 4'096;
    static constexpr std::size_t smallestDatagram = 3, largestDatagram = 1'203;
    static constexpr int maximumPendingReceives = 256;
    // A burst of candidates makes one signaling message.
    static constexpr Seconds candidateDelay = 250ms;

    explicit DirectICE(IceServices services) : services_(std::move(services)), queue_(services_.makeQueue()) {}
    ~DirectICE() { stop(); }

    // Set before `start`. They may call `stop`.
    std::function<void(const std::string&)> onDescription;
    std::function<void()> onReady;
    std::function<void(ByteView)> onPacket;
    std::function<void()> onFailure;

    const QueuePtr& queue() const { return queue_; }

    // These two throw WireError for what they refuse, and UrlError when the network or the agent fails.
    void start(bool stun);
    void setRemote(std::string_view description);

    bool send(ByteView datagram);
    bool sendMedia(std::uint8_t channel, ByteView payload);
    void stop();

    // Such as "host-to-srflx/physical".
    std::string selectedRoute() const;

private:
    std::string chooseBindAddress() const;
    platform::IceAgent::Events agentEvents();
    void publishSoon();
    void publish();
    void connected();
    void applyRemote(std::string_view description);
    std::string routeLabel(const platform::IceAgent::Pair& pair) const;

    const IceServices services_;
    const QueuePtr queue_;
    std::unique_ptr<platform::IceAgent> agent_;
    bool stopped_ = false;
    bool announced_ = false;
    std::string lastDescription_;
    std::optional<std::string> remoteAttributes_;
    std::set<std::string> remoteCandidates_;
    std::string selectedRoute_ = "unselected";
    // The only state that the agent's thread touches.
    std::atomic<int> pendingReceives_ = 0;
    Timer descriptionWork_;
    Lifetime lifetime_;
};

}  // namespace wendrel::direct
