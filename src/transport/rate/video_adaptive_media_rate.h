// Decides the frame rate and bitrate that capture may use. It cuts quickly and climbs back slowly, and a client or
// encoder that is merely slow costs frames per second, never bits.
#pragma once

#include <optional>

#include "transport/rate/path_estimators.h"
#include "transport/rate/video_media_limit.h"
#include "transport/video_control.h"

namespace wendrel::transport {

// The numbers are reported to the client.
enum class DelayCause { none = 0, network = 1, hostEncoding = 2, clientProcessing = 3 };

// The sender's own view of the time since the previous feedback.
struct VideoSenderLoad {
    int sentFrames = 0;
    double queueMS = 0;  // of the oldest queued frame, without pacing waits
    int expiredFrames = 0;
    double sendWorkMS = 0;  // for one frame, without pacing waits
    bool deliveryLimited = false;
    // The highest media bitrate that the path was lately seen to carry, while it is seen to hold the media back.
    std::optional<int> carriedBitrate;
    // That figure is of a window that arrived slower than it was sent while the flight window held the sender back.
    bool carriedMeasured = false;
    double encodingMS = 0;
};

class VideoAdaptiveMediaRate {
public:
    VideoAdaptiveMediaRate(int configuredFPS, std::int64_t bitrate);

    // The new limit, when this feedback changed it.
    std::optional<VideoMediaLimit> feedback(const VideoControl::Feedback& feedback, const VideoSenderLoad& load,
                                            Uptime now);

    VideoMediaLimit limit() const { return limit_; }
    DelayCause delayCause() const { return delayCause_; }
    double deliveryRatio() const { return progress_.ratio(); }
    double recoverySeconds() const { return recoveryCredit_.count(); }
    bool standingDelay() const { return standingDelay_.pressured(); }

private:
    // One feedback, and what it means.
    struct Reading {
        const VideoControl::Feedback& feedback;
        const VideoSenderLoad& load;
        Uptime now;
        Seconds interval;
        bool active = false;  // enough frames moved to judge their age
        bool stale = false;
        bool workOverload = false;
        bool clean = false;
        bool pressure = false;
    };

    void forgetTrends();
    void classify(Reading& reading);
    void react(const Reading& reading);
    void cut(const Reading& reading);
    void holdFrameRate(DelayCause cause, double workMS, Uptime now);
    void recover(const Reading& reading);
    void cutForStandingDelay(Uptime now);
    void raiseBitrate(Uptime now, int highest);
    void raiseFrameRate(const Reading& reading);
    void loseCredit(Seconds interval);
    void restartRecovery(Uptime now);

    int bitrateAt(int level) const;
    int firstLevelAtMost(int bitrate, int from) const;
    int standingDelayFloor() const;
    int lowestFrameRate() const { return std::min(configuredFPS_, lowestUsableFrameRate); }
    int frameRateFor(double workMS, double share) const;

    const int configuredFPS_;
    const int configuredBitrate_;
    VideoMediaLimit limit_;
    int level_ = 0;  // the step that the bitrate has not yet climbed out of
    std::optional<Uptime> badSince_;
    Seconds recoveryCredit_{};
    int recoveryStep_ = 0;
    Uptime lastChange_ = never;
    int successfulProbes_ = 0;
    Uptime lastProbeAt_ = never;
    std::optional<int> failedProbeBitrate_;
    VideoDeliveryProgress progress_;
    VideoRTTBaseline baselineRTT_;
    Uptime overloadUntil_ = never;
    // When the bitrate last came down to what a window measured the path to carry.
    Uptime measuredCutAt_ = never;
    Uptime lastFeedback_ = never;
    VideoStandingDelay standingDelay_;
    DelayCause processingCause_ = DelayCause::none;
    DelayCause delayCause_ = DelayCause::none;
};

}  // namespace wendrel::transport
