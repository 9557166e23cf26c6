/*
 * Asks the client to change one of its settings and follows that request until it is answered,
 * fails to send or times out. sendSessionControl() publishes a random request ID and starts the
 * timer; receive() takes over what the client reports and ends the wait when a report carries that
 * ID. Each of these endings goes through finishRequest(), which clears the timer, both IDs and the
 * earlier error together.
 */
#include "host/session_controls.h"

namespace wendrel::host {
namespace {

constexpr wire::Translations notSent{"클라이언트에 요청을 보내지 못했습니다.", "Could not send the client request.",
                                     "クライアントへのリクエストを送信できません。", "无法向客户端发送请求。"};
constexpr wire::Translations notConfirmed{
    "클라이언트의 변경을 확인하지 못했습니다. 다시 시도하세요.", "Could not confirm the client change. Please retry.",
    "クライアントでの変更を確認できません。もう一度お試しください。", "无法确认 客户端上的更改，请重试。"};

}  // namespace

SessionControls::~SessionControls() {
    HostState& state = context_.state;
    state.remoteMenuVisible = std::nullopt;
    state.remoteAudioEnabled = std::nullopt;
    state.remoteControls = std::nullopt;
    finishRequest(std::nullopt);
}

void SessionControls::sendSessionControl(Field field, bool value) {
    HostState& state = context_.state;
    const std::optional<bool> menuVisible = state.remoteMenuVisible();
    if (state.disconnectingSession() || state.controlRequestID() || !menuVisible) return;

    // showMenu repeats the client's last report, so a request about another setting asks for no
    // change to the menu.
    wire::SessionMenuState request{.showMenu = *menuVisible, .requestID = Uuid::random()};
    request.*field = value;
    state.controlRequestID = request.requestID;
    state.sessionControlError = std::nullopt;
    // This tests for presence, not value: switching audio off sends playAudio = false, which still
    // counts as an audio request.
    if (request.playAudio) state.audioRequestID = request.requestID;

    if (!connection_->sendJSON(wire::PacketKind::sessionMenu, request)) return finishRequest(notSent);
    confirmation_ = context_.queue->after(confirmationLimit, [this] { finishRequest(notConfirmed); });
}

void SessionControls::receive(const wire::SessionMenuState& report) {
    HostState& state = context_.state;
    state.remoteMenuVisible = report.showMenu;
    state.remoteControls = report;
    // A report without the outstanding ID still updates the state, but leaves the request waiting
    // for its own answer.
    if (report.requestID && report.requestID == state.controlRequestID()) finishRequest(std::nullopt);
    if (report.playAudio) state.remoteAudioEnabled = report.playAudio;
}

void SessionControls::finishRequest(const std::optional<wire::Translations>& failure) {
    HostState& state = context_.state;
    confirmation_.reset();
    state.controlRequestID = std::nullopt;
    state.audioRequestID = std::nullopt;
    state.sessionControlError = failure ? std::optional(failure->in(state.clientLanguage())) : std::nullopt;
}

}  // namespace wendrel::host
