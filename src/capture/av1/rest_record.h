// The record of what the client shows of a still screen, superblock by superblock, and what a rest still owes it.
// A rest pays that off in frames that each code only owed superblocks, at one index of a fixed ladder of rungs,
// and ends only when nothing is owed. The record is plain values: what the encoder measured goes in, and which
// superblocks the next frame codes, at which rung, comes out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wendrel::capture {

class RestRecord {
public:
    // The library's own blocks on a screen: smaller units spill into their neighbours when coded.
    static constexpr std::size_t superblockSide = 64;
    // The 8×8 blocks whose errors are measured.
    static constexpr std::size_t blockSide = 8;
    // A block is off where its mean error in some plane is above this, and refined while it is, up to the finest
    // rung: a photo left 2 off in every block is 2.8 off in its colours.
    static constexpr std::uint8_t visibleError = 1;
    // The quantiser indices of a frame of the rest, coarse to fine. The library holds multiples of 4. The first is
    // readable text after any change; each next one brings it about as far again; the last leaves a page exact.
    // None is finer than 8: the library's real-time path codes next to nothing at index 0, which is lossless,
    // and the steps below 8 cost much and show nothing.
    static constexpr std::array<int, 5> rungs{160, 100, 60, 32, 8};
    static constexpr int finestRung = static_cast<int>(rungs.size()) - 1;

    // In luma, Cb and Cr: the mean error of an 8×8 block, rounded up.
    using Errors = std::array<std::uint8_t, 3>;

    // What the next frame of the rest codes: these superblocks, at `rungs[rung]`, and what that should cost.
    struct Plan {
        int rung = 0;
        std::vector<std::uint32_t> superblocks;
        std::size_t likelyBytes = 0;
    };

    RestRecord(std::size_t width, std::size_t height);

    std::size_t columns() const { return columns_; }
    std::size_t rows() const { return rows_; }
    std::size_t superblocks() const { return columns_ * rows_; }

    // Of each superblock of a screen: a digest of it, and its detail, which says what coding it costs; and the
    // coarsest quantiser index of the frames that coded its changes.
    struct Screen {
        std::span<const std::uint32_t> digests, details;
        int quantizer = 255;
    };

    // What the picture is now, after whatever frames came since the last look: the errors of every 8×8 block, row
    // by row, and the screen, when frames of a change came since. A superblock whose screen changed, or whose picture
    // went further off than it was left while its screen stayed, is owed again from the first rung that codes it
    // finer than those frames.
    void look(std::span<const Errors> blocks, std::optional<Screen> screen = std::nullopt);
    // Whether a superblock is owed: a block of it is visibly off and it is not yet at the finest rung.
    bool owed(std::size_t superblock) const;
    bool owesAnything() const;
    // Some superblock that the finest rung brought no closer is still clearly off: the encoder skips what it codes
    // there, which a keyframe codes afresh. Asked once after each look.
    bool wantsRefresh() const { return stuck_; }
    void forgoRefresh() { stuck_ = false; }

    // The superblocks that the next frame codes, when it may spend `bytes` and code at most `most` of them; nothing
    // when nothing is owed. Every owed superblock goes one rung before any goes further; the whole of the coarsest
    // goes as far as `bytes` pays for at once. The lowest rung first and then the worst error, as many as fit, and
    // always the first of them, so that none waits for good.
    std::optional<Plan> plan(std::size_t bytes, std::size_t most) const;
    // What the next frame would spend, were it not held to a budget: every superblock at the coarsest rung owed, one
    // rung further.
    std::size_t wantedBytes() const;
    // The frame of that plan has been coded with this many bytes.
    void noteCoded(const Plan& plan, std::size_t bytes);
    // A keyframe at this quantiser index coded every superblock of this screen afresh. The next look finds what it
    // left.
    void noteKeyframe(int quantizer, Screen screen);

    // What a frame is believed to cost at a rung, for each unit of detail and error of its superblocks.
    double bytesPerError(int rung) const { return bytesPerError_.at(rung); }

private:
    struct Superblock {
        // How many rungs it has been coded at since its screen last changed.
        int reached = 0;
        // The summed errors of its visibly off blocks, and how many there are, at the last look.
        std::uint32_t error = 0;
        std::uint32_t offBlocks = 0;
        // Its screen when `reached` was last reset, and the screen's detail.
        std::uint32_t digest = 0;
        std::uint32_t detail = 0;
        // As the last look found it, to tell a picture that another frame spoilt.
        std::uint32_t settledError = 0;
        // Coded by the last frame, with this error before it.
        std::optional<std::uint32_t> codedFrom;
    };

    // What coding it takes: its detail, and the error where it is off.
    std::uint64_t weight(const Superblock& superblock) const { return superblock.detail + superblock.error; }
    std::size_t likelyBytes(std::uint64_t weight, int rung) const;
    void store(Screen screen, std::size_t index);
    int coarsestOwed() const;

    std::size_t width_;
    std::size_t columns_, rows_;
    std::vector<Superblock> superblocks_;
    std::array<double, rungs.size()> bytesPerError_;
    std::array<double, rungs.size()> lastBytesPerError_{};  // what the last frame at each rung showed
    bool stuck_ = false;
};

// The first rung that does not code finer than a frame at this quantiser index already did.
int rungsPassed(int quantizer);

}  // namespace wendrel::capture
