// Keeps uploads from crowding out the video: their rate starts low, creeps up while the video's path is calm, and
// halves at the first sign of congestion.
#pragma once

#include <list>

#include "base/task.h"

namespace wendrel::drive {

// What the video sender has lately seen of the network.
struct LinkObservation {
    double rttMS = 0;
    double queueMS = 0;
    bool loss = false;
};

class USBFileTransferPolicy {
public:
    // In bytes a second.
    static constexpr std::int64_t lowestRate = 8'192;
    static constexpr std::int64_t startingRate = 131'072;
    static constexpr std::int64_t ceiling = 1'048'576;
    static constexpr std::int64_t quietCeiling = 2'097'152;

    explicit USBFileTransferPolicy(std::int64_t bytesPerSecond = startingRate) : bytesPerSecond_(bytesPerSecond) {}

    std::int64_t bytesPerSecond() const { return bytesPerSecond_; }
    // True when the rate has changed. `active`: there is something to upload.
    bool observe(const LinkObservation& link, Uptime now, bool active);

private:
    bool isCongested(const LinkObservation& link) const;
    bool isQuiet(const LinkObservation& link) const;
    std::int64_t grownRate(Uptime now) const;

    std::int64_t bytesPerSecond_;
    double minimumRTT_ = std::numeric_limits<double>::infinity();
    Uptime lastChange_ = never;
    Uptime lastObservation_ = never;
    std::optional<Uptime> quietSince_;
};

// Grants permits for payload bytes at the policy's rate, oldest first. Used on its queue only, and outlives the
// tasks that wait in it.
class USBFileTransferGovernor {
public:
    static constexpr std::size_t maximumWaiters = 8;

    explicit USBFileTransferGovernor(QueuePtr queue) : queue_(std::move(queue)) {}

    std::function<void(std::int64_t bytesPerSecond)> onRateChange;

    std::int64_t rate() const { return policy_.bytesPerSecond(); }
    void observe(const LinkObservation& link);
    // Throws `resourceUnavailable` when too many are waiting.
    Task<> permit(std::size_t bytes);
    // Back to the starting rate. Those who wait get a CancellationError.
    void reset();

private:
    struct Waiter {
        std::size_t bytes;
        Promise<> granted;
    };

    Seconds timeFor(std::size_t bytes) const;
    void pump();

    QueuePtr queue_;
    USBFileTransferPolicy policy_;
    // Each lives in the task that waits.
    std::list<const Waiter*> waiters_;
    Uptime next_ = never;
    Uptime lastPayloadAt_ = never;
    Timer wake_;
};

}  // namespace wendrel::drive
