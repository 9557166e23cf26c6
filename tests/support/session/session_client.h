// A whole client: it starts a session, watches, listens and sends input, the way that docs/protocol.md says.
// It keeps itself going on threads of its own. Its operations are for the thread that made it.
#pragma once

#include "support/client/control_client.h"
#include "support/receiver/video_receiver.h"
#include "wire/remote_input.h"
#include "wire/session_menu.h"

namespace wendrel::test {

// Asks for everything that the host can do, except a virtual display and diagnostics.
wire::ClientHello sessionHello(wire::VideoCodec codec = wire::VideoCodec::av1);

struct SessionOptions {
    wire::ClientHello hello = sessionHello();
    // For the datagrams of every channel, in both directions unless `uplink` is given for those to the host.
    LinkConditions link;
    std::optional<LinkConditions> uplink;
    VideoReceiverOptions video;
    std::optional<std::string> accountGrant;
    // On the network's thread, so it must be quick.
    std::function<void(transport::VideoFrame)> onFrame;

    // For going through proxies: where to open each connection, and where to send each channel's datagrams.
    std::function<wire::RemoteEndpoint(wire::HelloMode)> connectionRoute;
    std::function<wire::MediaOffer(const wire::MediaOffer&)> mediaRoute;
};

class SessionClient {
public:
    // Returns once the host has replied to the hello. Throws Refused.
    SessionClient(EventLoop& loop, wire::RemoteEndpoint host, identity::DeviceCredential credential,
                  SessionOptions options = {});
    ~SessionClient();

    const wire::SessionInfo& info() const { return info_; }
    ControlClient& control() { return *control_; }
    // A further connection of this device, which has said its hello.
    std::unique_ptr<ControlClient> connect(wire::HelloMode mode, ControlClient::Listener listener = {});

    // Reaches the channels that are offered and opens the media connection.
    void openMedia();
    // Tells the host which those are, after which video flows.
    void confirmMedia();
    void startMedia() {
        openMedia();
        confirmMedia();
    }
    void closeMediaConnection() { media_.reset(); }
    // As `SessionOptions::link` and `uplink` would have made it from the start, for a link that changes.
    void changeLink(LinkConditions link, const std::optional<LinkConditions>& towardsTheHost = {});

    // By datagram where it can, and then again until the host has acknowledged it.
    void send(wire::RemoteInput event);
    void releaseInput();
    void sendMicrophone(ByteView packet);
    // From the first report on, the host's requests are applied and confirmed unless `ignoreRequests`.
    void report(const wire::SessionMenuState& state);
    void ignoreRequests(bool ignoring);
    // Sends nothing any more, and keeps its connections and ports open: the host hears silence, not a refusal.
    void fallSilent();
    // Closes the media channels' ports as well, so that what the host sends to them is refused.
    void closeMediaPorts();

    // The packets of system audio since the last call.
    struct Audio {
        std::vector<Bytes> byDatagram, byConnection;
    };
    Audio takeAudio();
    VideoReceiver::Statistics videoStatistics();
    // What the link did with the video channel's datagrams to the client.
    ImpairedLink::Counts videoDownlink();

private:
    bool answerRequest(const wire::Packet& packet);
    void openChannels(const wire::MediaOffer& offer);
    bool channelsAreReady();
    void sendMessage(std::optional<wire::RemoteInput> event);

    EventLoop& loop_;
    const wire::RemoteEndpoint host_;
    const identity::DeviceCredential credential_;
    const SessionOptions options_;
    wire::SessionInfo info_;
    QueuePtr queue_ = makeThreadQueue("client.media");

    // On the queue.
    std::shared_ptr<wire::WireConnection> wire_;
    std::unique_ptr<VideoReceiver> video_;
    std::unique_ptr<ClientChannel> audio_, microphone_, input_;
    std::uint64_t inputSequence_ = 0;
    std::map<std::uint64_t, Bytes> unacknowledged_;
    std::optional<wire::SessionMenuState> menu_;
    bool ignoringRequests_ = false;
    Audio heard_;
    Timer keepAlive_, resending_;

    std::unique_ptr<ControlClient> control_, media_;
};

}  // namespace wendrel::test
