// Encodes AV1 on a worker of its own, one frame at a time. Keyframes come only on request and carry their own
// sequence header, so frames have no format.
#pragma once

#include <atomic>

#include "base/queue.h"
#include "capture/av1/native_av1.h"
#include "capture/capture_video_encoder.h"
#include "transport/video_frame_probe.h"

namespace wendrel::capture {

// How a frame is shared among processor cores. Tile counts are base-2 logarithms.
struct AV1Parallelism {
    std::uint32_t threads = 1;
    std::uint32_t tileColumns = 0;
    std::uint32_t tileRows = 0;

    static AV1Parallelism choose(int width, int height, unsigned cores);
    bool operator==(const AV1Parallelism&) const = default;
};

class SoftwareAV1Encoder final : public CaptureVideoEncoder {
public:
    // Where the time of one frame went.
    struct Stages {
        double queueMS = 0;
        double chromaMS = 0;
        double codecMS = 0;
        double copyMS = 0;
        double callbackQueueMS = 0;
        double damageMS = 0;
        double activeFraction = 1;  // of the blocks, those that were encoded
    };

    // Throws an Error for settings that the library does not take.
    SoftwareAV1Encoder(const Settings& settings, QueuePtr callbackQueue);

    bool encode(const platform::PixelBuffer& image, std::uint64_t sequence, bool keyframe, std::uint64_t captureID,
                std::optional<RestAllowance> allowance) override;
    // Takes effect with the next frame.
    bool setAverageBitrate(int bitsPerSecond) override;
    void setLinkBitrate(int bitsPerSecond) override { desiredLinkBitrate_ = bitsPerSecond; }
    void stop() override;
    bool hardware() const override { return false; }
    std::optional<std::size_t> restNeeds() const override { return restNeeds_; }

    const std::optional<Stages>& lastStages() const { return lastStages_; }

private:
    struct Result;

    Result work(const platform::PixelBuffer& image, const Submission& submission,
                std::optional<RestAllowance> allowance);
    void applyBitrate();
    std::int32_t encodeNatively(const platform::PixelBuffer& image, const Submission& submission,
                                std::optional<RestAllowance> allowance, WNAV1Output& native);
    void finish(const Submission& submission, Result result);

    const Settings settings_;
    const QueuePtr callbackQueue_;
    bool busy_ = false;
    std::optional<std::size_t> restNeeds_;
    std::optional<Stages> lastStages_;

    std::atomic<bool> stopped_ = false;
    std::atomic<int> desiredBitrate_;
    std::atomic<int> desiredLinkBitrate_;

    // The worker's own.
    std::unique_ptr<WNAV1Encoder, decltype(&wn_av1_encoder_destroy)> native_;
    int appliedBitrate_;
    int appliedLinkBitrate_;
    std::optional<platform::PixelBuffer> previousSource_;
    const transport::VideoFrameProbe probe_ = transport::VideoFrameProbe::fromEnvironment();
    // Last, so that its work has ended before anything else is destroyed.
    const QueuePtr worker_ = makeThreadQueue("app.wendrel.av1-encode");
};

}  // namespace wendrel::capture
