/*
 * Carries a client's session from its packets and media connection through to its teardown.
 * Control packets enter through receive and are handed to input, sound, menu controls or media.
 * Video starts once there is both a media offer and the client's choice of transport, and
 * activateMedia is tried from either side because the two can come in either order. The services
 * are shared and outlive the session, so end has to leave them idle for the next client.
 */
#include "host/session.h"

#include <algorithm>

#include "host/session_statistics.h"

namespace wendrel::host {

using diagnostics::StreamDiagnosticEvent;
using diagnostics::StreamDiagnosticMetric;
using diagnostics::StreamDiagnosticPhase;
using wire::PacketKind;

Session::Session(SessionServices& services, Connection connection, wire::ClientHello hello,
                 admission::TrustedDevice device)
    : services_(services), connection_(std::move(connection)), hello_(std::move(hello)), device_(std::move(device)) {}

// A client that is being disconnected or refused no longer controls anything, by packet or by datagram.
bool Session::isHeard() const {
    return !state_.disconnectingSession() && !connection_->ending();
}

void Session::receive(const wire::Packet& packet) {
    // Noted before anything is filtered, so even a packet of an unhandled kind counts as a sign of
    // life.
    lastClientActivity_ = context_.queue->now();
    if (!isHeard()) return;

    switch (packet.kind) {
    case PacketKind::input: return input_.receivePacket(packet.payload);
    case PacketKind::releaseInput: return input_.receiveRelease(packet.payload);
    case PacketKind::microphone: return services_.audio.receiveMicrophone(packet.payload);
    case PacketKind::videoResync: return resync(packet.payload);
    case PacketKind::sessionMenuState:
        if (const auto report = decodeJson<wire::SessionMenuState>(packet.payload)) receiveMenuState(*report);
        return;
    case PacketKind::mediaReady:
        // A selection that cannot be decoded, or that names another transport, leaves the earlier
        // choice standing.
        if (const auto selection = decodeJson<wire::MediaSelection>(packet.payload);
            selection && selection->transport == "udp") {
            selectedTransport_ = selection;
            activateMedia();
        }
        return;
    default: return;
    }
}

void Session::receiveInputDatagram(ByteView payload) {
    // A datagram that the input refuses is neither acknowledged nor counted as activity.
    if (!media_ || !isHeard() || !input_.receiveDatagram(payload, media_->offer().binaryInput == true)) return;
    lastClientActivity_ = context_.queue->now();
    media_->acknowledgeInput(input_.acknowledged());
}

void Session::receiveMenuState(const wire::SessionMenuState& report) {
    controls_.receive(report);
    if (const auto announcement = input_.adoptKeyboardSettings(report)) send(PacketKind::sessionMenu, *announcement);
    // Fields missing from a report leave the matching service as it is.
    if (report.videoDiagnostics) {
        services_.diagnostics->setEnabled(*report.videoDiagnostics);
        if (pulses_) pulses_->setEnabled(*report.videoDiagnostics);
    }
    if (report.playAudio && media_) media_->router().setAudioEnabled(*report.playAudio);
    if (report.microphoneAllowed) services_.audio.updateMicrophone(*report.microphoneAllowed);
}

void Session::resync(ByteView payload) {
    constexpr std::size_t recoveryRequestSize = 5;
    record(StreamDiagnosticEvent::resync, StreamDiagnosticPhase::active, {{StreamDiagnosticMetric::frameReason, 1}});
    if (!media_) return;
    // Exactly five bytes beginning with 1 carry a 32-bit number in the remaining four, which goes
    // to the sender. Anything else, even an empty payload, asks the capture for a keyframe. The
    // size is tested first, so payload[0] is never read from an empty view.
    if (payload.size() == recoveryRequestSize && payload[0] == 1) {
        media_->sender().requestRecoveryKeyframe(readUInt32(payload, 1));
    } else {
        media_->capture().requestKeyframe();
    }
}

bool Session::attachMedia(const Connection& connection) {
    if (!media_) return false;
    if (mediaPeer_) mediaPeer_->abandon();
    mediaPeer_ = connection;
    connection->keepOpen();
    // Losing the media connection refuses the control connection too, so the client has to start
    // over with both.
    connection->onClose = [this] {
        mediaPeer_.reset();
        connection_->reject({"media", "화면 연결이 종료되었습니다. 다시 연결하세요.",
                             "The screen connection closed. Please reconnect."});
    };
    media_->router().attach(connection->wire());
    connection->wire()->send(PacketKind::mediaReady);
    activateMedia();
    return true;
}

void Session::attachFiles(const Connection& connection) {
    services_.drive.attach(connection, connection_->wire(),
                           services_.directSessions.session(connection->wire()->remoteAddress()));
}

void Session::activateMedia() {
    if (!media_ || !selectedTransport_) return;
    transport::MediaRouter& router = media_->router();
    // Compared before select, which may change the router's transport.
    const bool changed = router.transport() != selectedTransport_->transport;
    // Both sides must have said yes; a missing value counts as no.
    const bool audioDatagram = selectedTransport_->audioDatagram == true && media_->offer().audioDatagram == true;
    if (!router.select(selectedTransport_->transport, audioDatagram)) return;

    // The first activation lets the video run. Later, only a change of transport needs a keyframe,
    // so that the picture can resume without frames sent the old way.
    if (state_.captureStarting()) {
        state_.captureStarting = false;
        media_->capture().resumeVideo();
    } else if (changed) {
        media_->capture().requestKeyframe();
    }
}

void Session::watchClient() {
    // Packets and authenticated media traffic both count, whichever is later. With a packet at 10
    // s and media at 14 s, a check at 17.5 s finds 3.5 s of silence and releases the input; the
    // connection is cancelled by the first check after 22 s.
    const Uptime lastHeard =
        std::max(lastClientActivity_, media_ ? media_->sender().authenticatedActivityTime() : never);
    const Seconds silence = context_.queue->now() - lastHeard;
    if (silence > releaseAfterSilence) services_.input.releaseAll();
    if (silence > closeAfterSilence) connection_->cancel();
}

void Session::relayStatistics(wire::VideoStatistics statistics) {
    if (!media_) return;
    const transport::MediaRouter& router = media_->router();
    const transport::VideoSendMetrics sender = media_->sender().sendMetrics();
    statistics.transport = router.transport();
    statistics.queuedVideoBytes = router.queuedVideoBytes();
    statistics.outstandingFrames = router.queuedVideoFrames();
    addBandwidth(statistics, bandwidthCounter_, router.videoPacketBytes(), context_.queue->now());
    addSenderFigures(statistics, sender);
    // The larger delay is reported: a mean send queue of 4 ms and an input gap of 12 ms give 12.
    services_.drive.observe({.rttMS = sender.feedbackRTTMS,
                             .queueMS = std::max(sender.queueMeanMS, milliseconds(input_.currentGap())),
                             .loss = sender.feedbackLosses > 0});

    if (services_.diagnostics->isEnabled()) {
        diagnostics::MetricNumbers numbers = sampleMetrics(statistics, sender);
        input_.addMetrics(numbers);
        services_.drive.addMetrics(numbers);
        record(StreamDiagnosticEvent::sample, StreamDiagnosticPhase::active, std::move(numbers));
    }
    send(PacketKind::videoStatistics, statistics);
    // Moved only here, since the sample and the packet above still read it.
    state_.videoStatistics = std::move(statistics);
}

void Session::record(StreamDiagnosticEvent event, StreamDiagnosticPhase phase, diagnostics::MetricNumbers numbers) {
    services_.diagnostics->record(
        {.event = event, .phase = phase, .session = generation_, .numbers = std::move(numbers)});
}

void Session::disconnect() {
    if (state_.disconnectingSession()) return;
    // Set before the input is released: isHeard is false from now on, so a late packet cannot
    // press a key again during the grace period.
    state_.disconnectingSession = true;
    services_.clipboard.stop();
    services_.input.releaseAll();
    connection_->wire()->send(PacketKind::sessionEnd);
    disconnection_ = context_.queue->after(disconnectGrace, [this] { connection_->cancel(); });
}

Promise<> Session::end() {
    // Stops a start that is still under way from building up what is taken down below.
    starting_.cancel();
    diagnostics::MetricNumbers numbers;
    if (const std::optional<wire::WireClosure> closure = connection_->wire()->closure()) {
        set(numbers, StreamDiagnosticMetric::controlClosureReason, static_cast<int>(closure->reason));
        set(numbers, StreamDiagnosticMetric::controlClosureDomain, static_cast<int>(closure->domain));
        set(numbers, StreamDiagnosticMetric::controlClosureCode, closure->code);
    }
    record(StreamDiagnosticEvent::sessionEnd, StreamDiagnosticPhase::ended, std::move(numbers));

    // Taken before stopMedia destroys media_, so that the caller can still wait for the capture.
    Promise<> captureStopped = media_ ? media_->capture().stop() : Promise<>::resolved();
    connection_->abandon();
    stopMedia();
    services_.diagnostics->setEnabled(false);
    services_.input.releaseAll();
    // Neither the callback nor the microphone permission may carry over to the next client.
    services_.audio.onMicrophoneDemand = nullptr;
    services_.audio.updateMicrophone(false);
    services_.drive.endFiles();
    services_.activity.end();

    state_.activeClientID = std::nullopt;
    state_.connected = false;
    state_.captureStarting = false;
    state_.disconnectingSession = false;
    state_.sessionLanguage = std::nullopt;
    return captureStopped;
}

void Session::stopMedia() {
    services_.clipboard.stop();
    if (pulses_) pulses_->finish();
    services_.cursor.stop();
    // The callbacks go before media_ does, so the cursor service cannot call into a session that
    // is being dismantled.
    services_.cursor.resolvePosition = nullptr;
    services_.cursor.onCursor = nullptr;
    services_.cursor.onDiagnostic = nullptr;
    services_.input.stopCursorTracking();
    if (mediaPeer_) mediaPeer_->abandon();
    // From here attachMedia, activateMedia, resync and relayStatistics find no media and do
    // nothing with it.
    media_.reset();
    state_.videoStatistics = std::nullopt;
}

}  // namespace wendrel::host
