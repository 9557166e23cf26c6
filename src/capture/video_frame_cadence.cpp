/*
 * Turns screen damage, user input and a network limit into a yes or a wait for a frame.
 * Observations move the time of the last activity, from which the rate in force follows: active,
 * or idle once the grace has run out. A decision compares the clock with the grid that the last
 * submission left, and notes whether the next submission must start that grid afresh. So didSubmit
 * belongs after the decision it answers. A wake stays pending until a submission clears it.
 */
#include "capture/video_frame_cadence.h"

#include <algorithm>
#include <cmath>

namespace wendrel::capture {
namespace {

constexpr double largestLightFraction = 0.02;
constexpr Seconds closeEnoughToSlot = 10us;

bool isFinite(Uptime time) {
    return std::isfinite(seconds(time));
}

}  // namespace

void VideoFrameCadence::DamageAccumulator::append(const platform::Rect& rectangle) {
    const double right = rectangle.x + rectangle.width;
    const double bottom = rectangle.y + rectangle.height;
    // A NaN or infinite origin or size shows up in these sums, so testing them covers all four
    // fields.
    if (!std::isfinite(right) || !std::isfinite(bottom) || rectangle.width < 0 || rectangle.height < 0) {
        valid_ = false;
        return;
    }
    if (rectangle.width == 0 || rectangle.height == 0) return;

    const double visibleWidth = std::min(right, width_) - std::max(rectangle.x, 0.0);
    const double visibleHeight = std::min(bottom, height_) - std::max(rectangle.y, 0.0);
    if (visibleWidth > 0 && visibleHeight > 0) {
        damagedArea_ += visibleWidth * visibleHeight;
    } else {
        // An area wholly outside the frame spoils the whole result, since nothing sets valid_ back
        // to true.
        valid_ = false;
    }
}

VideoFrameCadence::Damage VideoFrameCadence::DamageAccumulator::damage() const {
    if (!valid_) return Damage::unknown;
    if (damagedArea_ == 0) return Damage::unchanged;
    // At 1920x1080 the limit is 41,472 square units: a 200x200 change is light, a 210x200 one
    // active.
    return damagedArea_ / (width_ * height_) <= largestLightFraction ? Damage::light : Damage::active;
}

VideoFrameCadence::VideoFrameCadence(int configuredFPS, int idleFPS, Seconds activityGrace)
    : configuredFPS_(std::max(configuredFPS, 1)),
      activeFPS_(configuredFPS_),
      idleFPS_(std::clamp(idleFPS, 1, configuredFPS_)),
      activityGrace_(activityGrace > 0s ? activityGrace : 0s) {}

void VideoFrameCadence::observeFrame(Damage damage, Uptime now) {
    if (!observeTime(now)) return;
    // A blinking caret or a spinner must not hold the active rate, but the first small change after a still
    // frame is likely the answer to something the user did.
    const bool activity = damage == Damage::light ? previousDamageWasEmpty_ : damage != Damage::unchanged;
    if (activity) markActivity(now);
    previousDamageWasEmpty_ = damage == Damage::unchanged;
}

void VideoFrameCadence::noteInputActivity(Uptime now) {
    if (observeTime(now)) markActivity(now);
}

void VideoFrameCadence::setNetworkLimit(int framesPerSecond) {
    const int rate = std::clamp(framesPerSecond, 1, configuredFPS_);
    // Only a raised limit wakes; a lowered one takes effect through the longer interval.
    if (rate > activeFPS_) wakePending_ = true;
    activeFPS_ = rate;
}

VideoFrameCadence::Decision VideoFrameCadence::submissionDecision(Uptime now, bool force) {
    if (!isFinite(now)) return {.framesPerSecond = configuredFPS_};
    observeTime(now);

    const int rate = rateAt(now);
    const bool atOnce = force || wakePending_ || !grid_;
    reanchorOnSubmit_ = atOnce || grid_->rate != rate;
    if (atOnce) return {.framesPerSecond = rate};

    const Seconds interval(1.0 / rate);
    const Uptime slot = grid_->rate == rate ? grid_->nextSubmission : grid_->lastSubmission + interval;
    // Half an interval must pass even when the slot is nearer. At 60 fps, a frame sent at 30 ms
    // has its next slot at 33.3 ms but waits until 38.3 ms.
    const Seconds delay = std::max(slot, grid_->lastSubmission + interval / 2) - now;
    if (delay <= closeEnoughToSlot) return {.framesPerSecond = rate};
    return {.shouldSubmit = false, .delay = delay, .framesPerSecond = rate};
}

void VideoFrameCadence::didSubmit(Uptime now) {
    if (isFinite(now)) {
        const int rate = rateAt(now);
        const Seconds interval(1.0 / rate);
        Uptime next = now + interval;
        if (!reanchorOnSubmit_ && grid_ && grid_->rate == rate && now >= grid_->lastSubmission) {
            // With 20 ms intervals and a slot at 20 ms, submitting at 65 ms passes 3 slots, so the
            // next is at 80 ms. A frame sent slightly early gives 0 here, and the minimum of 1
            // still moves it on.
            const double slotsPassed = std::floor((now - grid_->nextSubmission) / interval) + 1;
            next = grid_->nextSubmission + std::max(slotsPassed, 1.0) * interval;
        }
        grid_ = Grid{now, next, rate};
    }
    reanchorOnSubmit_ = false;
    wakePending_ = false;
}

// False for a time that cannot be used. A clock that misbehaves never makes a frame wait.
bool VideoFrameCadence::observeTime(Uptime now) {
    if (!isFinite(now)) {
        wakePending_ = true;
        return false;
    }
    // After a step back the grid's times lie ahead of the clock and would hold frames up, so the
    // grid is dropped.
    const bool steppedBack = now < lastObservedTime_;
    if (steppedBack) {
        grid_.reset();
        wakePending_ = true;
        previousDamageWasEmpty_ = false;
    }
    if (steppedBack || !lastActivity_) lastActivity_ = now;
    lastObservedTime_ = now;
    return true;
}

void VideoFrameCadence::markActivity(Uptime now) {
    // Idleness must be tested before the activity time is overwritten, or no pause would ever be
    // seen to end.
    if (isIdle(now) && idleFPS_ < activeFPS_) wakePending_ = true;
    lastActivity_ = now;
}

bool VideoFrameCadence::isIdle(Uptime now) const {
    return lastActivity_ && now - *lastActivity_ >= activityGrace_;
}

int VideoFrameCadence::rateAt(Uptime now) const {
    return isIdle(now) ? std::min(activeFPS_, idleFPS_) : activeFPS_;
}

}  // namespace wendrel::capture
