// Carries mono samples from the host's pushes to the IO thread. Each slot is tagged with the frame that it holds,
// so the reader needs no lock: whatever is missing, stale or being overwritten reads as silence.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "base/bytes.h"

namespace wendrel::drivers {

class SampleRing {
public:
    static constexpr std::uint64_t capacity = 16'384;

    // Takes whole floats in this machine's byte order.
    void push(ByteView samples);
    // Fills interleaved stereo frames from this sample time on.
    void read(double sampleTime, std::span<float> stereo);
    void reset();

private:
    // A writer that has fallen behind the reader, or run too far ahead, starts again this far in front: 20 ms.
    static constexpr std::uint64_t restartLead = 960;
    static constexpr std::uint64_t maximumLead = 4096;

    float sampleAt(std::uint64_t frame) const;

    std::mutex writer_;
    std::uint64_t writeEnd_ = 0;
    std::atomic<std::uint64_t> readEnd_ = 0;
    std::array<std::atomic<float>, capacity> samples_{};
    std::array<std::atomic<std::uint64_t>, capacity> tags_{};  // the frame + 1, or 0 for an empty slot

    static_assert(std::atomic<float>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace wendrel::drivers
