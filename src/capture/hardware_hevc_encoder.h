// Encodes HEVC through the system's compression session, which need not be hardware: `hardware` says what it is.
// Keyframes come only on request, and each carries its parameter sets as the frame's format.
#pragma once

#include "base/queue.h"
#include "capture/capture_video_encoder.h"
#include "platform/compression_session.h"

namespace wendrel::capture {

namespace VideoMemory {
// A sample's bytes without a copy. Nothing when there are none, or too many for a control frame.
std::optional<Bytes> encodedBytes(Bytes&& sample);
}  // namespace VideoMemory

class HardwareHEVCEncoder final : public CaptureVideoEncoder {
public:
    struct Mode {
        int framesInFlight;

        static constexpr Mode current() { return {2}; }
    };

    // Throws an Error whose code is the session's status.
    HardwareHEVCEncoder(platform::HevcCompressor& compressor, const Settings& settings, wire::VideoCodec codec,
                        Mode mode, QueuePtr callbackQueue);

    bool encode(const platform::PixelBuffer& image, std::uint64_t sequence, bool keyframe, std::uint64_t captureID,
                std::optional<RestAllowance> rest) override;
    bool setAverageBitrate(int bitsPerSecond) override;
    void stop() override { session_.reset(); }
    bool hardware() const override { return hardware_; }

private:
    void configureSession(const Settings& settings);
    void finish(const Submission& submission, platform::CompressionOutput result);
    void traceLoss(const Submission& submission, diagnostics::VideoTracePoint::Reason reason) const;

    Mode mode_;
    QueuePtr callbackQueue_;
    std::unique_ptr<platform::CompressionSession> session_;  // null once stopped
    bool hardware_ = false;
    int inFlight_ = 0;
};

}  // namespace wendrel::capture
