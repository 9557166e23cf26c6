/*
 * Holds encoded frames until the sender takes them, within limits of count, bytes and age. A frame
 * is counted from admit until release, so one that is being sent still fills a place. When frames
 * get too old or no longer fit, the whole queue goes and only a keyframe starts it again, since
 * the later frames may build on those lost.
 */
#include "transport/video_frame_queue.h"

namespace wendrel::transport {
namespace {

constexpr Seconds encodeTimeLifetime = 1s;

}  // namespace

VideoFrameQueue::VideoFrameQueue(const VideoSendConfiguration& configuration, int frameRate)
    : maximumAge_(std::chrono::milliseconds(configuration.maximumQueueAgeMS)),
      maximumPendingFrames_(configuration.maximumPendingFrames),
      captureOverlap_(frameRate, configuration.maximumQueueAgeMS) {}

VideoFrameQueue::Admission VideoFrameQueue::admit(VideoFrame frame, Uptime now) {
    if (frame.bytes.empty() || frame.bytes.size() > VideoFrame::maximumEncodedBytes) return {};
    // The allowance is the largest credit a frame can earn, so a front frame older than this is
    // too old for take as well.
    const bool stalled = !empty() && now - queued_.front().time > maximumAge_ + predecessorCreditLimit;
    // Reset runs only when the tests before it hold, and is true only at the start of a wait, so
    // one wait asks for one keyframe.
    const bool beganWaiting = expires() && (stalled || !fits(frame)) && reset();
    // Room is tested again because a reset may have made some: the keyframe that found the queue
    // full can enter at once. A frame already taken still counts against it.
    if ((waitingForKeyframe_ && !frame.keyframe) || !fits(frame)) return {.needsKeyframe = beganWaiting};

    waitingForKeyframe_ = false;
    enqueue(std::move(frame), now);
    return {.queued = true};
}

bool VideoFrameQueue::fits(const VideoFrame& frame) const {
    return pendingFrames_ < maximumPendingFrames_ && pendingBytes_ + frame.bytes.size() <= maximumPendingBytes;
}

// Says whether this began a wait for a keyframe.
bool VideoFrameQueue::reset() {
    discardQueued();
    if (std::exchange(waitingForKeyframe_, true)) return false;
    ++recoveryResets_;
    return true;
}

void VideoFrameQueue::enqueue(VideoFrame frame, Uptime now) {
    ++pendingFrames_;
    pendingBytes_ += frame.bytes.size();
    pendingKeyframes_ += frame.keyframe;
    captureOverlap_.encoded(frame.encodingMS, frame.keyframe);
    if (VideoCaptureOverlap::typical(frame.encodingMS, frame.keyframe)) {
        // A new time weighs one eighth: 8 ms followed by 16 ms gives 9 ms. Zero means no sample
        // yet, and the first is taken whole.
        recentEncodeMS_ =
            recentEncodeMS_ == 0 ? *frame.encodingMS : 0.875 * recentEncodeMS_ + 0.125 * *frame.encodingMS;
        lastEncodeAt_ = now;
    }
    queued_.push_back({.frame = std::move(frame), .time = now, .pacingAtEnqueue = pacingWaits_.value(now)});
}

// Call it only with a frame queued. An expired front empties the queue and returns nothing;
// otherwise the frame must come back through release.
std::optional<VideoFrameQueue::Pending> VideoFrameQueue::take(Uptime now) {
    if (expires() && now - queued_.front().time > maximumAge_ + queued_.front().predecessorCredit) {
        reset();
        return std::nullopt;
    }
    Pending item = std::move(queued_.front());
    queued_.pop_front();
    // Beyond any overlap, until the real figure is known.
    sendLeadMS_ = milliseconds(maximumAge_) + 1;
    return item;
}

void VideoFrameQueue::creditSuccessors(std::uint64_t sequence, Uptime start, Uptime now) {
    // Credit stops at the first gap in the sequence.
    for (Pending& next : queued_) {
        if (next.frame.sequence != ++sequence) return;
        // A frame is credited only for time it was itself queued: with a start at 0 ms, queued at
        // 10 ms and now 30 ms, it gets 20 ms.
        const Seconds waited = std::max(now - std::max(start, next.time), Seconds{});
        next.predecessorCredit = std::min(next.predecessorCredit + waited, predecessorCreditLimit);
    }
}

void VideoFrameQueue::release(const Pending& item) {
    forget(item.frame);
    sendLeadMS_ = 0;
}

void VideoFrameQueue::discardQueued() {
    for (const Pending& item : queued_) forget(item.frame);
    // Counts every frame thrown away, also those dropped for lack of room.
    expiredFrames_ += std::ssize(queued_);
    queued_.clear();
}

void VideoFrameQueue::forget(const VideoFrame& frame) {
    --pendingFrames_;
    pendingBytes_ -= frame.bytes.size();
    pendingKeyframes_ -= frame.keyframe;
}

bool VideoFrameQueue::admitsCapture() const {
    if (pendingFrames_ != 1) return pendingFrames_ == 0;
    // With one frame pending, an expiring queue admits a capture only once that frame is taken and
    // its lead is within the overlap. The lead that take sets is too long for that, so the answer
    // stays no until it is replaced.
    return !expires() || (empty() && sendLeadMS_ <= captureOverlap_.limitMS());
}

double VideoFrameQueue::unpacedQueueMS(Uptime now) const {
    if (empty()) return 0;
    const Pending& oldest = queued_.front();
    return VideoIntentionalWaitClock::unpacedMS(oldest.time, now, oldest.pacingAtEnqueue, pacingWaits_.value(now));
}

double VideoFrameQueue::recentEncodeMS(Uptime now) const {
    // An average with no new sample for over a second reads as 0, like no average.
    return now - lastEncodeAt_ <= encodeTimeLifetime ? recentEncodeMS_ : 0;
}

void VideoFrameQueue::report(VideoSendMetrics& metrics) const {
    metrics.pendingFrames = pendingFrames_;
    metrics.pendingBytes = static_cast<std::int64_t>(pendingBytes_);
    metrics.expiredFrames = expiredFrames_;
    metrics.recoveryResets = recoveryResets_;
    metrics.captureLeadMS = sendLeadMS_;
    metrics.captureOverlapMS = captureOverlap_.limitMS();
}

}  // namespace wendrel::transport
