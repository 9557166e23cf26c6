/*
 * Runs the guard as a state machine on one queue: start saves the original tables and announces
 * them, then commands, display changes and timers drive it. The policy decides which step is
 * allowed, while originals_ holds what must be put back. A session leaves either through
 * restoreAndExit, or through end and repeated calls of checkLock. All ways out meet in exitWith,
 * which stops the timers before it terminates the process.
 */
#include "privacy/output_privacy_guard.h"

#include "base/error.h"
#include "base/files.h"

namespace wendrel::privacy {

using Phase = PrivacyScreenPolicy::Phase;

OutputPrivacyGuard::OutputPrivacyGuard(QueuePtr queue, platform::Displays& displays, platform::DisplayGamma& gamma,
                                       platform::ScreenLocker& locker, Process process)
    : queue_(std::move(queue)),
      displays_(displays),
      outputs_(displays, gamma),
      lock_(locker),
      process_(std::move(process)) {}

void OutputPrivacyGuard::start() {
    // Without a locker, the displays would stay black for good.
    if (!lock_.available() || !saveOriginals()) return exitWith(guard_state::error);
    policy_.prepare();
    // A display change is handled at once instead of at the next 500 ms tick. Until activation,
    // maintain returns without doing anything.
    observation_ = displays_.observe(queue_, [this] { maintain(); });
    commandWatch_ = queue_->watch(process_.commands, Readiness::readable, [this] { receive(); });

    std::vector<DisplayOutputSnapshot> all;
    for (const auto& [_, saved] : originals_) all.push_back(saved);
    send(guard_state::ready, std::move(all));
}

// Stops at the first display without a valid snapshot, since that one could not be restored. An
// empty list passes.
bool OutputPrivacyGuard::saveOriginals() {
    const auto displays = outputs_.physicalDisplays();
    return displays &&
           std::ranges::all_of(*displays, [this](const auto& display) { return original(display) != nullptr; });
}

// The host hears of a display before it is touched, so that it can restore it should we die.
const DisplayOutputSnapshot* OutputPrivacyGuard::original(const platform::DisplayInfo& display) {
    // The first copy for an identity stands. A later one could be taken while the display is
    // already black, and would then preserve the blackout. Entries are never erased and map nodes
    // do not move, so the returned pointer stays good.
    const std::string identity = DisplayOutputs::identity(display);
    if (!originals_.contains(identity)) {
        const auto saved = outputs_.snapshot(display);
        if (!saved) return nullptr;
        originals_.emplace(identity, *saved);
        send(guard_state::snapshot, std::vector{*saved});
    }
    return &originals_.at(identity);
}

void OutputPrivacyGuard::receive() {
    const LineReader::Outcome outcome = input_.readFrom(process_.commands);
    if (outcome == LineReader::Outcome::endOfInput || outcome == LineReader::Outcome::overflow) return end();
    // A command can close the watch, and the lines behind it must then be ignored: if "reveal" and
    // "activate" arrive in one read, only "reveal" is handled.
    while (commandWatch_) {
        const auto command = input_.takeLine();
        if (!command) break;
        handle(*command);
    }
}

// A known word that the policy refuses in the current phase falls through to end(), just like an
// unknown one.
void OutputPrivacyGuard::handle(const std::string& command) {
    if (command == guard_command::activate && policy_.activate()) {
        activate();
    } else if (command == guard_command::reveal && policy_.reveal()) {
        restoreAndExit();
    } else {
        end();
    }
}

void OutputPrivacyGuard::activate() {
    // Also when this first attempt fails: the displays must be black while the lock is awaited.
    maintenance_ = queue_->every(maintenanceInterval, [this] { maintain(); });
    maintain();
    // A failed first attempt has already gone through end(), so the phase is checked again before
    // success is reported.
    if (policy_.phase() == Phase::active) send(guard_state::active);
}

void OutputPrivacyGuard::maintain() {
    if (policy_.phase() != Phase::active && policy_.phase() != Phase::locking) return;
    if (keepBlack()) return;
    send(guard_state::error);
    end();
}

bool OutputPrivacyGuard::keepBlack() {
    const auto displays = outputs_.physicalDisplays();
    if (!displays) return false;
    bool allBlack = true;
    // A failure does not stop the loop, so the remaining displays still go black. For a display
    // plugged in during the session, original() saves and reports its tables before the blackout.
    for (const platform::DisplayInfo& display : *displays) {
        const DisplayOutputSnapshot* saved = original(display);
        if (saved && (outputs_.isBlack(display.id) == true || outputs_.blackout(*saved))) continue;
        // A display that was switched off since the listing shows nothing either.
        if (outputs_.stillConnected(display.id, DisplayOutputs::identity(display))) allBlack = false;
    }
    return allBlack;
}

// Dropping the watch first means that no command can interrupt the ending. It also stops the loop
// in receive().
void OutputPrivacyGuard::end() {
    commandWatch_.reset();
    switch (policy_.end()) {
    case PrivacyScreenPolicy::EndAction::ignore: return;
    case PrivacyScreenPolicy::EndAction::remove: return restoreAndExit();
    case PrivacyScreenPolicy::EndAction::lock:
        lock_.request();
        lockCheck_ = queue_->every(lockCheckInterval, [this] { checkLock(); });
        return checkLock();
    }
}

void OutputPrivacyGuard::checkLock() {
    if (lock_.isLocked()) {
        send(guard_state::locked);
        // The order matters: the policy hears of the lock only once the displays are back. If
        // restoring fails, the next check tries again 100 ms later.
        if (outputs_.restoreAll(originals_) && policy_.confirmLocked(true)) return exitWith(guard_state::ended);
    }
    // After a log-out there is nothing left to hide, and no lock will ever come.
    if (!outputs_.isAvailable()) return exitWith(guard_state::error);
    ++lockChecks_;
    // With a check every 100 ms, the request is repeated about once a second, and the pending
    // notice goes out once, after about three seconds.
    if (lockChecks_ % checksPerLockRequest == 0) lock_.request();
    if (lockChecks_ == checksUntilLockPending) send(guard_state::lockPending);
}

void OutputPrivacyGuard::restoreAndExit() {
    exitWith(outputs_.restoreAll(originals_) ? guard_state::ended : guard_state::error);
}

// The ended phase turns a late display notification into a no-op in maintain(). The state is sent
// before terminate, so that the host can still read it from the pipe.
void OutputPrivacyGuard::exitWith(std::string_view state) {
    policy_ = PrivacyScreenPolicy(Phase::ended);
    commandWatch_.reset();
    maintenance_.reset();
    lockCheck_.reset();
    send(state);
    process_.terminate();
}

void OutputPrivacyGuard::send(std::string_view state,
                              std::optional<std::vector<DisplayOutputSnapshot>> snapshots) const {
    // A failed write must not escape, or a dead host would keep the guard from locking and
    // restoring.
    try {
        writeAll(process_.replies, asBytes(DisplayPrivacyReply{std::string(state), std::move(snapshots)}.line()));
    } catch (const Error&) {
        // The host has gone, which the end of our input will tell us.
    }
}

}  // namespace wendrel::privacy
