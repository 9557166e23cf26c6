#include "microphone/sample_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wendrel::drivers {

void SampleRing::push(ByteView samples) {
    const std::scoped_lock lock(writer_);
    const std::uint64_t readEnd = readEnd_;
    if (writeEnd_ <= readEnd || writeEnd_ > readEnd + maximumLead) writeEnd_ = readEnd + restartLead;

    for (std::size_t at = 0; at + sizeof(float) <= samples.size(); at += sizeof(float)) {
        float sample;
        std::memcpy(&sample, &samples[at], sizeof sample);
        const std::uint64_t slot = writeEnd_ % capacity;
        // The old tag goes first, so that a reader who sees the new sample cannot take it for the old frame's.
        tags_[slot].store(0, std::memory_order_relaxed);
        samples_[slot].store(std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0, std::memory_order_release);
        tags_[slot].store(++writeEnd_, std::memory_order_release);
    }
}

void SampleRing::read(double sampleTime, std::span<float> stereo) {
    constexpr double endOfTime = 0x1p63;
    const std::uint64_t frames = stereo.size() / 2;
    if (!(sampleTime >= 0 && sampleTime < endOfTime) || frames > capacity) {
        std::ranges::fill(stereo, 0.0f);
        return;
    }
    const auto start = static_cast<std::uint64_t>(sampleTime);
    std::uint64_t readEnd = readEnd_;
    while (readEnd < start + frames && !readEnd_.compare_exchange_weak(readEnd, start + frames)) {
    }
    for (std::uint64_t i = 0; i < frames; ++i) stereo[2 * i] = stereo[2 * i + 1] = sampleAt(start + i);
}

float SampleRing::sampleAt(std::uint64_t frame) const {
    const std::uint64_t slot = frame % capacity;
    if (tags_[slot].load(std::memory_order_acquire) != frame + 1) return 0;
    const float sample = samples_[slot].load(std::memory_order_acquire);
    return tags_[slot].load(std::memory_order_relaxed) == frame + 1 ? sample : 0;
}

void SampleRing::reset() {
    const std::scoped_lock lock(writer_);
    writeEnd_ = 0;
    readEnd_ = 0;
    for (auto& tag : tags_) tag.store(0, std::memory_order_release);
}

}  // namespace wendrel::drivers
