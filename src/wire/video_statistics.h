/*
 * Gathers the measurements of a video stream into one flat message that can be sent and compared
 * as a whole. Two kinds of field stand side by side: plain ones, which always carry a value, and
 * optional ones, which can also say that there was no measurement.
 */
#pragma once

#include "wire/media.h"

namespace wendrel::wire {

// How the stream is doing, at most once a second. The capture fills in the first group and the session the rest.
struct VideoStatistics {
    std::optional<double> audioWorkMS, audioGapMS, audioPacketsPS, damageMS, activeMapFraction;
    // The plain fields from here to `sentFPS` start at a default, so a zero may mean either that
    // nothing was measured or that the measure was zero. An optional field keeps the two apart.
    VideoCodec codec = VideoCodec::hevc;
    bool hardware = false;
    int bitrate = 0;
    int fps = 0;
    double encodeMS = 0;
    double admissionRoundTripMS = 0;
    double sentMbps = 0;
    std::int64_t droppedFrames = 0;
    double sentFPS = 0;
    std::optional<double> captureFPS;
    std::optional<int> encoderOutputFPS;
    std::string transport;
    std::optional<bool> lowLatencyEncoder;
    std::optional<double> encodeP95MS;

    std::optional<std::int64_t> videoPacketBytes;
    // Spelt `MBps`, where `sentMbps` has a small b. By the usual spelling that is bytes against
    // bits, a factor of eight: 3 MBps are 24 Mbps.
    std::optional<double> videoPacketMBps, videoMeanMBps, videoP99MBps;
    std::optional<std::int64_t> videoRateSamples;
    std::optional<double> videoRateTime, videoRateDuration;
    std::optional<std::int64_t> queuedVideoBytes, outstandingFrames;

    std::optional<double> senderQueueMeanMS, senderQueueP95MS, senderQueueP99MS, senderWorkMeanMS, senderPacingMeanMS,
        senderDeliveryMbps;
    // The type holds for each name in the declaration, so even `senderFECPercentage` and
    // `senderPacingMbps` are whole numbers, unlike `senderDeliveryMbps` above.
    std::optional<std::int64_t> senderAcceptedPackets, senderFailedPackets, senderWouldBlock, senderNoBuffers,
        senderOtherErrors, senderFECPercentage, senderPacingMbps, senderBurstPackets, senderExpiredFrames,
        senderRecoveryResets, senderMaximumQueueAgeMS, senderReferenceRefreshes, senderRepairRequests,
        senderRepairPackets, senderRepairBytes, senderRetryAttempts, senderRetryRecoveredPackets, senderDeliverySamples,
        senderDeliveryAcknowledgedPackets, senderDeliveryFeedbackBytes, adaptiveFPSLimit;

    // Repeats the members in the order of their declaration. A field added above needs its place
    // here too.
    WENDREL_FIELDS(audioWorkMS, audioGapMS, audioPacketsPS, damageMS, activeMapFraction, codec, hardware, bitrate, fps,
                   encodeMS, admissionRoundTripMS, sentMbps, droppedFrames, sentFPS, captureFPS, encoderOutputFPS,
                   transport, lowLatencyEncoder, encodeP95MS, videoPacketBytes, videoPacketMBps, videoMeanMBps,
                   videoP99MBps, videoRateSamples, videoRateTime, videoRateDuration, queuedVideoBytes,
                   outstandingFrames, senderQueueMeanMS, senderQueueP95MS, senderQueueP99MS, senderWorkMeanMS,
                   senderPacingMeanMS, senderDeliveryMbps, senderAcceptedPackets, senderFailedPackets, senderWouldBlock,
                   senderNoBuffers, senderOtherErrors, senderFECPercentage, senderPacingMbps, senderBurstPackets,
                   senderExpiredFrames, senderRecoveryResets, senderMaximumQueueAgeMS, senderReferenceRefreshes,
                   senderRepairRequests, senderRepairPackets, senderRepairBytes, senderRetryAttempts,
                   senderRetryRecoveredPackets, senderDeliverySamples, senderDeliveryAcknowledgedPackets,
                   senderDeliveryFeedbackBytes, adaptiveFPSLimit)

    bool operator==(const VideoStatistics&) const = default;
};

}  // namespace wendrel::wire
