// What the video sender has done so far. Counters only grow.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/fields.h"

namespace wendrel::transport {

struct VideoSendMetrics {
    // Frames whose send ended, whole or not, and what the socket said to their packets. Refusals count each attempt.
    std::int64_t frames = 0;
    std::int64_t acceptedPackets = 0;
    std::int64_t failedPackets = 0;
    std::int64_t wouldBlock = 0;
    std::int64_t noBuffers = 0;
    std::int64_t otherErrors = 0;

    // Queued or in flight now.
    std::int64_t pendingFrames = 0;
    std::int64_t pendingBytes = 0;

    // Over recent frames. Work includes the pacing waits.
    double queueMeanMS = 0;
    double queueP95MS = 0;
    double queueP99MS = 0;
    double workMeanMS = 0;
    double pacingMeanMS = 0;

    // Of the last frame.
    std::int64_t fecPercentage = 20;
    std::int64_t pacingMbps = 800;
    std::int64_t burstPackets = 58;

    // As the system granted them.
    std::int64_t sendBufferBytes = 0;
    std::int64_t receiveBufferBytes = 0;

    // Frames dropped unsent, and the waits for a keyframe that this caused.
    std::int64_t expiredFrames = 0;
    std::int64_t recoveryResets = 0;
    std::int64_t maximumQueueAgeMS = 0;

    // Keyframes that the sender wanted, that the client wanted, and of those the ones that were refused.
    std::int64_t referenceRefreshRequests = 0;
    std::int64_t recoveryRequests = 0;
    std::int64_t coalescedRecoveryRequests = 0;

    // Repair messages taken, datagrams resent, and second tries at a full socket.
    std::int64_t repairRequests = 0;
    std::int64_t repairPackets = 0;
    std::int64_t repairBytes = 0;
    std::int64_t retryAttempts = 0;
    std::int64_t retryRecoveredPackets = 0;

    // The media limit in force.
    std::int64_t adaptiveFPSLimit = 60;
    std::int64_t adaptiveBitrateTarget = 40'000'000;

    // From arrival reports.
    std::int64_t deliverySamples = 0;
    std::int64_t deliveryAcknowledgedPackets = 0;
    std::int64_t deliveryFeedbackBytes = 0;
    double deliveryMbps = 0;

    // From quality feedback. Its age is -1 before the first.
    std::int64_t delayCause = 0;
    std::int64_t processingFeedbacks = 0;
    double feedbackRTTMS = 0;
    double feedbackCompleteAgeMS = 0;
    std::int64_t feedbackFrames = 0;
    std::int64_t feedbackLosses = 0;
    double feedbackDeliveryRatio = 1;
    double recoveryCreditSeconds = 0;
    double feedbackAgeMS = -1;
    bool deliveryLimited = false;

    // How long the frame in flight still needs, and how much of that capture may overlap.
    double captureLeadMS = 0;
    double captureOverlapMS = 0;

    // Frames that were cut into balanced shards.
    std::int64_t balancedFrames = 0;

    WENDREL_FIELDS(frames, acceptedPackets, failedPackets, wouldBlock, noBuffers, otherErrors, pendingFrames,
                   pendingBytes, queueMeanMS, queueP95MS, queueP99MS, workMeanMS, pacingMeanMS, fecPercentage,
                   pacingMbps, burstPackets, sendBufferBytes, receiveBufferBytes, expiredFrames, recoveryResets,
                   maximumQueueAgeMS, referenceRefreshRequests, recoveryRequests, coalescedRecoveryRequests,
                   repairRequests, repairPackets, repairBytes, retryAttempts, retryRecoveredPackets, adaptiveFPSLimit,
                   adaptiveBitrateTarget, deliverySamples, deliveryAcknowledgedPackets, deliveryFeedbackBytes,
                   deliveryMbps, delayCause, processingFeedbacks, feedbackRTTMS, feedbackCompleteAgeMS, feedbackFrames,
                   feedbackLosses, feedbackDeliveryRatio, recoveryCreditSeconds, feedbackAgeMS, deliveryLimited,
                   captureLeadMS, captureOverlapMS, balancedFrames)

    bool operator==(const VideoSendMetrics&) const = default;
};

// The most recent values of one timing. Without any, its figures are 0.
class SendSamples {
public:
    static constexpr std::size_t capacity = 512;

    void add(double value);
    double mean() const;
    // Two percentiles by nearest rank, each given as a fraction.
    std::pair<double, double> tails(double p95 = 0.95, double p99 = 0.99) const;

private:
    std::vector<double> values_;
    std::size_t next_ = 0;
};

}  // namespace wendrel::transport
