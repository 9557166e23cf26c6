// Reads our video with decoders that we did not write: dav1d for AV1 and libavcodec for HEVC.
#pragma once

#include <memory>
#include <optional>

#include "base/bytes.h"
#include "support/rgb.h"
#include "wire/media.h"

namespace wendrel::test {

struct Picture {
    // What the stream says about its colours, in the numbers of ITU-T H.273.
    struct Tags {
        int primaries = 0;
        int transfer = 0;
        int matrix = 0;
        bool fullRange = false;

        bool operator==(const Tags&) const = default;
    };
    static constexpr Tags bt709WithSRGBCurve{1, 13, 1, false};

    // What an AV1 frame header says of how the frame was coded: its base quantiser index, its temporal layer, and
    // whether the deblocking filter was on.
    struct Coding {
        int quantizer = 0;
        int temporalLayer = 0;
        bool deblocked = false;
    };

    int width = 0;
    int height = 0;
    bool keyframe = false;
    Tags tags;
    Coding coding;
    Bytes luma, cb, cr;  // 4:2:0, rows without padding

    // Read as BT.709 in limited range, whatever the tags say.
    Rgb at(int x, int y) const;
};

class VideoDecoder {
public:
    static std::unique_ptr<VideoDecoder> make(wire::VideoCodec codec);
    virtual ~VideoDecoder() = default;

    // One frame in, its picture out. Nothing when the decoder finds any fault, a missing reference included.
    // An HEVC keyframe comes with its format.
    virtual std::optional<Picture> decode(ByteView frame, const std::optional<wire::VideoFormat>& format) = 0;
};

}  // namespace wendrel::test
