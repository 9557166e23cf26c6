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

// In levels of 8-bit video, over a block. With a fine quantiser, coding a flat area or text stays well within
// it, and a colour that was never coded is off by tens, mostly in chroma. A coarse quantiser leaves more: up to
// about 13 at index 45 and 19 at index 240 in the blocks of a text caret on a photo, and it grows with the index.
// It may also smooth a block's detail away, so the detail counts too as the index grows: the blocks of a caret on
// a grainy photo were off by 32 at index 239.
constexpr std::size_t staleMeanError = 12;
constexpr int quantizerPerLevel = 12;
constexpr int coarsestQuantizer = 255;
// What a refresh left in a block may grow a little as other frames code it.
constexpr std::size_t refreshSlack = 4;
// And what a rest left, as the rate control codes it again.
constexpr std::size_t settledSlack = 1;
// What a cheap step leaves of what a step of the quantiser is believed to cost.
constexpr double cheaperStep = 0.5;
// How much coarser than the finest so far a frame must be to be one that fills the rate control's buffer again.
constexpr int recoveringSteps = 8;
// A frame brings the picture closer when it takes at least this share off its error.
constexpr std::uint64_t progressShare = 64;

int distance(std::uint8_t left, std::uint8_t right) {
    return std::abs(left - right);
}

void addDistances(const std::uint8_t* __restrict screen, const std::uint8_t* __restrict shown,
                  std::span<std::uint16_t> sums) {
    std::uint16_t* __restrict sum = sums.data();
    for (std::size_t x = 0; x < sums.size(); ++x) sum[x] += distance(screen[x], shown[x]);
}

void addChromaDistances(const std::uint8_t* __restrict pairs, const std::uint8_t* __restrict cb,
                        const std::uint8_t* __restrict cr, std::span<std::uint16_t> cbSums,
                        std::span<std::uint16_t> crSums) {
    std::uint16_t* __restrict cbSum = cbSums.data();
    std::uint16_t* __restrict crSum = crSums.data();
    for (std::size_t x = 0; x < cbSums.size(); ++x) {
        cbSum[x] += distance(pairs[2 * x], cb[x]);
        crSum[x] += distance(pairs[2 * x + 1], cr[x]);
    }
}

std::size_t sumOf(std::span<const std::uint16_t> values) {
    return std::accumulate(values.begin(), values.end(), std::size_t{0});
}

// The mean distance of some samples of a plane from their own mean, rounded down: `columns` samples `step` bytes
// apart in each row.
std::size_t detailOf(platform::Plane plane, std::size_t top, std::size_t rows, std::size_t left, std::size_t columns,
                     std::size_t step) {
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

StaleBlocks::Findings StaleBlocks::found(const Nv12Planes& screen, const I420Planes& shown, int quantizer) {
    measure(screen, shown);
    const std::vector<Errors>& blocks = errors_;
    const auto coarseness = static_cast<std::size_t>(std::clamp(quantizer, 0, coarsestQuantizer));
    const std::size_t least = staleMeanError + coarseness / quantizerPerLevel;
    Findings findings;
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        const Errors& errors = blocks[index];
        if (std::ranges::max(errors) > visibleError && isOff(screen, index)) {
            ++findings.offBlocks;
            findings.offError += std::size_t{errors[0]} + errors[1] + errors[2];
        }
        for (std::size_t plane = 0; plane < errors.size(); ++plane) {
            const std::size_t error = errors[plane];
            // The detail and the refresh take a second look at the screen, so only where the error could be stale.
            if (findings.stale || error <= least) continue;
            const std::size_t allowed = least + detailAt(screen, index, plane) * coarseness / coarsestQuantizer;
            findings.stale = error > allowed && error > refreshedError(screen, index, plane);
        }
    }
    return findings;
}

void StaleBlocks::noteRefresh(const Nv12Planes& screen, const I420Planes& shown) {
    refreshed_.clear();
    measure(screen, shown);
    for (std::size_t index = 0; index < errors_.size(); ++index) {
        refreshed_.push_back({errors_[index], digestAt(screen, index)});
    }
}

void StaleBlocks::noteSettled(const Nv12Planes& screen) {
    settled_.clear();
    for (std::size_t index = 0; index < errors_.size(); ++index) {
        const bool off = std::ranges::max(errors_[index]) > visibleError;
        settled_.push_back({errors_[index], off ? digestAt(screen, index) : 0});
    }
}

bool StaleBlocks::isOff(const Nv12Planes& screen, std::size_t block) const {
    if (settled_.empty()) return true;
    const Refreshed& settled = settled_[block];
    if (std::ranges::max(settled.errors) <= visibleError || settled.screen != digestAt(screen, block)) return true;
    for (std::size_t plane = 0; plane < settled.errors.size(); ++plane) {
        if (errors_[block][plane] > settled.errors[plane] + settledSlack) return true;
    }
    return false;
}

std::size_t StaleBlocks::refreshedError(const Nv12Planes& screen, std::size_t block, std::size_t plane) const {
    if (refreshed_.empty()) return 0;
    const Refreshed& refreshed = refreshed_[block];
    return refreshed.screen == digestAt(screen, block) ? refreshed.errors[plane] + refreshSlack : 0;
}

std::uint32_t StaleBlocks::digestAt(const Nv12Planes& screen, std::size_t block) const {
    const auto [top, left, rows, columns] = areaOf(block);
    // FNV-1a over the block's luma rows and the chroma rows beneath them.
    std::uint32_t digest = 2'166'136'261U;
    const auto add = [&](const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) digest = (digest ^ bytes[i]) * 16'777'619U;
    };
    for (std::size_t y = top; y < top + rows; ++y) add(screen.luma.row(y) + left, columns);
    for (std::size_t y = top / 2; y < (top + rows) / 2; ++y) add(screen.chroma.row(y) + left / 2 * 2, columns / 2 * 2);
    return digest;
}

std::size_t StaleBlocks::likelyKeyframeBytes(const Nv12Planes& screen) const {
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

SettlingPolicy::Step SettlingPolicy::next(const StaleBlocks::Findings& findings, std::size_t keyframeBytes,
                                          std::size_t refreshBytes, std::size_t mostBytes) {
    mostBytes_ = mostBytes;
    const bool first = frames_ == 0;
    if (first) {
        bytesPerStep_ = static_cast<double>(lastBytes_) / firstSteps;
        stepBytes_ = 0;
        forgetBands();
    }
    // The bands of a step count as one frame, or grain at a low bitrate, which takes many, would stop coming closer.
    if (part_.index == 0) ++frames_;
    if (findings.offBlocks == 0 && !findings.stale) return Step::rest;

    const bool closer = findings.offError + findings.offError / progressShare < closest_;
    // A frame that took a finer quantiser counts, since a coarse picture of text may take many such before its
    // letters come right: after a scroll at 1 Mbit/s, from index 133 to 100 with no block closer. But from about
    // index 32 on, one that left the picture as it was shows that a finer index brings nothing: on a page of text,
    // a few hundred blocks stay just off from there down to the finest.
    const bool finer = progress_ == Progress::band || (progress_ == Progress::finer &&
                                                       (quantizer_ > sharpQuantizer || findings.offError < lastError_));
    lastError_ = findings.offError;
    if (first || closer || finer) {
        framesWithoutProgress_ = 0;
    } else if (!recovering()) {
        ++framesWithoutProgress_;
    }
    if (first || findings.offError < closest_) closest_ = findings.offError;
    if (findings.stale && keyframeBytes <= refreshBytes) return Step::refresh;
    if (frames_ >= mostFrames || framesWithoutProgress_ >= patience) return Step::rest;
    if (part_.index == 0) {
        const std::uint64_t parts = partsFor();
        if (parts > bands_) return Step::rest;
        part_.count = static_cast<std::uint32_t>(parts);
    }
    return Step::refine;
}

void SettlingPolicy::noteCoded(int quantizer, std::size_t bytes, bool refined) {
    if (refined && part_.count > 1) {
        // A band that the rate control kept coarser than the step is taken again: were it taken as the step, the next
        // one would code it more than twice as far, at several times the cost that its share allows.
        const int held = heldQuantizer();
        const bool taken = quantizer <= held && held < quantizer_;
        progress_ = taken ? Progress::band : Progress::none;
        retakes_ = taken ? 0 : retakes_ + 1;
        if (taken) {
            dearestBand_ = std::max(dearestBand_, bytes);
            ++part_.index;
        }
        if (part_.index == part_.count) {
            // Some bands come out at next to nothing, however much there is in them to refine, so that the next step
            // codes them twice as far: a step costs what it would have, had every band cost as much as the dearest,
            // and never less than the step before, since a finer one costs more.
            const std::size_t before = stepBytes_;
            noteStep(held, dearestBand_ * part_.count);
            stepBytes_ = std::max(stepBytes_, before);
            quantizer_ = held;
            forgetBands();
        }
    } else {
        if (refined && quantizer < quantizer_) noteStep(quantizer, bytes);
        progress_ = frames_ > 0 && quantizer < lastQuantizer_ ? Progress::finer : Progress::none;
        quantizer_ = frames_ == 0 ? quantizer : std::min(quantizer_, quantizer);
    }
    lastQuantizer_ = quantizer;
    lastBytes_ = bytes;
}

void SettlingPolicy::noteStep(int quantizer, std::size_t bytes) {
    // A frame that went less than a step that the library holds tells what a whole one would cost, which a band
    // at a time can pay for.
    stepBytes_ = bytes * libraryStep / static_cast<std::size_t>(quantizer_ - quantizer);
    // Only what goes finer than the picture was coded codes it again, and the dearer the further, so a cheap step
    // halves at most what a step is believed to cost.
    bytesPerStep_ = std::max(static_cast<double>(bytes) / (quantizer_ - quantizer), bytesPerStep_ * cheaperStep);
}

void SettlingPolicy::forgetBands() {
    part_ = {};
    retakes_ = 0;
    dearestBand_ = 0;
}

std::uint64_t SettlingPolicy::partsFor() const {
    if (stepBytes_ == 0) return 1;
    if (mostBytes_ == 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t likely = std::uint64_t{stepBytes_} * stepGrowth;
    return std::max<std::uint64_t>((likely + mostBytes_ - 1) / mostBytes_, 1);
}

std::size_t SettlingPolicy::nextFrameBytes() const {
    if (recovering()) return mostBytes_;
    const std::uint64_t parts = part_.index > 0 ? part_.count : partsFor();
    if (parts > 1) return static_cast<std::size_t>(std::uint64_t{stepBytes_} * stepGrowth / parts);
    return static_cast<std::size_t>(bytesPerStep_ * libraryStep);
}

bool SettlingPolicy::recovering() const {
    // A band comes out coarser when the rate control is short, however fine the picture already is, and a few such
    // in a row are no sign that the picture is as close as it comes.
    return lastQuantizer_ > quantizer_ + recoveringSteps || (retakes_ > 0 && retakes_ <= patience);
}

int SettlingPolicy::leastQuantizer(std::size_t allowedBytes) const {
    // Half of what the frame may spend, at what the next steps may cost, so that steps dearer still fit: the finer
    // the dearer, and a page of text that had gone 9 indices for 10 KB went 27 more for 93 KB.
    const double steps = static_cast<double>(allowedBytes) / 2 / std::max(bytesPerStep_ * stepGrowth, 1.0);
    const int paid = quantizer_ - static_cast<int>(std::clamp(steps, 1.0, double{mostSteps}));
    // At least the next index that the library can be held to, or the rest could never go finer; and a step taken in
    // bands goes no further, so that each band comes out alike.
    return part_.count > 1 ? heldQuantizer() : std::max(finestQuantizer, std::min(paid, heldQuantizer()));
}

int SettlingPolicy::heldQuantizer() const {
    return std::max(finestQuantizer, (quantizer_ - 1) / libraryStep * libraryStep);
}

void SettlingPolicy::noteRefresh() {
    // The keyframe starts the picture afresh, and what follows refines that.
    forgetBands();
    framesWithoutProgress_ = 0;
    closest_ = std::numeric_limits<std::uint64_t>::max();
}

StaleBlocks::Area StaleBlocks::areaOf(std::size_t block) const {
    const std::size_t across = (width_ + side - 1) / side;
    const std::size_t top = block / across * side, left = block % across * side;
    return {top, left, std::min(side, height_ - top), std::min(side, width_ - left)};
}

std::size_t StaleBlocks::detailAt(const Nv12Planes& screen, std::size_t block, std::size_t plane) const {
    const auto [top, left, rows, columns] = areaOf(block);
    if (plane == 0) return detailOf(screen.luma, top, rows, left, columns, 1);
    // Cb and Cr alternate in the chroma plane.
    return detailOf(screen.chroma, top / 2, rows / 2, left / 2 * 2 + plane - 1, columns / 2, 2);
}

// Row by row into a sum for each column of a band of blocks, which the compiler can vectorise, and then each block.
void StaleBlocks::measure(const Nv12Planes& screen, const I420Planes& shown) {
    const std::size_t width = width_, height = height_;
    std::vector<Errors>& result = errors_;
    result.clear();
    std::vector<std::uint16_t>&luma = lumaSums_, &cb = cbSums_, &cr = crSums_;
    luma.resize(width);
    cb.resize(width / 2);
    cr.resize(width / 2);
    for (std::size_t top = 0; top < height; top += side) {
        const std::size_t rows = std::min(side, height - top);
        std::ranges::fill(luma, 0);
        std::ranges::fill(cb, 0);
        std::ranges::fill(cr, 0);
        for (std::size_t y = top; y < top + rows; ++y) addDistances(screen.luma.row(y), shown.luma.row(y), luma);
        for (std::size_t y = top / 2; y < (top + rows) / 2; ++y) {
            addChromaDistances(screen.chroma.row(y), shown.cb.row(y), shown.cr.row(y), cb, cr);
        }

        for (std::size_t left = 0; left < width; left += side) {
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
            result.push_back({level(mean(sumOf(std::span(luma).subspan(left, columns)), rows * columns)),
                              level(chroma(cb)), level(chroma(cr))});
        }
    }
}

}  // namespace wendrel::capture
