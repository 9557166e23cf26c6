#include "capture/av1/av1_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

namespace wendrel::capture {
namespace {

constexpr double smoothing = 0.125;
constexpr double nearBudget = 0.95;
constexpr int tooManyOverruns = 2;
constexpr int tooManyLateFrames = 8;
constexpr int settledSamples = 16;
constexpr int highestLevel = 8;

constexpr std::uint64_t pixelsPerByteOfLargeFrame = 2'000;
constexpr double workPerSecondMS = 800;

bool differs(platform::Plane a, platform::Plane b, std::size_t top, std::size_t bottom, std::size_t left,
             std::size_t bytes) {
    for (std::size_t row = top; row < bottom; ++row) {
        if (std::memcmp(a.row(row) + left, b.row(row) + left, bytes) != 0) return true;
    }
    return false;
}

}  // namespace

int WNAV1Effort::observe(double codecMS, bool keyframe) {
    if (speed_ == fastSpeed || keyframe || !std::isfinite(codecMS) || codecMS <= 0) return speed_;

    const double capped = std::min(codecMS, 2 * budgetMS_);
    averageMS_ = averageMS_ == 0 ? capped : averageMS_ + (capped - averageMS_) * smoothing;
    overruns_ = codecMS > 2 * budgetMS_ ? overruns_ + 1 : 0;
    history_ = static_cast<std::uint16_t>(history_ << 1 | (codecMS > budgetMS_ ? 1 : 0));
    samples_ = std::min(samples_ + 1, settledSamples);
    level_ = std::clamp(level_ + (averageMS_ > nearBudget * budgetMS_ ? 1 : -1), 0, highestLevel);

    if (overruns_ == tooManyOverruns || std::popcount(history_) >= tooManyLateFrames ||
        (samples_ == settledSamples && level_ == highestLevel)) {
        speed_ = fastSpeed;
    }
    return speed_;
}

bool intraSearchWanted(bool current, int speed, std::uint32_t fps, std::uint64_t kilobitsPerSecond,
                       std::uint64_t pixelsPerFrame) {
    const std::uint64_t pixelRate = pixelsPerFrame * fps;
    const bool shortOfTime = speed >= WNAV1Effort::fastSpeed && fps >= 30;
    const bool enoughBits = kilobitsPerSecond > 20'000 && pixelRate < kilobitsPerSecond * 20'000;
    if (!shortOfTime || !enoughBits) return true;

    const bool plentyOfBits = kilobitsPerSecond >= 25'000 && kilobitsPerSecond * 50'000 >= 3 * pixelRate;
    return current && !plentyOfBits;
}

bool ChangeDetectionPolicy::wanted() const {
    const auto largeAndFast = [this](const Sample& sample) {
        return sample.bytes > pixels_ / pixelsPerByteOfLargeFrame && sample.workMS < workPerSecondMS / fps_;
    };
    return samples_ >= window_.size() && activeRun_ < fps_ && std::ranges::all_of(window_, largeAndFast);
}

void ChangeDetectionPolicy::noteWholeFrame(std::size_t bytes, double workMS) {
    window_[samples_++ % window_.size()] = {bytes, workMS};
}

ActiveMap::ActiveMap(std::size_t width, std::size_t height)
    : width_(width), height_(height), blocks_(columns() * rows(), 1) {}

std::optional<std::size_t> ActiveMap::compare(const Nv12Planes& current, const Nv12Planes& previous) {
    std::size_t changed = 0;
    for (std::size_t row = 0; row < rows(); ++row) {
        const std::size_t top = row * blockSide;
        const std::size_t bottom = std::min(top + blockSide, height_);
        const auto changedWithin = [&](std::size_t left, std::size_t bytes) {
            return differs(current.luma, previous.luma, top, bottom, left, bytes) ||
                   differs(current.chroma, previous.chroma, top / 2, bottom / 2, left, bytes);
        };

        const bool bandChanged = changedWithin(0, width_);
        for (std::size_t column = 0; column < columns(); ++column) {
            const std::size_t left = column * blockSide;
            const bool blockChanged = bandChanged && changedWithin(left, std::min(blockSide, width_ - left));
            blocks_[row * columns() + column] = blockChanged;
            if (blockChanged && ++changed > blocks_.size() / 4) return std::nullopt;
        }
    }
    return changed;
}

namespace {

int distance(std::uint8_t left, std::uint8_t right) {
    return std::abs(left - right);
}

// Into a sum and the largest for each column.
void addDistances(const std::uint8_t* __restrict screen, const std::uint8_t* __restrict shown,
                  std::span<std::uint16_t> sums, std::span<std::uint8_t> farthest) {
    std::uint16_t* __restrict sum = sums.data();
    std::uint8_t* __restrict far = farthest.data();
    for (std::size_t x = 0; x < sums.size(); ++x) {
        const int apart = distance(screen[x], shown[x]);
        sum[x] += apart;
        far[x] = static_cast<std::uint8_t>(std::max<int>(far[x], apart));
    }
}

void addChromaDistances(const std::uint8_t* __restrict pairs, const std::uint8_t* __restrict cb,
                        const std::uint8_t* __restrict cr, std::span<std::uint16_t> cbSums,
                        std::span<std::uint16_t> crSums, std::span<std::uint8_t> farthest) {
    std::uint16_t* __restrict cbSum = cbSums.data();
    std::uint16_t* __restrict crSum = crSums.data();
    std::uint8_t* __restrict far = farthest.data();
    for (std::size_t x = 0; x < cbSums.size(); ++x) {
        const int cbApart = distance(pairs[2 * x], cb[x]), crApart = distance(pairs[2 * x + 1], cr[x]);
        cbSum[x] += cbApart;
        crSum[x] += crApart;
        far[x] = static_cast<std::uint8_t>(std::max({int{far[x]}, cbApart, crApart}));
    }
}

std::size_t sumOf(std::span<const std::uint16_t> values) {
    return std::accumulate(values.begin(), values.end(), std::size_t{0});
}

// The mean distance of some samples of a plane from their own mean, rounded down: `columns` samples `step` bytes
// apart in each row.
template <std::size_t step>
std::size_t detailOf(platform::Plane plane, std::size_t top, std::size_t rows, std::size_t left, std::size_t columns) {
    const std::size_t samples = rows * columns;
    if (samples == 0) return 0;
    const auto forEach = [&](const auto& use) {
        for (std::size_t y = top; y < top + rows; ++y) {
            const std::uint8_t* row = plane.row(y) + left;
            for (std::size_t x = 0; x < columns; ++x) use(row[x * step]);
        }
    };
    int sum = 0;
    forEach([&](int sample) { sum += sample; });
    const int mean = sum / static_cast<int>(samples);
    std::size_t distances = 0;
    forEach([&](int sample) { distances += static_cast<std::size_t>(std::abs(sample - mean)); });
    return distances / samples;
}

}  // namespace

std::size_t BlockErrors::likelyKeyframeBytes(const Nv12Planes& screen) const {
    // Measured at fine quantisers on full pages of text, photos with grain, scraps of colour and flat bars.
    constexpr std::size_t headerBytes = 4'000;
    const auto bytesFor = [](std::size_t detail) -> std::size_t {
        if (detail == 0) return 0;
        if (detail <= 2) return 9;
        if (detail <= 8) return 14;
        if (detail <= 32) return 20;
        return 30;
    };
    std::size_t bytes = headerBytes;
    const std::size_t blocks = (width_ + side - 1) / side * ((height_ + side - 1) / side);
    for (std::size_t block = 0; block < blocks; ++block) {
        bytes +=
            bytesFor(std::max({detailAt(screen, block, 0), detailAt(screen, block, 1), detailAt(screen, block, 2)}));
    }
    return bytes;
}

std::vector<std::uint32_t> BlockErrors::digests(const Nv12Planes& screen) const {
    constexpr std::size_t side = RestRecord::superblockSide;
    const std::size_t columns = (width_ + side - 1) / side, rows = (height_ + side - 1) / side;
    std::vector<std::uint32_t> result(columns * rows, 2'166'136'261U);
    // FNV-1a over each row of a superblock taken eight bytes at a time, in luma and in the chroma rows beneath it.
    const auto add = [&](platform::Plane plane, std::size_t y, std::size_t row) {
        const std::uint8_t* bytes = plane.row(y);
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t left = column * side, end = std::min(left + side, width_);
            std::uint64_t digest = result[row * columns + column];
            std::size_t x = left;
            for (; x + 8 <= end; x += 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + x, 8);
                digest = (digest ^ word) * 1'099'511'628'211ULL;
            }
            for (; x < end; ++x) digest = (digest ^ bytes[x]) * 1'099'511'628'211ULL;
            result[row * columns + column] = static_cast<std::uint32_t>(digest ^ (digest >> 32));
        }
    };
    for (std::size_t y = 0; y < height_; ++y) add(screen.luma, y, y / side);
    for (std::size_t y = 0; y < height_ / 2; ++y) add(screen.chroma, y, 2 * y / side);
    return result;
}

std::vector<RestRecord::Detail> BlockErrors::details(const Nv12Planes& screen,
                                                     std::optional<std::span<const std::uint32_t>> superblocks) const {
    constexpr std::size_t perSide = RestRecord::superblockSide / side;
    const std::size_t across = (width_ + side - 1) / side, down = (height_ + side - 1) / side;
    const std::size_t columns = (across + perSide - 1) / perSide;
    std::vector<RestRecord::Detail> result(columns * ((down + perSide - 1) / perSide));
    const auto of = [&](std::uint32_t superblock) {
        const std::size_t top = superblock / columns * perSide, left = superblock % columns * perSide;
        std::size_t amount = 0, steps = 0, blocks = 0;
        for (std::size_t row = top; row < std::min(top + perSide, down); ++row) {
            for (std::size_t column = left; column < std::min(left + perSide, across); ++column) {
                const std::size_t block = row * across + column;
                amount += detailAt(screen, block, 0) + detailAt(screen, block, 1) + detailAt(screen, block, 2);
                steps += stepsAt(screen, block);
                ++blocks;
            }
        }
        // Over the blocks of a screen, text steps sharply 4 to 17 times a block on the mean, grain 45 times of the 56
        // pairs of neighbours, and a photo without grain next to never. A superblock with a word at the end of a
        // line costs what text does, far less than a photo.
        constexpr std::size_t grainSteps = 24, blocksPerStep = 8;
        const auto texture = steps >= grainSteps * blocks     ? RestRecord::Texture::grain
                             : steps * blocksPerStep < blocks ? RestRecord::Texture::smooth
                                                              : RestRecord::Texture::edges;
        result[superblock] = {static_cast<std::uint32_t>(amount), texture};
    };
    if (!superblocks) {
        for (std::uint32_t superblock = 0; superblock < result.size(); ++superblock) of(superblock);
        return result;
    }
    for (const std::uint32_t superblock : *superblocks) of(superblock);
    return result;
}

BlockErrors::Area BlockErrors::areaOf(std::size_t block) const {
    const std::size_t across = (width_ + side - 1) / side;
    const std::size_t top = block / across * side, left = block % across * side;
    return {top, left, std::min(side, height_ - top), std::min(side, width_ - left)};
}

std::size_t BlockErrors::detailAt(const Nv12Planes& screen, std::size_t block, std::size_t plane) const {
    const auto [top, left, rows, columns] = areaOf(block);
    if (plane == 0) return detailOf<1>(screen.luma, top, rows, left, columns);
    // Cb and Cr alternate in the chroma plane.
    return detailOf<2>(screen.chroma, top / 2, rows / 2, left / 2 * 2 + plane - 1, columns / 2);
}

std::size_t BlockErrors::stepsAt(const Nv12Planes& screen, std::size_t block) const {
    // Further apart than the steps of a gradient or of weak grain.
    constexpr int sharpStep = 8;
    const auto [top, left, rows, columns] = areaOf(block);
    std::size_t steps = 0;
    for (std::size_t y = top; y < top + rows; ++y) {
        const std::uint8_t* row = screen.luma.row(y) + left;
        for (std::size_t x = 1; x < columns; ++x) steps += distance(row[x], row[x - 1]) > sharpStep ? 1 : 0;
    }
    return steps;
}

std::span<const RestRecord::Errors> BlockErrors::measure(const Nv12Planes& screen, const I420Planes& shown) {
    measured_.assign(superblocksAcross() * ((height_ + RestRecord::superblockSide - 1) / RestRecord::superblockSide),
                     true);
    return measureSuperblocks(screen, shown);
}

std::span<const RestRecord::Errors> BlockErrors::measure(const Nv12Planes& screen, const I420Planes& shown,
                                                         std::span<const std::uint32_t> superblocks) {
    measured_.assign(superblocksAcross() * ((height_ + RestRecord::superblockSide - 1) / RestRecord::superblockSide),
                     false);
    for (const std::uint32_t superblock : superblocks) measured_.at(superblock) = true;
    return measureSuperblocks(screen, shown);
}

std::size_t BlockErrors::superblocksAcross() const {
    return (width_ + RestRecord::superblockSide - 1) / RestRecord::superblockSide;
}

// Row by row into a sum for each column of a run of superblocks side by side, which the compiler can vectorise, and
// then each block.
std::span<const RestRecord::Errors> BlockErrors::measureSuperblocks(const Nv12Planes& screen, const I420Planes& shown) {
    constexpr std::size_t superblockSide = RestRecord::superblockSide;
    const std::size_t width = width_, height = height_;
    const std::size_t across = (width + side - 1) / side;
    const std::size_t superblocksAcross = this->superblocksAcross();
    const std::vector<bool>& superblocks = measured_;
    std::vector<RestRecord::Errors>& result = errors_;
    result.resize(across * ((height + side - 1) / side));
    std::vector<std::uint16_t>&luma = lumaSums_, &cb = cbSums_, &cr = crSums_;
    std::vector<std::uint8_t>&lumaFarthest = lumaFarthest_, &chromaFarthest = chromaFarthest_;
    luma.resize(width);
    cb.resize(width / 2);
    cr.resize(width / 2);
    lumaFarthest.resize(width);
    chromaFarthest.resize(width / 2);
    const auto measureRun = [&](std::size_t top, std::size_t first, std::size_t end) {
        const std::size_t rows = std::min(side, height - top);
        const std::size_t runLeft = first * superblockSide, runWidth = std::min(end * superblockSide, width) - runLeft;
        const std::size_t chromaLeft = runLeft / 2, chromaWidth = runWidth / 2;
        const auto lumaSums = std::span(luma).subspan(runLeft, runWidth);
        const auto lumaFar = std::span(lumaFarthest).subspan(runLeft, runWidth);
        const auto cbSums = std::span(cb).subspan(chromaLeft, chromaWidth);
        const auto crSums = std::span(cr).subspan(chromaLeft, chromaWidth);
        const auto chromaFar = std::span(chromaFarthest).subspan(chromaLeft, chromaWidth);
        for (const auto sums : {lumaSums, cbSums, crSums}) std::ranges::fill(sums, 0);
        std::ranges::fill(lumaFar, 0);
        std::ranges::fill(chromaFar, 0);
        for (std::size_t y = top; y < top + rows; ++y) {
            addDistances(screen.luma.row(y) + runLeft, shown.luma.row(y) + runLeft, lumaSums, lumaFar);
        }
        for (std::size_t y = top / 2; y < (top + rows) / 2; ++y) {
            addChromaDistances(screen.chroma.row(y) + 2 * chromaLeft, shown.cb.row(y) + chromaLeft,
                               shown.cr.row(y) + chromaLeft, cbSums, crSums, chromaFar);
        }

        RestRecord::Errors* blocks = result.data() + top / side * across;
        for (std::size_t left = runLeft; left < runLeft + runWidth; left += side) {
            const std::size_t columns = std::min(side, width - left);
            const std::size_t chromaSamples = rows / 2 * (columns / 2);
            const auto mean = [](std::size_t sum, std::size_t samples) {
                return samples == 0 ? 0 : (sum + samples - 1) / samples;
            };
            const auto chroma = [&](const std::vector<std::uint16_t>& sums) {
                return mean(sumOf(std::span(sums).subspan(left / 2, columns / 2)), chromaSamples);
            };
            const auto level = [](std::size_t value) {
                return static_cast<std::uint8_t>(std::min<std::size_t>(value, 255));
            };
            const auto farthestOf = [](std::span<const std::uint8_t> values) {
                return values.empty() ? std::uint8_t{0} : std::ranges::max(values);
            };
            blocks[left / side] = {
                .mean = {level(mean(sumOf(std::span(luma).subspan(left, columns)), rows * columns)), level(chroma(cb)),
                         level(chroma(cr))},
                .farthest = std::max(farthestOf(std::span(lumaFarthest).subspan(left, columns)),
                                     farthestOf(std::span(chromaFarthest).subspan(left / 2, columns / 2)))};
        }
    };
    for (std::size_t top = 0; top < height; top += side) {
        const std::size_t row = top / superblockSide * superblocksAcross;
        for (std::size_t first = 0; first < superblocksAcross;) {
            if (!superblocks[row + first]) {
                ++first;
                continue;
            }
            std::size_t end = first + 1;
            while (end < superblocksAcross && superblocks[row + end]) ++end;
            measureRun(top, first, end);
            first = end;
        }
    }
    return result;
}

}  // namespace wendrel::capture
