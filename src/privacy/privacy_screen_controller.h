// The host's side of the privacy screen: starts a guard for each privacy session and gives it its commands. It writes
// gamma tables itself only when the guard has died with the displays black, and only once the screen is locked.
// Used on the main queue, in a process that ignores SIGPIPE.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include "base/files.h"
#include "base/process.h"
#include "base/task.h"
#include "base/uuid.h"
#include "privacy/guard_protocol.h"
#include "privacy/session_screen_lock.h"

namespace wendrel::privacy {

class PrivacyScreenController {
public:
    static constexpr Seconds replyTimeout = 3s;
    static constexpr Seconds endTimeout = 6s;
    static constexpr Seconds recoveryInterval = 1s;

    // Every reason has the same description for the user.
    struct Failure : Error {
        enum class Reason { unavailable = 1, launch, timeout, stopped };

        explicit Failure(Reason reason);
        Reason reason() const { return static_cast<Reason>(code()); }
    };

    PrivacyScreenController(QueuePtr queue, platform::Displays& displays, platform::DisplayGamma& gamma,
                            platform::ScreenLocker& locker, Path guardProgram = programFolder() / guardProgramName);

    // These throw a Failure, or the POSIX Error of a command that could not be written. After a failure the guard may
    // still be running, and `end` finishes it.
    Task<> prepare(Uuid session);
    Task<> activate(Uuid session);
    Task<> reveal(Uuid session);

    // False while the screen lock is still awaited; the caller then asks again.
    Task<bool> end(Uuid session);
    Task<bool> endCurrent();
    // A guard is running, or we are standing in for one that died.
    bool isBusy() const;

    // Shows the displays that a guard which died with its host left black, once the screen is locked: nobody else
    // would. It stands aside while a guard of ours runs or is stood in for, and looks again when that one has gone.
    void repairLeftoverBlackouts();

    // The guard has failed or died while the displays were to be black.
    std::function<void()> onUnexpectedExit;
    std::function<void()> onLockPending;

private:
    // One guard and what it has said. An operation that waits keeps its own, and so notices a replacement.
    struct Guard {
        Uuid session;
        std::optional<ChildProcess> process;  // until its exit is handled
        FileDescriptor commands, replies;
        LineReader reader{LineReader::replyLimit};
        std::set<std::string, std::less<>> states;
        SnapshotsByIdentity originals;
        bool active = false;  // the displays are, or may be, black
        bool recovering = false;
    };
    using GuardPtr = std::shared_ptr<Guard>;

    GuardPtr launch(Uuid session) const;
    GuardPtr guardOf(Uuid session) const;
    void send(std::string_view command) const;
    Task<> wait(GuardPtr guard, std::string_view state);
    bool receive();
    void handleExit();
    Task<> recover();
    Task<> repair();

    QueuePtr queue_;
    DisplayOutputs outputs_;
    SessionScreenLock lock_;
    Path guardProgram_;

    GuardPtr guard_;  // replaced only when it is no longer busy
    Watch replyWatch_, exitWatch_;
    TaskScope recovery_, repair_;
};

}  // namespace wendrel::privacy
