// The way from a client's hello to the host's reply.
#include <algorithm>

#include <fmt/format.h>

#include "direct/direct_session.h"
#include "host/session.h"

namespace wendrel::host {
namespace {

using wire::ConnectionFailure;
using wire::L;
using wire::PacketKind;

// The preferred codec must also be in the client's own list: a hello that prefers HEVC but lists
// only other codecs fails, as does one with no list or no preference.
bool speaksOurVideo(const wire::ClientHello& hello) {
    return hello.videoEngine == wire::videoEngineName && hello.preferredCodec && hello.codecs &&
           std::ranges::count(*hello.codecs, *hello.preferredCodec) > 0;
}

ConnectionFailure missingPermission(const char* reason, std::string_view korean, std::string_view english) {
    return {reason,
            fmt::format("Mac의 Wendrel ‘설정 → 시스템 권한 → {} → 설정 열기’에서 Wendrel를 허용한 뒤 앱을 다시 "
                        "실행하고 연결하세요.",
                        korean),
            fmt::format(
                "In Wendrel on the Mac, choose ‘Settings → System permissions → {} → Open Settings’, allow Wendrel, "
                "then reopen the app and reconnect.",
                english)};
}

ConnectionFailure displayFailure(const std::string& description) {
    return {"virtualDisplay", "가상 화면을 설정하지 못했습니다. " + description,
            "Could not configure the virtual display. " + description};
}

ConnectionFailure captureFailure(const std::string& description) {
    return {"capture", "Mac의 화면 기록 권한과 디스플레이를 확인하세요. " + description,
            "Check the Mac's screen recording permission and display. " + description};
}

}  // namespace

// Gives the first reason to turn a client away, or nothing if it may connect. Both permissions are
// looked up and published before the first return, so the state is current for both even when only
// one is named in the refusal.
std::optional<ConnectionFailure> Session::objection(const SessionServices& services, const wire::ClientHello& hello) {
    HostState& state = services.context.state;
    state.inputAllowed = services.input.isAllowed();
    state.screenAllowed = services.context.desktop.screen->isAllowed();

    if (!state.inputAllowed()) return missingPermission("accessibility", "손쉬운 사용", "Accessibility");
    if (!speaksOurVideo(hello)) {
        return ConnectionFailure{
            "videoEngine",
            "화면 연결 방식이 호환되지 않습니다. 호스트와 클라이언트의 Wendrel를 모두 최신 버전으로 업데이트하세요.",
            "The screen connection is incompatible. Update Wendrel on both the host and client to the latest version."};
    }
    if (!state.screenAllowed()) {
        return missingPermission("screenPermission", "화면 및 시스템 오디오 기록", "Screen & System Audio Recording");
    }
    return std::nullopt;
}

void Session::begin() {
    connection_->keepOpen();
    watchdog_ = context_.queue->every(watchdogInterval, [this] { watchClient(); });
    // Input may arrive while the desktop is still being prepared, before openMedia() has created
    // the media, hence the test.
    input_.onActivity = [this] {
        if (media_) media_->capture().noteInputActivity();
    };
    services_.audio.onMicrophoneDemand = [this](bool active) {
        send(PacketKind::microphoneDemand, wire::MicrophoneDemand{active});
    };

    state_.sessionLanguage = hello_.sessionLanguage();
    state_.activeClientID = device_.id;
    state_.connected = true;
    // The deadline at the end of start() reads this flag and rejects the connection if it is still
    // set.
    state_.captureStarting = true;
    state_.status =
        L("화면 공유를 시작하고 있습니다…", "Starting screen sharing…", "画面共有を開始中…", "正在开始屏幕共享…");
    starting_.spawn(start());
}

// Ending the session abandons this wherever it is waiting, and undoes whatever it has done by then.
Task<> Session::start() {
    try {
        // Desktop and capture have separate try blocks so that the client is told which of the two
        // failed. After a failure here no diagnostics, preview or media are started.
        co_await prepareDesktop();
    } catch (const std::exception& error) {
        connection_->reject(displayFailure(error.what()));
        co_return;
    }

    startDiagnostics();
    // Read after prepareDesktop(), so input goes to the display that is selected once any virtual
    // display is ready. The capture request and the cursor read the selection later still.
    services_.input.setDisplayID(state_.selectedDisplay());
    co_await services_.preview.sendPreview(connection_->wire(), device_.clientID);

    try {
        openMedia();
        const Promise<wire::SessionInfo> capturing = media_.value().startCapture(connection_->wire());
        reply(co_await capturing);
    } catch (const std::exception& error) {
        state_.status = L("화면 공유를 시작하지 못했습니다: ", "Screen sharing failed: ", "画面共有に失敗しました: ",
                          "屏幕共享失败：") +
                        error.what();
        connection_->reject(captureFailure(error.what()));
        co_return;
    }

    // Clipboard and cursor start after reply(), so the packets they send follow the host's hello.
    if (hello_.clipboardText == true) startClipboard();
    startCursor();
    // The time starts once the reply has been sent, so slow display or capture preparation does
    // not use it up.
    mediaDeadline_ = context_.queue->after(mediaDeadline, [this] {
        if (!state_.captureStarting()) return;
        connection_->reject({"media", "화면 전송 경로를 연결하지 못했습니다. 다시 연결하세요.",
                             "Could not connect the screen stream. Please reconnect."});
    });
}

Task<> Session::prepareDesktop() {
    std::optional<wire::ClientDisplayProfile> profile;
    // Without a display in the hello the profile stays empty, and no automatic display is prepared
    // below.
    if (hello_.display) profile = services_.displays.adoptProfile(*hello_.display, device_.clientID);

    services_.audio.beginRoute();
    const Promise<> privacy = services_.privacy.beginSession(generation_, connection_);
    co_await privacy;
    co_await services_.activity.begin();
    co_await services_.activity.waitForDisplayWake();

    services_.displays.setWideColor(hello_.wideColor == true);
    if (state_.automaticVirtual() && profile) {
        // The client's wish on mirroring wins over the host's setting, and an explicit false
        // counts as a wish; the host's setting applies only when the hello leaves it out. Wide
        // color is set first, so that it is known when the display is prepared.
        co_await services_.displays.prepareAutomaticDisplay(*profile,
                                                            hello_.mirrorDisplays.value_or(state_.mirrorHardware()));
    }
    // The route was begun before the displays woke and any virtual display was prepared, so it is
    // asserted again after both.
    services_.audio.reassertRoute();
}

void Session::startDiagnostics() {
    const bool wanted = hello_.videoDiagnostics == true;
    services_.diagnostics->setEnabled(wanted);
    // The buffer is created even when diagnostics are not wanted, because the media and the cursor
    // callback use it without a test. It must exist before openMedia(), which passes it on.
    pulses_ = std::make_shared<diagnostics::StreamPulseBuffer>(services_.diagnostics, generation_, wanted);
    record(diagnostics::StreamDiagnosticEvent::sessionStart, diagnostics::StreamDiagnosticPhase::connecting);
}

void Session::openMedia() {
    SessionMedia::Reports reports;
    reports.statistics = [this](wire::VideoStatistics statistics) { relayStatistics(std::move(statistics)); };
    reports.captureError = [this](const std::string& message) {
        state_.status = message;
        // The capture's message has no translations, so the same text fills both languages.
        connection_->reject({"capture", message, message});
    };
    reports.senderFailure = [this] {
        connection_->reject({"videoUDP", "화면 연결이 종료되었습니다. 인터넷 연결을 확인하고 다시 접속해 주세요.",
                             "The screen connection ended. Check your Internet connection and reconnect."});
    };
    reports.input = [this](const Bytes& payload) { receiveInputDatagram(payload); };
    reports.microphone = [this](const Bytes& payload) {
        // Microphone packets are dropped until a transport has been selected, and after that too
        // unless the selected one carries the microphone as datagrams.
        if (isHeard() && selectedTransport_ && selectedTransport_->microphoneDatagram == true) {
            services_.audio.receiveMicrophone(payload);
        }
    };

    SessionMedia& media = media_.emplace(context_, hello_, services_.fixedPorts, pulses_, std::move(reports));
    // A direct link gets the offer here, before reply() sends the same offer to the client. The
    // link is found by the remote address of the control connection.
    if (const auto link = services_.directSessions.session(connection_->wire()->remoteAddress())) {
        link->configureMedia(media.offer());
    }
    // The client may have reported this before there was a router to tell.
    if (const auto wanted = state_.remoteAudioEnabled()) media.router().setAudioEnabled(*wanted);
    // A choice of transport belongs to one set of media, so an earlier one must not let microphone
    // packets through to the new one.
    selectedTransport_.reset();
    // Set before reply(), which puts the rate in the status line.
    state_.fps = media.frameRate();
}

// Completes what the capture reported with the session's own facts and sends it as the host's
// hello. The media must be open by now, since the offer with its final ports is part of it.
void Session::reply(wire::SessionInfo info) {
    services_.displays.startRememberingMode();
    info.cursorInputAcknowledgements = services_.input.startCursorTracking();
    info.supportsRelativePointer = true;
    info.relativeButtonCoordinates = true;
    info.virtualDisplay = services_.displays.hasAutomaticDisplay();
    info.media = media_.value().offer();
    info.codec = hello_.preferredCodec;
    info.separateCursor = true;
    info.sessionControls = true;
    // Anything other than "opus", a missing value included, is answered with "pcm".
    info.audioCodec = hello_.audioCodec == "opus" ? "opus" : "pcm";
    info.videoEngine = wire::videoEngineName;
    // The same ID marks the pulses recorded for this session, so the client's trace can be matched
    // with them.
    info.videoTraceID = generation_;
    info.clipboardText = hello_.clipboardText == true;
    send(PacketKind::hello, info);
    // For a 2560 by 1440 picture at 60 the English text reads "Connected · 2560×1440 · 60 fps".
    state_.status = fmt::format("{} · {}×{} · {} fps", L("연결됨", "Connected", "接続済み", "已连接"), info.pixelWidth,
                                info.pixelHeight, state_.fps());
}

void Session::startClipboard() {
    if (!isHeard()) return;
    services_.clipboard.start(
        [this](const std::string& text) { return send(PacketKind::clipboard, wire::ClipboardTextPacket{text}); });
}

void Session::startCursor() {
    input::CursorCapture& cursor = services_.cursor;
    cursor.setDisplayID(state_.selectedDisplay());
    // The cursor service outlives the session, so the last session's acknowledged sequence has to
    // be cleared. For the same reason the callbacks below, which refer to this session, are all
    // replaced before start().
    cursor.acknowledgedInput = 0;
    cursor.resolvePosition = [this](platform::Point live, bool hidden) {
        return services_.input.cursorObservation(live, hidden);
    };
    cursor.onCursor = [this](const wire::CursorPacket& packet) { return send(PacketKind::cursor, packet); };
    cursor.onDiagnostic = [this](const diagnostics::CursorDiagnosticSnapshot& snapshot) {
        pulses_->record({.stage = diagnostics::StreamPipelinePulse::Stage::cursorVisibility,
                         .hidden = snapshot.systemHidden,
                         .cursor = snapshot});
    };
    cursor.start();
}

}  // namespace wendrel::host
