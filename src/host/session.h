// One client's session, from its hello to its end. Whatever exists only while a session runs belongs to this
// object, so that no timer, task or report of an ended session can act on the next one.
//
// A session never ends itself: it refuses or cancels its connection, and the dispatcher ends it when that closes.
#pragma once

#include "admission/client_connection.h"
#include "diagnostics/performance_window.h"
#include "host/session_controls.h"
#include "host/session_input.h"
#include "host/session_media.h"

namespace wendrel::host {

class Session {
public:
    using Connection = std::shared_ptr<admission::ClientConnection>;

    static constexpr Seconds watchdogInterval = 1s;
    static constexpr Seconds releaseAfterSilence = 3s;
    static constexpr Seconds closeAfterSilence = 8s;
    static constexpr Seconds mediaDeadline = 10s;
    static constexpr Seconds disconnectGrace = 2s;

    // Why a session cannot begin with this hello, if it cannot.
    static std::optional<wire::ConnectionFailure> objection(const SessionServices& services,
                                                            const wire::ClientHello& hello);

    Session(SessionServices& services, Connection connection, wire::ClientHello hello, admission::TrustedDevice device);

    const Uuid& generation() const { return generation_; }
    const Uuid& device() const { return device_.id; }
    const Connection& connection() const { return connection_; }
    SessionControls& controls() { return controls_; }

    void begin();
    // Stops all that can be stopped at once. The promise settles when the capture has stopped too.
    Promise<> end();

    void receive(const wire::Packet& packet);
    // False before the client has been offered anything.
    bool attachMedia(const Connection& connection);
    void attachFiles(const Connection& connection);
    void disconnect();

private:
    // session_start.cpp
    Task<> start();
    Task<> prepareDesktop();
    void startDiagnostics();
    void openMedia();
    void reply(wire::SessionInfo info);
    void startClipboard();
    void startCursor();

    // session.cpp
    bool isHeard() const;
    void watchClient();
    void receiveInputDatagram(ByteView payload);
    void receiveMenuState(const wire::SessionMenuState& report);
    void resync(ByteView payload);
    void activateMedia();
    void relayStatistics(wire::VideoStatistics statistics);
    void record(diagnostics::StreamDiagnosticEvent event, diagnostics::StreamDiagnosticPhase phase,
                diagnostics::MetricNumbers numbers = {});
    void stopMedia();

    template <class Message>
    bool send(wire::PacketKind kind, const Message& message) {
        return connection_->wire()->sendJSON(kind, message);
    }

    SessionServices& services_;
    const HostContext& context_ = services_.context;
    HostState& state_ = context_.state;

    const Uuid generation_ = Uuid::random();
    const Connection connection_;
    const wire::ClientHello hello_;
    const admission::TrustedDevice device_;

    SessionInput input_{services_, hello_, device_.clientID};
    SessionControls controls_{context_, connection_->wire()};
    std::shared_ptr<diagnostics::StreamPulseBuffer> pulses_;
    diagnostics::PerformanceCounter bandwidthCounter_;
    std::optional<SessionMedia> media_;
    Connection mediaPeer_;
    std::optional<wire::MediaSelection> selectedTransport_;

    Uptime lastClientActivity_ = context_.queue->now();
    Timer watchdog_, mediaDeadline_, disconnection_;
    TaskScope starting_{context_.queue};
};

}  // namespace wendrel::host
