/*
 * Fills a video statistics record from two sources, a byte counter and the transport's sender
 * metrics, and turns the same kind of data into the numbers of a diagnostics sample. addBandwidth
 * feeds the counter and then reads rates back from it, so it changes the counter as well as the
 * record. addSenderFigures only copies. sampleMetrics reads the sender directly and takes from the
 * record none of the fields that the other two write, so it doesn't depend on their having run
 * first.
 */
#include "host/session_statistics.h"

namespace wendrel::host {
namespace {

// Decimal megabytes: 2,500,000 bytes give 2.5. An empty value stays empty instead of becoming 0,
// so "no rate known" remains distinct from "nothing sent".
std::optional<double> megabytes(std::optional<double> bytes) {
    return bytes ? std::optional(*bytes / 1e6) : std::nullopt;
}

}  // namespace

void addBandwidth(wire::VideoStatistics& statistics, diagnostics::PerformanceCounter& counter, std::int64_t bytesSent,
                  Uptime now) {
    // The observation comes before every read of the counter, so the latest rate, the summary and
    // the samples below are all taken after this report.
    counter.observe(bytesSent, now);
    // The 0.99 asked for here is what makes summary.percentile the value for videoP99MBps; the two
    // have to change together.
    const diagnostics::PerformanceWindow::Summary summary = counter.window().summary(0.99, now);
    // This one stays in plain bytes, exactly as passed in; only the rates beside it go through
    // megabytes().
    statistics.videoPacketBytes = bytesSent;
    statistics.videoPacketMBps = megabytes(counter.latest());
    statistics.videoMeanMBps = megabytes(summary.mean);
    statistics.videoP99MBps = megabytes(summary.percentile);
    statistics.videoRateSamples = summary.samples;
    // The check guards back(), which must not be called on an empty container. With no samples
    // yet, the time and duration keep whatever the record held on entry, so a reader should look
    // at videoRateSamples too.
    if (const auto& samples = counter.window().samples(); !samples.empty()) {
        statistics.videoRateTime = seconds(samples.back().time);
        statistics.videoRateDuration = samples.back().duration.count();
    }
}

// Overwrites the fields unconditionally, so a zero from the sender replaces an earlier figure. Two
// names don't follow the pattern: senderReferenceRefreshes comes from referenceRefreshRequests,
// and adaptiveFPSLimit carries no sender prefix.
void addSenderFigures(wire::VideoStatistics& statistics, const transport::VideoSendMetrics& sender) {
    statistics.senderQueueMeanMS = sender.queueMeanMS;
    statistics.senderQueueP95MS = sender.queueP95MS;
    statistics.senderQueueP99MS = sender.queueP99MS;
    statistics.senderWorkMeanMS = sender.workMeanMS;
    statistics.senderPacingMeanMS = sender.pacingMeanMS;
    statistics.senderAcceptedPackets = sender.acceptedPackets;
    statistics.senderFailedPackets = sender.failedPackets;
    statistics.senderWouldBlock = sender.wouldBlock;
    statistics.senderNoBuffers = sender.noBuffers;
    statistics.senderOtherErrors = sender.otherErrors;
    statistics.senderFECPercentage = sender.fecPercentage;
    statistics.senderPacingMbps = sender.pacingMbps;
    statistics.senderBurstPackets = sender.burstPackets;
    statistics.senderExpiredFrames = sender.expiredFrames;
    statistics.senderRecoveryResets = sender.recoveryResets;
    statistics.senderMaximumQueueAgeMS = sender.maximumQueueAgeMS;
    statistics.senderRepairRequests = sender.repairRequests;
    statistics.senderRepairPackets = sender.repairPackets;
    statistics.senderRepairBytes = sender.repairBytes;
    statistics.senderRetryAttempts = sender.retryAttempts;
    statistics.senderRetryRecoveredPackets = sender.retryRecoveredPackets;
    statistics.senderDeliveryMbps = sender.deliveryMbps;
    statistics.senderDeliverySamples = sender.deliverySamples;
    statistics.senderDeliveryAcknowledgedPackets = sender.deliveryAcknowledgedPackets;
    statistics.senderDeliveryFeedbackBytes = sender.deliveryFeedbackBytes;
    statistics.senderReferenceRefreshes = sender.referenceRefreshRequests;
    statistics.adaptiveFPSLimit = sender.adaptiveFPSLimit;
}

diagnostics::MetricNumbers sampleMetrics(const wire::VideoStatistics& statistics,
                                         const transport::VideoSendMetrics& sender) {
    using enum diagnostics::StreamDiagnosticMetric;
    // Optional figures need a plain number here. Most fall back to 0, which a reader of the sample
    // can't tell from a measured 0. Two differ: a missing activeMapFraction counts as 1, and a
    // missing encoderOutputFPS takes statistics.fps, so with fps at 60 and no encoder figure the
    // sample says 60. Also, bitrateBPS holds the sender's adaptive target, not a measured rate.
    diagnostics::MetricNumbers numbers;
    set(numbers, audioWorkMS, statistics.audioWorkMS.value_or(0));
    set(numbers, audioGapMS, statistics.audioGapMS.value_or(0));
    set(numbers, audioPacketsPS, statistics.audioPacketsPS.value_or(0));
    set(numbers, damageMS, statistics.damageMS.value_or(0));
    set(numbers, captureFPS, statistics.captureFPS.value_or(0));
    set(numbers, activeMapFraction, statistics.activeMapFraction.value_or(1));
    set(numbers, encoderOutputFPS, statistics.encoderOutputFPS.value_or(statistics.fps));
    set(numbers, sentFPS, statistics.sentFPS);
    set(numbers, encodeMS, statistics.encodeMS);
    set(numbers, delayCause, sender.delayCause);
    set(numbers, processingFeedbacks, sender.processingFeedbacks);
    set(numbers, adaptiveFPSLimit, sender.adaptiveFPSLimit);
    set(numbers, senderQueueMeanMS, sender.queueMeanMS);
    set(numbers, senderQueueP99MS, sender.queueP99MS);
    set(numbers, senderWorkMeanMS, sender.workMeanMS);
    set(numbers, senderPacingMeanMS, sender.pacingMeanMS);
    set(numbers, senderDeliveryMbps, sender.deliveryMbps);
    set(numbers, senderFECPercentage, sender.fecPercentage);
    set(numbers, senderPacingMbps, sender.pacingMbps);
    set(numbers, senderBurstPackets, sender.burstPackets);
    set(numbers, senderBalancedFrames, sender.balancedFrames);
    set(numbers, senderRepairBytes, sender.repairBytes);
    set(numbers, senderExpiredFrames, sender.expiredFrames);
    set(numbers, senderRecoveryResets, sender.recoveryResets);
    set(numbers, senderFailedPackets, sender.failedPackets);
    set(numbers, senderRecoveryRequests, sender.recoveryRequests);
    set(numbers, senderCoalescedRecoveryRequests, sender.coalescedRecoveryRequests);
    set(numbers, senderFeedbackAgeMS, sender.feedbackAgeMS);
    set(numbers, senderRecoveryCreditSeconds, sender.recoveryCreditSeconds);
    set(numbers, senderCaptureLeadMS, sender.captureLeadMS);
    set(numbers, senderCaptureOverlapMS, sender.captureOverlapMS);
    set(numbers, senderDeliveryLimited, sender.deliveryLimited);
    set(numbers, bitrateBPS, sender.adaptiveBitrateTarget);
    set(numbers, queuedBytes, sender.pendingBytes);
    set(numbers, outstandingFrames, sender.pendingFrames);
    set(numbers, senderReferenceRefreshes, sender.referenceRefreshRequests);
    set(numbers, senderDeliveryRatio, sender.feedbackDeliveryRatio);
    set(numbers, networkRTTMS, sender.feedbackRTTMS);
    set(numbers, videoCompleteAgeMS, sender.feedbackCompleteAgeMS);
    set(numbers, receivedFrames, sender.feedbackFrames);
    set(numbers, losses, sender.feedbackLosses);
    return numbers;
}

}  // namespace wendrel::host
