// Telling observers about events and changed values. Used on one queue only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/function.h"

namespace wendrel {

using Subscription = Handle;

template <class... Arguments>
class Signal {
public:
    using Observer = std::function<void(const Arguments&...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Subscription subscribe(Observer observer) const {
        std::erase_if(observers_, [](const auto& entry) { return entry.expired(); });
        auto entry = std::make_shared<Entry>(Entry{std::move(observer)});
        observers_.push_back(entry);
        return Subscription([entry] { entry->active = false; });
    }

    // Observers may subscribe, unsubscribe or destroy the signal meanwhile.
    void send(const Arguments&... arguments) const {
        for (const auto& weak : std::vector(observers_)) {
            if (const auto entry = weak.lock(); entry && entry->active) entry->observer(arguments...);
        }
    }

private:
    struct Entry {
        Observer observer;
        bool active = true;
    };
    mutable std::vector<std::weak_ptr<Entry>> observers_;
};

// A value whose observers hear of every change, after it is made. Assigning an equal value is no change.
template <class Value>
class Published {
public:
    Published() = default;
    // Joins a group: `anyChange` is sent after this value's own observers.
    explicit Published(Signal<>& anyChange, Value value = {}) : value_(std::move(value)), anyChange_(&anyChange) {}
    explicit Published(Value value) : value_(std::move(value)) {}

    const Value& operator()() const { return value_; }

    Published& operator=(Value value) {
        if (value_ == value) return *this;
        value_ = std::move(value);
        changed_.send(value_);
        if (anyChange_ != nullptr) anyChange_->send();
        return *this;
    }

    Subscription subscribe(std::function<void(const Value&)> observer) const {
        return changed_.subscribe(std::move(observer));
    }

private:
    Value value_{};
    Signal<Value> changed_;
    Signal<>* anyChange_ = nullptr;
};

}  // namespace wendrel
