// What the capture needs of a video encoder. Every operation and every callback is on the callback queue given
// at construction, except that the encoding itself happens elsewhere. Encoders are owned by a shared_ptr.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "base/error.h"
#include "diagnostics/pipeline_pulse.h"
#include "diagnostics/video_trace_point.h"
#include "platform/pixel_buffer.h"
#include "transport/video_frame.h"

namespace wendrel::capture {

// Packets carry 32 bits of a frame's number.
inline constexpr std::uint64_t highestSequence = 0xFFFF'FFFF;

// The encode times of the last two seconds or so.
class EncodeDurations {
public:
    void record(double durationMS) { ring_[count_++ % ring_.size()] = durationMS; }
    // Both are 0 before the first.
    double latest() const { return count_ == 0 ? 0 : ring_[(count_ - 1) % ring_.size()]; }
    double percentile95() const;

private:
    std::array<double, 120> ring_{};
    std::size_t count_ = 0;
};

// What a frame of the screen at rest may cost, so that a rest keeps to the link: this one at most `bytes`, a keyframe
// at most `refreshBytes`, and no frame of the rest more than `mostBytes`.
struct RestAllowance {
    std::size_t bytes = 0;
    std::size_t refreshBytes = 0;
    std::size_t mostBytes = 0;
    bool changing = false;  // the screen goes on changing, and the rest comes between its frames
};

class CaptureVideoEncoder : public std::enable_shared_from_this<CaptureVideoEncoder> {
public:
    struct Settings {
        int width = 0;
        int height = 0;
        int fps = 0;
        int bitrate = 0;
    };

    virtual ~CaptureVideoEncoder() = default;

    std::function<void(const diagnostics::VideoTracePoint&)> onTrace;
    std::function<void(const diagnostics::StreamPipelinePulse&)> onPulse;
    // Exactly one of these follows each accepted frame, unless `stop` comes first.
    std::function<void(transport::VideoFrame)> onOutput;
    std::function<void(const Error&)> onFailure;
    std::function<void()> onDropped;
    // Only after a frame of the rest: nothing was coded, since the picture was already as close to the screen as the
    // rest brings it or since what it owes waits for the budget (`restNeeds` then says what it needs), and the frame's
    // number was not used.
    std::function<void()> onRested;

    // False when the encoder is busy; it never queues. Throws an Error for a frame that it cannot take.
    // `rest`, with what the frame may cost, says that the frame shows the screen at rest: an encoder whose
    // picture can fall behind a still screen catches up with this frame, and the others have nothing to do. A
    // refused frame takes it along.
    virtual bool encode(const platform::PixelBuffer& image, std::uint64_t sequence, bool keyframe,
                        std::uint64_t captureID, std::optional<RestAllowance> rest) = 0;
    virtual bool setAverageBitrate(int bitsPerSecond) = 0;
    // What the link itself carries, which is less than the average bitrate where the link carries fewer frames than
    // the screen shows: an encoder that keeps its frames to a share of the link reckons with this one.
    virtual void setLinkBitrate(int /*bitsPerSecond*/) {}
    virtual void stop() = 0;

    virtual bool hardware() const = 0;
    // After the output of any frame, when the picture may still come closer to the screen: the encoder would take
    // the same screen again, as a frame of the rest, to bring it there, once the rest may spend this many bytes on it.
    virtual std::optional<std::size_t> restNeeds() const { return std::nullopt; }
    bool lowLatencyActive() const { return false; }
    double encodeMS() const { return durations_.latest(); }
    double encodeP95MS() const { return durations_.percentile95(); }

protected:
    // An accepted frame.
    struct Submission {
        std::uint64_t sequence = 0;
        bool keyframe = false;
        std::uint64_t captureID = 0;
        Uptime start;
    };

    // What an encoder adds to the reports of a frame.
    struct Details {
        std::optional<diagnostics::VideoTraceColor> color;
        std::optional<std::uint32_t> payloadCRC32;
        std::optional<bool> sourceLeaseChanged;
        std::optional<diagnostics::StreamEncoderTiming> timing;
    };

    static bool isSequence(std::uint64_t sequence) { return sequence >= 1 && sequence <= highestSequence; }
    void traceSubmission(const Submission& submission, std::optional<diagnostics::VideoTraceColor> color) const;
    // Numbers and times the frame, reports it, and hands it to `onOutput`.
    void output(transport::VideoFrame frame, const Submission& submission, double durationMS, const Details& details);

private:
    EncodeDurations durations_;
};

}  // namespace wendrel::capture
