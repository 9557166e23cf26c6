/*
 * Measures encoded output over windows of at least 750 ms against the budget and moves the frame
 * rate to match. Until a budget is configured, frames only restart the measurement, and a changed
 * budget or maximum restarts it too. A window with a quarter or more of its frames blocked can
 * lower the rate, once two such windows in a row overran. Other windows end that run and can raise
 * the rate after three healthy seconds.
 */
#include "transport/rate/video_encoder_output_budget.h"

#include "transport/rate/units.h"
#include "transport/video_packet.h"

namespace wendrel::transport {
namespace {

constexpr Seconds longestFrameGap = 500ms;
constexpr Seconds windowLength = 750ms;
constexpr int fewestWindowFrames = 6;
constexpr Seconds healthBeforeRaise = 3s;

// Output as a multiple of the budget.
constexpr double overrunRatio = 1.1;
constexpr double overrunRatioWhileLowered = 1.01;
constexpr double healthyRatio = 1.08;
constexpr double targetRatio = 0.95;

}  // namespace

void VideoEncoderOutputBudget::configure(std::int64_t bitrate, int frameRate) {
    const int budget = clampBitrate(bitrate);
    const int maximumFPS = clampFrameRate(frameRate);
    if (budget == budget_ && maximumFPS == maximumFPS_) return;

    // A looser budget lifts a lowered frame rate in proportion, so that the overshoot does not come straight back.
    const bool loosened = budget_ > 0 && budget >= budget_ && maximumFPS >= maximumFPS_;
    if (loosened && frameRate_ < maximumFPS_) {
        // A budget raised by a fifth takes 40 fps to 48; a raised maximum lifts the rate by at
        // least its own rise.
        const int proportional = static_cast<int>(std::ceil(static_cast<double>(budget) * frameRate_ / budget_));
        frameRate_ = std::min(std::max(proportional, frameRate_ + maximumFPS - maximumFPS_), maximumFPS);
    } else {
        frameRate_ = maximumFPS;
    }
    budget_ = budget;
    maximumFPS_ = maximumFPS;
    restart();
}

bool VideoEncoderOutputBudget::observe(std::size_t bytes, bool keyframe, bool transportBlocked, Uptime now) {
    if (!isFinite(now) || bytes == 0 || bytes > maximumSampleBytes) return false;
    const bool gap = last_ != never && interrupted(last_, now, longestFrameGap);
    last_ = now;
    // A keyframe's size or a pause would distort the average, so the overrun and health runs start
    // over with the window.
    if (keyframe || gap || budget_ == 0) {
        restart();
        return false;
    }
    if (!window_) {
        window_ = Window{now};
        return false;
    }

    // The frame that opened the window is not counted, so that n frames span n intervals.
    window_->bytes += bytes;
    window_->frames += 1;
    window_->blockedFrames += transportBlocked;
    const Window window = *window_;
    const Seconds elapsed = now - window.start;
    if (elapsed < windowLength) return false;
    if (window.frames < fewestWindowFrames) {
        restart();
        return false;
    }

    const int before = frameRate_;
    const double ratio = static_cast<double>(window.bytes) * 8 / (budget_ * elapsed.count());
    if (4 * window.blockedFrames >= window.frames) {
        judgeBlockedWindow(ratio, window.frames / elapsed.count());
    } else {
        judgeOpenWindow(ratio, elapsed);
    }
    window_.reset();
    return frameRate_ != before;
}

void VideoEncoderOutputBudget::restart() {
    window_.reset();
    overruns_ = 0;
    healthy_ = {};
}

void VideoEncoderOutputBudget::judgeBlockedWindow(double ratio, double observedFPS) {
    healthy_ = {};
    const bool over = ratio > (frameRate_ < maximumFPS_ ? overrunRatioWhileLowered : overrunRatio);
    overruns_ = over ? overruns_ + 1 : 0;
    if (overruns_ < 2) return;

    const int fitting = static_cast<int>(observedFPS / ratio * targetRatio);
    // With 60 fps set and observed and a ratio of 1.2, 47 fps fit. A step takes at most a quarter
    // and, above the floor, at least one frame.
    const int lowered = std::min(std::max(3 * frameRate_ / 4, fitting), frameRate_ - 1);
    frameRate_ = std::max(lowered, std::min(maximumFPS_, lowestUsableFrameRate));
    overruns_ = 0;
}

void VideoEncoderOutputBudget::judgeOpenWindow(double ratio, Seconds elapsed) {
    overruns_ = 0;
    // One window above the healthy ratio discards the health gathered so far.
    healthy_ = ratio <= healthyRatio ? healthy_ + elapsed : Seconds{};
    if (healthy_ < healthBeforeRaise) return;
    // With a maximum of 60 a step is 3 fps.
    frameRate_ = std::min(frameRate_ + std::max(maximumFPS_ / 20, 1), maximumFPS_);
    healthy_ = {};
}

}  // namespace wendrel::transport
