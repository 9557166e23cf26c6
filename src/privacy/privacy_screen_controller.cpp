/*
 * Runs one guard process at a time and takes over its duty when it dies early. The public
 * coroutines send a command and then poll guard_->states, which receive fills from the reply pipe.
 * When the process exits, handleExit drains that pipe and chooses between recover, which uses the
 * snapshots the guard reported, and the simpler repair. Since guard_ can be replaced while a
 * coroutine sleeps, each keeps its own pointer and compares the two after waking.
 */
#include "privacy/privacy_screen_controller.h"

#include "wire/language.h"

namespace wendrel::privacy {
namespace {

using Failure = PrivacyScreenController::Failure;
using Reason = Failure::Reason;

constexpr Seconds replyPollInterval = 20ms;
constexpr Seconds endPollInterval = 50ms;

bool isExecutableFile(const Path& path) {
    // With an error code, a missing file gives false instead of an exception.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Every reason shows the same text; only the numeric code tells them apart.
Failure::Failure(Reason reason)
    : Error(
          "PrivacyScreen", static_cast<int>(reason),
          wire::L(
              "이 디스플레이의 화면 가림을 준비하지 못했습니다. 화면 가림을 끄거나 호스트를 다시 실행해 주세요.",
              "Could not prepare screen privacy for this display. Turn off screen privacy or reopen the host.",
              "このディスプレイの画面保護を準備できませんでした。画面保護をオフにするか、ホストを再起動してください。",
              "无法准备此显示器的屏幕保护。请关闭屏幕保护或重新打开主机。")) {}

PrivacyScreenController::PrivacyScreenController(QueuePtr queue, platform::Displays& displays,
                                                 platform::DisplayGamma& gamma, platform::ScreenLocker& locker,
                                                 Path guardProgram)
    : queue_(std::move(queue)),
      outputs_(displays, gamma),
      lock_(locker),
      guardProgram_(std::move(guardProgram)),
      recovery_(queue_),
      repair_(queue_) {}

// Recovery counts as busy although the process is gone, because displays may still be black. It
// also keeps prepare from replacing guard_ while recover uses it.
bool PrivacyScreenController::isBusy() const {
    return guard_ && (guard_->process || guard_->recovering);
}

Task<> PrivacyScreenController::prepare(Uuid session) {
    if (isBusy() || !lock_.available() || !isExecutableFile(guardProgram_)) throw Failure(Reason::unavailable);
    // Forgets the finished guard first, so that a failed launch does not leave its session and
    // states behind.
    guard_.reset();
    guard_ = launch(session);
    replyWatch_ = queue_->watch(guard_->replies.get(), Readiness::readable, [this] { receive(); });
    exitWatch_ = queue_->watch(guard_->process->exitDescriptor(), Readiness::readable, [this] { handleExit(); });
    co_await wait(guard_, guard_state::ready);
}

// The guard learns of our death from the end of its input, so the write end must reach no other process. It runs
// detached, so that whatever kills our process group spares it.
PrivacyScreenController::GuardPtr PrivacyScreenController::launch(Uuid session) const try {
    Pipe commands = makePipe(), replies = makePipe();
    // Our two ends must not block: a full command pipe or an empty reply pipe would otherwise
    // stall the queue.
    setNonBlocking(commands.writeEnd.get());
    setNonBlocking(replies.readEnd.get());
    auto guard = std::make_shared<Guard>();
    guard->session = session;
    guard->process.emplace(Launch{.arguments = {guardProgram_},
                                  .input = commands.readEnd.get(),
                                  .output = replies.writeEnd.get(),
                                  .detached = true});
    // Only our ends move into the guard. The child's ends stay in the local pipes and close on
    // return; a write end kept open here would hide the end of the replies.
    guard->commands = std::move(commands.writeEnd);
    guard->replies = std::move(replies.readEnd);
    return guard;
} catch (const Error&) {
    throw Failure(Reason::launch);
}

Task<> PrivacyScreenController::activate(Uuid session) {
    const GuardPtr guard = guardOf(session);
    if (!guard) throw Failure(Reason::stopped);
    // A guard that never got the command has blacked out nothing, and must not leave us waiting for a lock.
    send(guard_command::activate);
    // Set before the wait, because the displays may go black before the reply is read. If the
    // guard dies in between, or the wait times out first, its exit still leads to recovery.
    guard->active = true;
    co_await wait(guard, guard_state::active);
}

Task<> PrivacyScreenController::reveal(Uuid session) {
    const GuardPtr guard = guardOf(session);
    if (!guard || !guard->active) throw Failure(Reason::stopped);
    send(guard_command::reveal);
    co_await wait(guard, guard_state::ended);
    guard->active = false;

    // The reply comes before the process exits. Waiting for the exit as well lets the caller
    // prepare a new session straight away, and this second wait has a deadline of its own.
    const Uptime deadline = queue_->now() + replyTimeout;
    while (guard == guard_ && isBusy()) {
        if (queue_->now() >= deadline) throw Failure(Reason::timeout);
        co_await sleepFor(replyPollInterval);
    }
    if (guard != guard_) throw Failure(Reason::stopped);
}

// An unknown session has nothing to end and gives true. False means only that time ran out: the
// guard is not killed and keeps waiting for its lock, so the call may be repeated.
Task<bool> PrivacyScreenController::end(Uuid session) {
    const GuardPtr guard = guardOf(session);
    if (!guard) co_return true;
    try {
        send(guard_command::end);
    } catch (const Error&) {
        // The guard has gone, or is ending already.
    }
    const Uptime deadline = queue_->now() + endTimeout;
    // This covers recovery too, so true for a guard that crashed while active means its displays
    // have been restored.
    while (guard == guard_ && isBusy()) {
        if (queue_->now() >= deadline) {
            notify(onLockPending);
            co_return false;
        }
        co_await sleepFor(endPollInterval);
    }
    co_return true;
}

Task<bool> PrivacyScreenController::endCurrent() {
    if (!guard_) co_return true;
    co_return co_await end(guard_->session);
}

PrivacyScreenController::GuardPtr PrivacyScreenController::guardOf(Uuid session) const {
    return guard_ && guard_->session == session ? guard_ : nullptr;
}

void PrivacyScreenController::send(std::string_view command) const {
    // The pipe is closed after an overflow or an exit. Callers must have checked guard_ through
    // guardOf.
    if (!guard_->commands) throw Failure(Reason::stopped);
    const std::string line = std::string(command) + '\n';
    checked(::write(guard_->commands.get(), line.data(), line.size()), guardProgramName);
}

// States accumulate and are checked before the process, so a guard that says "ended" and exits
// between two polls still counts as success. The text behind `state` must outlive the suspensions;
// the protocol constants do.
Task<> PrivacyScreenController::wait(GuardPtr guard, std::string_view state) {
    const Uptime deadline = queue_->now() + replyTimeout;
    for (;;) {
        if (guard != guard_) throw Failure(Reason::stopped);
        if (guard->states.contains(state)) co_return;
        if (guard->states.contains(guard_state::error)) throw Failure(Reason::unavailable);
        if (!guard->process) throw Failure(Reason::stopped);
        if (queue_->now() >= deadline) throw Failure(Reason::timeout);
        co_await sleepFor(replyPollInterval);
    }
}

// Says whether there may be more to read.
bool PrivacyScreenController::receive() {
    Guard& guard = *guard_;
    const LineReader::Outcome outcome = guard.reader.readFrom(guard.replies.get());
    // A pipe at its end stays readable, so the watch would fire without pause.
    if (outcome == LineReader::Outcome::endOfInput) replyWatch_.reset();
    // Closing the command pipe makes the guard end the session by itself.
    if (outcome == LineReader::Outcome::overflow) guard.commands.reset();

    while (const auto line = guard.reader.takeLine()) {
        const auto reply = DisplayPrivacyReply::parse(*line);
        if (!reply) continue;
        for (const DisplayOutputSnapshot& saved : reply->snapshots.value_or(std::vector<DisplayOutputSnapshot>())) {
            // The ready reply repeats earlier snapshots, which simply replace their equals.
            // Invalid ones are dropped, since nothing could be restored from them.
            if (saved.valid()) guard.originals.insert_or_assign(saved.identity, saved);
        }
        guard.states.insert(reply->state);
        if (reply->state == guard_state::error && guard.active) notify(onUnexpectedExit);
    }
    return outcome == LineReader::Outcome::data;
}

// Reading goes on until a call brings no data. Only then are the watches dropped, and after them
// the descriptors they were watching.
void PrivacyScreenController::handleExit() {
    // Its last words are still in the pipe, and decide whether this exit was expected.
    while (receive()) {
    }
    replyWatch_.reset();
    exitWatch_.reset();
    guard_->commands.reset();
    guard_->replies.reset();
    guard_->process.reset();
    // A guard that was never activated, or that reported "ended", needs no recovery from
    // snapshots, only a look for displays left black.
    if (!guard_->active || guard_->states.contains(guard_state::ended)) return repairLeftoverBlackouts();

    // Raised before the callback runs, so that a caller who asks isBusy() from there does not take
    // the session for finished.
    guard_->recovering = true;
    notify(onUnexpectedExit);
    recovery_.spawn(recover());
}

// Displays come back only behind a confirmed lock, however long that takes. Each failed round
// repeats both the lock request and the notice, so onLockPending must bear being called many
// times.
Task<> PrivacyScreenController::recover() {
    for (;;) {
        lock_.request();
        if (lock_.isLocked() && outputs_.restoreAll(guard_->originals)) break;
        notify(onLockPending);
        co_await sleepFor(recoveryInterval);
    }
    guard_->recovering = false;
}

void PrivacyScreenController::repairLeftoverBlackouts() {
    // One repair at a time is enough, since its loop looks at all physical displays again on each
    // round.
    if (repair_.idle()) repair_.spawn(repair());
}

Task<> PrivacyScreenController::repair() {
    // Gives way as soon as a new guard runs, because black displays are then intended.
    while (!isBusy() && outputs_.anyLeftBlack()) {
        lock_.request();
        // Looking again after the sweep confirms that it worked; otherwise the next round locks
        // and sweeps once more.
        if (lock_.isLocked() && outputs_.clearLeftoverBlackouts() && !outputs_.anyLeftBlack()) break;
        co_await sleepFor(recoveryInterval);
    }
}

}  // namespace wendrel::privacy
