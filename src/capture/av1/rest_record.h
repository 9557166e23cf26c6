// The record of what the client shows of the screen, superblock by superblock, and what a rest still owes it. Every
// frame codes only the superblocks that it is meant to, and the picture is measured again where it may have changed,
// so the record is always what the client shows. A rest pays off what is owed in frames that each code only owed
// superblocks, at one index of a fixed ladder of rungs, beside changes elsewhere, and ends only once nothing is owed
// that a frame of the rest may pay for.
// The record is plain values: what the encoder measured goes in, and which superblocks the next frame codes, at
// which rung, comes out.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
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
    // A block is off too where any one sample of it is further off than this: a stroke or a dot of the text that was
    // there before a scroll is a few samples far off in blocks that are right on the whole. 12 in Cb is 24 in blue.
    static constexpr std::uint8_t strayError = 12;
    // The quantiser indices of a frame of the rest, coarse to fine. The library holds multiples of 4. The first is
    // readable text after any change; each next one brings it about as far again; the last leaves a page exact.
    // None is finer than 8: the library's real-time path codes next to nothing at index 0, which is lossless,
    // and the steps below 8 cost much and show nothing.
    static constexpr std::array<int, 5> rungs{160, 100, 60, 32, 8};
    static constexpr int finestRung = static_cast<int>(rungs.size()) - 1;

    // Of an 8×8 block: in luma, Cb and Cr, the mean error, rounded up, and the largest error of any one sample.
    struct Errors {
        std::array<std::uint8_t, 3> mean{};
        std::uint8_t farthest = 0;
        bool operator==(const Errors&) const = default;
    };

    // What a superblock shows, as far as what coding it costs goes. For each unit of detail and error, a photo without
    // grain cost 4 to 15 times what text did at the finest rung, and grain 3 to 5 times at the rungs before it.
    enum class Texture : std::uint8_t {
        edges,   // text, lines and the edges of shapes on flat ground
        smooth,  // gradients and photos without grain, or next to nothing
        grain,   // a sharp step between most neighbours
    };
    static constexpr std::size_t textures = 3;
    // Of a superblock: its detail, which says what coding it costs, and its texture.
    struct Detail {
        std::uint32_t amount = 0;
        Texture texture = Texture::edges;
        bool operator==(const Detail&) const = default;
    };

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

    // Of each superblock of a screen: a digest of it, and its detail. Without details, the detail of what changed is
    // unknown until `noteDetails`.
    struct Screen {
        std::span<const std::uint32_t> digests;
        std::span<const Detail> details;
    };
    // Milliseconds on any one clock.
    using Time = std::int64_t;
    static constexpr Time always = std::numeric_limits<Time>::max();

    // The superblocks of a screen, given by their digests, that differ from what the encoder was last given there.
    std::vector<std::uint32_t> changedIn(std::span<const std::uint32_t> digests) const;
    // These superblocks and those beside them, in order: what a frame that codes them may change of the picture.
    std::vector<std::uint32_t> around(std::span<const std::uint32_t> superblocks) const;

    // A frame of a change coded `coded` afresh from `screen` at quantiser index `quantizer`, at `time`, and the
    // picture was then measured again in `measured`. `blocks` are the errors of every 8×8 block, row by row, of which
    // only those in `measured` are read. What the frame coded has passed the rungs coarser than its index; what else
    // it left further off is owed again from there.
    struct Change {
        std::span<const std::uint32_t> coded;
        int quantizer = 255;
        Screen screen;
        Time time = 0;
        std::size_t bytes = 0;  // of the frame
    };
    void noteChange(const Change& change, std::span<const std::uint32_t> measured, std::span<const Errors> blocks);
    // A keyframe of `bytes` at this quantiser index coded the whole of this screen afresh, at `time`, and left these
    // errors.
    void noteKeyframe(int quantizer, Screen screen, Time time, std::span<const Errors> blocks, std::size_t bytes = 0);
    // Whether a superblock is owed: a block of it is visibly off, or no rung has coded it since a change coded it
    // coarser than all of them, and it is not yet at the finest rung.
    bool owed(std::size_t superblock) const;
    bool owesAnything() const { return coarsestOwed(always) <= finestRung; }
    // Some superblock that the finest rung brought no closer is still clearly off: the encoder skips what it codes
    // there, which a keyframe codes afresh. It stays so until a keyframe or a change codes that superblock; a change
    // elsewhere leaves it as wrong as it was.
    bool wantsRefresh() const;

    // A ceiling that holds no frame back.
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    // The superblocks that the next frame codes, when it may spend `bytes` and code at most `most` of them, of those
    // that no change has coded after `quietSince`; nothing when none of those is owed. Every owed superblock goes one
    // rung before any goes further; where `bytes` pays, the whole of the coarsest goes up to two rungs further at
    // once, or straight to the finest where only its brightness is off.
    // The lowest rung first and then the worst error, as many as fit, and always the first of them, so that none waits
    // for good. A superblock that even alone would cost more at its rung than `ceiling`, the most that any frame may,
    // waits until a dearer frame may be sent or its screen changes, and the rest ends without it: a frame beyond what
    // the link carries at once holds up the changes behind it, and no coarser rung would bring it closer, since it has
    // passed those already. It stays as its change left it, readable if coarse.
    std::optional<Plan> plan(std::size_t bytes, std::size_t most, Time quietSince = always,
                             std::size_t ceiling = unbounded) const;
    // The superblocks that `plan` may take, given the same `quietSince`, whose detail is not known; and their
    // details, of each superblock row by row, of which only theirs are read.
    std::vector<std::uint32_t> unknownDetail(Time quietSince = always) const;
    void noteDetails(std::span<const std::uint32_t> superblocks, std::span<const Detail> details);
    // What the next frame would spend, were it not held to a budget: every superblock at the coarsest rung owed, one
    // rung further.
    std::size_t wantedBytes(Time quietSince = always, std::size_t ceiling = unbounded) const;
    // The frame of that plan has been coded with this many bytes, and left these errors, read where it coded.
    void noteCoded(const Plan& plan, std::size_t bytes, std::span<const Errors> blocks);

    // The finest index at which a frame that codes these superblocks afresh, as they are now, is likely to take no
    // more than `bytes`: what bringing them to a rung cost since their screens were last coded afresh, the share of
    // that frame and of each frame of the rest that coded them after it, is about what coding them afresh to that
    // rung costs. It learns from the content itself, where a change's index comes from what the frames before it
    // cost: a keyframe of weak grain asked for after its rest came out at 406 KB at index 61, where taking it to
    // rung 60 had cost 489 KB and to rung 100 109 KB. Where even the finest rung that they reached fits, or none was
    // coded afresh by a frame of known size, it holds nothing and gives 0; where not even the coarsest fits, it gives
    // that rung, the coarsest that it knows of.
    int finestIndexWithin(std::size_t bytes, std::span<const std::uint32_t> superblocks) const;

    // What a frame is believed to cost at a rung, for each unit of detail and error of its superblocks of a texture.
    double bytesPerError(int rung, Texture texture = Texture::edges) const {
        return figures_.at(rung).at(static_cast<std::size_t>(texture)).believed;
    }

private:
    struct Superblock {
        // How many rungs it has been coded at since its screen last changed.
        int reached = 0;
        // The summed errors of its visibly off blocks, how many there are, the largest, and the largest error of any
        // one sample of them, as last measured.
        std::uint32_t error = 0;
        std::uint32_t offBlocks = 0;
        std::uint8_t worst = 0;
        std::uint8_t farthest = 0;
        // Whether a block of it is visibly off in colour.
        bool colourOff = false;
        // Whether the finest rung brought it no closer while it is still clearly off.
        bool stuck = false;
        // Whether a change coded it coarser than every rung and no rung has coded it since. It is owed the first
        // rung even where no block is visibly off: a page held at index 244 on a 20 Mbit/s link left superblocks
        // within the visible error that were then never refined, and it ended 0.41 off where one that the first rung
        // took whole ended 0.22 off; owed the first rung, it ended 0.34 off for the same bytes.
        bool unrefined = false;
        // What the encoder was last given of its screen, the screen's detail, and when a change last coded it.
        std::uint32_t digest = 0;
        Detail detail;
        bool detailKnown = false;
        Time changed = 0;
        // Its share of the frame that last coded it afresh, and of the frames of the rest at each rung after it.
        double afreshBytes = 0;
        std::array<double, rungs.size()> restBytes{};
        bool afreshKnown = false;
    };
    // A frame of `bytes` coded these superblocks afresh.
    void noteAfresh(std::span<const std::uint32_t> superblocks, std::size_t bytes);

    // What coding it takes: its detail, and the error where it is off; added up for each texture.
    using Weights = std::array<std::uint64_t, textures>;
    static void add(Weights& weights, const Superblock& superblock) {
        weights.at(static_cast<std::size_t>(superblock.detail.texture)) += superblock.detail.amount + superblock.error;
    }
    // Whether a frame of this many superblocks codes enough of the screen that the library may code all that it is
    // given, where a narrower one would pass over some of it.
    bool broad(std::size_t superblocks) const;
    std::size_t likelyBytes(const Weights& weights, int rung, bool broad) const;
    bool waits(const Superblock& superblock, Time quietSince, std::size_t ceiling = unbounded) const {
        return (superblock.offBlocks == 0 && !superblock.unrefined) || superblock.reached > finestRung ||
               superblock.changed > quietSince || (ceiling != unbounded && !pays(superblock, ceiling));
    }
    // Whether a frame of this superblock alone at its rung is believed to cost no more than `ceiling`.
    bool pays(const Superblock& superblock, std::size_t ceiling) const;
    void store(Screen screen, std::size_t index, Time time);
    // The errors of a superblock's blocks.
    void measure(std::span<const Errors> blocks, std::size_t index);
    int coarsestOwed(Time quietSince, std::size_t ceiling = unbounded) const;

    std::size_t width_, height_;
    std::size_t columns_, rows_;
    std::vector<Superblock> superblocks_;
    // What coding a texture costs at a rung, for each unit of weight.
    struct Figure {
        double believed = 0;
        double last = 0;    // what the last frame showed
        bool told = false;  // whether a frame that said what it costs has come
        double least = 0;   // what frames that say little of it may bring it down to before one has told it
    };
    using Figures = std::array<std::array<Figure, textures>, rungs.size()>;
    static void learn(std::array<Figure, textures>& figures, const Weights& weights, std::size_t bytes);
    Figures figures_{};
    // What frames that the library coded in full were seen to cost, which a broad frame costs at least.
    Figures codedFigures_{};
};

// The first rung that does not code finer than a frame at this quantiser index already did.
int rungsPassed(int quantizer);

}  // namespace wendrel::capture
