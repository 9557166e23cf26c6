#include "platform/linux/quantiser_steering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wendrel::platform {
namespace {

constexpr double finestQuantiser = 14;
constexpr double coarsestQuantiser = 51;

// Feedback: steps for each doubling of a frame over its target, and the most that one frame may move.
constexpr double stepsPerDoubling = 2;
constexpr double largestStepDown = 1;
constexpr double largestStepUp = 4;
constexpr double secondsToRepay = 0.5;
constexpr double largestDebtSeconds = 0.4;
constexpr double largestCreditSeconds = 0.05;

// A rough size for new detail coded from nothing, which holds within a factor of two for text, photos and noise.
constexpr double referenceQuantiser = 30;
constexpr double bitsPerUnitOfDetail = 0.07;
constexpr double stepsToHalveSize = 10;
constexpr double burstSeconds = 0.25;
constexpr double burstGrowth = 2;
constexpr std::size_t sampledRowStep = 7;  // shares no factor with the usual heights of text lines and blocks

}  // namespace

int QuantiserSteering::choose(const PixelBuffer& image, bool keyframe, int bitrate) {
    const double detail = measureNewDetail(image, keyframe);
    if (detail > (keyframe ? 0 : burstGrowth * previousDetail_)) {
        const double overshoot = detail * bitsPerUnitOfDetail / (bitrate * burstSeconds);
        quantiser_ =
            std::clamp(referenceQuantiser + stepsToHalveSize * std::log2(overshoot), quantiser_, coarsestQuantiser);
    }
    previousDetail_ = detail;
    return static_cast<int>(std::lround(quantiser_));
}

void QuantiserSteering::noteOutput(std::size_t bytes, bool keyframe, int bitrate) {
    const double bits = 8.0 * static_cast<double>(bytes);
    const double share = static_cast<double>(bitrate) / framesPerSecond_;
    debtBits_ = std::clamp(debtBits_ + bits - share, -largestCreditSeconds * bitrate, largestDebtSeconds * bitrate);
    if (keyframe) return;

    const double target = share - debtBits_ / (secondsToRepay * framesPerSecond_);
    const double step = std::clamp(stepsPerDoubling * std::log2(bits / target), -largestStepDown, largestStepUp);
    quantiser_ = std::clamp(quantiser_ + step, finestQuantiser, coarsestQuantiser);
}

// The summed contrast between neighbouring pixels, of those that changed, estimated from a few rows.
double QuantiserSteering::measureNewDetail(const PixelBuffer& image, bool keyframe) {
    const auto width = static_cast<std::size_t>(image.width);
    const std::size_t rows = static_cast<std::size_t>(image.height) / sampledRowStep;
    previousRows_.resize(rows * width);

    std::uint64_t contrast = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint8_t* row = image.luma.row(i * sampledRowStep);
        std::uint8_t* previous = &previousRows_[i * width];
        if (!keyframe && std::memcmp(row, previous, width) == 0) continue;
        for (std::size_t x = 1; x < width; ++x) {
            const bool changed = keyframe || row[x] != previous[x];
            contrast += changed ? std::abs(row[x] - row[x - 1]) : 0;
        }
        std::memcpy(previous, row, width);
    }
    return static_cast<double>(contrast * sampledRowStep);
}

}  // namespace wendrel::platform
