#include "support/waiting.h"

namespace wendrel::test {
namespace {

constexpr Seconds step = 5ms;

bool repeatUntil(const std::function<bool()>& condition, Seconds limit, const std::function<void()>& pause) {
    const Uptime deadline = systemUptime() + limit;
    while (!condition()) {
        if (systemUptime() > deadline) return false;
        pause();
    }
    return true;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, Seconds limit) {
    return repeatUntil(condition, limit, [] { std::this_thread::sleep_for(step); });
}

bool runUntil(EventLoop& loop, const std::function<bool()>& condition, Seconds limit) {
    return repeatUntil(condition, limit, [&] { loop.poll(step); });
}

void runFor(EventLoop& loop, Seconds duration) {
    runUntil(
        loop, [] { return false; }, duration);
}

}  // namespace wendrel::test
