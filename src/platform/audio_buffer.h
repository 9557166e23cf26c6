// Sound as 32-bit floats, interleaved frame by frame.
#pragma once

#include <cstddef>
#include <vector>

namespace wendrel::platform {

struct AudioBuffer {
    double sampleRate = 0;  // Hz
    int channels = 0;
    std::vector<float> samples;

    // Samples per channel.
    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

}  // namespace wendrel::platform
