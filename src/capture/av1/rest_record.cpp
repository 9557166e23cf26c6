#include "capture/av1/rest_record.h"

#include <algorithm>
#include <numeric>

namespace wendrel::capture {
namespace {

// What a frame of the rest costs whatever it codes: a whole frame whose source is the picture shown came out at
// 76–141 bytes.
constexpr std::size_t frameBytes = 150;
// What a frame is believed to cost for each unit of error at each rung, of text, smooth pictures and grain, before a
// frame has coded that texture there: three times the most that one cost here on pages, dialogs, scrolled text,
// photos, grain and noise, high rather than low, since a frame that costs more than it may holds up the changes behind
// it. The coarser rungs cost at most 0.18 to 0.41 bytes a unit; at the finest, text cost up to 0.91, a photo 1.76 and
// grain 0.54. Guesses of ten to a hundred times that took the first page that a reader scrolled up the rungs in six
// frames of the rest, a part at a time, where one frame takes it straight to the finest.
constexpr std::array<std::array<double, RestRecord::textures>, RestRecord::rungs.size()> firstBytesPerError{{
    {0.6, 0.6, 0.6},
    {1, 1, 1},
    {1.25, 1.25, 1.25},
    {1.25, 1.25, 1.25},
    {3, 6, 2},
}};
// A lower cost than the one believed replaces it, but falls no further than this at once; a higher one replaces it
// at once.
constexpr double cheaperBy = 4;
// A frame that costs less than this says little of what coding costs, beside the spread of what any frame costs, and
// raises no figure: frames that coded a caret or a clock came out at 89–339 bytes, and had taught a rung that coding
// costs next to nothing, so that the next frame of a whole screen came out at 14 times what it was planned at, and one
// of 318 bytes, for two superblocks believed to cost 2 bytes, had raised what a photo costs at index 8 eighty times.
// Until a dearer frame has said what a rung costs, they only bring down the first guess, and by no more than a figure
// falls at once: a clock's frames of one superblock each, a second apart, had brought what text costs at index 8 so
// far down that the first frame of a page there was planned at 9.5 KB and came out at 151 KB.
constexpr std::size_t telling = 4 * frameBytes;
// What figures that frames have told may be off by, as a share of what they said a frame would cost: the next
// superblocks of a screen may cost a third more than the last did.
constexpr double toldSpread = 3;
// The finest rung leaves no block of text or flat colour this far off in any plane, but the library leaves one so
// where it skips what it is given, as the old colour of a block of about the same brightness.
constexpr std::uint8_t skippedError = 8;
// Nor does it leave any one sample further off than `RestRecord::strayError`: frames at index 8 left none more than
// 11 off on the bench's windows, dialogs, pages, typing, carets and scrolls. Where the library passed over a part of
// a box that moved over bars, at index 4, it left samples 26 off in blocks that were at most 8 off on the whole, which
// no rung would have coded again.
bool skipped(std::uint8_t worstMean, std::uint8_t farthest) {
    return worstMean > skippedError || farthest > RestRecord::strayError;
}
// How many rungs further than the coarsest one a whole picture goes at once where its colour is off. The library
// refines colour a frame behind brightness: straight from a coarse picture, the finest rung left a dialog of text 0.9
// off, most of it in colour, where two rungs at once and then the finest left it 0.4 off; one rung at a time took
// three times the processor after a caret. Where only brightness is off, as in grey text, the whole of it goes
// straight to the finest rung where that pays: a page scrolled every 1.5 s then took one frame of the rest for each
// scroll where it took two, and came to 0.12 where it came to 0.14.
constexpr int furthestStep = 2;
// Where a frame of the rest codes much of the screen, the library codes all that it is given, and otherwise it passes
// over much of what a coarser rung left smooth: after a change to weak grain at index 160, frames at index 100 of up to
// 200 of the 510 superblocks of 1920×1080 cost 215–238 bytes for each and took a seventh off their error, and ones of
// 203 and 209 cost 1,589 for each and took off three eighths; a photo's at index 160 cost 9–15 bytes for each up to
// 96, and 174–180 from 169. What the narrow frames taught a rung said nothing of the broad ones, which came out at 2.6
// to 19 times their plan, up to 3.5 times a quarter second of the link. Where it passes over depends on how far the
// frame's source is from the one before, not only on how much it codes, so a frame of a fifth of the screen or more
// is planned at what frames that the library coded in full cost, and where none has, at the first guess.
constexpr std::size_t broadShare = 5;
// A frame that took more than this share off the error of what it coded was coded in full: the library's own
// choice, and what it cost says what a broad frame of the same superblocks costs.
constexpr std::uint32_t codedShare = 4;
// A frame at the finest rung brings a superblock clearly closer when it takes off more than this share of its error:
// from a coarse picture, the second frame at that rung took off about an eighth.
constexpr std::uint32_t closerShare = 16;
// A picture that a frame spoilt beside what it coded is further off than it was before by more than this, in units of
// error, or by more than an eighth.
constexpr std::uint32_t spoiltError = 6;

}  // namespace

int rungsPassed(int quantizer) {
    const auto& rungs = RestRecord::rungs;
    return static_cast<int>(std::ranges::count_if(rungs, [&](int rung) { return rung >= quantizer; }));
}

RestRecord::RestRecord(std::size_t width, std::size_t height)
    : width_(width),
      height_(height),
      columns_((width + superblockSide - 1) / superblockSide),
      rows_((height + superblockSide - 1) / superblockSide),
      superblocks_(columns_ * rows_) {
    for (std::size_t rung = 0; rung < rungs.size(); ++rung) {
        for (std::size_t texture = 0; texture < textures; ++texture) {
            for (Figures* figures : {&figures_, &codedFigures_}) {
                Figure& figure = figures->at(rung).at(texture);
                figure.believed = firstBytesPerError.at(rung).at(texture);
                figure.least = figure.believed / cheaperBy;
            }
        }
    }
}

std::vector<std::uint32_t> RestRecord::changedIn(std::span<const std::uint32_t> digests) const {
    std::vector<std::uint32_t> changed;
    for (std::uint32_t index = 0; index < superblocks_.size() && index < digests.size(); ++index) {
        if (digests[index] != superblocks_[index].digest) changed.push_back(index);
    }
    return changed;
}

std::vector<std::uint32_t> RestRecord::around(std::span<const std::uint32_t> superblocks) const {
    std::vector<bool> near(superblocks_.size());
    for (const std::uint32_t index : superblocks) {
        const std::size_t row = index / columns_, column = index % columns_;
        for (std::size_t y = row > 0 ? row - 1 : 0; y <= std::min(row + 1, rows_ - 1); ++y) {
            for (std::size_t x = column > 0 ? column - 1 : 0; x <= std::min(column + 1, columns_ - 1); ++x) {
                near[y * columns_ + x] = true;
            }
        }
    }
    std::vector<std::uint32_t> result;
    for (std::uint32_t index = 0; index < near.size(); ++index) {
        if (near[index]) result.push_back(index);
    }
    return result;
}

void RestRecord::store(Screen screen, std::size_t index, Time time) {
    Superblock& superblock = superblocks_[index];
    if (index < screen.digests.size() && superblock.digest != screen.digests[index]) {
        superblock.digest = screen.digests[index];
        superblock.changed = time;
        superblock.detailKnown = false;
    }
    if (index < screen.details.size()) {
        superblock.detail = screen.details[index];
        superblock.detailKnown = true;
    }
}

std::vector<std::uint32_t> RestRecord::unknownDetail(Time quietSince) const {
    std::vector<std::uint32_t> unknown;
    for (std::uint32_t index = 0; index < superblocks_.size(); ++index) {
        const Superblock& superblock = superblocks_[index];
        if (!superblock.detailKnown && !waits(superblock, quietSince)) unknown.push_back(index);
    }
    return unknown;
}

void RestRecord::noteDetails(std::span<const std::uint32_t> superblocks, std::span<const Detail> details) {
    for (const std::uint32_t index : superblocks) {
        superblocks_.at(index).detail = details[index];
        superblocks_.at(index).detailKnown = true;
    }
}

void RestRecord::measure(std::span<const Errors> blocks, std::size_t index) {
    constexpr std::size_t perSide = superblockSide / blockSide;
    const std::size_t across = (width_ + blockSide - 1) / blockSide, down = (height_ + blockSide - 1) / blockSide;
    const std::size_t top = index / columns_ * perSide, left = index % columns_ * perSide;
    Superblock& superblock = superblocks_[index];
    superblock.error = superblock.offBlocks = superblock.worst = superblock.farthest = 0;
    superblock.colourOff = false;
    for (std::size_t row = top; row < std::min(top + perSide, down); ++row) {
        for (std::size_t column = left; column < std::min(left + perSide, across); ++column) {
            if (row * across + column >= blocks.size()) return;
            const Errors& error = blocks[row * across + column];
            const std::uint8_t largest = std::ranges::max(error.mean);
            if (largest <= visibleError && error.farthest <= strayError) continue;
            superblock.error += std::uint32_t{error.mean[0]} + error.mean[1] + error.mean[2];
            ++superblock.offBlocks;
            superblock.worst = std::max(superblock.worst, largest);
            superblock.farthest = std::max(superblock.farthest, error.farthest);
            superblock.colourOff = superblock.colourOff || std::max(error.mean[1], error.mean[2]) > visibleError;
        }
    }
}

void RestRecord::noteChange(const Change& change, std::span<const std::uint32_t> measured,
                            std::span<const Errors> blocks) {
    const int passed = rungsPassed(change.quantizer);
    std::vector<bool> coded(superblocks_.size());
    noteAfresh(change.coded, change.bytes);
    for (const std::uint32_t index : change.coded) {
        superblocks_.at(index).reached = passed;
        superblocks_.at(index).unrefined = passed == 0;
        superblocks_.at(index).stuck = false;
        store(change.screen, index, change.time);
        coded[index] = true;
    }
    for (const std::uint32_t index : measured) {
        Superblock& superblock = superblocks_.at(index);
        const std::uint32_t before = superblock.error;
        measure(blocks, index);
        // What the frame was to code and left clearly off, the library passed over: the rest codes it again, or
        // else a keyframe.
        if (coded[index] && skipped(superblock.worst, superblock.farthest)) {
            superblock.reached = std::min(passed, finestRung);
        }
        // Beside what it coded, a frame of a change may code a little of a still picture again at its own index, and
        // its deblocking reaches across the edges of what it coded: what it left further off is owed again.
        const bool further = superblock.error > before + std::max(spoiltError, before / 8);
        if (further) superblock.reached = std::min(superblock.reached, passed);
    }
}

void RestRecord::noteKeyframe(int quantizer, Screen screen, Time time, std::span<const Errors> blocks,
                              std::size_t bytes) {
    const int passed = rungsPassed(quantizer);
    std::vector<std::uint32_t> every(superblocks_.size());
    std::iota(every.begin(), every.end(), 0U);
    noteAfresh(every, bytes);
    for (std::size_t index = 0; index < superblocks_.size(); ++index) {
        superblocks_[index].reached = passed;
        superblocks_[index].unrefined = false;
        superblocks_[index].stuck = false;
        store(screen, index, time);
        measure(blocks, index);
    }
}

void RestRecord::noteAfresh(std::span<const std::uint32_t> superblocks, std::size_t bytes) {
    // Only what all of them cost together is read, so each takes an even share.
    const double share = superblocks.empty() ? 0 : static_cast<double>(bytes) / static_cast<double>(superblocks.size());
    for (const std::uint32_t index : superblocks) {
        Superblock& superblock = superblocks_.at(index);
        superblock.afreshBytes = share;
        superblock.restBytes = {};
        superblock.afreshKnown = bytes > 0;
    }
}

int RestRecord::finestIndexWithin(std::size_t bytes, std::span<const std::uint32_t> superblocks) const {
    std::array<double, rungs.size()> upTo{};
    int reached = 0;
    for (const std::uint32_t index : superblocks) {
        const Superblock& superblock = superblocks_.at(index);
        if (!superblock.afreshKnown) continue;
        double spent = superblock.afreshBytes;
        for (std::size_t rung = 0; rung < rungs.size(); ++rung) {
            spent += superblock.restBytes.at(rung);
            upTo.at(rung) += spent;
        }
        reached = std::max(reached, std::min(superblock.reached, static_cast<int>(rungs.size())));
    }
    for (int rung = 0; rung < reached; ++rung) {
        if (upTo.at(rung) > static_cast<double>(bytes)) return rung == 0 ? rungs.front() : rungs.at(rung - 1);
    }
    return 0;
}

bool RestRecord::owed(std::size_t superblock) const {
    return !waits(superblocks_.at(superblock), always);
}

bool RestRecord::wantsRefresh() const {
    return std::ranges::any_of(superblocks_, &Superblock::stuck);
}

bool RestRecord::pays(const Superblock& superblock, std::size_t ceiling) const {
    Weights weights{};
    add(weights, superblock);
    return likelyBytes(weights, superblock.reached, broad(1)) <= ceiling;
}

int RestRecord::coarsestOwed(Time quietSince, std::size_t ceiling) const {
    int coarsest = finestRung + 1;
    for (const Superblock& superblock : superblocks_) {
        if (!waits(superblock, quietSince, ceiling)) coarsest = std::min(coarsest, superblock.reached);
    }
    return coarsest;
}

bool RestRecord::broad(std::size_t superblocks) const {
    return superblocks * broadShare >= this->superblocks();
}

std::size_t RestRecord::likelyBytes(const Weights& weights, int rung, bool broad) const {
    double bytes = frameBytes;
    for (std::size_t texture = 0; texture < textures; ++texture) {
        const double figure = figures_.at(rung).at(texture).believed;
        bytes += static_cast<double>(weights.at(texture)) *
                 (broad ? std::max(figure, codedFigures_.at(rung).at(texture).believed) : figure);
    }
    return static_cast<std::size_t>(bytes);
}

std::optional<RestRecord::Plan> RestRecord::plan(std::size_t bytes, std::size_t most, Time quietSince,
                                                 std::size_t ceiling) const {
    const int coarsest = coarsestOwed(quietSince, ceiling);
    if (coarsest > finestRung) return std::nullopt;

    std::vector<std::uint32_t> owedOnes;
    Weights coarsestWeights{};
    std::size_t coarsestCount = 0;
    bool colourOff = false;
    for (std::uint32_t index = 0; index < superblocks_.size(); ++index) {
        const Superblock& superblock = superblocks_[index];
        if (waits(superblock, quietSince, ceiling)) continue;
        owedOnes.push_back(index);
        if (superblock.reached == coarsest) {
            add(coarsestWeights, superblock);
            ++coarsestCount;
            colourOff = colourOff || superblock.colourOff;
        }
    }
    // As far as the whole of the coarsest can go at once, and otherwise the next rung, a part at a time.
    Plan plan{.rung = coarsest};
    // Grain goes a rung at a time: what a rung costs of it was learned from a step from the rung before, and noise
    // that went from index 160 to 60 at once cost 2.1 times its plan, from 100 to 32 2.6 times.
    const bool grainy = coarsestWeights.at(static_cast<std::size_t>(Texture::grain)) > 0;
    const int furthest = grainy ? coarsest : colourOff ? coarsest + furthestStep : finestRung;
    for (int rung = std::min(finestRung, furthest); rung > coarsest; --rung) {
        if (coarsestCount <= most && likelyBytes(coarsestWeights, rung, broad(coarsestCount)) <= bytes) {
            plan.rung = rung;
            break;
        }
    }
    std::erase_if(owedOnes, [&](std::uint32_t index) { return superblocks_[index].reached > plan.rung; });
    std::ranges::sort(owedOnes, [&](std::uint32_t left, std::uint32_t right) {
        const Superblock &a = superblocks_[left], &b = superblocks_[right];
        return a.reached != b.reached ? a.reached < b.reached : a.error > b.error;
    });
    Weights weights{};
    for (const std::uint32_t index : owedOnes) {
        Weights more = weights;
        add(more, superblocks_[index]);
        const bool fits =
            plan.superblocks.size() < most && likelyBytes(more, plan.rung, broad(plan.superblocks.size() + 1)) <= bytes;
        if (!fits && !plan.superblocks.empty()) break;
        plan.superblocks.push_back(index);
        weights = more;
    }
    plan.likelyBytes = likelyBytes(weights, plan.rung, broad(plan.superblocks.size()));
    return plan;
}

std::size_t RestRecord::wantedBytes(Time quietSince, std::size_t ceiling) const {
    const int coarsest = coarsestOwed(quietSince, ceiling);
    if (coarsest > finestRung) return 0;
    Weights weights{};
    std::size_t count = 0;
    for (const Superblock& superblock : superblocks_) {
        if (!waits(superblock, quietSince, ceiling) && superblock.reached == coarsest) {
            add(weights, superblock);
            ++count;
        }
    }
    return likelyBytes(weights, coarsest, broad(count));
}

void RestRecord::noteCoded(const Plan& plan, std::size_t bytes, std::span<const Errors> blocks) {
    Weights weights{};
    std::uint64_t errorBefore = 0, errorAfter = 0;
    const double share =
        plan.superblocks.empty() ? 0 : static_cast<double>(bytes) / static_cast<double>(plan.superblocks.size());
    for (const std::uint32_t index : plan.superblocks) {
        Superblock& superblock = superblocks_.at(index);
        add(weights, superblock);
        superblock.restBytes.at(plan.rung) += share;
        superblock.unrefined = false;
        const std::uint32_t before = superblock.error;
        measure(blocks, index);
        errorBefore += before;
        errorAfter += superblock.error;
        // The finest rung codes what a coarse picture left in more than one frame: it goes on while each brings
        // the superblock clearly closer.
        const bool closer = superblock.error + superblock.error / closerShare < before;
        superblock.reached = plan.rung == finestRung && closer ? finestRung : plan.rung + 1;
        // The finest rung brought it no closer, and it is still clearly off.
        superblock.stuck = plan.rung == finestRung && superblock.offBlocks > 0 && superblock.error >= before &&
                           skipped(superblock.worst, superblock.farthest);
    }
    learn(figures_.at(plan.rung), weights, bytes);
    if (errorAfter + errorBefore / codedShare < errorBefore) learn(codedFigures_.at(plan.rung), weights, bytes);
}

void RestRecord::learn(std::array<Figure, textures>& figures, const Weights& weights, std::size_t bytes) {
    // What the frame spent beyond what any frame costs, and what the figures said it would, in all and of the
    // textures that an earlier frame had told.
    const double spent = static_cast<double>(bytes > frameBytes ? bytes - frameBytes : 0);
    double expected = 0, known = 0;
    bool someUntold = false;
    for (std::size_t texture = 0; texture < textures; ++texture) {
        const double share = static_cast<double>(weights.at(texture)) * figures.at(texture).believed;
        expected += share;
        if (figures.at(texture).told) {
            known += share;
        } else if (weights.at(texture) > 0) {
            someUntold = true;
        }
    }
    if (expected <= 0) return;
    // A first guess that a frame says is too high falls, but no further than any figure does at once.
    const auto bringDown = [](Figure& figure, double most) {
        if (!figure.told) {
            figure.believed = std::max({figure.least, figure.believed / cheaperBy, std::min(figure.believed, most)});
        }
    };
    // The dearer of the last two, since the next superblocks of a screen may cost a third more than the last did.
    const auto follow = [&](Figure& figure, double observed) {
        if (bytes < telling) {
            bringDown(figure, observed);
            return;
        }
        figure.believed = std::max({observed, figure.last, figure.believed / cheaperBy});
        figure.last = observed;
        figure.told = true;
    };
    const auto each = [&](bool told, double ratio) {
        for (std::size_t texture = 0; texture < textures; ++texture) {
            Figure& figure = figures.at(texture);
            if (weights.at(texture) > 0 && figure.told == told) follow(figure, figure.believed * ratio);
        }
    };
    // Where all the frame's textures have been told what they cost, or none has, each takes its share of what it
    // spent.
    if (!someUntold || known <= 0) {
        each(true, spent / expected);
        each(false, spent / expected);
        return;
    }
    // Otherwise the told ones keep their figures and the others take what is left, where both what is left and what
    // the others were believed to cost are more than the told ones may be off by. First guesses are high, so that a
    // texture believed to be a small part of a frame is one.
    const double left = spent - known;
    if (std::min(left, expected - known) * toldSpread >= known) {
        each(false, left / (expected - known));
        return;
    }
    // Where they are not, the frame says what the told ones cost, as if it were all theirs, and of the others only
    // that none costs more than what is left and what the told ones may be off by: frames of pages with the flat
    // corners of a dialog had raised what a photo was believed to cost at the finest rung 3 and 72 times.
    each(true, spent / known);
    for (std::size_t texture = 0; texture < textures; ++texture) {
        if (weights.at(texture) == 0) continue;
        bringDown(figures.at(texture),
                  (std::max(0.0, left) + known / toldSpread) / static_cast<double>(weights.at(texture)));
    }
}

}  // namespace wendrel::capture
