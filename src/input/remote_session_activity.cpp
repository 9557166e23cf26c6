#include "input/remote_session_activity.h"

namespace wendrel::input {
namespace {

constexpr const char* sessionReason = "Wendrel authenticated remote session";
constexpr const char* screenReason = "Wendrel authenticated remote screen";

Promise<std::int32_t> holdAwake(Queue& queue, std::shared_ptr<platform::PowerManager> power) {
    return runOn(queue, [power = std::move(power)] {
        power->preventIdleSleep(sessionReason);
        return power->declareUserActivity(screenReason);
    });
}

}  // namespace

RemoteSessionActivity::RemoteSessionActivity(QueuePtr mainQueue, std::shared_ptr<platform::PowerManager> power,
                                             QueuePtr powerQueue)
    : mainQueue_(std::move(mainQueue)), power_(std::move(power)), powerQueue_(std::move(powerQueue)) {}

Task<> RemoteSessionActivity::begin() {
    if (std::exchange(active_, true)) co_return;
    const std::uint64_t generation = ++generation_;
    lastDeclaration_ = mainQueue_->now();
    const Promise<std::int32_t> declared = holdAwake(*powerQueue_, power_);
    const std::int32_t result = co_await declared;
    if (generation == generation_) wakeResult_ = result;
}

Task<> RemoteSessionActivity::waitForDisplayWake() {
    for (int poll = 0; poll < wakePolls; ++poll) {
        if (!active_) throw CancellationError();
        if (!power_->displayIsAsleep()) co_return;
        co_await sleepFor(wakePollInterval);
    }
}

void RemoteSessionActivity::noteInput() {
    const Uptime now = mainQueue_->now();
    if (!active_ || now - lastDeclaration_ < renewalInterval) return;
    lastDeclaration_ = now;
    powerQueue_->post([power = power_] { power->declareUserActivity(screenReason); });
}

void RemoteSessionActivity::end() {
    if (!std::exchange(active_, false)) return;
    ++generation_;
    powerQueue_->post([power = power_] {
        power->releaseUserActivity();
        power->allowIdleSleep();
    });
}

}  // namespace wendrel::input
