#include "support/direct_client/direct_client.h"

#include "base/json.h"
#include "direct/direct_control_pipe.h"
#include "direct/direct_ice.h"
#include "direct/link_datagram.h"
#include "identity/direct_host_identity.h"
#include "platform/linux/beast_web_socket.h"
#include "platform/linux/nice_ice.h"
#include "support/direct_client/fixed_network.h"
#include "support/waiting.h"
#include "transport/native_video_socket.h"

namespace wendrel::test {
namespace {

using direct::DirectControlPipe;
using direct::LinkDatagram;
using identity::DirectIdentity;

struct PairMessage {
    std::string type;
    std::optional<std::string> nonce, epoch;
    std::optional<Bytes> proof, payload;
    std::optional<std::uint64_t> sequence;
    WENDREL_FIELDS(type, nonce, epoch, proof, payload, sequence)
};

}  // namespace

// Everything but the constructor runs on `queue`.
class DirectClient::Link {
public:
    Link(DirectIdentity identity, const DirectClientOptions& options)
        : identity_(std::move(identity)), stun_(!options.stunHost.empty()) {
        // Threads stay in the namespace where they were started, and these two make all outward sockets.
        options.onItsNetwork([&] {
            agents_ = platform::makeNiceIceAgents();
            webSockets_ = platform::makeBeastWebSocketClient(options.authorityFile);
        });
        network_.list = {{"client0", platform::InterfaceKind::ethernet, options.address}};
        ice.emplace(direct::IceServices{*agents_, network_, options.stunHost, 3478, [this] { return queue; }});
        queue->perform([&] {
            openLocalPorts();
            openSignaling(options);
        });
    }

    ~Link() {
        queue->perform([this] {
            end("destroyed");
            streams_.clear();
            channels_.clear();
        });
    }

    std::uint16_t streamPort(std::uint8_t stream) const {
        return SocketAddress::localOf(streams_.at(stream).listener.get()).port();
    }
    std::uint16_t channelPort(std::uint8_t channel) const { return channels_.at(channel).socket->port(); }

private:
    struct Stream {
        FileDescriptor listener;
        Watch arrival;
        std::unique_ptr<DirectControlPipe> pipe;
    };
    struct Channel {
        std::unique_ptr<transport::NativeVideoSocket> socket;
        std::optional<transport::VideoSocketPeer> lastSender;
    };

    void openLocalPorts() {
        for (std::uint8_t number = 0; number < LinkDatagram::goodbyeStream; ++number) {
            Stream& stream = streams_[number];
            stream.listener = listenTcp(SocketAddress::loopback(0));
            stream.pipe = std::make_unique<DirectControlPipe>(number, queue);
            stream.pipe->setFileTransferRate(std::numeric_limits<std::int64_t>::max());
            stream.pipe->onOutput = [this, number](ByteView plain) { return sendSealed(number, plain); };
            if (number != DirectControlPipe::fileStream) stream.pipe->onFailure = [this] { endAfterFlush(); };
            stream.arrival = queue->watch(stream.listener.get(), Readiness::readable, [&stream] {
                if (FileDescriptor socket = acceptTcp(stream.listener.get())) stream.pipe->attach(std::move(socket));
            });
        }
        for (std::uint8_t number = LinkDatagram::firstChannel; number <= LinkDatagram::lastChannel; ++number) {
            Channel& channel = channels_[number];
            channel.socket = std::make_unique<transport::NativeVideoSocket>(0, AF_INET, queue, true);
            channel.socket->onReceive = [this, number, &channel](ByteView datagram, const auto& sender) {
                channel.lastSender = sender;
                ice->sendMedia(number, datagram);
            };
            channel.socket->start();
        }
    }

    void openSignaling(const DirectClientOptions& options) {
        Url url = Url::parse(options.serviceUrl).value();
        url.scheme = "wss";
        url.path = (identity_.enrollment() ? "/v1/enroll/" : "/v1/pair/") + identity_.pairID() + "/client";
        platform::HttpHeaders headers =
            identity::DirectHTTPAdmission::request(url, identity_.signingKey(), systemDate());
        if (options.accessToken) headers["Authorization"] = "Bearer " + *options.accessToken;
        const auto onFailure = [this](const platform::WebSocketFailure& failure) {
            const bool refused = failure.status.value_or(0) >= 300;
            if (!ready) end(refused ? "refused " + std::to_string(*failure.status) : "signaling");
        };
        socket_ = webSockets_->open({url, headers}, queue, {std::bind_front(&Link::takeMessage, this), onFailure});
    }

    void takeMessage(const std::string& text) {
        const auto message = requireJson<PairMessage>(text);
        if (message.type == "challenge") {
            socket_->send(
                encodeJson(PairMessage{.type = "authenticate", .proof = identity_.authenticate(*message.nonce)}));
        } else if (message.type == "peer" && !ciphers_) {
            begin(*message.epoch);
        } else if (message.type == "signal" && message.epoch == epoch_) {
            ice->setRemote(asText(identity_.openSignal(*message.payload, epoch_, ++received_)));
        }
    }

    void begin(const std::string& epoch) {
        epoch_ = epoch;
        ciphers_.emplace(identity_, epoch);
        ice->onDescription = [this](const std::string& description) {
            const Bytes sealed = identity_.sealSignal(asBytes(description), epoch_, ++sent_);
            if (socket_) {
                socket_->send(
                    encodeJson(PairMessage{.type = "signal", .epoch = epoch_, .payload = sealed, .sequence = sent_}));
            }
        };
        ice->onReady = [this] { activate(); };
        ice->onPacket = [this](ByteView bytes) { takeDatagram(bytes); };
        ice->onFailure = [this] { end("ice"); };
        ice->start(stun_);
    }

    // Staying at the service would make it begin a new epoch, and so end this link, whenever the host returns.
    void activate() {
        ready = true;
        leave_ = queue->after(1s, [this] { socket_.reset(); });
        tick_ = queue->every(DirectControlPipe::tickInterval, [this] {
            for (auto& [number, stream] : streams_) stream.pipe->tick(queue->now());
        });
    }

    void takeDatagram(ByteView bytes) {
        const std::optional<LinkDatagram> datagram = LinkDatagram::parse(bytes);
        if (!datagram) return;
        if (datagram->kind == LinkDatagram::Kind::media) {
            const Channel& channel = channels_.at(datagram->number);
            if (channel.lastSender) channel.socket->send(datagram->body, *channel.lastSender);
        } else if (const std::optional<Bytes> plain = ciphers_->open(*datagram)) {
            if (datagram->number == LinkDatagram::goodbyeStream) return end("goodbye");
            streams_.at(datagram->number).pipe->input(*plain);
        }
    }

    bool sendSealed(std::uint8_t stream, ByteView plain) { return ice->send(ciphers_->seal(stream, plain).value()); }

    // The connection's last words are still in the engine.
    void endAfterFlush() {
        if (!lastWords_) lastWords_ = queue->after(200ms, [this] { end("stream"); });
    }

    void end(const std::string& reason) {
        if (ending) return;
        ending = reason;
        for (int i = 0; ready && i < 3; ++i) sendSealed(LinkDatagram::goodbyeStream, asBytes(LinkDatagram::goodbye));
        for (Timer* timer : {&tick_, &leave_, &lastWords_}) timer->reset();
        socket_.reset();
        ice->stop();
        for (auto& [number, stream] : streams_) stream.pipe->stop();
    }

    const DirectIdentity identity_;
    const bool stun_;
    FixedNetwork network_;
    std::unique_ptr<platform::IceAgents> agents_;
    std::unique_ptr<platform::WebSocketClient> webSockets_;
    std::unique_ptr<platform::WebSocket> socket_;
    std::string epoch_;
    std::uint64_t sent_ = 0, received_ = 0;
    std::optional<direct::StreamCiphers> ciphers_;
    std::map<std::uint8_t, Stream> streams_;
    std::map<std::uint8_t, Channel> channels_;
    Timer tick_, leave_, lastWords_;

public:
    const QueuePtr queue = makeThreadQueue("direct-client");
    std::optional<direct::DirectICE> ice;
    bool ready = false;
    std::optional<std::string> ending;
};

DirectClient::DirectClient(const identity::DeviceCredential& credential, DirectClientOptions options)
    : link_(std::make_unique<Link>(DirectIdentity(credential, DirectIdentity::Role::client), options)) {}

DirectClient::DirectClient(std::string_view code, std::string_view password, DirectClientOptions options)
    : DirectClient(DirectIdentity::registration(code, password, DirectIdentity::Role::client).credential(),
                   std::move(options)) {}

DirectClient::~DirectClient() = default;

void DirectClient::awaitReady(EventLoop& loop) const {
    const auto ready = [this] { return link_->queue->perform([this] { return link_->ready; }); };
    runUntil(loop, [&] { return ready() || ending(); });
    if (!ready()) throw std::runtime_error("No direct link: " + ending().value_or("time is up"));
}

std::optional<std::string> DirectClient::ending() const {
    return link_->queue->perform([this] { return link_->ending; });
}

std::string DirectClient::route() const {
    return link_->ice->selectedRoute();
}

wire::RemoteEndpoint DirectClient::endpoint(std::uint8_t stream) const {
    return {"127.0.0.1", link_->streamPort(stream)};
}

wire::MediaOffer DirectClient::localOffer(wire::MediaOffer offer) const {
    offer.udpPort = link_->channelPort(1);
    if (offer.audioPort) offer.audioPort = link_->channelPort(2);
    if (offer.microphonePort) offer.microphonePort = link_->channelPort(3);
    if (offer.inputPort) offer.inputPort = link_->channelPort(4);
    return offer;
}

}  // namespace wendrel::test
