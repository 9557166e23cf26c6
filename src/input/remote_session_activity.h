// Keeps the computer awake and its display on during a session. Called on the main queue; the power manager's slow
// calls run in order on a queue of their own, so an end can never overtake its begin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/task.h"
#include "platform/power_manager.h"

namespace wendrel::input {

class RemoteSessionActivity {
public:
    static constexpr Seconds renewalInterval = 10s;
    static constexpr Seconds wakePollInterval = 50ms;
    static constexpr int wakePolls = 20;

    RemoteSessionActivity(QueuePtr mainQueue, std::shared_ptr<platform::PowerManager> power,
                          QueuePtr powerQueue = makeThreadQueue("app.wendrel.remote-display-power"));
    ~RemoteSessionActivity() { end(); }

    bool isActive() const { return active_; }
    // The power manager's answer when the activity began. A failure there is no reason to refuse a session.
    std::optional<std::int32_t> wakeResult() const { return wakeResult_; }

    // Returns once the display has been told to wake.
    Task<> begin();
    // Gives up quietly after a second. Throws CancellationError when the activity is not, or no longer, active.
    Task<> waitForDisplayWake();
    void noteInput();
    void end();

private:
    QueuePtr mainQueue_;
    std::shared_ptr<platform::PowerManager> power_;
    QueuePtr powerQueue_;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    Uptime lastDeclaration_ = never;
    std::optional<std::int32_t> wakeResult_;
};

}  // namespace wendrel::input
