#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace wendrel {

// Something to do later. Unlike std::function it can own what cannot be copied.
class Work {
public:
    Work() = default;
    template <class Function>
    requires(!std::same_as<Function, Work> && std::invocable<Function&>) Work(Function function)
        : body_(std::make_unique<Body<Function>>(std::move(function))) {}

    void operator()() const { body_->run(); }
    explicit operator bool() const { return body_ != nullptr; }

private:
    struct Runnable {
        virtual ~Runnable() = default;
        virtual void run() = 0;
    };
    template <class Function>
    struct Body final : Runnable {
        explicit Body(Function&& function) : function(std::move(function)) {}
        void run() override { function(); }
        Function function;
    };

    std::unique_ptr<Runnable> body_;
};

// Undoes something when it is destroyed, reset or replaced: a timer, a subscription, a step of set-up.
class [[nodiscard]] Handle {
public:
    Handle() = default;
    explicit Handle(Work undo) : undo_(std::move(undo)) {}
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&& other) noexcept {
        const Handle previous(std::exchange(undo_, std::move(other.undo_)));
        return *this;
    }
    ~Handle() { reset(); }

    void reset() {
        if (const Work undo = std::move(undo_)) undo();
    }
    // Lets the thing stand for good.
    void detach() { undo_ = {}; }
    // Whether there is something to undo. A timer that has fired still counts until it is reset.
    explicit operator bool() const { return static_cast<bool>(undo_); }

private:
    Work undo_;
};

// Calls an optional callback through a copy, since it may clear or replace itself.
template <class Signature, class... Arguments>
void notify(const std::function<Signature>& callback, Arguments&&... arguments) {
    if (const std::function<Signature> copy = callback) copy(std::forward<Arguments>(arguments)...);
}

// Wraps `function(owner&, arguments…)` as a callback that does nothing once its owner is gone.
template <class Owner, class Function>
auto weakly(Owner* owner, Function function) {
    return [weak = owner->weak_from_this(), function = std::move(function)](auto&&... arguments) mutable {
        if (const auto strong = weak.lock()) {
            std::invoke(function, static_cast<Owner&>(*strong), std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

// Ends callbacks together with a plainly owned object. The object is destroyed on the queue that runs them.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    template <class Function>
    auto guard(Function function) const {
        return [alive = std::weak_ptr(token_), function = std::move(function)](auto&&... arguments) mutable {
            if (!alive.expired()) function(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    // Ends the callbacks made so far.
    void renew() { token_ = std::make_shared<char>(); }

private:
    std::shared_ptr<char> token_ = std::make_shared<char>();
};

}  // namespace wendrel
