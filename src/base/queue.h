// A named serial executor with its own clock. Everything that an object does on one queue needs no lock.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/clock.h"
#include "base/function.h"

namespace wendrel {

// Once a handle has been dropped on its own queue, its work never runs again. Dropped on another thread, the
// work may be running at that moment, so such work holds its owner weakly.
using Timer = Handle;
using Watch = Handle;

enum class Readiness { readable, writable };

// Always owned by a shared_ptr. Every operation may be called from any thread.
class Queue : public std::enable_shared_from_this<Queue> {
public:
    virtual ~Queue() = default;

    // Never runs the work inline.
    virtual void post(Work work) = 0;
    virtual Timer after(Seconds delay, Work work) = 0;
    // First after one interval. Ticks that were missed are skipped, not made up for.
    virtual Timer every(Seconds interval, Work work) = 0;
    // Runs the work for as long as the descriptor is ready or has failed. A descriptor has at most one watch of
    // each readiness, and they are dropped before it is closed.
    virtual Watch watch(int descriptor, Readiness readiness, Work work) = 0;

    virtual Uptime now() const = 0;
    virtual Date date() const = 0;

    // Whether the caller is running on this queue.
    virtual bool isCurrent() const = 0;

    // Waits for the work and passes on its result or exception. Runs it inline when already on this queue.
    template <class Function>
    auto perform(Function&& function) -> std::invoke_result_t<Function&> {
        if constexpr (std::is_void_v<std::invoke_result_t<Function&>>) {
            runAndWait([&] { function(); });
        } else {
            std::optional<std::invoke_result_t<Function&>> result;
            runAndWait([&] { result.emplace(function()); });
            return std::move(*result);
        }
    }

private:
    void runAndWait(const Work& work);
};

using QueuePtr = std::shared_ptr<Queue>;

// A queue with a thread of its own. When the last owner lets go, the work already posted still runs, and the
// thread ends. The last owner may be that work itself.
QueuePtr makeThreadQueue(const std::string& name);

// Wraps a function so that calling it, from any thread, posts the call with copies of its arguments.
template <class Function>
auto postingTo(QueuePtr queue, Function function) {
    return [queue = std::move(queue), function = std::move(function)](auto... arguments) {
        queue->post([function = function, ... arguments = std::move(arguments)]() mutable {
            function(std::move(arguments)...);
        });
    };
}

}  // namespace wendrel
