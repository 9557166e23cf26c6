/*
 * Builds the media side of a session from the client's hello and fills in the offer that tells the
 * client how to reach it. The constructor creates the capture, then the video sender, then the
 * datagram channels the client asked for, and last the router that joins sender and audio channel.
 * startCapture() then connects the capture's output to the router. Events meant for the session go
 * back through the reports on the main queue, while frames and audio packets go straight from
 * capture to router.
 */
#include "host/session_media.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/text.h"
#include "transport/channel_offers.h"

namespace wendrel::host {
namespace {

using capture::ScreenCapture;
using transport::DatagramTraffic;
using transport::MediaRouter;
using wire::MediaOffer;

constexpr std::int64_t defaultBitrate = 15'000'000;
constexpr int narrowestLimit = 1920;
constexpr int widestLimit = 4096;
constexpr std::size_t secretSize = 32;

capture::CaptureRequest captureRequest(const HostContext& context, const wire::ClientHello& hello) {
    const platform::DisplayID id = context.state.selectedDisplay();
    const std::optional<platform::DisplayInfo> display = context.desktop.displays->find(id);
    // The client's own maximum rate comes first, then the native rate of its display, then 60 when
    // the hello gives neither.
    const int nativeRate = hello.maximumFrameRate.value_or(hello.display ? hello.display->nativeFrameRate() : 60);
    const std::int64_t bitrate = hello.videoBitrate.value_or(defaultBitrate);
    // The width is held between 1920 and 4096: 1280 becomes 1920, 5120 becomes 4096, and a missing
    // width gives 4096. The bitrate is clamped as a 64-bit number before the cast, so
    // 3,000,000,000 becomes 2,147,483,647 instead of wrapping, and a negative one becomes 0.
    return {
        .displayID = id,
        .maxWidth = std::clamp(hello.maximumWidth.value_or(widestLimit), narrowestLimit, widestLimit),
        .fps = wire::DisplayFrameRate::target(hello.frameRate, nativeRate,
                                              display ? display->mode.refreshRate : std::nullopt),
        .includeAudio = true,
        .bitrate = static_cast<int>(std::clamp<std::int64_t>(bitrate, 0, std::numeric_limits<int>::max())),
        .codec = hello.preferredCodec.value_or(wire::VideoCodec::hevc),
        .includeWindowShadows = context.state.captureWindowShadows(),
        .streamDisplayLimit = hello.streamDisplayLimit,
    };
}

}  // namespace

// What differs between the audio, microphone and input channels. The member pointers name the
// offer fields that openChannel() fills in or takes back, so one function serves all three.
struct SessionMedia::ChannelKind {
    std::optional<bool> MediaOffer::*offered;
    std::optional<std::uint16_t> MediaOffer::*port;
    std::optional<MediaOffer> (*channelOffer)(const MediaOffer&);
    std::uint16_t fixedPort;
    DatagramTraffic traffic;
    bool carriesMicrophone;
    wire::Translations notice;
};

SessionMedia::SessionMedia(const HostContext& context, const wire::ClientHello& hello, bool fixedPorts,
                           std::shared_ptr<diagnostics::StreamPulseBuffer> pulses, Reports reports)
    : context_(context),
      fixedPorts_(fixedPorts),
      pulses_(std::move(pulses)),
      reports_(std::move(reports)),
      request_(captureRequest(context, hello)),
      offer_{.token = upperAscii(hex(randomBytes(secretSize))),
             .key = randomBytes(secretSize),
             .videoEngine = wire::videoEngineName} {
    const platform::Desktop& desktop = context_.desktop;
    // The capture must exist before openSender(), which binds the sender's callbacks to it.
    capture_ = std::make_shared<ScreenCapture>(
        capture::CapturePlatform{desktop.machine, desktop.displays, desktop.screen, desktop.systemAudio, desktop.hevc});
    capture_->audioOpus = hello.audioCodec == "opus";

    // Cleared before the channels open, because announce() appends to whatever warning is already
    // there.
    context_.state.networkWarning = std::nullopt;
    openSender();
    openChannels(hello);
    router_ = std::make_shared<MediaRouter>(sender_, audioUDP_);
}

SessionMedia::~SessionMedia() {
    // Either channel may be null, if the client did not ask for it or it failed to open. The audio
    // channel is not in this list: it was handed to the router, which is stopped last.
    for (const Channel& channel : {microphoneUDP_, inputUDP_}) {
        if (channel) channel->stop();
    }
    router_->stop();
}

void SessionMedia::openSender() {
    using transport::WendrelVideoHost;
    sender_ = std::make_shared<WendrelVideoHost>(offer_, makeThreadQueue(WendrelVideoHost::queueName),
                                                 transport::VideoSendConfiguration::current(), request_.bitrate,
                                                 request_.fps);
    sender_->onPulse = [pulses = pulses_](const diagnostics::StreamPipelinePulse& pulse) { pulses->record(pulse); };
    sender_->onMediaLimit = weakly(capture_.get(), &ScreenCapture::setNetworkMediaLimit);
    sender_->onLinkRoom = weakly(capture_.get(), &ScreenCapture::setLinkRoom);
    sender_->onCaptureReady = weakly(capture_.get(), &ScreenCapture::videoTransportReady);
    sender_->onNeedsKeyframe = weakly(capture_.get(), &ScreenCapture::requestKeyframe);
    sender_->onLastInputTime = [weak = std::weak_ptr(capture_)] {
        const auto capture = weak.lock();
        return capture ? capture->lastInputActivityTime() : std::nullopt;
    };
    sender_->onFailure = onMainQueue(reports_.senderFailure);
    // Port 0 leaves the choice of a free port open, so the offer takes the number that start()
    // returns. The callbacks are set before this call, so they are in place once the sender runs.
    offer_.udpPort = sender_->start(fixedPorts_ ? wire::WendrelPorts::video : 0);
}

void SessionMedia::openChannels(const wire::ClientHello& hello) {
    const bool opus = hello.audioCodec == "opus";
    const bool microphoneWanted = hello.microphoneDatagram == true;
    const bool microphoneApart = hello.separateMicrophoneDatagram == true;

    offer_.audioDatagram = false;
    if (opus && hello.audioDatagram == true) {
        // The microphone travels on the audio channel unless the client asked for it apart. The
        // offer says so only if the audio channel opened. When it is to go apart, the offer first
        // gets false here, and the block below turns that to true if the separate channel opens,
        // so the two blocks must keep this order.
        const bool shared = microphoneWanted && !microphoneApart;
        audioUDP_ =
            openChannel({&MediaOffer::audioDatagram,
                         &MediaOffer::audioPort,
                         transport::audioOffer,
                         wire::WendrelPorts::audio,
                         DatagramTraffic::sound,
                         shared,
                         {"다른 연결 방식으로 소리를 전달하고 있습니다.", "Audio is using an alternative connection.",
                          "別の接続方法で音声を転送しています。", "正在通过备用连接传输声音。"}});
        if (audioUDP_) offer_.microphoneDatagram = shared;
    }
    if (opus && microphoneWanted && microphoneApart) {
        microphoneUDP_ = openChannel(
            {&MediaOffer::microphoneDatagram,
             &MediaOffer::microphonePort,
             transport::microphoneOffer,
             wire::WendrelPorts::microphone,
             DatagramTraffic::sound,
             true,
             {"다른 연결 방식으로 마이크를 전달하고 있습니다.", "The microphone is using an alternative connection.",
              "別の接続方法でマイク音声を転送しています。", "正在通过备用连接传输麦克风声音。"}});
    }
    offer_.motionSnapshots = hello.motionSnapshots == true;
    // Binary input is offered only together with motion snapshots, whatever else the client asks
    // for. Both flags are set before the input channel opens, so inputOffer() is given an offer
    // that already has them.
    offer_.binaryInput = hello.motionSnapshots == true && hello.binaryInput == true;
    if (hello.inputDatagram == true) {
        inputUDP_ = openChannel(
            {&MediaOffer::inputDatagram,
             &MediaOffer::inputPort,
             transport::inputOffer,
             wire::WendrelPorts::input,
             DatagramTraffic::input,
             false,
             {"다른 연결 방식으로 키보드와 포인터 입력을 전달하고 있습니다.",
              "Keyboard and pointer input is using an alternative connection.",
              "別の接続方法でキーボードとポインタの操作を転送しています。", "正在通过备用连接传输键盘和指针操作。"}});
    }
}

SessionMedia::Channel SessionMedia::openChannel(const ChannelKind& kind) {
    using transport::HostVideoDatagram;
    // A channel's key is derived from an offer that already has it, on any port.
    offer_.*kind.offered = true;
    offer_.*kind.port = kind.fixedPort;
    try {
        auto channel = std::make_shared<HostVideoDatagram>(kind.channelOffer(offer_).value(), kind.traffic,
                                                           makeThreadQueue(HostVideoDatagram::queueName));
        // The shared audio channel and the separate microphone channel both carry sound traffic,
        // so a flag of its own decides which one reports microphone packets.
        if (kind.carriesMicrophone) channel->onMicrophone = onMainQueue(reports_.microphone);
        if (kind.traffic == DatagramTraffic::input) channel->onInput = onMainQueue(reports_.input);
        // The fixed port written above was provisional; from here the offer holds the port
        // actually opened.
        offer_.*kind.port = channel->start(fixedPorts_ ? kind.fixedPort : 0);
        return channel;
    } catch (const Error&) {
        // A channel that fails is withdrawn from the offer and its notice published, but the
        // session goes on without it. Callers get null and must test for it.
        offer_.*kind.offered = false;
        offer_.*kind.port = std::nullopt;
        announce(kind.notice);
        return nullptr;
    }
}

void SessionMedia::announce(const wire::Translations& notice) {
    // Notices add up, one to a line: if audio and input both fail, the warning holds two lines.
    const HostState::Message& earlier = context_.state.networkWarning();
    context_.state.networkWarning = (earlier ? *earlier + "\n" : "") + wire::L(notice);
}

Promise<wire::SessionInfo> SessionMedia::startCapture(const std::shared_ptr<wire::WireConnection>& connection) {
    // All callbacks are set before start(), so the first frame, format or error already has
    // somewhere to go. The capture shares the sender's pulse callback, which puts both in the same
    // buffer.
    capture_->onPulse = sender_->onPulse;
    capture_->onFormat = weakly(connection.get(), [](wire::WireConnection& wire, const wire::VideoFormat& format) {
        wire.sendJSON(wire::PacketKind::videoFormat, format);
    });
    capture_->onStatistics = onMainQueue(reports_.statistics);
    capture_->onError = onMainQueue(reports_.captureError);
    // The sender holds the capture weakly, so these make no cycle.
    capture_->canSubmitVideo = [router = router_] { return router->canSubmitCapture(); };
    capture_->onVideo = [router = router_](transport::VideoFrame frame) { return router->send(std::move(frame)); };
    capture_->onAudio = [router = router_](ByteView packet) { router->audio(packet); };
    return capture_->start(request_);
}

void SessionMedia::acknowledgeInput(std::uint64_t sequence) {
    // Without an input channel there is nothing to acknowledge on, and the call does nothing.
    if (inputUDP_) inputUDP_->acknowledgeInput(sequence);
}

}  // namespace wendrel::host
