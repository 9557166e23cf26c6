/*
 * Plays the client of a host's session over a control connection, a media connection and up to
 * four datagram channels, and collects what arrives. The constructor authenticates and receives
 * the session's details, openMedia opens the channels from the offer found there, and confirmMedia
 * tells the host which were chosen. Input goes by datagram and is repeated until acknowledged, or
 * else over the control connection. Timers, channels and the state they share are handled on one
 * queue, which the public methods enter through perform.
 */
#include "support/session/session_client.h"

#include "input/input_wire_codec.h"
#include "support/input_encoding/input_encoding.h"
#include "transport/channel_offers.h"

namespace wendrel::test {
namespace {

using Menu = wire::SessionMenuState;
using wire::HelloMode;
using wire::PacketKind;

constexpr Seconds keepAliveInterval = 500ms;
constexpr Seconds resendInterval = 30ms;

// Each channel's link draws its fates in each direction from a seed of its own.
void impair(ClientChannel& channel, LinkConditions& link, LinkConditions& uplink) {
    channel.impairDownlink(link);
    // Both arguments are references, and the link's seed moves on by two: from 5, the downlink
    // draws from 5, the uplink from 6, and the next channel starts at 7.
    uplink.seed = ++link.seed;
    channel.impairUplink(uplink);
    ++link.seed;
}

}  // namespace

wire::ClientHello sessionHello(wire::VideoCodec codec) {
    wire::ClientHello hello = helloFor(HelloMode::session);
    hello.videoEngine = wire::videoEngineName;
    // Both codecs are offered whichever is asked for; the argument sets only the preference.
    hello.codecs = {wire::VideoCodec::av1, wire::VideoCodec::hevc};
    hello.preferredCodec = codec;
    hello.audioCodec = "opus";
    hello.audioDatagram = hello.microphoneDatagram = hello.separateMicrophoneDatagram = true;
    hello.inputDatagram = hello.motionSnapshots = hello.binaryInput = hello.clipboardText = true;
    return hello;
}

SessionClient::SessionClient(EventLoop& loop, wire::RemoteEndpoint host, identity::DeviceCredential credential,
                             SessionOptions options)
    : loop_(loop), host_(std::move(host)), credential_(std::move(credential)), options_(std::move(options)) {
    // Requests may arrive before wire_ is set just below. That does no harm, because answerRequest
    // stops early while no menu state has been reported.
    control_ = connect(HelloMode::session, [this](const wire::Packet& packet) { return answerRequest(packet); });
    queue_->perform([this] {
        wire_ = control_->wire();
        // The timer holds its own copy of the wire and so does not depend on this object's field.
        keepAlive_ = queue_->every(keepAliveInterval, [wire = wire_] { wire->send(PacketKind::keepAlive); });
    });
    info_ = control_->expect<wire::SessionInfo>(PacketKind::hello);
}

SessionClient::~SessionClient() {
    // The channels' callbacks and the resend timer hold this object, so they go before the
    // connections.
    closeMediaPorts();
    control_.reset();
    media_.reset();
}

std::unique_ptr<ControlClient> SessionClient::connect(HelloMode mode, ControlClient::Listener listener) {
    const wire::RemoteEndpoint endpoint = options_.connectionRoute ? options_.connectionRoute(mode) : host_;
    auto client = std::make_unique<ControlClient>(loop_, endpoint, deviceKey(credential_), std::move(listener));
    client->authenticate(credential_, options_.accountGrant);
    // The hello follows authentication. The caller's own hello is used only for the session
    // connection; the media connection sends a standard one.
    client->wire()->sendJSON(PacketKind::hello, mode == HelloMode::session ? options_.hello : helloFor(mode));
    return client;
}

void SessionClient::openMedia() {
    // Throws if the host offered no media.
    const wire::MediaOffer& offer = info_.media.value();
    const wire::MediaOffer routed = options_.mediaRoute ? options_.mediaRoute(offer) : offer;
    queue_->perform([&] { openChannels(routed); });
    media_ = connect(HelloMode::media, [this](const wire::Packet& packet) {
        // Only audio is taken here. False leaves other packets, such as mediaReady, to the expect
        // below.
        if (packet.kind != PacketKind::systemAudio) return false;
        queue_->perform([&] { heard_.byConnection.push_back(packet.payload); });
        return true;
    });
    media_->expect(PacketKind::mediaReady);
    // Readiness changes on the queue, so each look at it has to be made there.
    if (!runUntil(loop_, [this] { return queue_->perform([this] { return channelsAreReady(); }); })) {
        throw std::runtime_error("The media channels did not answer.");
    }
}

void SessionClient::openChannels(const wire::MediaOffer& offer) {
    LinkConditions link = options_.link, uplink = options_.uplink.value_or(link);
    const auto open = [&](const std::optional<wire::MediaOffer>& own) -> std::unique_ptr<ClientChannel> {
        // A channel that is not in the offer stays null and uses up no seeds.
        if (!own) return nullptr;
        auto channel = std::make_unique<ClientChannel>(queue_, *own, host_.host);
        impair(*channel, link, uplink);
        channel->onAudio = [this](ByteView packet) { heard_.byDatagram.push_back(toBytes(packet)); };
        channel->onInputAcknowledgement = [this](std::uint64_t sequence) {
            // An acknowledgement covers everything up to its number: 7 removes 5, 6 and 7 but
            // keeps 8.
            unacknowledged_.erase(unacknowledged_.begin(), unacknowledged_.upper_bound(sequence));
        };
        channel->start();
        return channel;
    };
    // The order of opening fixes the seeds. With all four channels and a first seed of 10, audio
    // gets 10 and 11, microphone 12 and 13, input 14 and 15, and video 16 and 17.
    audio_ = open(transport::audioOffer(offer));
    microphone_ = open(transport::microphoneOffer(offer));
    input_ = open(transport::inputOffer(offer));
    resending_ = queue_->every(resendInterval, [this] {
        // Needs no null check: messages are stored only while there is an input channel, and
        // fallSilent stops this timer before the channel is destroyed.
        for (const auto& [sequence, message] : unacknowledged_) input_->sendInput(message);
    });

    video_ = std::make_unique<VideoReceiver>(queue_, offer, host_.host, options_.video);
    impair(video_->channel(), link, uplink);
    video_->onFrame = options_.onFrame;
    video_->onKeyframeWanted = [this](std::uint32_t delivered) {
        Bytes request = {1};
        appendUInt32(request, delivered);
        // Goes over the control connection, so the impaired link cannot lose it.
        wire_->send(PacketKind::videoResync, request);
    };
    video_->start();
}

void SessionClient::changeLink(LinkConditions link, const std::optional<LinkConditions>& towardsTheHost) {
    queue_->perform([&] {
        LinkConditions uplink = towardsTheHost.value_or(link);
        // The same order as in openChannels, so that each channel gets its seeds by the same rule,
        // counted from the new link's seed.
        for (ClientChannel* channel :
             {audio_.get(), microphone_.get(), input_.get(), video_ ? &video_->channel() : nullptr}) {
            if (channel != nullptr) impair(*channel, link, uplink);
        }
    });
}

bool SessionClient::channelsAreReady() {
    // A missing channel counts as ready, or a host that offers fewer would never pass.
    const auto ready = [](const auto& channel) { return !channel || channel->isReady(); };
    return ready(video_) && ready(audio_) && ready(microphone_) && ready(input_);
}

void SessionClient::confirmMedia() {
    // Answers with the flags of the host's own offer, not of the routed one.
    const wire::MediaOffer& offer = info_.media.value();
    control_->wire()->sendJSON(
        PacketKind::mediaReady,
        wire::MediaSelection{"udp", offer.audioDatagram, offer.microphoneDatagram, offer.inputDatagram});
}

void SessionClient::send(wire::RemoteInput event) {
    queue_->perform([&] { sendMessage(std::move(event)); });
}

void SessionClient::releaseInput() {
    queue_->perform([this] { sendMessage(std::nullopt); });
}

// Must run on the queue. No event means that all input is to be released, and a release takes a
// sequence number like any event.
void SessionClient::sendMessage(std::optional<wire::RemoteInput> event) {
    const std::uint64_t sequence = ++inputSequence_;
    const input::InputMessage message = event ? inputMessage(sequence, *event) : input::InputMessage{sequence};
    const Bytes datagram = encodeInput(message, info_.media.value().binaryInput == true);
    // Without an input channel, or with a datagram over the limit, the message goes over the
    // control connection and is not repeated.
    if (input_ && datagram.size() <= input::InputWireCodec::maximumBytes) {
        unacknowledged_[sequence] = datagram;
        input_->sendInput(datagram);
    } else if (message.event) {
        wire_->sendJSON(PacketKind::input, *message.event);
    } else {
        Bytes release;
        // The release carries its sequence number, whereas an event sent this way goes without
        // one.
        appendUInt64(release, sequence);
        wire_->send(PacketKind::releaseInput, release);
    }
}

void SessionClient::sendMicrophone(ByteView packet) {
    queue_->perform([&] {
        // Without a microphone channel of its own, the sound shares the audio channel. The offer's
        // flag still decides whether datagrams are used at all.
        ClientChannel* channel = microphone_ ? microphone_.get() : audio_.get();
        if (channel != nullptr && info_.media.value().microphoneDatagram == true) {
            channel->sendMicrophone(packet);
        } else {
            wire_->send(PacketKind::microphone, packet);
        }
    });
}

void SessionClient::report(const Menu& state) {
    queue_->perform([&] {
        // Kept as the base for later answers: answerRequest changes this state and sends it back.
        menu_ = state;
        wire_->sendJSON(PacketKind::sessionMenuState, state);
    });
}

void SessionClient::ignoreRequests(bool ignoring) {
    queue_->perform([&] { ignoringRequests_ = ignoring; });
}

// The request is kept as well, so that a test can look at it.
bool SessionClient::answerRequest(const wire::Packet& packet) {
    const auto request = packet.kind == PacketKind::sessionMenu ? decodeJson<Menu>(packet.payload) : std::nullopt;
    if (!request || !request->requestID) return false;
    queue_->perform([&] {
        if (!menu_ || ignoringRequests_) return;
        Menu& menu = *menu_;
        for (const auto field : {&Menu::playAudio, &Menu::pointerLock, &Menu::hideCursor, &Menu::showStatistics,
                                 &Menu::keyboard, &Menu::microphoneAllowed}) {
            // Only fields present in the request are taken over, so one that sets just the
            // keyboard leaves the rest as reported.
            if ((*request).*field) menu.*field = (*request).*field;
        }
        // Reports the pointer as locked or free at once, as if the request had taken effect.
        if (request->pointerLock) menu.pointerLocked = request->pointerLock;
        menu.requestID = request->requestID;
        wire_->sendJSON(PacketKind::sessionMenuState, menu);
    });
    return false;
}

void SessionClient::fallSilent() {
    queue_->perform([this] {
        keepAlive_.reset();
        resending_.reset();
        // A loss of 1 drops every datagram towards the host, while the ports stay open and can
        // still receive.
        const LinkConditions cut{.loss = 1};
        if (video_) {
            // Keyframe requests travel over the control connection, which the cut does not touch,
            // so they are stopped here.
            video_->onKeyframeWanted = nullptr;
            video_->channel().impairUplink(cut);
        }
        for (const auto* channel : {&audio_, &microphone_, &input_}) {
            if (*channel) (*channel)->impairUplink(cut);
        }
    });
}

void SessionClient::closeMediaPorts() {
    // Comes first because it stops the resend timer, which uses the input channel. Calling this
    // again is harmless, since missing channels are skipped.
    fallSilent();
    queue_->perform([this] {
        video_.reset();
        for (auto* channel : {&audio_, &microphone_, &input_}) channel->reset();
    });
}

SessionClient::Audio SessionClient::takeAudio() {
    // Empties the store, so each call returns only what was heard since the one before.
    return queue_->perform([this] { return std::exchange(heard_, {}); });
}

VideoReceiver::Statistics SessionClient::videoStatistics() {
    return queue_->perform([this] { return video_ ? video_->statistics() : VideoReceiver::Statistics{}; });
}

ImpairedLink::Counts SessionClient::videoDownlink() {
    return queue_->perform([this] { return video_ ? video_->channel().downlinkCounts() : ImpairedLink::Counts{}; });
}

}  // namespace wendrel::test
