// Which of the client's input the cursor on the screen already reflects. A posted pointer event takes effect a little
// later, so each gets a tag, and a tag that is seen delivered vouches for everything posted before it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "platform/event_poster.h"

namespace wendrel::input {

class CursorMotionProgress {
public:
    static constexpr std::size_t maximumTags = 4096;
    // How long the live cursor may lag behind a delivery before it is believed again.
    static constexpr Seconds physicalLag = 50ms;

    void posted(std::uint64_t tag, std::optional<std::uint64_t> sequence, platform::Point target, bool movesPointer);
    void delivered(std::uint64_t tag, Uptime now);
    // The position to report. Without `observedDelivery`, a cursor that has reached the target stands for delivery.
    platform::Point sample(platform::Point live, Uptime now, bool observedDelivery);
    void resetForWarp(platform::Point live);

    bool hasPendingMotionDelivery() const;
    bool hasUnappliedMotion() const { return !records_.empty() || waitingForPhysical_; }
    std::uint64_t acknowledged() const { return acknowledged_; }
    std::optional<platform::Point> target() const { return target_; }

private:
    struct Record {
        std::uint64_t tag;
        std::optional<std::uint64_t> sequence;
        platform::Point target;
    };

    void acknowledge(const Record& record);

    std::deque<Record> records_;  // undelivered, in posting order
    std::uint64_t acknowledged_ = 0;
    std::optional<platform::Point> target_;
    std::optional<platform::Point> deliveredPoint_;
    Uptime deliveryTime_ = never;
    bool waitingForPhysical_ = false;
    std::optional<std::uint64_t> lastMotionTag_;
};

// Listens to the pointer events that the desktop delivers, without changing them.
class CursorDelivery {
public:
    explicit CursorDelivery(platform::EventPoster& poster) : poster_(poster) {}

    // Whether the desktop lets us listen.
    bool start(platform::PointerTap::Handler onDelivery);
    void stop() { tap_.reset(); }
    bool isRunning() const { return tap_ != nullptr; }

private:
    platform::EventPoster& poster_;
    std::unique_ptr<platform::PointerTap> tap_;
};

}  // namespace wendrel::input
