#include "diagnostics/pipeline_pulse.h"

namespace wendrel::diagnostics {
namespace {

using Metric = StreamDiagnosticMetric;
using Stage = StreamPipelinePulse::Stage;

void addReceiverNumbers(MetricNumbers& numbers, const StreamPipelinePulse& pulse) {
    set(numbers, Metric::frameSequence, pulse.sequence);
    set(numbers, Metric::receiverPendingFrames, pulse.depth);
    set(numbers, Metric::receiverWaitingKeyframe, pulse.waiting);
    set(numbers, Metric::losses, pulse.losses);
    set(numbers, Metric::videoPacketAgeMS, pulse.packetAgeMS);
    set(numbers, Metric::videoCompleteAgeMS, pulse.completeAgeMS);
}

void addFrameNumbers(MetricNumbers& numbers, const StreamPipelinePulse& pulse) {
    if (pulse.sequence != 0) set(numbers, Metric::frameSequence, pulse.sequence);
    if (pulse.captureID != 0) set(numbers, Metric::captureIdentity, pulse.captureID);
    set(numbers, Metric::sourcePTS, pulse.sourcePTS);
    if (pulse.bytes > 0) set(numbers, Metric::frameBytes, pulse.bytes);
    if (pulse.stage == Stage::captured || pulse.stage == Stage::presented) return;
    set(numbers, Metric::frameDurationMS, pulse.durationMS);
    if (pulse.stage == Stage::encoded || pulse.stage == Stage::sent) set(numbers, Metric::keyframe, pulse.keyframe);
}

void addSenderNumbers(MetricNumbers& numbers, const StreamPipelinePulse& pulse) {
    set(numbers, Metric::pulseQueueMS, pulse.queueMS);
    set(numbers, Metric::framePacketCount, pulse.packets);
    set(numbers, Metric::frameFailedPackets, pulse.failedPackets);
    set(numbers, Metric::pacingMS, pulse.pacingMS);
    set(numbers, Metric::senderPacingMbps, pulse.rateMbps);
    set(numbers, Metric::senderBurstPackets, pulse.burstPackets);
}

}  // namespace

MetricNumbers StreamEncoderTiming::numbers() const {
    return {
        {Metric::encoderWorkerQueueMS, workerQueueMS},
        {Metric::encoderRateUpdateMS, rateUpdateMS},
        {Metric::encoderInputMS, inputMS},
        {Metric::encoderNativeMS, nativeMS},
        {Metric::encoderChromaMS, chromaMS},
        {Metric::encoderCodecMS, codecMS},
        {Metric::encoderOutputMS, outputMS},
        {Metric::encoderCopyMS, copyMS},
        {Metric::encoderCallbackQueueMS, callbackQueueMS},
        {Metric::encoderSpeed, static_cast<double>(speed)},
        {Metric::encoderFrameFlags, static_cast<double>(flags)},
        {Metric::encoderIntraSearch, intraSearch ? 1.0 : 0.0},
    };
}

MetricNumbers StreamPipelinePulse::numbers() const {
    MetricNumbers numbers;
    set(numbers, Metric::pulseStage, static_cast<int>(stage));
    if (cursor) numbers.merge(cursor->numbers());
    if (encoderTiming && stage == Stage::encoded) numbers.merge(encoderTiming->numbers());
    set(numbers, Metric::framePayloadCRC32, payloadCRC32);
    set(numbers, Metric::sourceLeaseChanged, sourceLeaseChanged);

    if (stage == Stage::cursorVisibility) {
        set(numbers, Metric::hostCursorHidden, hidden);
    } else if (stage == Stage::received) {
        addReceiverNumbers(numbers, *this);
    } else {
        addFrameNumbers(numbers, *this);
        if (stage == Stage::sent) addSenderNumbers(numbers, *this);
    }
    return numbers;
}

}  // namespace wendrel::diagnostics
