#include "direct/direct_session.h"

#include "direct/direct_session_registry.h"
#include "direct/direct_trace.h"
#include "transport/channel_offers.h"
#include "wire/packet.h"

namespace wendrel::direct {

DirectSession::DirectSession(identity::DirectIdentity identity, std::string epoch, std::uint16_t hostControlPort,
                             IceServices services, DirectSessionRegistry& registry)
    : identity_(std::move(identity)),
      epoch_(std::move(epoch)),
      hostControlPort_(hostControlPort),
      registry_(registry),
      ice_(std::move(services)),
      ciphers_(identity_, epoch_) {}

void DirectSession::start(bool stun) {
    ice_.queue()->perform([&] {
        ice_.onDescription = [this](const std::string& description) { notify(onDescription, description); };
        ice_.onReady = [this] { activate(); };
        ice_.onPacket = [this](ByteView bytes) { receive(bytes); };
        ice_.onFailure = [this] { notify(onFailure); };
        ice_.start(stun);
    });
}

void DirectSession::activate() {
    state_ = State::ready;
    registry_.spendEpoch(identity_.pairID(), epoch_);
    DirectTrace::note("activated role={}", identity_.roleName());
    timer_ = ice_.queue()->every(DirectControlPipe::tickInterval, [this] { tick(); });
    notify(onReady);
}

void DirectSession::tick() {
    const Uptime now = ice_.queue()->now();
    for (const auto& pipe : pipes_) {
        if (pipe) pipe->tick(now);
    }
}

void DirectSession::receive(ByteView bytes) {
    const std::optional<LinkDatagram> datagram = LinkDatagram::parse(bytes);
    if (state_ != State::ready || !datagram) return;
    if (datagram->kind == LinkDatagram::Kind::control) return receiveControl(*datagram);
    if (const auto proxy = proxies_.find(datagram->number); proxy != proxies_.end()) {
        proxy->second.receive(datagram->body);
    }
}

void DirectSession::receiveControl(const LinkDatagram& datagram) {
    const std::uint8_t stream = datagram.number;
    // Registering takes one connection.
    if (identity_.enrollment() && stream != 0 && stream != LinkDatagram::goodbyeStream) return;
    const std::optional<Bytes> plain = ciphers_.open(datagram);
    if (!plain) return;
    if (stream == LinkDatagram::goodbyeStream) {
        if (asText(*plain) == LinkDatagram::goodbye) notify(onFailure);
        return;
    }
    if (!pipes_[stream]) openPipe(stream);
    if (pipes_[stream]) pipes_[stream]->input(*plain);
}

void DirectSession::openPipe(std::uint8_t stream) {
    try {
        pipes_[stream] = std::make_unique<DirectControlPipe>(stream, ice_.queue());
    } catch (const UrlError&) {
        // The client will send its segment again.
        return;
    }
    DirectTrace::note("pipe role={} stream={}", identity_.roleName(), stream);
    DirectControlPipe& pipe = *pipes_[stream];
    pipe.onOutput = [this, stream](ByteView segments) { return sendSealed(stream, segments); };
    pipe.onTCPPeer = [this](const SocketAddress& endpoint) { registry_.bind(endpoint, *this); };
    if (stream == DirectControlPipe::fileStream) {
        pipe.setFileTransferRate(fileTransferRate_);
        // A session can go on without its shared drive.
        pipe.onFailure = [&pipe] { pipe.stop(); };
    } else {
        pipe.onFailure = [this] { notify(onFailure); };
    }
    pipe.connect(hostControlPort_);
}

bool DirectSession::sendSealed(std::uint8_t stream, ByteView plain) {
    const std::optional<Bytes> datagram = ciphers_.seal(stream, plain);
    return datagram && ice_.send(*datagram);
}

wire::MediaOffer DirectSession::configureMedia(const wire::MediaOffer& offer) {
    const std::optional<wire::MediaOffer> channels[] = {
        offer, transport::audioOffer(offer), transport::microphoneOffer(offer), transport::inputOffer(offer)};
    ice_.queue()->perform([&] {
        if (state_ != State::ready || identity_.enrollment()) throw UrlError(UrlError::Code::cannotConnectToHost);
        for (std::uint8_t number = LinkDatagram::firstChannel; number <= LinkDatagram::lastChannel; ++number) {
            const auto& channel = channels[number - LinkDatagram::firstChannel];
            if (channel && !proxies_.try_emplace(number, ice_, number, channel->udpPort).second) {
                throw wire::WireError::malformedPacket();
            }
        }
    });
    return offer;
}

// The destructor waits for the queue, so posted work finds the session still there.
void DirectSession::setFileTransferRate(std::int64_t bytesPerSecond) {
    ice_.queue()->post(lifetime_.guard([this, bytesPerSecond] {
        fileTransferRate_ = bytesPerSecond;
        if (const auto& pipe = pipes_[DirectControlPipe::fileStream]) pipe->setFileTransferRate(bytesPerSecond);
    }));
}

void DirectSession::stop() {
    // Nothing answers a goodbye, so it is said more than once.
    constexpr int goodbyeCount = 3;
    ice_.queue()->perform([this] {
        const State last = std::exchange(state_, State::stopped);
        if (last == State::stopped) return;
        for (int i = 0; last == State::ready && i < goodbyeCount; ++i) {
            sendSealed(LinkDatagram::goodbyeStream, asBytes(LinkDatagram::goodbye));
        }
        timer_.reset();
        registry_.remove(*this);
        for (const auto& pipe : pipes_) {
            if (pipe) pipe->stop();
        }
        proxies_.clear();
        ice_.stop();
        onReady = nullptr;
        onDescription = nullptr;
        onFailure = nullptr;
    });
}

}  // namespace wendrel::direct
