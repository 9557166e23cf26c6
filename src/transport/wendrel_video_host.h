// The video sender of one session: it queues encoded frames, paces their packets onto UDP one frame at a time, resends
// what the client misses, and turns the client's feedback into limits for capture.
//
// Owned by a shared_ptr. Every operation may be called from any thread, and no callback runs under the lock.
#pragma once

#include <mutex>

#include "diagnostics/pipeline_pulse.h"
#include "diagnostics/video_trace_point.h"
#include "transport/rate/keyframe_policy.h"
#include "transport/rate/video_adaptive_media_rate.h"
#include "transport/rate/video_flight_window.h"
#include "transport/rate/video_link_room.h"
#include "transport/rate/video_network_controller.h"
#include "transport/sealed_channel.h"
#include "transport/video_frame_queue.h"
#include "transport/video_repair_cache.h"

namespace wendrel::transport {

class WendrelVideoHost : public std::enable_shared_from_this<WendrelVideoHost> {
public:
    static constexpr const char* queueName = "app.wendrel.video-send";

    // Throws WireError when the offer's key or token is unusable.
    WendrelVideoHost(const wire::MediaOffer& offer, QueuePtr queue, const VideoSendConfiguration& configuration,
                     std::int64_t bitrate, int frameRate);
    ~WendrelVideoHost();

    // Set before `start`. They are called on the queue, except that `send` calls `onNeedsKeyframe` itself.
    std::function<void()> onFailure;
    std::function<void(VideoMediaLimit)> onMediaLimit;
    std::function<void()> onCaptureReady;  // once after `canSubmitCapture` has said no
    std::function<void()> onNeedsKeyframe;
    // Whether the link has room to spare for frames that only refine a still picture, whenever that changes. It has
    // room until the client's feedback says otherwise, and always for a client that sends none.
    std::function<void(bool)> onLinkRoom;
    std::function<std::optional<Uptime>()> onLastInputTime;
    std::function<void(const diagnostics::StreamPipelinePulse&)> onPulse;
    std::function<void(const diagnostics::VideoTracePoint&)> onTrace;  // as each frame's send ends

    // Port 0 lets the system choose. Returns the bound port, or throws a POSIX Error.
    std::uint16_t start(std::uint16_t port);
    // For good. It waits for the queue, so the port is free when it returns.
    void stop();

    // Whether the frame was queued.
    bool send(VideoFrame frame);
    bool canSubmitCapture();
    // The client cannot go on from the last frame that it has.
    void requestRecoveryKeyframe(std::optional<std::uint32_t> delivered);

    // The client has proved itself, and the sender has not been stopped.
    bool isReady() const;
    // `never` until the client has proved itself.
    Uptime authenticatedActivityTime() const;
    int queuedVideoFrames() const;
    std::size_t queuedVideoBytes() const;
    std::int64_t videoPacketBytes() const;
    VideoSendMetrics sendMetrics() const;

private:
    enum class State { waiting, active, stopped };

    // What other threads see.
    struct Shared {
        VideoFrameQueue frames;
        State state = State::waiting;
        bool drainScheduled = false;  // from the first queued frame until none is queued or in flight
        bool captureWakeNeeded = false;
        Uptime lastAuthenticatedActivity = never;
        Uptime lastQualityFeedback = never;
        std::int64_t submittedBytes = 0;
        VideoSendMetrics metrics{};
        SendSamples queueSamples{}, workSamples{}, pacingSamples{};
    };

    struct ActiveSend {
        VideoFrameQueue::Pending item;
        VideoPacketsPtr packets;
        Uptime beganAt;  // taken from the queue
        Uptime start;    // packetized
        double rateMbps;
        int burst;

        int sent = 0;  // accepted or given up
        int accepted = 0, wouldBlock = 0, noBuffers = 0, otherErrors = 0;
        std::size_t acceptedBytes = 0;
        Seconds pacing{};
        std::optional<Uptime> waitingAt{};
        bool heldByFlight = false;         // the wait is for the client's reports, not for the pacer
        std::vector<Bytes> sealed{};       // the next packets, which a retry does not seal again
        std::vector<Uptime> departures{};  // of each packet handled, in send order
        VideoPacketRetry retry{};

        bool finished() const { return sent == packets->count(); }
        bool complete() const { return accepted == packets->count(); }
    };

    template <class Function>
    auto locked(Function function) const {
        const std::lock_guard lock(mutex_);
        return function(shared_);
    }
    bool stopped() const;
    void windDown();

    // wendrel_video_host.cpp
    void receive(const SealedChannel::Message& message);
    void receiveControl(ByteView message);
    void receiveArrivals(const VideoPacketFeedback& feedback, std::size_t messageBytes);

    // wendrel_video_host_sending.cpp
    void drain();
    void beginSend(VideoFrameQueue::Pending item, Uptime beganAt);
    void sendSlice();
    void waitFor(ActiveSend& send, Uptime now, Seconds wait);
    void holdForFlight(Uptime now);
    bool sendBurst(ActiveSend& send, Uptime now);
    bool sealUpTo(ActiveSend& send, int end);
    std::optional<Seconds> transmit(ActiveSend& send);
    void recordDeparture(ByteView datagram, Uptime now);
    void publishCaptureLead(const ActiveSend& send);
    void finishSend();
    void recordSend(const ActiveSend& send, Uptime now);
    void traceSend(const ActiveSend& send, Uptime now) const;
    void releasePending(const VideoFrameQueue::Pending& item);
    void wakeCapture();

    // wendrel_video_host_recovery.cpp
    void enqueueRepairs(const std::vector<VideoRepairRequest>& requests);
    void repairSlice();
    int sentBefore(const WendrelVideoPackets& packets, Uptime time) const;
    std::size_t sendRepair(const VideoRepairRequest& request, Uptime now);
    void receiveFeedback(const VideoControl::Feedback& feedback);
    VideoSenderLoad takeLoad(Uptime now);
    void recordFeedback(const VideoControl::Feedback& feedback, Uptime now);
    void considerReferenceRefresh(const VideoControl::Feedback& feedback, double queueMS, Uptime now);
    void considerRecovery(std::optional<std::uint32_t> delivered);
    void noteKeyframeConfirmed(const VideoControl::Feedback& feedback, Uptime now);
    void reviewRoom();

    const QueuePtr queue_;
    const VideoSendConfiguration configuration_;

    mutable std::mutex mutex_;
    mutable Shared shared_;

    // Everything below belongs to the queue.
    SealedChannel channel_;
    PacketizerHandle packetizer_{wn_video_packetizer_create()};

    // What the client has asked for.
    bool repairEnabled_ = false;
    bool deliveryEnabled_ = false;
    bool balancedEnabled_ = false;

    std::optional<ActiveSend> activeSend_;
    VideoBytePacer bytePacer_;  // frames and repairs share it
    Timer sliceTimer_;
    double cadenceSendWorkMS_ = 0;

    // The send that finished last, whose tail may still be on its way to a client that asks for it.
    struct {
        VideoPacketsPtr packets;
        std::vector<Uptime> departures;
    } lastSend_;
    VideoRepairCache repairCache_;
    VideoRepairQueue repairs_;
    Timer repairTimer_;
    Uptime lastRepairRequest_ = never;

    VideoNetworkController network_;
    VideoPacketDelivery delivery_;
    VideoFlightWindow flight_;
    VideoAdaptiveMediaRate adaptiveMedia_;
    std::int64_t lastFeedbackFrames_ = 0;
    std::int64_t lastFeedbackExpiredFrames_ = 0;
    VideoReferenceRefresh referenceRefresh_;
    VideoKeyframeRecoveryGate keyframeRecovery_;
    std::optional<Uptime> keyframeSentAt_;  // until the client's feedback confirms it
    VideoLinkRoom room_;
    Timer roomTimer_;
};

}  // namespace wendrel::transport
