/*
 * Shared bookkeeping for encoders that derive from the base class: a trace when a frame goes in,
 * then numbering, timing and reports when it comes out. Both ends read a Submission, whose
 * sequence and capture number let the two traces be matched. Encode times gather in a ring, from
 * which the 95th percentile is taken on demand.
 */
#include "capture/capture_video_encoder.h"

#include <algorithm>

namespace wendrel::capture {
namespace {

using diagnostics::StreamPipelinePulse;
using diagnostics::VideoTracePoint;

constexpr double timestampTicksPerSecond = 90'000;

}  // namespace

double EncodeDurations::percentile95() const {
    const std::size_t count = std::min(count_, ring_.size());
    if (count == 0) return 0;
    // Sorts a copy, since the ring's own order tells `record` and `latest` where the newest time
    // is. Until the ring is full, only its first `count` slots hold times.
    auto sorted = ring_;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
    // Nearest rank, rounded up: 20 times give rank 19, index 18; a single time gives index 0.
    return sorted[(count * 95 + 99) / 100 - 1];
}

void CaptureVideoEncoder::traceSubmission(const Submission& submission,
                                          std::optional<diagnostics::VideoTraceColor> color) const {
    if (!onTrace) return;
    onTrace({.stage = VideoTracePoint::Stage::encoderSubmit,
             .sequence = submission.sequence,
             .captureID = submission.captureID,
             .keyframe = submission.keyframe,
             .uptime = submission.start,
             .color = color});
}

void CaptureVideoEncoder::output(transport::VideoFrame frame, const Submission& submission, double durationMS,
                                 const Details& details) {
    frame.sequence = submission.sequence;
    frame.captureID = submission.captureID;
    // Going through 64 bits lets the tick count wrap at 32 bits, about every 13 hours; converting
    // an oversized double straight to 32 bits is undefined.
    frame.timestamp =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds(submission.start) * timestampTicksPerSecond));
    frame.encodingMS = durationMS;
    durations_.record(durationMS);

    if (onPulse) {
        onPulse({.stage = StreamPipelinePulse::Stage::encoded,
                 .sequence = frame.sequence,
                 .captureID = frame.captureID,
                 .bytes = std::ssize(frame.bytes),
                 .durationMS = durationMS,
                 .keyframe = frame.keyframe,
                 .payloadCRC32 = details.payloadCRC32,
                 .sourceLeaseChanged = details.sourceLeaseChanged,
                 .encoderTiming = details.timing});
    }
    if (onTrace) {
        onTrace({.stage = VideoTracePoint::Stage::encoded,
                 .sequence = frame.sequence,
                 .captureID = frame.captureID,
                 .keyframe = frame.keyframe,
                 .durationMS = durationMS,
                 .bytes = std::ssize(frame.bytes),
                 .color = details.color});
    }
    // Last, because the move gives away the bytes whose size the reports read.
    if (onOutput) onOutput(std::move(frame));
}

}  // namespace wendrel::capture
