#include "capture/frame_path.h"

#include <algorithm>
#include <cmath>

#include "capture/software_av1_encoder.h"
#include "capture/video_description.h"
#include "wire/language.h"

namespace wendrel::capture {
namespace {

using diagnostics::StreamPipelinePulse;
using diagnostics::VideoTracePoint;
using wire::VideoCodec;

constexpr std::size_t mostDirtyRects = 256;
constexpr Seconds shortestRetry = 100us;
constexpr Seconds keyframeRequestWindow = 50ms;
constexpr Seconds statisticsInterval = 1s;
constexpr int lowestMediaBitrate = 100'000;

VideoFrameCadence::Damage frameDamage(const platform::ScreenSample& sample) {
    if (!sample.dirtyRects || sample.dirtyRects->size() > mostDirtyRects) return VideoFrameCadence::Damage::unknown;
    VideoFrameCadence::DamageAccumulator accumulator(sample.image.width, sample.image.height);
    for (const platform::Rect& rectangle : *sample.dirtyRects) accumulator.append(rectangle);
    return accumulator.damage();
}

}  // namespace

FramePath::FramePath(QueuePtr queue, const Settings& settings, CaptureCallbacks callbacks,
                     std::shared_ptr<SystemAudioPath> audio)
    : queue_(std::move(queue)),
      settings_(settings),
      callbacks_(std::move(callbacks)),
      audio_(std::move(audio)),
      sequence_(settings.lastSequence),
      cadence_(settings.fps),
      restBudget_(RestBudget::bitrateFor(settings.bitrate, settings.bitrate), queue_->now()),
      encodingBitrate_(settings.bitrate),
      codecBitrate_(settings.bitrate),
      lastReport_(queue_->now()) {
    outputBudget_.configure(settings.bitrate, settings.fps);
}

void FramePath::attach(std::shared_ptr<CaptureVideoEncoder> encoder) {
    encoder_ = std::move(encoder);
    encoder_->onTrace = callbacks_.onTrace;
    encoder_->onPulse = callbacks_.onPulse;
    encoder_->onOutput = weakly(this, &FramePath::deliver);
    encoder_->onDropped = weakly(this, &FramePath::noteDrop);
    encoder_->onRested = weakly(this, &FramePath::noteRested);
    encoder_->onFailure = weakly(this, [](FramePath& self, const Error& error) { self.fail(error.what()); });
}

void FramePath::stop() {
    halt();
    cadenceRetry_.reset();
    nextRest_.reset();
    keyframeRetry_.reset();
    if (encoder_) encoder_->stop();
    encoder_.reset();
    latestImage_.reset();
    submittedImage_.reset();
}

void FramePath::receive(platform::ScreenSample sample) {
    if (stopping_) return;
    ++latestGeneration_;
    const VideoFrameCadence::Damage damage = frameDamage(sample);
    cadence_.observeFrame(damage, queue_->now());
    // The source says that the screen has come to rest with a sample in which nothing changed, and the rest goes on
    // with that one. A change waits for its turn, and until then a rest of what the encoder was last given goes on.
    restDue_ = settings_.codec == VideoCodec::av1 && damage == VideoFrameCadence::Damage::unchanged;
    still_ = restDue_;
    if (restDue_) nextRest_.reset();
    reportCaptured(sample);
    latestImage_ = std::move(sample.image);
    if (isRunning()) ++counts_.sourceFrames;
    resubmit();
}

void FramePath::reportCaptured(const platform::ScreenSample& sample) const {
    if (callbacks_.onPulse) {
        callbacks_.onPulse({.stage = StreamPipelinePulse::Stage::captured,
                            .captureID = latestGeneration_,
                            .sourcePTS = seconds(sample.presentationTime)});
    }
    if (callbacks_.onTrace) {
        callbacks_.onTrace({.stage = VideoTracePoint::Stage::captured,
                            .captureID = latestGeneration_,
                            .color = VideoDescription::traceColor(sample.image),
                            .sourcePTS = seconds(sample.presentationTime),
                            .dirtyRects = sample.dirtyRects ? std::ssize(*sample.dirtyRects) : 0});
    }
}

void FramePath::noteStreamStopped(const Error& error) const {
    if (!stopping_) notify(callbacks_.onError, error.what());
}

void FramePath::resume() {
    enabled_ = true;
    resubmit();
}

void FramePath::resubmit() {
    if (!isRunning() || !latestImage_ || !(hasNewerSample() || forceKeyframe_ || restDue_)) return;

    if (isRestNext() && holdsRest()) return;
    const Uptime now = queue_->now();
    const bool again = isRestingAgain();
    if (again && nextRest_) return;
    if (const auto delay = again && !isTransportBlocked() ? std::nullopt : timeUntilTurn(now)) {
        scheduleCadenceRetry(*delay);
    } else if (sequence_ >= highestSequence) {
        return fail(wire::L("영상 세션 번호가 한도에 도달했습니다. 다시 연결하세요.",
                            "The video session reached its sequence limit. Reconnect.",
                            "映像セッションのシーケンス上限に達しました。再接続してください。",
                            "视频会话已达到序列上限，请重新连接。"));
    } else {
        submit(now);
    }
    publishStatistics(now);
}

// Nothing when it is the frame's turn now.
std::optional<Seconds> FramePath::timeUntilTurn(Uptime now) {
    if (isTransportBlocked()) return Seconds(1.0 / settings_.fps);
    const VideoFrameCadence::Decision decision = cadence_.submissionDecision(now, forceKeyframe_);
    return decision.shouldSubmit ? std::nullopt : std::optional(decision.delay);
}

void FramePath::submit(Uptime now) {
    const bool keyframe = std::exchange(forceKeyframe_, false);
    // A sample at rest after one that was passed over shows a change that the encoder has not been given. The
    // encoder would code it as a change all the same, but as a frame of the rest it would not count as the cadence's
    // frame, and the next change would go at once: so it goes in as a change, and then once more as a frame of the
    // rest. A keyframe of the still screen goes on with its rest.
    const bool resting = isRestNext() || (keyframe && still_ && submittedGeneration_ + 1 >= latestGeneration_);
    auto allowance = resting ? std::optional(restBudget_.allowance(now)) : std::nullopt;
    if (allowance) allowance->changing = !still_;
    try {
        if (!encoder_->encode(prepareImage(), sequence_ + 1, keyframe, latestGeneration_, allowance)) {
            forceKeyframe_ = keyframe;
            return deferSample();
        }
    } catch (const Error& error) {
        return failToEncode(error);
    }
    ++sequence_;
    lastSubmitted_ = now;
    submittedGeneration_ = latestGeneration_;
    // Only AV1 rests beside changes; HEVC would hold one more of the capture's few buffers for nothing.
    if (settings_.codec == VideoCodec::av1) submittedImage_ = latestImage_;
    restSubmitted_ = resting;
    if (resting) {
        restDue_ = false;
    } else {
        cadence_.didSubmit(now);
    }
    cadenceRetry_.reset();
}

platform::PixelBuffer FramePath::prepareImage() const {
    const Uptime start = queue_->now();
    platform::PixelBuffer image =
        settings_.codec == VideoCodec::av1 ? *latestImage_ : VideoDescription::capturedSRGBEncodingImage(*latestImage_);
    if (callbacks_.onPulse) {
        callbacks_.onPulse({.stage = StreamPipelinePulse::Stage::prepared,
                            .captureID = latestGeneration_,
                            .durationMS = milliseconds(queue_->now() - start)});
    }
    return image;
}

void FramePath::deferSample() {
    if (callbacks_.onTrace) {
        callbacks_.onTrace({.stage = VideoTracePoint::Stage::encoderSubmit,
                            .sequence = sequence_ + 1,
                            .captureID = latestGeneration_,
                            .reason = VideoTracePoint::Reason::busy});
    }
    // A sample is lost only when another takes its place before it was ever encoded.
    const auto waiting = std::exchange(deferredGeneration_, latestGeneration_);
    if (waiting && *waiting != latestGeneration_ && *waiting > submittedGeneration_) ++coalescedFrames_;
}

void FramePath::scheduleCadenceRetry(Seconds delay) {
    if (cadenceRetry_) return;
    const Seconds wait = std::clamp(delay, shortestRetry, Seconds(1.0 / cadence_.idleFPS()));
    cadenceRetry_ = queue_->after(wait, weakly(this, [](FramePath& self) {
                                      self.cadenceRetry_.reset();
                                      self.resubmit();
                                  }));
}

void FramePath::deliver(transport::VideoFrame frame) {
    if (!isRunning()) return;
    if (frame.format && frame.format != previousFormat_) {
        previousFormat_ = frame.format;
        notify(callbacks_.onFormat, *frame.format);
    }

    const bool budgeted = settings_.codec == VideoCodec::av1;
    const bool blocked = budgeted && isTransportBlocked();
    const std::size_t size = frame.bytes.size();
    const bool keyframe = frame.keyframe;
    if (callbacks_.onVideo && callbacks_.onVideo(std::move(frame))) {
        ++counts_.sentFrames;
        counts_.sentBytes += size;
    } else {
        forceKeyframe_ = true;
    }
    const Uptime now = queue_->now();
    if (budgeted && outputBudget_.observe(size, keyframe, blocked, now)) {
        cadence_.setNetworkLimit(outputBudget_.frameRate());
    }
    // The link carries the changes too, and a rest has only what they leave.
    restBudget_.spend(size, std::exchange(restSubmitted_, false) && keyframe, now);
    continueRest(now);
    if (std::exchange(deferredGeneration_, std::nullopt) || (restDue_ && !nextRest_)) {
        queue_->post(weakly(this, &FramePath::resubmit));
    }
}

// The encoder brings its picture closer to a still screen one frame at a time, and to the parts of a changing
// screen that stay as they are.
void FramePath::continueRest(Uptime now) {
    const auto needed = encoder_->restNeeds();
    if (!needed) return void(restHeld_ = false);
    restNeeds_ = *needed;
    if (!hasNewerSample()) restDue_ = true;
    scheduleRest(now);
}

// The next frame of the rest goes when the budget can pay for what it needs, and not before the link's next frame,
// counted from when the last frame went into the encoder. Counted from its output, the encoder's time came on top of
// every frame's turn: a page at 1 Mbit/s whose frames of the rest took 5–10 ms longer each was 0.57 off 4 s after it
// came, where it was 0.40 off with the same frames sooner.
void FramePath::scheduleRest(Uptime now) {
    if (holdsRest()) return;
    const Seconds turn = lastSubmitted_ + Seconds(1.0 / cadence_.activeFPS()) - now;
    const Seconds wait = std::max({Seconds::zero(), turn, restBudget_.wait(restNeeds_, now)});
    nextRest_ = queue_->after(wait, weakly(this, [](FramePath& self) {
                                  self.nextRest_.reset();
                                  self.restBesideChanges();
                              }));
}

// A change that waits for its turn leaves the encoder to the rest until then, which refines the sample that the
// encoder was last given. A rest that waited for a gap between changes had none beside a spinner at the link's idle
// rate, whose frames each waited most of a frame for their turn.
void FramePath::restBesideChanges() {
    const Uptime now = queue_->now();
    const bool waiting = hasNewerSample() && !forceKeyframe_ && submittedImage_ && isRunning() &&
                         !isTransportBlocked() && timeUntilTurn(now).has_value();
    if (!waiting) return resubmit();
    RestAllowance allowance = restBudget_.allowance(now);
    allowance.changing = true;
    try {
        if (!encoder_->encode(*submittedImage_, sequence_ + 1, false, submittedGeneration_, allowance)) return;
    } catch (const Error& error) {
        return failToEncode(error);
    }
    ++sequence_;
    lastSubmitted_ = now;
    restSubmitted_ = true;
}

// Only one frame is ever in the encoder, so no other took the number after this one.
void FramePath::noteRested() {
    restSubmitted_ = false;
    --sequence_;
    // It may only be waiting for the budget.
    continueRest(queue_->now());
    if (std::exchange(deferredGeneration_, std::nullopt)) queue_->post(weakly(this, &FramePath::resubmit));
}

// A frame of the rest that waits for the room sets no timer: the room's return sets the one that it needs.
bool FramePath::holdsRest() {
    if (linkRoom_) return false;
    nextRest_.reset();
    restHeld_ = true;
    return true;
}

void FramePath::setLinkRoom(bool room) {
    linkRoom_ = room;
    if (!room) {
        if (nextRest_) holdsRest();
    } else if (isRunning() && std::exchange(restHeld_, false)) {
        scheduleRest(queue_->now());
    }
}

void FramePath::noteDrop() {
    ++coalescedFrames_;
    requestKeyframe();
}

void FramePath::failToEncode(const Error& error) {
    fail(wire::L("화면 처리에 실패했습니다. 코드 ", "Screen processing failed. Code ",
                 "画面処理に失敗しました。コード ", "屏幕处理失败。代码 ") +
         std::to_string(error.code()));
}

void FramePath::fail(const std::string& text) {
    enabled_ = false;
    notify(callbacks_.onError, text);
}

// A burst of requests shares one keyframe, which a screen that changes meanwhile carries by itself.
void FramePath::requestKeyframe() {
    if (stopping_) return;
    forceKeyframe_ = true;
    if (keyframeRetry_) return;
    keyframeRetry_ = queue_->after(keyframeRequestWindow, weakly(this, [](FramePath& self) {
                                       self.keyframeRetry_.reset();
                                       if (self.forceKeyframe_) self.resubmit();
                                   }));
}

void FramePath::noteInputActivity() {
    cadence_.noteInputActivity(queue_->now());
    if (hasNewerSample()) resubmit();
}

void FramePath::setNetworkMediaLimit(const transport::VideoMediaLimit& limit) {
    if (!isRunning()) return;
    const int mediaBitrate = std::max(std::min(limit.bitrate, settings_.bitrate), lowestMediaBitrate);
    outputBudget_.configure(mediaBitrate, limit.frameRate);
    restBudget_.configure(RestBudget::bitrateFor(mediaBitrate, settings_.bitrate), queue_->now());
    cadence_.setNetworkLimit(settings_.codec == VideoCodec::av1 ? outputBudget_.frameRate() : limit.frameRate);
    // A rest that waits for the budget goes on at the new one.
    if (nextRest_) scheduleRest(queue_->now());

    encoder_->setLinkBitrate(mediaBitrate);
    const int codecBitrate = limit.encoderBitrate(settings_.fps, settings_.bitrate);
    if (codecBitrate != codecBitrate_ && !encoder_->setAverageBitrate(codecBitrate)) return;
    codecBitrate_ = codecBitrate;
    encodingBitrate_ = mediaBitrate;
}

void FramePath::publishStatistics(Uptime now) {
    const Seconds elapsed = now - lastReport_;
    if (elapsed < statisticsInterval) return;
    const auto perSecond = [&](auto count) { return static_cast<double>(count) / elapsed.count(); };

    const SystemAudioPath::Metrics audio = audio_->takeMetrics();
    wire::VideoStatistics statistics{.audioWorkMS = audio.workMS,
                                     .audioGapMS = audio.gapMS,
                                     .audioPacketsPS = perSecond(audio.packets),
                                     .codec = settings_.codec,
                                     .hardware = encoder_->hardware(),
                                     .bitrate = encodingBitrate_,
                                     .fps = settings_.fps,
                                     .encodeMS = encoder_->encodeMS(),
                                     .sentMbps = perSecond(counts_.sentBytes - reportedCounts_.sentBytes) * 8 / 1e6,
                                     .droppedFrames = coalescedFrames_,
                                     .sentFPS = perSecond(counts_.sentFrames - reportedCounts_.sentFrames),
                                     .captureFPS = perSecond(counts_.sourceFrames - reportedCounts_.sourceFrames),
                                     .lowLatencyEncoder = encoder_->lowLatencyActive(),
                                     .encodeP95MS = encoder_->encodeP95MS()};
    if (settings_.codec == VideoCodec::av1) statistics.encoderOutputFPS = outputBudget_.frameRate();
    if (const auto* av1 = dynamic_cast<const SoftwareAV1Encoder*>(encoder_.get()); av1 && av1->lastStages()) {
        statistics.damageMS = av1->lastStages()->damageMS;
        statistics.activeMapFraction = av1->lastStages()->activeFraction;
    }
    reportedCounts_ = counts_;
    lastReport_ = now;
    notify(callbacks_.onStatistics, statistics);
}

}  // namespace wendrel::capture
