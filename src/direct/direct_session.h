// One direct link to one client, for one epoch. Over a single ICE path it carries up to three control connections,
// which reach our own listener from 127.0.0.1, and the four media channels.
//
// Owned by a shared_ptr. Its operations may be called from any thread; its callbacks run on the link's queue. A
// failure is only reported: stopping is the owner's part.
#pragma once

#include "direct/direct_control_pipe.h"
#include "direct/direct_ice.h"
#include "direct/direct_media_proxy.h"
#include "direct/link_datagram.h"

namespace wendrel::direct {

class DirectSession : public std::enable_shared_from_this<DirectSession> {
public:
    DirectSession(identity::DirectIdentity identity, std::string epoch, std::uint16_t hostControlPort,
                  IceServices services, DirectSessionRegistry& registry);
    ~DirectSession() { stop(); }

    // Set before `start`. They may call `stop`, but must not let go of the session.
    std::function<void()> onReady;
    std::function<void(const std::string&)> onDescription;
    std::function<void()> onFailure;

    const identity::DirectIdentity& identity() const { return identity_; }
    const std::string& epoch() const { return epoch_; }
    const DirectICE& ice() const { return ice_; }
    std::uint16_t hostControlPort() const { return hostControlPort_; }

    // These two throw what DirectICE throws.
    void start(bool stun);
    void setRemote(std::string_view description) { ice_.setRemote(description); }

    // Relays each channel of the offer, and returns it unchanged. Throws UrlError unless the link is ready and a
    // registered device's, and WireError when a channel is relayed already.
    wire::MediaOffer configureMedia(const wire::MediaOffer& offer);
    // Does not wait.
    void setFileTransferRate(std::int64_t bytesPerSecond);
    // Tells the client goodbye. No callback runs once this has returned.
    void stop();

private:
    enum class State { created, ready, stopped };

    void activate();
    void tick();
    void receive(ByteView bytes);
    void receiveControl(const LinkDatagram& datagram);
    void openPipe(std::uint8_t stream);
    bool sendSealed(std::uint8_t stream, ByteView plain);

    const identity::DirectIdentity identity_;
    const std::string epoch_;
    const std::uint16_t hostControlPort_;
    DirectSessionRegistry& registry_;
    DirectICE ice_;

    State state_ = State::created;
    StreamCiphers ciphers_;
    // A stopped pipe stays in its place: its stream is never opened again.
    std::array<std::unique_ptr<DirectControlPipe>, LinkDatagram::goodbyeStream> pipes_;
    std::map<std::uint8_t, DirectMediaProxy> proxies_;
    std::int64_t fileTransferRate_ = DirectControlPipe::initialFileRate;
    Timer timer_;
    Lifetime lifetime_;
};

}  // namespace wendrel::direct
