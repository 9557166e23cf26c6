// The decisions that surround the AV1 library: how hard to try, and which blocks to look at.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "capture/av1/rest_record.h"
#include "platform/pixel_buffer.h"

namespace wendrel::capture {

// Gives up quality for speed, once and for good, when encoding does not keep up with the frame rate.
class WNAV1Effort {
public:
    static constexpr int normalSpeed = 10;
    static constexpr int fastSpeed = 12;

    explicit WNAV1Effort(double budgetMS) : budgetMS_(budgetMS) {}

    // The speed for the next frame.
    int observe(double codecMS, bool keyframe);

private:
    double budgetMS_;
    double averageMS_ = 0;
    int speed_ = normalSpeed;
    int samples_ = 0;
    int level_ = 0;
    int overruns_ = 0;
    std::uint16_t history_ = 0;  // a bit for each recent frame, set when it was over budget
};

// Searching the picture itself for repeats saves bits but costs time, so it goes off only when time is short and
// bits are plentiful. Between the two thresholds it stays as it is.
bool intraSearchWanted(bool current, int speed, std::uint32_t fps, std::uint64_t kilobitsPerSecond,
                       std::uint64_t pixelsPerFrame);

// The finest quantiser index at which a frame that codes this many pixels of grain afresh takes no more than `bytes`:
// the library's rate control picks its index from what frames before cost, so a change to grain after a screen of
// flat bars came out at the finest index that it was allowed. Past the coarsest index the frame can be made no
// smaller, and the coarsest is given.
int finestIndexWithin(std::size_t bytes, std::size_t pixels);
// How a change of text is held where the link is slow: at `quantizer` where it fits, and no finer where it does not.
struct TextHold {
    int quantizer;
    bool fits;
    bool operator==(const TextHold&) const = default;
};
// The finest quantiser index at which a change of text, a keyframe of which is likely to cost `keyframeBytes`, takes
// no more than `bytes`: text costs about as much at an index of 50 as of 96, so the rate control, which expects a
// change to cost what the frames before it did, does not make it smaller by going a little coarser. Nothing where even
// the rest's first rung fits: the rate control then chooses as it would. Where no index fits, the coarsest of the
// figures, and no hold beside it.
// Left to the rate control after the cheap frames of a small animation had made its index fine, a page at 1 Mbit/s
// was coded at the library's coarsest index, 255, for 70 KB: flat blocks and smears where letters were, 7.3–8.1 off
// 2.5 s after it came, and none of it coded finely enough to spare the rest its first rung; after flat bars it came
// in 199 KB, 1.6 s of the link. Among the first frames after a keyframe, `early`, the library codes an index for less
// than it does later, and the figures are those that it took there.
std::optional<TextHold> heldTextQuantizer(std::size_t keyframeBytes, std::size_t bytes, bool early = false);

// Of the rows that changed in these superblocks, the share that show what another row of the same column of
// superblocks showed before, as after a scroll or a window moved up or down, which the library draws from the frame
// before for a small part of what coding them afresh takes; 0 where too few changed to tell. `before` and `now` are
// the digests of rows that `BlockErrors::digests` gives, of a screen `columns` superblocks across.
double shownBefore(std::span<const std::uint32_t> before, std::span<const std::uint32_t> now, std::size_t columns,
                   std::span<const std::uint32_t> superblocks);

// The bitrate, in kbit/s, that the first frame of a change of most of the screen is held by among the first frames
// after the session's first keyframe, `early`, while all the frames so far came to `codedBytes`, at
// `kilobitsPerSecond` asked: nothing where it is held by that, or among the first frames not at all.
std::optional<std::uint64_t> unmeasuredLinkKilobits(std::uint64_t kilobitsPerSecond, bool early,
                                                    std::size_t codedBytes);

// Says when comparing frames is worth its time: while whole frames come out large and there is time to spare.
// It also sees to a whole frame every second.
class ChangeDetectionPolicy {
public:
    ChangeDetectionPolicy(std::uint64_t pixelsPerFrame, std::uint32_t fps) : pixels_(pixelsPerFrame), fps_(fps) {}

    bool wanted() const;
    void noteFrameStarted(bool withActiveMap) { activeRun_ = withActiveMap ? activeRun_ + 1 : 0; }
    void noteWholeFrame(std::size_t bytes, double workMS);
    // After a keyframe or a new bitrate, earlier frames say nothing about the next.
    void forgetFrames() { samples_ = 0; }

private:
    struct Sample {
        std::size_t bytes = 0;
        double workMS = 0;
    };

    std::uint64_t pixels_;
    std::uint32_t fps_;
    std::array<Sample, 6> window_;
    std::size_t samples_ = 0;
    std::uint32_t activeRun_ = 0;
};

// How many superblocks a frame of the rest may code: as many as the encoder codes in `longestMS`, by what frames of
// the rest took for each superblock that they coded. The library works over the whole screen whatever a frame codes,
// so what a superblock takes is measured, up or down, only on a frame of a quarter of the screen, which takes every
// thread of the library. A frame of as many as may be coded, on however many threads it takes, can only raise the
// count: whatever it took less than the time allowed shows that more fit, so after one slow frame the count climbs
// back, while the fixed cost that weighs most in a small frame cannot lower it.
class RestPace {
public:
    RestPace(std::size_t superblocks, double longestMS)
        : superblocks_(superblocks),
          longestMS_(longestMS),
          msPerSuperblock_(longestMS / static_cast<double>(superblocks)) {}

    std::size_t mostSuperblocks() const;
    // Whether a frame that codes this many superblocks is measured on every thread of the library.
    bool takesEveryThread(std::size_t coded) const;
    // A frame of the rest coded this many superblocks in this time.
    void noteFrame(std::size_t coded, double codecMS);

private:
    // How much of a screen a frame codes at least to say what a superblock takes, beside what any frame does.
    static constexpr std::size_t timedShare = 4;

    std::size_t superblocks_;
    double longestMS_;
    double msPerSuperblock_;
};

struct Nv12Planes {
    platform::Plane luma;
    platform::Plane chroma;
};

// One byte for each 16×16 block of a frame, row by row: 1 to encode it, 0 when it has not changed.
class ActiveMap {
public:
    static constexpr std::size_t blockSide = 16;

    ActiveMap(std::size_t width, std::size_t height);

    // The number of changed blocks. Nothing, and a map not to be used, once more than a quarter have changed.
    std::optional<std::size_t> compare(const Nv12Planes& current, const Nv12Planes& previous);

    std::size_t columns() const { return (width_ + blockSide - 1) / blockSide; }
    std::size_t rows() const { return (height_ + blockSide - 1) / blockSide; }
    MutableByteView blocks() { return blocks_; }

private:
    std::size_t width_;
    std::size_t height_;
    Bytes blocks_;
};

// What a decoder shows of the last frame: 8-bit 4:2:0 in three planes.
struct I420Planes {
    platform::Plane luma;
    platform::Plane cb;
    platform::Plane cr;
};

// Of two 8×8 blocks side by side, in the two halves of each, while they are measured: the sums of absolute differences
// in each plane, and the largest difference of each sample so far.
struct BlockPairSums {
    std::array<std::uint64_t, 2> luma{}, cb{}, cr{};
    std::array<std::uint8_t, 16> farthest{};
};

// Measures how far what is shown is from the screen, 8×8 block by block in luma. A block's mean error is what counts,
// so that ringing at sharp edges does not.
class BlockErrors {
public:
    static constexpr std::size_t side = RestRecord::blockSide;

    BlockErrors(std::size_t width, std::size_t height) : width_(width), height_(height) {}

    // Each block row by row. The encoder measures after every frame, so the buffers stay.
    std::span<const RestRecord::Errors> measure(const Nv12Planes& screen, const I420Planes& shown);
    // Only the blocks of these superblocks are measured; the others are as they were.
    std::span<const RestRecord::Errors> measure(const Nv12Planes& screen, const I420Planes& shown,
                                                std::span<const std::uint32_t> superblocks);
    // Of each superblock of the record, row by row: a digest of the screen there, and its detail, of every superblock
    // or of those given. The amount of detail is the mean distance of each 8×8 block from its own mean, in each
    // plane, added up; the texture is told by how often neighbours in a row of luma are a sharp step apart.
    // Where `rows` is given, it takes a digest of each row of luma in each column of superblocks, row by row.
    std::vector<std::uint32_t> digests(const Nv12Planes& screen, std::vector<std::uint32_t>* rows = nullptr) const;
    std::vector<RestRecord::Detail> details(
        const Nv12Planes& screen, std::optional<std::span<const std::uint32_t>> superblocks = std::nullopt) const;

    // About how many bytes a keyframe of the screen takes when its quantiser leaves the picture sharp: a flat block
    // costs next to nothing, and the more detail a block has, the more it costs. The figures are high rather than
    // low, since a keyframe that the rate control starves leaves the picture worse than it was. Of every superblock,
    // or of those given, as a frame that codes only them takes.
    std::size_t likelyKeyframeBytes(const Nv12Planes& screen,
                                    std::optional<std::span<const std::uint32_t>> superblocks = std::nullopt) const;
    // The most that figure comes to for this many superblocks, whatever they show.
    static std::size_t mostKeyframeBytes(std::size_t superblocks);

private:
    // Where a block lies, in luma.
    struct Area {
        std::size_t top, left, rows, columns;
    };

    Area areaOf(std::size_t block) const;
    std::size_t superblocksAcross() const;
    // The blocks of the superblocks in `measured_`.
    std::span<const RestRecord::Errors> measureSuperblocks(const Nv12Planes& screen, const I420Planes& shown);
    // The blocks from `left` to `right` in the row of blocks from `top`.
    void measureRun(const Nv12Planes& screen, const I420Planes& shown, std::size_t top, std::size_t left,
                    std::size_t right);

    std::size_t width_;
    std::size_t height_;
    std::vector<RestRecord::Errors> errors_;
    std::vector<bool> measured_;
    std::vector<BlockPairSums> pairSums_;  // of the run being measured
};

}  // namespace wendrel::capture
