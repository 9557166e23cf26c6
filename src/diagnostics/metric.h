// The closed set of numbers that a diagnostics record can hold. Clients share it, so it has keys that the host never
// writes. A key ends in its unit where it has one, and yes/no facts are 1 or 0.
#pragma once

#include <map>
#include <optional>
#include <string_view>

// Listed once, for the enumeration and for its texts. A KEY's text is its name.
// clang-format off
#define WENDREL_DIAGNOSTIC_METRICS(KEY, SPELLED) \
    /* Keyboard shortcuts */ \
    KEY(keyboardShortcutHID) KEY(keyboardShortcutModifiers) KEY(keyboardShortcutRoute) \
    /* Frame payload and source */ \
    KEY(framePayloadCRC32) KEY(sourceLeaseChanged) \
    /* Shared-drive transfer */ \
    KEY(fileQueuedBytes) KEY(fileRateBPS) KEY(filePendingRequests) KEY(fileWrittenBytes) KEY(fileReadBytes) \
    KEY(fileBinaryActive) \
    /* Pointer injection counters */ \
    KEY(nativeRelativeMoves) KEY(quartzRelativeMoves) KEY(absolutePointerMoves) KEY(nonzeroNativeMoves) \
    /* Input receipt */ \
    KEY(inputPendingMessages) KEY(inputReceivedMessages) KEY(inputGapMS) KEY(inputMaximumGapMS) \
    KEY(languageSwitchRequests) KEY(pointerButtonRequests) \
    /* Video frame trace */ \
    KEY(frameErrorCode) KEY(framePacketCount) KEY(frameFailedPackets) KEY(frameSequence) KEY(captureIdentity) \
    KEY(frameStage) KEY(frameReason) KEY(keyframe) KEY(frameBytes) KEY(frameDurationMS) KEY(frameStatus) \
    KEY(frameQueueDepth) \
    /* Colour description */ \
    KEY(pixelFormat) KEY(colorPrimaries) KEY(colorTransfer) KEY(colorMatrix) KEY(colorSpace) KEY(colorICC) \
    KEY(colorGamma) \
    /* Frame timing and source */ \
    KEY(frameAssemblyMS) KEY(frameReadyWaitMS) KEY(sourcePTS) KEY(sourceDirtyRects) \
    /* Connection closure */ \
    KEY(mediaClosureReason) KEY(mediaClosureDomain) KEY(mediaClosureCode) KEY(controlClosureReason) \
    KEY(controlClosureDomain) KEY(controlClosureCode) \
    /* Video channel */ \
    KEY(videoChannelFailureReason) KEY(videoChannelFailureCode) KEY(videoAuthenticatedAgeMS) KEY(videoPongAgeMS) \
    /* Cursor */ \
    KEY(hostCursorHidden) KEY(cursorTransitionAgeMS) KEY(receiverPendingFrames) KEY(receiverWaitingKeyframe) \
    KEY(cursorStage) KEY(cursorSequence) KEY(cursorShapeID) KEY(cursorPNGBytes) KEY(cursorVisible) \
    KEY(cursorImageAvailable) KEY(cursorStatus) KEY(cursorRejected) KEY(cursorReceiptAgeMS) \
    KEY(cursorOverlayReasons) \
    /* Pipeline pulse */ \
    KEY(pulseStage) KEY(pulseQueueMS) KEY(videoPacketAgeMS) KEY(videoCompleteAgeMS) \
    /* Direct-link receive queue */ \
    KEY(directPendingReceives) KEY(directDroppedReceives) KEY(directMaximumPendingReceives) \
    /* Pointer lock */ \
    KEY(pointerWindowKey) KEY(pointerPreference) KEY(pointerOwnerVisible) KEY(pointerPresentedChild) \
    KEY(pointerWindowWidth) KEY(pointerWindowHeight) KEY(pointerScreenWidth) KEY(pointerScreenHeight) \
    KEY(pointerRequested) KEY(pointerLocked) KEY(pointerSuppressed) KEY(pointerRecoveryAttempts) \
    KEY(pointerDeviceCount) KEY(pointerSceneActive) \
    /* Frame rates */ \
    KEY(targetFPS) KEY(captureFPS) KEY(encoderOutputFPS) KEY(sentFPS) KEY(receivedFrames) KEY(admittedFrames) \
    KEY(displayedFPS) KEY(displayedMeanFPS) KEY(displayedP1FPS) KEY(displaySamples) \
    /* Encoding and transport */ \
    KEY(encodeMS) KEY(encodeP95MS) KEY(captureWaitMS) KEY(captureAgeMS) KEY(admissionRTTMS) KEY(networkRTTMS) \
    KEY(queuedBytes) KEY(outstandingFrames) KEY(hostDroppedFrames) KEY(windowBlocks) KEY(byteBlocks) KEY(bitrateBPS) \
    KEY(fecShards) KEY(pacingMS) \
    /* Video sender */ \
    KEY(senderQueueMeanMS) KEY(senderQueueP95MS) KEY(senderQueueP99MS) KEY(senderWorkMeanMS) KEY(senderPacingMeanMS) \
    KEY(senderAcceptedPackets) KEY(senderFailedPackets) KEY(senderWouldBlock) KEY(senderNoBuffers) \
    KEY(senderOtherErrors) KEY(senderFECPercentage) KEY(senderPacingMbps) KEY(senderBurstPackets) \
    KEY(senderBalancedFrames) KEY(senderExpiredFrames) KEY(senderRecoveryResets) KEY(senderMaximumQueueAgeMS) \
    KEY(senderReferenceRefreshes) KEY(senderRecoveryRequests) KEY(senderCoalescedRecoveryRequests) \
    KEY(senderDeliveryMbps) KEY(senderDeliverySamples) KEY(senderDeliveryAcknowledgedPackets) \
    KEY(senderDeliveryFeedbackBytes) KEY(senderFeedbackAgeMS) KEY(senderDeliveryRatio) \
    KEY(senderRecoveryCreditSeconds) KEY(senderCaptureLeadMS) KEY(senderCaptureOverlapMS) KEY(senderDeliveryLimited) \
    KEY(senderRepairRequests) KEY(senderRepairPackets) KEY(senderRepairBytes) KEY(senderRetryAttempts) \
    KEY(senderRetryRecoveredPackets) \
    /* Adaptation, decoding and presentation */ \
    KEY(adaptiveFPSLimit) SPELLED(videoMBPS, "videoMBps") SPELLED(videoP99MBPS, "videoP99MBps") \
    KEY(videoFormatChanges) KEY(videoLayerFlushes) KEY(videoDisplayFailures) KEY(decodeMS) KEY(decodeP95MS) \
    KEY(presentMS) KEY(drawableWaitMS) KEY(gpuMS) KEY(systemDroppedFrames) KEY(layerStatus) KEY(resyncRequests) \
    KEY(renderRejections) KEY(losses) KEY(recoveredShards) KEY(fecRecoveredBlocks) KEY(udpFrames) \
    KEY(hostStatsAgeMS) KEY(metricTimeouts) KEY(frameMainQueueMaxMS) KEY(hardwareEncoder) KEY(lowLatencyEncoder) \
    KEY(displayObservationAgeMS) \
    /* Arrival cadence */ \
    KEY(arrivalGapMaxMS) KEY(arrivalGapP95BucketMS) KEY(arrivalGapCount) KEY(admittedGapMaxMS) \
    KEY(admittedGapP95BucketMS) KEY(admittedGapCount) \
    /* Audio, damage and delay */ \
    KEY(audioWorkMS) KEY(audioGapMS) KEY(audioPacketsPS) KEY(damageMS) KEY(activeMapFraction) KEY(delayCause) \
    KEY(processingFeedbacks) \
    /* Encoder stage timing */ \
    KEY(encoderWorkerQueueMS) KEY(encoderRateUpdateMS) KEY(encoderInputMS) KEY(encoderNativeMS) KEY(encoderChromaMS) \
    KEY(encoderCodecMS) KEY(encoderOutputMS) KEY(encoderCopyMS) KEY(encoderCallbackQueueMS) KEY(encoderSpeed) \
    KEY(encoderFrameFlags) KEY(encoderIntraSearch) \
    /* Device and session state */ \
    KEY(thermalState) KEY(lowPower) KEY(audioEnabled) KEY(microphoneEnabled) KEY(width) KEY(height) \
    KEY(loggingQueueDrops) KEY(udpActive) KEY(tcpActive) KEY(rendererPath) KEY(udpFeedbackHealthy) KEY(hevcActive)
// clang-format on

namespace wendrel::diagnostics {

enum class StreamDiagnosticMetric {
#define WENDREL_METRIC_CASE(name, ...) name,
    WENDREL_DIAGNOSTIC_METRICS(WENDREL_METRIC_CASE, WENDREL_METRIC_CASE)
#undef WENDREL_METRIC_CASE
};

std::string_view rawValue(StreamDiagnosticMetric metric);
std::optional<StreamDiagnosticMetric> metricNamed(std::string_view key);

using MetricNumbers = std::map<StreamDiagnosticMetric, double>;

// Takes counts and flags as they are, which spares every caller a cast per entry.
template <class Number>
void set(MetricNumbers& numbers, StreamDiagnosticMetric metric, Number value) {
    numbers[metric] = static_cast<double>(value);
}

// An absent value leaves the metric out.
template <class Number>
void set(MetricNumbers& numbers, StreamDiagnosticMetric metric, const std::optional<Number>& value) {
    if (value) set(numbers, metric, *value);
}

}  // namespace wendrel::diagnostics
