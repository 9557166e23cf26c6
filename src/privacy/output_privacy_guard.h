// The privacy guard program. It keeps the physical displays black, and it is a process of its own so that it outlives
// a host that crashes: however its session ends, it shows the displays again only behind a confirmed lock.
#pragma once

#include <functional>

#include "base/queue.h"
#include "privacy/guard_protocol.h"
#include "privacy/privacy_screen_policy.h"
#include "privacy/session_screen_lock.h"

namespace wendrel::privacy {

class OutputPrivacyGuard {
public:
    static constexpr Seconds maintenanceInterval = 500ms;
    static constexpr Seconds lockCheckInterval = 100ms;
    static constexpr int checksPerLockRequest = 10;
    static constexpr int checksUntilLockPending = 30;

    struct Process {
        int commands;  // descriptors, which stay the caller's
        int replies;
        std::function<void()> terminate;
    };

    OutputPrivacyGuard(QueuePtr queue, platform::Displays& displays, platform::DisplayGamma& gamma,
                       platform::ScreenLocker& locker, Process process);

    void start();
    // As the command "end".
    void end();

private:
    bool saveOriginals();
    const DisplayOutputSnapshot* original(const platform::DisplayInfo& display);
    void receive();
    void handle(const std::string& command);
    void activate();
    void maintain();
    bool keepBlack();
    void checkLock();
    void restoreAndExit();
    void exitWith(std::string_view state);
    void send(std::string_view state, std::optional<std::vector<DisplayOutputSnapshot>> snapshots = {}) const;

    QueuePtr queue_;
    platform::Displays& displays_;
    DisplayOutputs outputs_;
    SessionScreenLock lock_;
    Process process_;

    SnapshotsByIdentity originals_;
    PrivacyScreenPolicy policy_;
    LineReader input_{LineReader::commandLimit};
    std::int64_t lockChecks_ = 0;

    Watch commandWatch_;
    Timer maintenance_, lockCheck_;
    Handle observation_;
};

}  // namespace wendrel::privacy
