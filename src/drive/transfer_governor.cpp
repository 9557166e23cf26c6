/*
 * Turns observations of the link into an upload rate, and spaces payloads out to keep to it. The
 * policy only computes the rate; the governor holds the line of waiters and the time `next_` at
 * which the first of them may go. `permit` joins the line, and `pump` grants one permit at a time
 * and sets a timer for the next. A new rate also runs `pump`, because the timer was set for the
 * old one.
 */
#include "drive/transfer_governor.h"

#include <algorithm>
#include <cmath>

#include "drive/file_messages.h"

namespace wendrel::drive {
namespace {

constexpr Seconds observationInterval = 800ms;
constexpr Seconds growthInterval = 2s;
constexpr Seconds quietBeforeHigherCeiling = 10s;
constexpr Seconds activeAfterPayload = 5s;

constexpr double congestedQueueMS = 25;
constexpr double congestedRiseMS = 25;
constexpr double harmlessRttMS = 40;
constexpr double quietQueueMS = 5;
constexpr double quietRiseMS = 8;

constexpr std::int64_t smallestStep = 2'048;
constexpr std::int64_t stepDivisor = 12;

bool hasRoundTrip(const LinkObservation& link) {
    return std::isfinite(link.rttMS) && link.rttMS > 0;
}

}  // namespace

bool USBFileTransferPolicy::observe(const LinkObservation& link, Uptime now, bool active) {
    if (!std::isfinite(seconds(now)) || now - lastObservation_ < observationInterval) return false;
    lastObservation_ = now;
    if (hasRoundTrip(link)) minimumRTT_ = std::min(minimumRTT_, link.rttMS);
    // Keeps the start of an unbroken quiet spell. One observation that is not quiet, or that finds
    // nothing to upload, clears it.
    quietSince_ = active && isQuiet(link) ? std::optional(quietSince_.value_or(now)) : std::nullopt;

    const std::int64_t old = bytesPerSecond_;
    if (isCongested(link)) {
        // From 131,072, four halvings in a row reach the floor of 8,192.
        bytesPerSecond_ = std::max(old / 2, lowestRate);
    } else if (!active) {
        // Idle time gives up what was gained above the starting rate, but a rate below it is kept.
        bytesPerSecond_ = std::min(old, startingRate);
    } else if (hasRoundTrip(link) && now - lastChange_ >= growthInterval) {
        bytesPerSecond_ = grownRate(now);
    } else {
        return false;
    }
    // Set even when the rate comes out the same, so growth waits two seconds from the last
    // congested or idle observation.
    lastChange_ = now;
    return bytesPerSecond_ != old;
}

bool USBFileTransferPolicy::isCongested(const LinkObservation& link) const {
    return link.loss || link.queueMS > congestedQueueMS ||
           (hasRoundTrip(link) && link.rttMS > std::max(minimumRTT_ + congestedRiseMS, harmlessRttMS));
}

bool USBFileTransferPolicy::isQuiet(const LinkObservation& link) const {
    return !link.loss && std::isfinite(link.queueMS) && link.queueMS <= quietQueueMS && hasRoundTrip(link) &&
           link.rttMS <= minimumRTT_ + quietRiseMS;
}

std::int64_t USBFileTransferPolicy::grownRate(Uptime now) const {
    const bool longQuiet = quietSince_ && now - *quietSince_ >= quietBeforeHigherCeiling;
    // At 131,072 the step is 10,922; below 24,576 it is 2,048.
    const std::int64_t step = std::max(bytesPerSecond_ / stepDivisor, smallestStep);
    // Once the long quiet is over, a rate above the lower ceiling comes down to it here.
    return std::min(bytesPerSecond_ + step, longQuiet ? quietCeiling : ceiling);
}

void USBFileTransferGovernor::observe(const LinkObservation& link) {
    const Uptime now = queue_->now();
    const bool active = !waiters_.empty() || now - lastPayloadAt_ <= activeAfterPayload;
    if (!policy_.observe(link, now, active)) return;
    // Cuts a wait that was set at a lower rate to the time of one chunk at the new one. It never
    // makes a wait longer.
    next_ = std::min(next_, now + timeFor(USBFileRequest::chunk));
    notify(onRateChange, rate());
    pump();
}

Task<> USBFileTransferGovernor::permit(std::size_t bytes) {
    // Requests without data neither wait nor count as upload activity.
    if (bytes == 0) co_return;
    lastPayloadAt_ = queue_->now();
    if (waiters_.size() >= maximumWaiters) throw DriveError(DriveError::Code::resourceUnavailable);

    const Waiter waiter{bytes};
    waiters_.push_back(&waiter);
    const Handle leaving([this, &waiter] { waiters_.remove(&waiter); });
    pump();
    co_await waiter.granted;
}

void USBFileTransferGovernor::reset() {
    wake_.reset();
    next_ = never;
    lastPayloadAt_ = never;
    policy_ = USBFileTransferPolicy();
    for (const Waiter* waiter : std::exchange(waiters_, {})) waiter->granted.reject(CancellationError());
    notify(onRateChange, rate());
}

Seconds USBFileTransferGovernor::timeFor(std::size_t bytes) const {
    return Seconds(static_cast<double>(bytes) / static_cast<double>(rate()));
}

void USBFileTransferGovernor::pump() {
    wake_.reset();
    const Uptime now = queue_->now();
    if (!waiters_.empty() && now >= next_) {
        // The payload goes at once and its size holds back the next: 65,536 bytes at 131,072 a
        // second take half a second.
        next_ = now + timeFor(waiters_.front()->bytes);
        waiters_.front()->granted.resolve();
        waiters_.pop_front();
    }
    if (!waiters_.empty()) wake_ = queue_->after(next_ - now, [this] { pump(); });
}

}  // namespace wendrel::drive
