/*
 * Runs the privacy controller's steps for one session at a time and mirrors their outcome in
 * HostState. A session is recognised by its generation, which is compared again after each wait of
 * a change, because the session may have ended or been replaced meanwhile.
 */
#include "host/privacy_setup.h"

namespace wendrel::host {
namespace {

using Failure = privacy::PrivacyScreenController::Failure;

constexpr Seconds retryInterval = 100ms;

}  // namespace

PrivacySetup::PrivacySetup(const HostContext& context)
    : context_(context),
      controller_(context.queue, *context.desktop.displays, *context.desktop.gamma, *context.desktop.locker) {
    controller_.onUnexpectedExit = [this] {
        refuse("Mac 화면 보호가 중단되어 연결을 종료하고 Mac을 잠급니다.",
               "Mac screen privacy stopped. The connection is closing and the Mac is locking.");
    };
    controller_.onLockPending = [this] {
        context_.state.privacyScreenError = wire::L(
            "Mac 잠금 확인을 기다리고 있습니다. Mac에서 Control–Command–Q로 잠그면 검은 화면이 해제됩니다.",
            "Waiting to confirm Mac lock. Press Control–Command–Q on the Mac to lock it and remove the black screen.",
            "Macのロック確認を待機中です。MacでControl–Command–Qを押すとロックされ、黒い画面を解除します。",
            "正在等待确认 Mac 锁定。请在 Mac 上按 Control–Command–Q 锁定以移除黑色遮罩。");
    };
    // A ramp outlives the programs that wrote it, so a host that died with its guard has left them black.
    controller_.repairLeftoverBlackouts();
}

Promise<> PrivacySetup::beginSession(const Uuid& generation,
                                     const std::shared_ptr<admission::ClientConnection>& connection) {
    // Replaces any earlier session, so steps still waiting on an older generation find themselves
    // out of date.
    session_ = Session{generation, connection};
    context_.state.privacyScreenError = std::nullopt;
    if (!context_.state.hidePhysicalDisplays()) return Promise<>::resolved();
    Promise<> applied;
    tasks_.spawn(fulfil(applied, activatePrivacyScreen(generation)));
    return applied;
}

Task<> PrivacySetup::activatePrivacyScreen(Uuid generation) {
    co_await controller_.prepare(generation);
    // Keeps the displays from being blacked out for a session that ended during prepare. It also
    // fails unless `connected` is already true by now.
    if (!isCurrent(generation)) throw Failure(Failure::Reason::stopped);
    co_await controller_.activate(generation);
    if (!isCurrent(generation)) throw Failure(Failure::Reason::stopped);
}

void PrivacySetup::setScreenPrivacy(bool hidden) {
    HostState& state = context_.state;
    if (!state.canChangeScreenPrivacy() || state.hidePhysicalDisplays() == hidden) return;
    state.privacyScreenError = std::nullopt;
    if (session_ && state.connected()) {
        tasks_.spawn(change(session_->generation, hidden));
    } else {
        // Without a session only the setting changes; the next beginSession applies it.
        state.hidePhysicalDisplays = hidden;
    }
}

Task<> PrivacySetup::change(Uuid generation, bool hidden) {
    HostState& state = context_.state;
    // While this is set, canChangeScreenPrivacy is false and setScreenPrivacy ignores further
    // requests.
    state.privacyScreenChanging = true;
    try {
        Task<> step = hidden ? activatePrivacyScreen(generation) : controller_.reveal(generation);
        co_await step;
        // The setting follows the displays, so a failed change leaves the old value showing.
        if (isCurrent(generation)) state.hidePhysicalDisplays = hidden;
    } catch (const Error& error) {
        // refuse acts on whatever session_ holds, so without this check a late failure of an ended
        // session would close the connection of its successor.
        if (isCurrent(generation)) {
            state.privacyScreenError = error.what();
            refuse("Mac 화면 가림을 변경하지 못해 연결을 종료합니다.",
                   "Could not change Mac screen privacy. The connection is closing.");
        }
    }
    state.privacyScreenChanging = false;
}

Task<> PrivacySetup::finishPrivacyScreen(Uuid generation) {
    for (;;) {
        const bool ended = co_await controller_.end(generation);
        if (ended) break;
        // There is no limit on attempts; the pause of 100 ms keeps them to at most about ten a
        // second.
        co_await sleepFor(retryInterval);
    }
    // Clears the message that onLockPending may have left while the lock was awaited.
    context_.state.privacyScreenError = std::nullopt;
}

bool PrivacySetup::isCurrent(const Uuid& generation) const {
    return context_.state.connected() && session_ && session_->generation == generation;
}

void PrivacySetup::refuse(const char* korean, const char* english) {
    // The connection is held weakly, so it may be gone already; then there is nobody to refuse.
    if (const auto connection = session_ ? session_->connection.lock() : nullptr) {
        connection->reject(wire::ConnectionFailure{"capture", korean, english});
    }
}

}  // namespace wendrel::host
