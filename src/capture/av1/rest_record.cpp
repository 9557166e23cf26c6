#include "capture/av1/rest_record.h"

#include <algorithm>
#include <numeric>

namespace wendrel::capture {
namespace {

// What a frame of the rest costs whatever it codes: a whole frame whose source is the picture shown came out at
// 76–141 bytes.
constexpr std::size_t frameBytes = 150;
// What a frame is believed to cost for each unit of error at each rung before one has been coded there, high
// rather than low, since a frame that costs more than it may holds up the changes behind it. On pages, photos and
// grain, a frame cost 0.2 to 1.5 bytes for each unit at the coarsest rung, and more at finer ones, where what is
// left to refine is detail.
constexpr std::array<double, RestRecord::rungs.size()> firstBytesPerError{1.5, 3, 6, 12, 24};
// A lower cost than the one believed replaces it, but falls no further than this at once; a higher one replaces it
// at once.
constexpr double cheaperBy = 4;
// The finest rung leaves no block of text or flat colour this far off in any plane, but the library leaves one so
// where it skips what it is given, as the old colour of a block of about the same brightness.
constexpr std::uint8_t skippedError = 8;
// A picture that another frame spoilt is further off than the last look found it by more than this, in units of
// error, or by more than an eighth.
constexpr std::uint32_t spoiltError = 6;

}  // namespace

int rungsPassed(int quantizer) {
    const auto& rungs = RestRecord::rungs;
    return static_cast<int>(std::ranges::count_if(rungs, [&](int rung) { return rung >= quantizer; }));
}

RestRecord::RestRecord(std::size_t width, std::size_t height)
    : width_(width),
      columns_((width + superblockSide - 1) / superblockSide),
      rows_((height + superblockSide - 1) / superblockSide),
      superblocks_(columns_ * rows_),
      bytesPerError_(firstBytesPerError) {}

void RestRecord::store(Screen screen, std::size_t index) {
    if (index < screen.digests.size()) superblocks_[index].digest = screen.digests[index];
    if (index < screen.details.size()) superblocks_[index].detail = screen.details[index];
}

void RestRecord::look(std::span<const Errors> blocks, std::optional<Screen> screen) {
    const std::size_t across = (width_ + blockSide - 1) / blockSide;
    constexpr std::size_t perSide = superblockSide / blockSide;
    std::vector<std::uint32_t> errors(superblocks_.size()), offBlocks(superblocks_.size());
    std::vector<std::uint8_t> worst(superblocks_.size());
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const Errors& error = blocks[block];
        const std::uint8_t largest = std::ranges::max(error);
        if (largest <= visibleError) continue;
        const std::size_t superblock = block / across / perSide * columns_ + block % across / perSide;
        errors[superblock] += std::uint32_t{error[0]} + error[1] + error[2];
        ++offBlocks[superblock];
        worst[superblock] = std::max(worst[superblock], largest);
    }
    // A change spills into the superblocks around it when coded.
    std::vector<bool> changed(superblocks_.size()), nearChange(superblocks_.size());
    for (std::size_t index = 0; screen && index < superblocks_.size(); ++index) {
        changed[index] = index < screen->digests.size() && screen->digests[index] != superblocks_[index].digest;
    }
    for (std::size_t index = 0; index < superblocks_.size(); ++index) {
        if (!changed[index]) continue;
        const std::size_t row = index / columns_, column = index % columns_;
        for (std::size_t y = row > 0 ? row - 1 : 0; y <= std::min(row + 1, rows_ - 1); ++y) {
            for (std::size_t x = column > 0 ? column - 1 : 0; x <= std::min(column + 1, columns_ - 1); ++x) {
                nearChange[y * columns_ + x] = true;
            }
        }
    }
    stuck_ = false;
    for (std::size_t index = 0; index < superblocks_.size(); ++index) {
        Superblock& superblock = superblocks_[index];
        const std::uint32_t error = errors[index];
        // A frame of the rest brings what it codes closer. One that it coded and that is no closer was spoilt by a
        // change beside it, or else skipped by the library. Another was spoilt when it is further off than the last
        // look found it, beside a change or clearly: frames of a change also code a little of a still picture again
        // at their own index, which a rest would only code back again while they go on.
        const bool noCloser = superblock.codedFrom && error >= *superblock.codedFrom && offBlocks[index] > 0;
        const bool further = error > superblock.settledError + std::max(spoiltError, superblock.settledError / 8) &&
                             (nearChange[index] || worst[index] > skippedError);
        const bool spoilt = superblock.codedFrom ? noCloser && nearChange[index] : further;
        if (changed[index] || spoilt) superblock.reached = rungsPassed(screen ? screen->quantizer : 255);
        if (changed[index]) store(*screen, index);
        if (noCloser && !nearChange[index] && superblock.reached > finestRung && worst[index] > skippedError) {
            stuck_ = true;
        }
        superblock.codedFrom.reset();
        superblock.error = error;
        superblock.offBlocks = offBlocks[index];
        superblock.settledError = error;
    }
}

bool RestRecord::owed(std::size_t superblock) const {
    const Superblock& known = superblocks_.at(superblock);
    return known.offBlocks > 0 && known.reached <= finestRung;
}

bool RestRecord::owesAnything() const {
    for (std::size_t index = 0; index < superblocks_.size(); ++index) {
        if (owed(index)) return true;
    }
    return false;
}

int RestRecord::coarsestOwed() const {
    int coarsest = finestRung + 1;
    for (std::size_t index = 0; index < superblocks_.size(); ++index) {
        if (owed(index)) coarsest = std::min(coarsest, superblocks_[index].reached);
    }
    return coarsest;
}

std::size_t RestRecord::likelyBytes(std::uint64_t weight, int rung) const {
    return frameBytes + static_cast<std::size_t>(static_cast<double>(weight) * bytesPerError_.at(rung));
}

std::optional<RestRecord::Plan> RestRecord::plan(std::size_t bytes, std::size_t most) const {
    const int coarsest = coarsestOwed();
    if (coarsest > finestRung) return std::nullopt;

    std::vector<std::uint32_t> owedOnes;
    std::uint64_t coarsestError = 0;
    std::size_t coarsestCount = 0;
    for (std::uint32_t index = 0; index < superblocks_.size(); ++index) {
        if (!owed(index)) continue;
        owedOnes.push_back(index);
        if (superblocks_[index].reached == coarsest) {
            coarsestError += weight(superblocks_[index]);
            ++coarsestCount;
        }
    }
    // As far as the whole of the coarsest can go at once, and otherwise the next rung, a part at a time.
    Plan plan{.rung = coarsest};
    for (int rung = finestRung; rung > coarsest; --rung) {
        if (coarsestCount <= most && likelyBytes(coarsestError, rung) <= bytes) {
            plan.rung = rung;
            break;
        }
    }
    std::erase_if(owedOnes, [&](std::uint32_t index) { return superblocks_[index].reached > plan.rung; });
    std::ranges::sort(owedOnes, [&](std::uint32_t left, std::uint32_t right) {
        const Superblock &a = superblocks_[left], &b = superblocks_[right];
        return a.reached != b.reached ? a.reached < b.reached : a.error > b.error;
    });
    std::uint64_t error = 0;
    for (const std::uint32_t index : owedOnes) {
        const std::uint64_t more = error + weight(superblocks_[index]);
        const bool fits = plan.superblocks.size() < most && likelyBytes(more, plan.rung) <= bytes;
        if (!fits && !plan.superblocks.empty()) break;
        plan.superblocks.push_back(index);
        error = more;
    }
    plan.likelyBytes = likelyBytes(error, plan.rung);
    return plan;
}

std::size_t RestRecord::wantedBytes() const {
    const int coarsest = coarsestOwed();
    if (coarsest > finestRung) return 0;
    std::uint64_t error = 0;
    for (std::size_t index = 0; index < superblocks_.size(); ++index) {
        if (owed(index) && superblocks_[index].reached == coarsest) error += weight(superblocks_[index]);
    }
    return likelyBytes(error, coarsest);
}

void RestRecord::noteCoded(const Plan& plan, std::size_t bytes) {
    std::uint64_t error = 0;
    for (const std::uint32_t index : plan.superblocks) {
        Superblock& superblock = superblocks_.at(index);
        error += weight(superblock);
        superblock.codedFrom = superblock.error;
        superblock.reached = plan.rung + 1;
    }
    if (error == 0) return;
    const double observed =
        static_cast<double>(bytes > frameBytes ? bytes - frameBytes : 0) / static_cast<double>(error);
    // The dearer of the last two, since the next superblocks of a screen may cost a third more than the last did.
    double& last = lastBytesPerError_.at(plan.rung);
    double& believed = bytesPerError_.at(plan.rung);
    believed = std::max({observed, last, believed / cheaperBy});
    last = observed;
}

void RestRecord::noteKeyframe(int quantizer, Screen screen) {
    const int passed = rungsPassed(quantizer);
    for (std::size_t index = 0; index < superblocks_.size(); ++index) {
        Superblock& superblock = superblocks_[index];
        superblock.reached = passed;
        store(screen, index);
        superblock.codedFrom.reset();
        // Whatever it shows now is what the next look finds, not a picture that another frame spoilt.
        superblock.settledError = UINT32_MAX / 2;
    }
}

}  // namespace wendrel::capture
