// Coroutines for steps that wait.
//
// A `Task` starts when it is awaited or spawned, and always continues on the queue of the `TaskScope` that it
// was spawned in. Ending the scope destroys its waiting tasks where they stand, so a member coroutine may use
// `this` freely when the scope is the last member of its object, and cleans up through destructors.
//
// Take arguments by value, never make a capturing lambda a coroutine, and name a braced temporary or a lambda
// before `co_await` uses it: GCC 12 can destroy it twice.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/queue.h"

namespace wendrel {
namespace detail {

// One spawned task with everything that it is awaiting.
struct Strand : std::enable_shared_from_this<Strand> {
    QueuePtr queue;
    std::coroutine_handle<> outermost;
    bool running = false;
    bool cancelled = false;

    void resume(std::coroutine_handle<> innermost);
    void cancel();
    // Work that resumes the coroutine, unless the strand has ended by then. Runs on the strand's queue.
    Work resumption(std::coroutine_handle<> innermost);
};

template <class Value>
using Stored = std::conditional_t<std::is_void_v<Value>, std::monostate, Value>;

template <class Value>
struct Outcome {
    std::optional<Stored<Value>> value;
    std::exception_ptr error;

    bool settled() const { return value || error; }
    Value take() {
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<Value>) return std::move(value).value();
    }
};

template <class Value>
struct Returning {
    Outcome<Value> outcome;
    void return_value(Value value) { outcome.value.emplace(std::move(value)); }
};
template <>
struct Returning<void> {
    Outcome<void> outcome;
    void return_void() { outcome.value.emplace(); }
};

}  // namespace detail

template <class Value = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::Returning<Value> {
        detail::Strand* strand = nullptr;
        std::coroutine_handle<> waiter = std::noop_coroutine();

        struct HandOver : std::suspend_always {
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                return self.promise().waiter;
            }
        };
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        HandOver final_suspend() noexcept { return {}; }
        void unhandled_exception() { this->outcome.error = std::current_exception(); }
    };

    Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
    ~Task() {
        if (frame_) frame_.destroy();
    }

    bool await_ready() const { return false; }
    // Runs the task as a plain call, so that a loop over tasks that never wait does not grow the stack.
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> waiter) {
        frame_.promise().strand = waiter.promise().strand;
        frame_.resume();
        frame_.promise().waiter = waiter;
        return !frame_.done();
    }
    Value await_resume() { return frame_.promise().outcome.take(); }

private:
    friend class TaskScope;
    explicit Task(std::coroutine_handle<promise_type> frame) : frame_(frame) {}

    std::coroutine_handle<promise_type> frame_;
};

// Owns running tasks. Used on its queue only.
class TaskScope {
public:
    explicit TaskScope(QueuePtr queue) : queue_(std::move(queue)) {}
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope() { cancel(); }

    // Runs the task up to its first wait. A `CancellationError` ends it quietly; any other exception that it
    // lets out ends the program, as it would on a thread.
    void spawn(Task<> task);
    // A task that cancels its own scope runs on to its next wait.
    void cancel();
    bool idle() const;

private:
    QueuePtr queue_;
    std::vector<std::shared_ptr<detail::Strand>> strands_;
};

// A result that arrives later, from any thread. Copies share it. The first `resolve` or `reject` counts and
// says so. Any number of tasks may await it; each gets a copy, unless the value can only be moved.
template <class Value = void>
class Promise {
public:
    bool resolve(detail::Stored<Value> value = {}) const { return settle({std::move(value), nullptr}); }
    bool reject(std::exception_ptr error) const { return settle({std::nullopt, std::move(error)}); }
    template <std::derived_from<std::exception> Exception>
    bool reject(Exception error) const {
        return reject(std::make_exception_ptr(std::move(error)));
    }
    bool settled() const {
        const std::lock_guard lock(state_->mutex);
        return state_->outcome.settled();
    }

    bool await_ready() const { return false; }
    template <class Waiter>
    bool await_suspend(std::coroutine_handle<Waiter> waiter) const {
        const std::lock_guard lock(state_->mutex);
        if (state_->outcome.settled()) return false;
        detail::Strand& strand = *waiter.promise().strand;
        state_->waiters.emplace_back(strand.queue, strand.resumption(waiter));
        return true;
    }
    Value await_resume() const {
        if constexpr (std::is_copy_constructible_v<detail::Stored<Value>>) {
            return detail::Outcome<Value>(state_->outcome).take();
        } else {
            return state_->outcome.take();
        }
    }

private:
    struct State {
        std::mutex mutex;
        detail::Outcome<Value> outcome;
        std::vector<std::pair<std::weak_ptr<Queue>, Work>> waiters;
    };

    bool settle(detail::Outcome<Value> outcome) const {
        const std::shared_ptr<State> state = state_;
        std::unique_lock lock(state->mutex);
        if (state->outcome.settled()) return false;
        state->outcome = std::move(outcome);
        auto waiters = std::move(state->waiters);
        lock.unlock();
        for (auto& [weakQueue, resumption] : waiters) {
            if (const QueuePtr queue = weakQueue.lock()) queue->post(std::move(resumption));
        }
        return true;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// co_await sleepFor(1s), by the clock of the task's queue.
class [[nodiscard]] Sleep : public std::suspend_always {
public:
    explicit Sleep(Seconds duration) : duration_(duration) {}
    template <class Waiter>
    void await_suspend(std::coroutine_handle<Waiter> waiter) {
        detail::Strand& strand = *waiter.promise().strand;
        timer_ = strand.queue->after(duration_, strand.resumption(waiter));
    }

private:
    Seconds duration_;
    Timer timer_;
};
inline Sleep sleepFor(Seconds duration) {
    return Sleep(duration);
}

// co_await whenReady(descriptor, Readiness::readable)
class [[nodiscard]] Ready : public std::suspend_always {
public:
    Ready(int descriptor, Readiness readiness) : descriptor_(descriptor), readiness_(readiness) {}
    template <class Waiter>
    void await_suspend(std::coroutine_handle<Waiter> waiter) {
        detail::Strand& strand = *waiter.promise().strand;
        watch_ = strand.queue->watch(descriptor_, readiness_, strand.resumption(waiter));
    }
    void await_resume() { watch_.reset(); }

private:
    int descriptor_;
    Readiness readiness_;
    Watch watch_;
};
inline Ready whenReady(int descriptor, Readiness readiness) {
    return {descriptor, readiness};
}

// Starts a function on another queue now. It runs even if nobody awaits it any more, so it owns what it uses.
template <class Function>
Promise<std::invoke_result_t<Function&>> runOn(Queue& queue, Function function) {
    Promise<std::invoke_result_t<Function&>> promise;
    queue.post([promise, function = std::move(function)]() mutable {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Function&>>) {
                function();
                promise.resolve();
            } else {
                promise.resolve(function());
            }
        } catch (...) {
            promise.reject(std::current_exception());
        }
    });
    return promise;
}

// Runs a task and settles the promise with its outcome: the way to share one task among several waiters.
template <class Value>
Task<> fulfil(Promise<Value> promise, Task<Value> task) {
    try {
        if constexpr (std::is_void_v<Value>) {
            co_await task;
            promise.resolve();
        } else {
            promise.resolve(co_await task);
        }
    } catch (...) {
        promise.reject(std::current_exception());
    }
}

}  // namespace wendrel
