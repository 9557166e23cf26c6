#include "input/cursor_motion_progress.h"

#include <algorithm>
#include <cmath>

namespace wendrel::input {
namespace {

using platform::Point;

constexpr double arrivalDistance = 0.5;
constexpr double roundingTolerance = 1.0;

}  // namespace

void CursorMotionProgress::posted(std::uint64_t tag, std::optional<std::uint64_t> sequence, Point target,
                                  bool movesPointer) {
    if (records_.size() == maximumTags) records_.pop_front();
    records_.push_back({tag, sequence, target});
    target_ = target;
    if (movesPointer) lastMotionTag_ = tag;
}

void CursorMotionProgress::delivered(std::uint64_t tag, Uptime now) {
    const auto record = std::ranges::find(records_, tag, &Record::tag);
    if (record == records_.end()) return;
    acknowledge(*record);
    deliveredPoint_ = record->target;
    deliveryTime_ = now;
    waitingForPhysical_ = true;
    records_.erase(records_.begin(), record + 1);
}

Point CursorMotionProgress::sample(Point live, Uptime now, bool observedDelivery) {
    if (observedDelivery) {
        if (!records_.empty() && deliveredPoint_) return *deliveredPoint_;
    } else if (target_ && std::hypot(live.x - target_->x, live.y - target_->y) < arrivalDistance) {
        for (const Record& record : records_) acknowledge(record);
        records_.clear();
    }
    if (!deliveredPoint_) return live;

    const bool there = std::abs(live.x - deliveredPoint_->x) <= roundingTolerance &&
                       std::abs(live.y - deliveredPoint_->y) <= roundingTolerance;
    if (there || (waitingForPhysical_ && now - deliveryTime_ <= physicalLag)) return *deliveredPoint_;
    waitingForPhysical_ = false;
    deliveredPoint_.reset();
    return live;
}

void CursorMotionProgress::resetForWarp(Point live) {
    records_.clear();
    target_ = deliveredPoint_ = live;
    waitingForPhysical_ = false;
    lastMotionTag_.reset();
}

bool CursorMotionProgress::hasPendingMotionDelivery() const {
    return lastMotionTag_ && std::ranges::find(records_, *lastMotionTag_, &Record::tag) != records_.end();
}

void CursorMotionProgress::acknowledge(const Record& record) {
    acknowledged_ = std::max(acknowledged_, record.sequence.value_or(0));
}

bool CursorDelivery::start(platform::PointerTap::Handler onDelivery) {
    stop();
    tap_ = poster_.tapPointer(std::move(onDelivery));
    return isRunning();
}

}  // namespace wendrel::input
