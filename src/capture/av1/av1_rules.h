// The decisions that surround the AV1 library: how hard to try, and which blocks to look at.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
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

// Finds blocks of what is shown that are further from the screen at rest than coding puts them: the encoder
// skipped them while the screen changed beneath, since the change was too small in brightness, and on a still
// screen it would never look at them again. Blocks are 8×8 in luma; their mean error is what counts, so that
// ringing at sharp edges does not.
class StaleBlocks {
public:
    static constexpr std::size_t side = 8;

    // A block is off where its mean error in some plane is above this. Coding leaves less in text and flat
    // areas at the quantisers of a still screen.
    static constexpr std::size_t visibleError = 2;

    struct Findings {
        bool stale = false;
        // The blocks that are off, and their mean errors in all planes added up: how far the picture is from the
        // screen where it is, so that refining a few letters counts as much as refining the whole screen.
        std::size_t offBlocks = 0;
        std::uint64_t offError = 0;
    };

    StaleBlocks(std::size_t width, std::size_t height) : width_(width), height_(height) {}

    // `quantizer` is the finest index, 0 to 255, at which the encoder has been asked to code this screen. A
    // coarser one leaves more error in every block that it codes, the more so where the block has detail to lose.
    Findings found(const Nv12Planes& screen, const I420Planes& shown, int quantizer);
    // What a refresh left in each plane of each block, once it is shown. While a block of the screen stays as it
    // was then, it is stale only when further from the screen than that, so that a refresh that the bitrate kept
    // coarse is not repeated on the picture it coded.
    void noteRefresh(const Nv12Planes& screen, const I420Planes& shown);
    void forgetRefresh() {
        refreshed_.clear();
        settled_.clear();
    }
    // A rest has ended with the errors that the last look found: as close as the bitrate brought each block. While
    // a block of the screen stays as it was then, a later rest takes it for off only when it is further than that,
    // so that a caret that blinks on a page is refined alone.
    void noteSettled(const Nv12Planes& screen);

    // About how many bytes a keyframe of the screen takes when its quantiser leaves the picture sharp: a flat block
    // costs next to nothing, and the more detail a block has, the more it costs. The figures are high rather than
    // low, since a keyframe that the rate control starves leaves the picture worse than it was.
    std::size_t likelyKeyframeBytes(const Nv12Planes& screen) const;

private:
    // In luma, Cb and Cr: the mean error of a block, rounded up.
    using Errors = std::array<std::uint8_t, 3>;
    struct Refreshed {
        Errors errors;
        std::uint32_t screen;  // a digest of the block's pixels then
    };

    // Where a block lies, in luma.
    struct Area {
        std::size_t top, left, rows, columns;
    };

    Area areaOf(std::size_t block) const;
    // Into `errors_`, each block row by row. The encoder looks at every frame of a still screen, so the buffers stay.
    void measure(const Nv12Planes& screen, const I420Planes& shown);
    // The mean distance of the screen from its own mean, in one plane of a block.
    std::size_t detailAt(const Nv12Planes& screen, std::size_t block, std::size_t plane) const;
    std::uint32_t digestAt(const Nv12Planes& screen, std::size_t block) const;
    // What the last refresh left in this plane of the block, when the block has not changed since.
    std::size_t refreshedError(const Nv12Planes& screen, std::size_t block, std::size_t plane) const;
    // Whether a block is further from the screen than coding leaves it, and than the last rest left it.
    bool isOff(const Nv12Planes& screen, std::size_t block) const;

    std::size_t width_;
    std::size_t height_;
    std::vector<Refreshed> refreshed_;
    std::vector<Refreshed> settled_;  // the errors of blocks that were off, and a digest of 0 for the others
    std::vector<Errors> errors_;
    std::vector<std::uint16_t> lumaSums_, cbSums_, crSums_;
};

// Brings the picture to a still screen, spending work and bits only while some of it still differs from the screen.
// A rest whose picture is right ends at its first look, with no frame. Otherwise the encoder codes the screen again
// as ordinary frames, on which the rate control spends what the rest may, for as long as that brings the blocks that
// are off closer, or the quantiser keeps getting finer, which may take many frames to show where the picture is still
// coarse. A step of the quantiser that would cost more than a frame of the rest may is taken a band of the screen at a
// time. A picture that is stale gets a keyframe, but only when one is likely to fit what the rest may spend on it.
class SettlingPolicy {
public:
    enum class Step { refresh, refine, rest };

    // A band of the screen, counted from the top: which of how many of equal height.
    struct Part {
        std::uint32_t index = 0;
        std::uint32_t count = 1;
        bool operator==(const Part&) const = default;
    };

    // At most this many frames of one still screen, the bands of a step counting as one.
    static constexpr std::uint32_t mostFrames = 180;
    // Frames in a row that bring the picture no closer, at the finest quantiser so far, before it is left as it is.
    static constexpr std::uint32_t patience = 4;
    // From about this index on, the letters of a page of text are as close as a finer index brings them.
    static constexpr int sharpQuantizer = 32;
    // The finest quantiser index that any frame takes. Index 0 codes without loss, which the library's real-time
    // path gets wrong: it codes next to nothing, and later changes are lost.
    static constexpr int finestQuantizer = 4;

    // A step may be taken in as many bands as the screen has rows of the library's blocks.
    explicit SettlingPolicy(std::uint32_t bands = 1) : bands_(std::max(bands, 1U)) {}

    // What to do with a frame of the still screen. A keyframe of `keyframeBytes` may be taken when it fits
    // `refreshBytes`. A picture whose next step would cost more than `mostBytes`, what any frame of a rest may,
    // even in the narrowest band, is as close as the bitrate affords.
    Step next(const StaleBlocks::Findings& findings, std::size_t keyframeBytes, std::size_t refreshBytes,
              std::size_t mostBytes);
    // Where the frame that `next` asked to refine codes the screen: all of it, or one band, outside which it codes the
    // picture as shown.
    Part part() const { return part_; }
    // The screen changed, and whatever rests next is a new picture.
    void noteChange() { frames_ = 0; }
    // Any frame, once coded: its quantiser, its size, and whether it refined the picture of a rest.
    void noteCoded(int quantizer, std::size_t bytes, bool refined);
    void noteRefresh();

    // The finest quantiser index, 0 to 255, of the frames that coded the still screen so far, or of the last
    // frame of the change before them.
    int quantizer() const { return quantizer_; }
    // The finest index that the next frame of a rest may take, when it may cost `allowedBytes`. On a full buffer
    // the rate control drops the index far in one frame, which can cost seconds of the link, so a rest comes down
    // below the finest index that coded the picture only as far as half of `allowedBytes` pays for the steps, at
    // twice what the last one cost, or before any at a share of the frame that coded the picture; in bands, one step.
    int leastQuantizer(std::size_t allowedBytes) const;
    // What the least step that the library holds is likely to cost over the whole screen, as the last frame of the
    // rest that went finer showed it, or the dearest band of the last step for each band, if that is more than the
    // step before; nothing before the first, since the frame that coded a page of text says little of it. That frame
    // may have gone many steps at once and cost more than any one would.
    std::size_t stepBytes() const { return stepBytes_; }
    // What the next frame of the rest should be able to spend: a step that the library can hold, at what a step is
    // believed to cost, or a band's share of one, since frames that cannot pay for it would only code what the last
    // one did; and while the rate control fills its buffer again, as much as any frame may, so that one frame after
    // a longer pause does what many would.
    std::size_t nextFrameBytes() const;

private:
    // A step of the index costs at first the frame that coded the picture over this many.
    static constexpr double firstSteps = 4;
    static constexpr int mostSteps = 32;
    // The library holds the quantiser to multiples of this.
    static constexpr int libraryStep = 4;

    // The next step may cost this many times what the last one did, the finer the dearer; bands are sized for that.
    static constexpr std::size_t stepGrowth = 2;

    // After a large frame the rate control codes a few coarser ones while its buffer fills again, which say nothing
    // of what a finer frame would bring.
    bool recovering() const;
    // How many bands the next step takes, when a frame may cost what the last look was told.
    std::uint64_t partsFor() const;
    // The next index below the finest so far that the library can be held to.
    int heldQuantizer() const;
    // A step below the finest index so far has been coded, in one frame or in bands.
    void noteStep(int quantizer, std::size_t bytes);
    void forgetBands();

    std::uint32_t frames_ = 0;
    std::uint32_t framesWithoutProgress_ = 0;
    std::uint64_t closest_ = 0;
    int quantizer_ = 0;
    int lastQuantizer_ = 0;
    std::size_t lastBytes_ = 0;
    double bytesPerStep_ = 0;    // what a step of the index is believed to cost at most
    std::size_t stepBytes_ = 0;  // what a step that the library holds cost in the last frame or bands that went finer
    std::size_t mostBytes_ = 0;
    // What the last frame did: took a finer quantiser than the one before, or coded a band finer.
    enum class Progress { none, finer, band } progress_ = Progress::none;
    std::uint64_t lastError_ = 0;  // of the blocks that were off at the last look
    std::uint32_t bands_;
    Part part_;                    // the band that the next frame of the rest codes
    std::size_t dearestBand_ = 0;  // of this step so far
    std::uint32_t retakes_ = 0;    // the frames in a row that kept the band coarser than its step
};

}  // namespace wendrel::capture
