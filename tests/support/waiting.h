// Waiting for conditions, never for fixed times. The limits are on the real clock, and only a failing test
// reaches them.
#pragma once

#include <functional>
#include <stdexcept>

#include "base/event_loop.h"
#include "base/task.h"

namespace wendrel::test {

inline constexpr Seconds patience = 20s;

// How many times longer an instrumented build takes for the same work. Tests that judge what the real encoder
// brings about within some time give it that much longer there.
#ifdef WENDREL_SANITIZED
inline constexpr double buildSlowness = 4;
#else
inline constexpr double buildSlowness = 1;
#endif

// Asks again every few milliseconds.
bool waitUntil(const std::function<bool()>& condition, Seconds limit = patience);
// Turns the loop meanwhile.
bool runUntil(EventLoop& loop, const std::function<bool()>& condition, Seconds limit = patience);
// For showing that something does not happen, and for measuring.
void runFor(EventLoop& loop, Seconds duration);

// Turns the loop until the result is there, and returns it or throws its error.
template <class Value>
Value await(EventLoop& loop, Promise<Value> promise, Seconds limit = patience) {
    if (!runUntil(
            loop, [&] { return promise.settled(); }, limit))
        throw std::runtime_error("The wait never ended.");
    return promise.await_resume();
}
template <class Value>
Value await(EventLoop& loop, Task<Value> task, Seconds limit = patience) {
    const Promise<Value> promise;
    TaskScope scope(loop.shared_from_this());
    scope.spawn(fulfil(promise, std::move(task)));
    return await(loop, promise, limit);
}

}  // namespace wendrel::test
