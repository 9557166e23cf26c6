// The frames that wait to be sent, and the one in flight. A delta frame is useless without those before it, so when
// one has to go, all that wait go with it, and nothing but a keyframe is taken next.
#pragma once

#include <deque>

#include "transport/rate/pacing.h"
#include "transport/video_frame.h"
#include "transport/video_send_configuration.h"
#include "transport/video_send_metrics.h"

namespace wendrel::transport {

class VideoFrameQueue {
public:
    static constexpr std::size_t maximumPendingBytes = 16'000'000;
    static constexpr Seconds predecessorCreditLimit = 200ms;

    struct Pending {
        VideoFrame frame;
        Uptime time;
        Seconds predecessorCredit{};  // age that is forgiven, because it was spent behind a frame that went out whole
        Seconds pacingAtEnqueue{};
    };
    struct Admission {
        bool queued = false;
        bool needsKeyframe = false;
    };

    VideoFrameQueue(const VideoSendConfiguration& configuration, int frameRate);

    Admission admit(VideoFrame frame, Uptime now);
    // Puts the oldest frame in flight, until `release`. Nothing when it was too old, and a keyframe is needed.
    std::optional<Pending> take(Uptime now);
    // The frame in flight went out whole, between these two times.
    void creditSuccessors(std::uint64_t sequence, Uptime start, Uptime now);
    void release(const Pending& item);
    void discardQueued();

    // How long the frame in flight still needs.
    void setSendLead(double leadMS) { sendLeadMS_ = leadMS; }
    // Whether a picture that is encoded now would find the way free.
    bool admitsCapture() const;
    VideoIntentionalWaitClock& pacingWaits() { return pacingWaits_; }

    bool empty() const { return queued_.empty(); }
    int pendingFrames() const { return pendingFrames_; }
    std::size_t pendingBytes() const { return pendingBytes_; }
    bool keyframePending() const { return pendingKeyframes_ > 0; }
    bool waitingForKeyframe() const { return waitingForKeyframe_; }
    std::int64_t expiredFrames() const { return expiredFrames_; }
    // The age of the oldest queued frame, without the time spent in pacing waits.
    double unpacedQueueMS(Uptime now) const;
    // For a delta frame; 0 when none came lately.
    double recentEncodeMS(Uptime now) const;
    void report(VideoSendMetrics& metrics) const;

private:
    bool expires() const { return maximumAge_ > 0s; }
    bool fits(const VideoFrame& frame) const;
    bool reset();
    void enqueue(VideoFrame frame, Uptime now);
    void forget(const VideoFrame& frame);

    Seconds maximumAge_;
    int maximumPendingFrames_;
    std::deque<Pending> queued_;
    int pendingFrames_ = 0;
    std::size_t pendingBytes_ = 0;
    int pendingKeyframes_ = 0;
    bool waitingForKeyframe_ = false;
    std::int64_t expiredFrames_ = 0;
    std::int64_t recoveryResets_ = 0;

    double sendLeadMS_ = 0;
    VideoCaptureOverlap captureOverlap_;
    VideoIntentionalWaitClock pacingWaits_;
    double recentEncodeMS_ = 0;
    Uptime lastEncodeAt_ = never;
};

}  // namespace wendrel::transport
