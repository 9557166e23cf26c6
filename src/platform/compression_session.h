// The system's HEVC encoder. A session is set up, prepared, and then fed, all from one queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "platform/pixel_buffer.h"

namespace wendrel::platform {

// 0 or one of these. The numbers reach the client in error texts.
using CompressionStatus = int;
inline constexpr CompressionStatus compressionUnsupportedSetting = -12900;
inline constexpr CompressionStatus compressionInvalidArgument = -12902;
inline constexpr CompressionStatus compressionInvalidSession = -12903;
inline constexpr CompressionStatus compressionNoEncoder = -12908;
inline constexpr CompressionStatus compressionMalfunction = -12912;

inline constexpr std::uint32_t hevcSubtype = fourCharacterCode("hvc1");

struct CompressedFormat {
    std::uint32_t subtype = hevcSubtype;
    int width = 0;
    int height = 0;
    ColorTags tags;
    std::vector<Bytes> parameterSets;  // VPS, SPS, PPS
    int nalLengthSize = 0;
};

struct CompressedSample {
    Bytes bytes;  // NAL units, each after its length, without the parameter sets
    bool keyframe = false;
    std::shared_ptr<const CompressedFormat> format;
};

struct CompressionOutput {
    CompressionStatus status = 0;
    bool dropped = false;
    std::optional<CompressedSample> sample;
};

// Main profile, in real time and without reordering frames.
class CompressionSession {
public:
    using OutputHandler = std::function<void(CompressionOutput)>;

    // No handler runs afterwards.
    virtual ~CompressionSession() = default;

    virtual CompressionStatus setExpectedFrameRate(int framesPerSecond) = 0;
    // The only setting that may change after `prepare`.
    virtual CompressionStatus setAverageBitrate(int bitsPerSecond) = 0;
    virtual CompressionStatus setColorTags(const ColorTags& tags) = 0;
    // A keyframe comes unasked after this many frames or this long. A duration of 0 sets no limit.
    virtual CompressionStatus setKeyframeInterval(std::int32_t frames, Seconds duration) = 0;
    // How many frames may go in before the first must come out.
    virtual CompressionStatus setMaximumFrameDelay(int frames) = 0;
    virtual CompressionStatus prepare() = 0;

    virtual bool usesHardware() const = 0;

    // Unless this fails, the handler is called once, on the session's own thread. `frameNumber` counts in frames
    // of the expected rate.
    virtual CompressionStatus encode(const PixelBuffer& image, std::int64_t frameNumber, bool forceKeyframe,
                                     OutputHandler handler) = 0;
};

class HevcCompressor {
public:
    struct Creation {
        CompressionStatus status = 0;
        std::unique_ptr<CompressionSession> session;
    };

    virtual ~HevcCompressor() = default;

    // With a `sourceFormat`, only an encoder that reads such images directly will do.
    virtual Creation createSession(int width, int height, std::optional<std::uint32_t> sourceFormat) = 0;
};

}  // namespace wendrel::platform
