#include "transport/rate/video_adaptive_media_rate.h"

#include <array>

namespace wendrel::transport {
namespace {

// Per mille of the configured bitrate.
constexpr std::array<std::int64_t, 11> bitrateSteps{1000, 700, 450, 280, 180, 120, 80, 50, 30, 20, 12};
constexpr int lastLevel = bitrateSteps.size() - 1;

constexpr Seconds longestInterval = 500ms;
constexpr int fewestFramesToJudge = 4;
constexpr double cleanRatio = 0.9;
constexpr double lossyRatio = 0.85;
constexpr double pressureLossShare = 0.04;
constexpr double cleanQueueMS = 20;
constexpr double overloadQueueMS = 35;
constexpr double severeQueueMS = 100;
constexpr double cleanAgeMS = 120;
constexpr double staleAgeMS = 150;
constexpr double severeAgeMS = 400;
constexpr double calmRiseMS = 30;
constexpr double congestedRiseMS = 40;
constexpr Seconds overloadHold = 400ms;

constexpr Seconds patience = 600ms;
// A path measured to carry less than this share of the bitrate is no noise to be patient with: at 2 Mbit/s, a session
// that asked for 20 coded 0.6 s more of its frames for the bitrate asked after a window had measured the link.
constexpr double measuredShortfall = 0.5;
constexpr Seconds patienceWhenSevere = 250ms;
// After a cut to what a window measured, the queue that the frames before it left drains, and until then the reports
// still show it: arrivals slower than the departures, and a risen round trip while the reports lag behind the frames.
// Through a 1 Mbit/s link behind a 250 ms queue, a page of 119 KB left both for 0.75-1.0 s after the cut, and taken
// for a link slower still they cut 600 kbit/s to 400 in 3 runs of 16, which kept the page from being right for 2 s
// more. Loss, the sender's own queue and a measure below the new bitrate count as ever.
constexpr Seconds drainAfterMeasuredCut = 1500ms;
constexpr Seconds cutSpacing = 500ms;
constexpr Seconds adjustmentSpacing = 1s;
constexpr Seconds raiseSpacing = 2s;
constexpr Seconds creditToRaise = 6s;
constexpr double creditLossFactor = 4;

// Per cent by which the bitrate rises, by the number of rises in a row that held.
constexpr std::array<int, 4> probePercent{8, 15, 15, 25};
constexpr int smallestProbe = 1000;

double intervalsMS(double count, int frameRate) {
    return count * 1000 / frameRate;
}

bool overloads(double workMS, int frameRate) {
    return std::isfinite(workMS) && workMS > intervalsMS(1.2, frameRate);
}

int percentOf(int bitrate, int percent) {
    return static_cast<int>(std::int64_t{bitrate} * percent / 100);
}

int raisedBy(int bitrate, int percent) {
    return bitrate + std::max(percentOf(bitrate, percent), smallestProbe);
}

bool idle(const VideoControl::Feedback& feedback, const VideoSenderLoad& load) {
    return load.sentFrames <= 0 && load.queueMS <= 0 && load.expiredFrames <= 0 && feedback.frames <= 0 &&
           feedback.losses <= 0 && feedback.recovered <= 0;
}

}  // namespace

VideoAdaptiveMediaRate::VideoAdaptiveMediaRate(int configuredFPS, std::int64_t bitrate)
    : configuredFPS_(clampFrameRate(configuredFPS)),
      configuredBitrate_(clampBitrate(bitrate)),
      limit_{configuredFPS_, configuredBitrate_} {}

std::optional<VideoMediaLimit> VideoAdaptiveMediaRate::feedback(const VideoControl::Feedback& feedback,
                                                                const VideoSenderLoad& load, Uptime now) {
    if (!isFinite(now) || now < lastFeedback_) return std::nullopt;
    if (!std::isfinite(load.queueMS) || !std::isfinite(feedback.rttMS) || !std::isfinite(feedback.completeAgeMS))
        return std::nullopt;

    const Seconds elapsed = now - lastFeedback_;
    if (elapsed > feedbackGap) forgetTrends();
    progress_.observe(load.sentFrames, feedback.frames, now);
    if (elapsed < minimumFeedbackInterval) return std::nullopt;
    lastFeedback_ = now;

    // A still screen proves neither health nor trouble, and so does not end a spell of trouble either: a rest yields
    // to a loss and leaves the path silent until it has room again. Through a link of 3 Mbit/s with 1 % loss, a
    // silence that ended the spell kept the bitrate at 20 Mbit/s for a minute, and 38 frames were given up a minute,
    // against 7 when the spell went on.
    if (idle(feedback, load)) {
        const auto troubledSince = badSince_;
        forgetTrends();
        badSince_ = troubledSince;
        baselineRTT_.pause();
        return std::nullopt;
    }

    const VideoMediaLimit before = limit_;
    Reading reading{feedback, load, now, std::min(elapsed, longestInterval)};
    classify(reading);
    react(reading);
    return limit_ == before ? std::nullopt : std::optional(limit_);
}

void VideoAdaptiveMediaRate::forgetTrends() {
    progress_.reset();
    badSince_.reset();
    recoveryCredit_ = {};
    successfulProbes_ = 0;
    overloadUntil_ = never;
    standingDelay_.pause();
}

void VideoAdaptiveMediaRate::classify(Reading& reading) {
    const auto& feedback = reading.feedback;
    const auto& load = reading.load;
    const int fps = limit_.frameRate;
    const bool lossy = progress_.ratio() < lossyRatio;
    if (load.expiredFrames > 0 || load.queueMS > overloadQueueMS) overloadUntil_ = reading.now + overloadHold;

    reading.workOverload = load.sentFrames > 0 && overloads(load.sendWorkMS, fps);
    reading.active = load.sentFrames >= fewestFramesToJudge || feedback.frames >= fewestFramesToJudge || lossy;
    reading.stale = reading.active && feedback.completeAgeMS > std::max(intervalsMS(3, fps), staleAgeMS);

    const bool senderClean =
        load.expiredFrames == 0 && !reading.workOverload && !load.deliveryLimited && load.queueMS < cleanQueueMS;
    const bool fresh = feedback.completeAgeMS < std::max(intervalsMS(2.5, fps), cleanAgeMS);
    reading.clean =
        senderClean && fresh && feedback.frames > 0 && feedback.losses == 0 && progress_.ratio() >= cleanRatio;
    baselineRTT_.observe(feedback.rttMS, reading.now, reading.clean);
    standingDelay_.observe(feedback.rttMS, baselineRTT_.minimum(), reading.active, reading.now);

    const double losses = feedback.losses;
    const double lossShare = losses / std::max(feedback.frames + losses, 1.0);
    const bool aboveCarried = load.carriedBitrate && limit_.bitrate > *load.carriedBitrate;
    const bool queueBeforeTheCut = reading.now - measuredCutAt_ < drainAfterMeasuredCut;
    const bool queued = load.deliveryLimited || (lossy && baselineRTT_.exceedsMinimumBy(congestedRiseMS));
    reading.pressure = (queued && !queueBeforeTheCut) || aboveCarried || reading.now < overloadUntil_ ||
                       reading.workOverload || lossShare >= pressureLossShare;
}

void VideoAdaptiveMediaRate::react(const Reading& reading) {
    if (reading.pressure) return cut(reading);

    // On a calm path, late frames are not the network's fault.
    const auto& feedback = reading.feedback;
    if (!baselineRTT_.exceedsMinimumBy(calmRiseMS) && feedback.losses == 0) {
        const double processingMS = feedback.processingMS.value_or(0);
        if (overloads(processingMS, configuredFPS_) && feedback.processingDepth >= 2) {
            return holdFrameRate(DelayCause::clientProcessing, processingMS, reading.now);
        }
        if (overloads(reading.load.encodingMS, configuredFPS_) && reading.stale) {
            return holdFrameRate(DelayCause::hostEncoding, reading.load.encodingMS, reading.now);
        }
    }
    reading.stale ? cut(reading) : recover(reading);
}

void VideoAdaptiveMediaRate::cut(const Reading& reading) {
    const auto& load = reading.load;
    const int fps = limit_.frameRate;
    delayCause_ = DelayCause::network;
    loseCredit(reading.interval);
    badSince_ = badSince_.value_or(reading.now);

    const bool severe = load.queueMS >= severeQueueMS || load.expiredFrames > 0 ||
                        (reading.active && reading.feedback.completeAgeMS >= severeAgeMS) ||
                        (reading.workOverload && load.sendWorkMS > intervalsMS(2.5, fps));
    if (level_ == lastLevel && fps <= lowestFrameRate()) return;
    const bool measuredShort =
        load.carriedMeasured && load.carriedBitrate && *load.carriedBitrate < measuredShortfall * limit_.bitrate;
    if (!measuredShort && reading.now - *badSince_ < (severe ? patienceWhenSevere : patience)) return;
    if (reading.now - lastChange_ < cutSpacing) return;

    if (level_ == lastLevel || severe || (reading.workOverload && level_ >= 3)) {
        limit_.frameRate = std::max(3 * fps / 4, lowestFrameRate());
    }
    failedProbeBitrate_ = limit_.bitrate;
    // Straight to what the path carries: a step at a time, a session of 20 Mbit/s over a link of 3 came down to 5.6
    // and stayed there, with every change twice as large as the link could take.
    const int below = std::min(limit_.bitrate - 1, load.carriedBitrate.value_or(maximumBitrate));
    level_ = std::min(firstLevelAtMost(below, 0) + (severe ? 1 : 0), lastLevel);
    limit_.bitrate = bitrateAt(level_);
    if (measuredShort) measuredCutAt_ = reading.now;
    badSince_ = reading.now;
    restartRecovery(reading.now);
}

void VideoAdaptiveMediaRate::holdFrameRate(DelayCause cause, double workMS, Uptime now) {
    processingCause_ = delayCause_ = cause;
    recoveryCredit_ = {};
    badSince_.reset();

    const int target = std::max(frameRateFor(workMS, 0.9), lowestFrameRate());
    if (target >= limit_.frameRate || now - lastChange_ < adjustmentSpacing) return;
    limit_.frameRate = target;
    lastChange_ = now;
}

void VideoAdaptiveMediaRate::recover(const Reading& reading) {
    const Seconds unchanged = reading.now - lastChange_;
    delayCause_ = DelayCause::none;
    badSince_.reset();
    if (standingDelay_.pressured() && limit_.bitrate > standingDelayFloor() && unchanged >= adjustmentSpacing) {
        return cutForStandingDelay(reading.now);
    }
    if (!reading.clean) return loseCredit(reading.interval);
    if (baselineRTT_.exceedsMinimumBy(calmRiseMS)) return;

    recoveryCredit_ = std::min(recoveryCredit_ + reading.interval, creditToRaise);
    const bool fullFrameRate = limit_.frameRate >= configuredFPS_;
    if ((level_ == 0 && fullFrameRate) || recoveryCredit_ < creditToRaise || unchanged < raiseSpacing) return;

    // Smoothness comes back first: two steps of frame rate for each of bitrate.
    if (fullFrameRate || (level_ > 0 && recoveryStep_ % 3 == 2)) {
        raiseBitrate(reading.now, reading.load.carriedBitrate.value_or(maximumBitrate));
    } else {
        raiseFrameRate(reading);
    }
    ++recoveryStep_;
    lastChange_ = reading.now;
}

void VideoAdaptiveMediaRate::cutForStandingDelay(Uptime now) {
    limit_.bitrate = std::max(percentOf(limit_.bitrate, 90), standingDelayFloor());
    level_ = firstLevelAtMost(limit_.bitrate, std::max(level_, 1));
    standingDelay_.didReduce();
    restartRecovery(now);
}

void VideoAdaptiveMediaRate::raiseBitrate(Uptime now, int highest) {
    const int current = limit_.bitrate;
    if (current >= highest) return;
    const int next = bitrateAt(level_ - 1);
    const bool previousProbeHeld = now - lastProbeAt_ >= raiseSpacing;
    int target = std::min(raisedBy(current, probePercent[static_cast<std::size_t>(successfulProbes_)]), next);

    // Near the bitrate that failed last time only the smallest steps are taken, until one beyond it has held.
    if (failedProbeBitrate_ && current >= *failedProbeBitrate_ && successfulProbes_ > 0 && previousProbeHeld) {
        failedProbeBitrate_.reset();
    }
    if (failedProbeBitrate_) {
        target = std::min(target, std::max(percentOf(*failedProbeBitrate_, 90), raisedBy(current, probePercent[0])));
    }

    target = std::min(target, highest);

    if (previousProbeHeld) successfulProbes_ = std::min(successfulProbes_ + 1, int{probePercent.size() - 1});
    lastProbeAt_ = now;
    if (target == next) --level_;
    limit_.bitrate = target;
}

void VideoAdaptiveMediaRate::raiseFrameRate(const Reading& reading) {
    double workMS = 0;
    if (processingCause_ == DelayCause::hostEncoding) workMS = reading.load.encodingMS;
    if (processingCause_ == DelayCause::clientProcessing) workMS = reading.feedback.processingMS.value_or(0);

    const int cap = isPositiveFinite(workMS) ? std::max(frameRateFor(workMS, 0.95), limit_.frameRate) : configuredFPS_;
    if (cap == configuredFPS_) processingCause_ = DelayCause::none;
    limit_.frameRate = std::min(limit_.frameRate + std::max(configuredFPS_ / 10, 2), cap);
}

void VideoAdaptiveMediaRate::loseCredit(Seconds interval) {
    recoveryCredit_ = std::max(recoveryCredit_ - creditLossFactor * interval, Seconds{});
    successfulProbes_ = 0;
}

void VideoAdaptiveMediaRate::restartRecovery(Uptime now) {
    lastChange_ = now;
    recoveryCredit_ = {};
    recoveryStep_ = 0;
    successfulProbes_ = 0;
}

int VideoAdaptiveMediaRate::bitrateAt(int level) const {
    return clampBitrate(bitrateSteps[static_cast<std::size_t>(level)] * configuredBitrate_ / 1000);
}

int VideoAdaptiveMediaRate::firstLevelAtMost(int bitrate, int from) const {
    while (from < lastLevel && bitrateAt(from) > bitrate) ++from;
    return from;
}

int VideoAdaptiveMediaRate::standingDelayFloor() const {
    return clampBitrate(percentOf(configuredBitrate_, 70));
}

// The frame rate at which the work fills this share of every frame interval.
int VideoAdaptiveMediaRate::frameRateFor(double workMS, double share) const {
    return std::min(configuredFPS_, static_cast<int>(share * 1000 / std::max(workMS, 1.0)));
}

}  // namespace wendrel::transport
