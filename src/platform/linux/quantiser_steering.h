// Follows a bitrate by choosing each picture's quantiser, for an encoder that cannot change its own target.
// Feedback alone would meet a scene change with the fine quantiser that a quiet screen has earned, so a sudden
// burst of new detail is also held to a size that the link can carry in a moment.
#pragma once

#include "base/bytes.h"
#include "platform/pixel_buffer.h"

namespace wendrel::platform {

class QuantiserSteering {
public:
    explicit QuantiserSteering(int framesPerSecond) : framesPerSecond_(framesPerSecond) {}

    int choose(const PixelBuffer& image, bool keyframe, int bitrate);
    void noteOutput(std::size_t bytes, bool keyframe, int bitrate);

private:
    double measureNewDetail(const PixelBuffer& image, bool keyframe);

    int framesPerSecond_;
    double quantiser_ = 26;
    double debtBits_ = 0;
    double previousDetail_ = 0;
    Bytes previousRows_;
};

}  // namespace wendrel::platform
