/*
 * Runs each spawned task as a strand that owns its outermost frame. Waits resume the innermost
 * frame through the strand, which destroys the frames once the task is done or cancelled, but not
 * while they run.
 */
#include "base/task.h"

#include <algorithm>

namespace wendrel {
namespace {

// Being noexcept, it turns the rethrown exception into std::terminate.
[[noreturn]] void terminateWith(const std::exception_ptr& error) noexcept {
    std::rethrow_exception(error);
}

Task<> supervise(Task<> task) {
    try {
        co_await task;
    } catch (const CancellationError&) {
    } catch (...) {
        terminateWith(std::current_exception());
    }
}

}  // namespace

void detail::Strand::resume(std::coroutine_handle<> innermost) {
    if (cancelled) return;
    running = true;
    innermost.resume();
    running = false;
    // Catches up on a cancel that came while the coroutine ran, when its frame could not be
    // destroyed.
    if (cancelled || outermost.done()) cancel();
}

void detail::Strand::cancel() {
    cancelled = true;
    // Emptied first, so that a destructor that cancels again finds nothing to destroy.
    if (!running && outermost) std::exchange(outermost, {}).destroy();
}

Work detail::Strand::resumption(std::coroutine_handle<> innermost) {
    return [weak = weak_from_this(), innermost] {
        if (const auto strand = weak.lock()) strand->resume(innermost);
    };
}

void TaskScope::spawn(Task<> task) {
    std::erase_if(strands_, [](const auto& strand) { return !strand->outermost; });
    Task<> supervised = supervise(std::move(task));
    // A copy, which keeps the strand alive if the task cancels this scope during its first run.
    const auto strand = strands_.emplace_back(std::make_shared<detail::Strand>());
    strand->queue = queue_;
    supervised.frame_.promise().strand = strand.get();
    strand->outermost = std::exchange(supervised.frame_, {});
    strand->resume(strand->outermost);
}

void TaskScope::cancel() {
    for (const auto& strand : std::exchange(strands_, {})) strand->cancel();
}

bool TaskScope::idle() const {
    return std::ranges::none_of(strands_, [](const auto& strand) { return static_cast<bool>(strand->outermost); });
}

}  // namespace wendrel
