// Lowers the frame rate of an encoder that keeps overshooting its bitrate, and raises it again when the output fits.
// Overshoot alone is no reason: it counts only while the transport is refusing frames.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace wendrel::transport {

class VideoEncoderOutputBudget {
public:
    explicit VideoEncoderOutputBudget(int frameRate = 60) : frameRate_(frameRate) {}

    void configure(std::int64_t bitrate, int frameRate);
    // Accounts for one encoded frame. True when `frameRate` changed.
    bool observe(std::size_t bytes, bool keyframe, bool transportBlocked, Uptime now);

    int frameRate() const { return frameRate_; }

private:
    struct Window {
        Uptime start;
        std::size_t bytes = 0;
        int frames = 0;
        int blockedFrames = 0;
    };

    void restart();
    void judgeBlockedWindow(double ratio, double observedFPS);
    void judgeOpenWindow(double ratio, Seconds elapsed);

    int frameRate_;
    int maximumFPS_ = 60;
    int budget_ = 0;  // bits per second; 0 until configured
    Uptime last_ = never;
    std::optional<Window> window_;
    int overruns_ = 0;
    Seconds healthy_{};
};

}  // namespace wendrel::transport
