// Takes screen samples to the encoder, and its frames to the transport. There is no queue of frames: only the
// newest sample is kept, and every later chance to encode offers that one again.
// Owned by a shared_ptr, and used on the video queue, except for `halt`.
#pragma once

#include <atomic>

#include "base/queue.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_video_encoder.h"
#include "capture/rest_budget.h"
#include "capture/system_audio_path.h"
#include "capture/video_frame_cadence.h"
#include "platform/screen_source.h"
#include "transport/rate/video_encoder_output_budget.h"
#include "transport/rate/video_media_limit.h"

namespace wendrel::capture {

class FramePath : public std::enable_shared_from_this<FramePath> {
public:
    struct Settings {
        wire::VideoCodec codec = wire::VideoCodec::hevc;
        int fps = 0;
        int bitrate = 0;
        std::uint64_t lastSequence = 0;  // frames are numbered from the one after
    };

    // Video is off until `resume`.
    FramePath(QueuePtr queue, const Settings& settings, CaptureCallbacks callbacks,
              std::shared_ptr<SystemAudioPath> audio);

    // Once, before `resume`.
    void attach(std::shared_ptr<CaptureVideoEncoder> encoder);
    void receive(platform::ScreenSample sample);
    void noteStreamStopped(const Error& error) const;

    void resume();
    // Submits the newest sample if it has not been encoded yet, or if a keyframe is owed.
    void resubmit();
    void requestKeyframe();
    void noteInputActivity();
    void setNetworkMediaLimit(const transport::VideoMediaLimit& limit);
    // Frames of the rest wait while the link has no room to spare, and go on as soon as it has; the frames of a
    // change and keyframes never wait for it.
    void setLinkRoom(bool room);

    // From any thread: from now on nothing more is encoded or delivered.
    void halt() { stopping_ = true; }
    void stop();

private:
    // Running totals.
    struct Counts {
        std::int64_t sourceFrames = 0;
        std::int64_t sentFrames = 0;
        std::size_t sentBytes = 0;
    };

    bool isRunning() const { return enabled_ && !stopping_; }
    bool hasNewerSample() const { return submittedGeneration_ < latestGeneration_; }
    bool isTransportBlocked() const { return callbacks_.canSubmitVideo && !callbacks_.canSubmitVideo(); }

    void reportCaptured(const platform::ScreenSample& sample) const;
    std::optional<Seconds> timeUntilTurn(Uptime now);
    // The newest sample has been encoded, and the encoder is to take it once more as a frame of the rest.
    bool isRestingAgain() const { return restDue_ && !hasNewerSample() && !forceKeyframe_; }
    // The next frame to go into the encoder is a frame of the rest.
    bool isRestNext() const { return restDue_ && !forceKeyframe_ && submittedGeneration_ + 1 >= latestGeneration_; }
    bool holdsRest();
    void submit(Uptime now);
    platform::PixelBuffer prepareImage() const;
    void deferSample();
    void scheduleCadenceRetry(Seconds delay);
    void deliver(transport::VideoFrame frame);
    void continueRest(Uptime now);
    void scheduleRest(Uptime now);
    void restBesideChanges();
    void noteRested();
    void noteDrop();
    void failToEncode(const Error& error);
    void fail(const std::string& text);
    void publishStatistics(Uptime now);

    const QueuePtr queue_;
    const Settings settings_;
    const CaptureCallbacks callbacks_;
    const std::shared_ptr<SystemAudioPath> audio_;
    std::shared_ptr<CaptureVideoEncoder> encoder_;

    bool enabled_ = false;
    std::atomic<bool> stopping_ = false;
    bool forceKeyframe_ = true;
    bool restDue_ = false;  // the newest sample shows the screen at rest, and is yet to go in as a frame of the rest
    bool still_ = false;    // the newest sample shows the screen at rest
    std::size_t restNeeds_ = 0;   // what the next frame of the rest should be able to spend
    bool restSubmitted_ = false;  // the frame in the encoder is a frame of the rest
    bool linkRoom_ = true;
    bool restHeld_ = false;  // a frame of the rest waits for the link to have room
    Uptime lastSubmitted_;   // when the last frame went into the encoder
    std::uint64_t sequence_;
    std::optional<wire::VideoFormat> previousFormat_;

    // A sample's generation is its capture id.
    std::optional<platform::PixelBuffer> latestImage_;
    std::uint64_t latestGeneration_ = 0;
    std::uint64_t submittedGeneration_ = 0;
    std::optional<platform::PixelBuffer> submittedImage_;  // of the sample last submitted
    std::optional<std::uint64_t> deferredGeneration_;      // refused by a busy encoder since its last output

    VideoFrameCadence cadence_;
    Timer cadenceRetry_;
    Timer keyframeRetry_;
    // Offers the still screen again to an encoder that is refining its picture of it, or what it was last given while
    // a change waits for its turn. Those offers keep the rate in force and the budget of a rest, and leave the cadence
    // to the changes, which go first.
    Timer nextRest_;
    RestBudget restBudget_;
    transport::VideoEncoderOutputBudget outputBudget_;
    int encodingBitrate_;  // what the link should carry
    int codecBitrate_;     // what the encoder is told, which is more when it gets fewer frames than it expects

    Counts counts_;
    Counts reportedCounts_;
    std::int64_t coalescedFrames_ = 0;
    Uptime lastReport_;
};

}  // namespace wendrel::capture
