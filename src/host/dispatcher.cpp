#include "host/dispatcher.h"

#include "base/process.h"

namespace wendrel::host {

using wire::ConnectionProblem;
using wire::HelloMode;

void Dispatcher::receiveHello(const Session::Connection& connection, const wire::ClientHello& hello) {
    const std::optional<admission::TrustedDevice> device = admission_.device(connection->device().value_or(Uuid()));
    if (!device) return connection->reject(ConnectionProblem::authentication);
    const bool holdsSession = session_ && session_->device() == device->id;

    switch (hello.mode) {
    case HelloMode::preview:
        services_.displays.rememberAutomaticDisplay();
        return tasks_.spawn(services_.preview.sendPreview(connection->wire(), device->clientID));
    case HelloMode::session: return tasks_.spawn(beginSession(connection, hello, *device));
    case HelloMode::media:
        if (holdsSession && session_->attachMedia(connection)) return;
        break;
    case HelloMode::files:
        if (holdsSession) return session_->attachFiles(connection);
        break;
    }
    connection->reject(ConnectionProblem::busy);
}

Task<> Dispatcher::beginSession(Session::Connection connection, wire::ClientHello hello,
                                admission::TrustedDevice device) {
    // Several hellos may be waiting for the same clean-up, so look again after each.
    while (session_ || !sessionCleanup_.settled()) {
        if (session_ && session_->device() != device.id) co_return connection->reject(ConnectionProblem::busy);
        endActiveSession();
        const Promise<> cleanup = sessionCleanup_;
        co_await cleanup;
        if (connection->ending()) co_return;
    }
    if (const auto objection = Session::objection(services_, hello)) co_return connection->reject(*objection);

    session_ = std::make_unique<Session>(services_, connection, std::move(hello), device);
    connection->onClose = [this] { endActiveSession(); };
    connection->onPacket = [this](const wire::Packet& packet) {
        if (packet.kind == wire::PacketKind::sessionEnd) return endActiveSession();
        session_->receive(packet);
    };
    admission_.noteConnected(device.id);
    session_->begin();
}

void Dispatcher::endActiveSession() {
    const std::unique_ptr<Session> ended = std::move(session_);
    if (!ended) return;
    HostState& state = services_.context.state;
    state.restoringDisplay = true;
    const Promise<> captureStopped = ended->end();
    state.status = wire::L("클라이언트 연결이 종료되었습니다. 다시 연결할 수 있습니다.",
                           "Client disconnected. Ready to reconnect.",
                           "クライアントとの接続が切れました。再接続できます。", "客户端已断开，可以重新连接。");
    sessionCleanup_ = {};
    tasks_.spawn(fulfil(sessionCleanup_, cleanUp(ended->generation(), captureStopped)));
}

// The displays stay as they are until the privacy screen has locked them: rearranging them could uncover one.
Task<> Dispatcher::cleanUp(Uuid generation, Promise<> captureStopped) {
    co_await captureStopped;
    co_await services_.privacy.finishPrivacyScreen(generation);
    services_.displays.endAutomaticDisplay();
    co_await services_.audio.restoreAudioRouteAfterDisplay();
    services_.context.state.restoringDisplay = false;
    // An encoder leaves a few hundred megabytes behind, and the next session may be days away.
    releaseUnusedMemory();
}

}  // namespace wendrel::host
