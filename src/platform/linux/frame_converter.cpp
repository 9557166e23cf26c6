/*
 * Converts BGRX pictures to NV12, scaling them first if their size differs from the output's. Each
 * call raises a version number and stamps it on the tiles that the changes touch. The free slot
 * with the newest contents is then chosen, and just the tiles stamped later than its own version
 * are converted. It is lent out without copying and returns to the pool when its storage is
 * released. A slot may have missed several frames, so the source must always hold the whole
 * current picture, not only the changed areas.
 */
#include "platform/linux/frame_converter.h"

#include <algorithm>
#include <cstring>

#include <libyuv/scale_argb.h>

namespace wendrel::platform {
namespace {

// Both sizes are even, so a tile's edge never splits the two-by-two blocks that share a chroma
// sample.
constexpr int tileWidth = 64;
constexpr int tileHeight = 16;
constexpr std::size_t bytesPerPixel = 4;
constexpr int filterReach = 2;  // scaled pixels beside a change that its source pixels bleed into

// Meant for values that aren't negative: 1080 rows in tiles of 16 give 1095 / 16 = 68.
int divideUp(int value, int divisor) {
    return (value + divisor - 1) / divisor;
}

// Copying avoids any demand on alignment. On a little-endian machine blue ends up in the lowest
// byte, then green, then red.
[[gnu::always_inline]] inline std::uint32_t pixelAt(const std::uint8_t* row, std::size_t x) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, row + x * bytesPerPixel, sizeof pixel);
    return pixel;
}

// The weights are BT.709's for limited range, times 65,536. The loops are plain so that they vectorise.
[[gnu::always_inline]] inline void convertLuma(const std::uint8_t* __restrict row, std::uint8_t* __restrict luma,
                                               std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t pixel = pixelAt(row, x);
        const std::uint32_t sum = 11'966 * (pixel >> 16 & 0xFF) + 40'254 * (pixel >> 8 & 0xFF) + 4'064 * (pixel & 0xFF);
        // Adds the offset of 16 and a half for rounding. White sums to 56,284 * 255 = 14,352,420,
        // which gives 235; black gives 16.
        luma[x] = static_cast<std::uint8_t>((sum + (16 << 16) + (1 << 15)) >> 16);
    }
}

[[gnu::always_inline]] inline void convertChroma(const std::uint8_t* __restrict upper,
                                                 const std::uint8_t* __restrict lower, std::uint8_t* __restrict chroma,
                                                 std::size_t width) {
    for (std::size_t pair = 0; pair < width / 2; ++pair) {
        const std::uint32_t a = pixelAt(upper, 2 * pair);
        const std::uint32_t b = pixelAt(upper, 2 * pair + 1);
        const std::uint32_t c = pixelAt(lower, 2 * pair);
        const std::uint32_t d = pixelAt(lower, 2 * pair + 1);
        // Red and blue are summed in one word. Four bytes add up to at most 1,020, so blue can't
        // carry into red's half.
        const std::uint32_t redAndBlue = (a & 0xFF00FF) + (b & 0xFF00FF) + (c & 0xFF00FF) + (d & 0xFF00FF);
        const std::uint32_t green = ((a & 0xFF00) + (b & 0xFF00) + (c & 0xFF00) + (d & 0xFF00)) >> 8;
        const std::uint32_t red = redAndBlue >> 16;
        const std::uint32_t blue = redAndBlue & 0xFFFF;
        // The shift of 18 is 16 bits for the weights and 2 for averaging four pixels. Each set of
        // weights adds up to zero, so any grey gives exactly 128. The largest subtraction is
        // 28,784 * 1,020 = 29,359,680, less than this constant, so the unsigned sum never wraps
        // and results stay within 16 to 240.
        constexpr std::uint32_t neutral = (128 << 18) + (1 << 17);
        chroma[2 * pair] = static_cast<std::uint8_t>((neutral + 28'784 * blue - 6'596 * red - 22'188 * green) >> 18);
        chroma[2 * pair + 1] =
            static_cast<std::uint8_t>((neutral + 28'784 * red - 26'145 * green - 2'639 * blue) >> 18);
    }
}

struct Conversion {
    Plane source;
    std::uint8_t* luma;
    std::uint8_t* chroma;
    // Shared by both planes: chroma has half as many samples across, but two bytes for each.
    std::size_t stride;
    PixelArea area;  // on even coordinates
};

// Takes two rows at a time, since they share one chroma row. Row 16 from column 64 writes luma
// rows 16 and 17 and chroma row 8, each from byte 64.
[[gnu::always_inline]] inline void convertRows(const Conversion& job) {
    const auto left = static_cast<std::size_t>(job.area.left);
    const auto width = static_cast<std::size_t>(job.area.width());
    for (std::size_t y = job.area.top; y < static_cast<std::size_t>(job.area.bottom); y += 2) {
        const std::uint8_t* upper = job.source.row(y) + left * bytesPerPixel;
        const std::uint8_t* lower = upper + job.source.stride;
        convertLuma(upper, job.luma + y * job.stride + left, width);
        convertLuma(lower, job.luma + (y + 1) * job.stride + left, width);
        convertChroma(upper, lower, job.chroma + y / 2 * job.stride + left, width);
    }
}

#if defined(__x86_64__)
// The forced inlining puts a second copy of the loops here, built for AVX2. It may run only after
// the processor check in convertArea.
[[gnu::target("avx2")]] void convertRowsWithAvx2(const Conversion& job) {
    convertRows(job);
}
#endif

void convertArea(const Conversion& job) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return convertRowsWithAvx2(job);
#endif
    convertRows(job);
}

}  // namespace

PixelArea PixelArea::clippedTo(int limitWidth, int limitHeight) const {
    // An area wholly outside the limits comes out with its edges crossed, which empty() reports.
    return {std::max(left, 0), std::max(top, 0), std::min(right, limitWidth), std::min(bottom, limitHeight)};
}

FrameConverter::FrameConverter(int width, int height, int poolSize)
    : width_(width),
      height_(height),
      stride_(static_cast<std::size_t>(divideUp(width, tileWidth)) * tileWidth),
      tileColumns_(divideUp(width, tileWidth)),
      tileVersions_(static_cast<std::size_t>(tileColumns_) * divideUp(height, tileHeight)) {
    // Slots are shared so that a lent image can outlive the converter.
    for (int i = 0; i < poolSize; ++i) slots_.push_back(std::make_shared<Slot>());
}

FrameConverter::Frame FrameConverter::convert(const BgrxImage& source, const std::vector<PixelArea>& changed) {
    const bool scaling = source.width != width_ || source.height != height_;
    // Raised before any tile is marked, so that the marks are newer than every slot.
    ++version_;
    std::vector<Rect> dirtyRects;
    for (const PixelArea& sourceArea : changed) {
        // All areas are scaled before any conversion starts, because a stale tile may reach across
        // several of them.
        const PixelArea area = scaling ? scale(source, sourceArea) : sourceArea;
        markTiles(area);
        dirtyRects.push_back({static_cast<double>(area.left), static_cast<double>(area.top),
                              static_cast<double>(area.width()), static_cast<double>(area.height())});
    }

    const std::shared_ptr<Slot> slot = bestFreeSlot();
    bringUpToDate(*slot, scaling ? Plane{scaled_.data(), width_ * bytesPerPixel} : source.pixels);
    return {lend(slot), std::move(dirtyRects)};
}

// The most recently filled one has the least to catch up on.
std::shared_ptr<FrameConverter::Slot> FrameConverter::bestFreeSlot() const {
    // Stays null while all are held, which convert doesn't check for. Outside convert a slot can
    // only become free, so once ready() is true it stays so until the next convert.
    std::shared_ptr<Slot> best;
    for (const auto& slot : slots_) {
        if (!slot->held && (!best || slot->version > best->version)) best = slot;
    }
    return best;
}

PixelArea FrameConverter::scale(const BgrxImage& source, const PixelArea& changed) {
    // When it enlarges part of a picture, libyuv can read past the source's last row.
    const bool enlarging = source.width < width_ || source.height < height_;
    // Rounds outwards, then widens by the filter's reach. Halving 3840 to 1920, a change from
    // column 100 to 200 becomes 50 to 100 and then 48 to 102.
    const PixelArea reached{changed.left * width_ / source.width - filterReach,
                            changed.top * height_ / source.height - filterReach,
                            divideUp(changed.right * width_, source.width) + filterReach,
                            divideUp(changed.bottom * height_, source.height) + filterReach};
    const PixelArea area = enlarging ? PixelArea{0, 0, width_, height_} : reached.clippedTo(width_, height_);

    // The size is the same each time, so earlier pixels survive outside the area that is scaled
    // now. Later conversions depend on them.
    scaled_.resize(width_ * bytesPerPixel * height_);
    libyuv::ARGBScaleClip(source.pixels.bytes, static_cast<int>(source.pixels.stride), source.width, source.height,
                          scaled_.data(), static_cast<int>(width_ * bytesPerPixel), width_, height_, area.left,
                          area.top, area.width(), area.height(), libyuv::kFilterBox);
    return area;
}

// A tile counts as changed if the area touches it at all: columns 60 to 70 mark tiles 0 and 1. The
// area must lie within the picture, since its edges index the table directly.
void FrameConverter::markTiles(const PixelArea& area) {
    for (int row = area.top / tileHeight; row < divideUp(area.bottom, tileHeight); ++row) {
        const auto tiles = tileVersions_.begin() + std::ptrdiff_t{row} * tileColumns_;
        std::fill(tiles + area.left / tileWidth, tiles + divideUp(area.right, tileWidth), version_);
    }
}

void FrameConverter::bringUpToDate(Slot& slot, Plane source) const {
    // Full-height luma followed by half-height chroma. Only a slot's first use allocates; its
    // version of 0 then makes every tile marked so far stale.
    slot.planes.resize(stride_ * height_ * 3 / 2);
    std::uint8_t* luma = slot.planes.data();
    const auto isStale = [&](std::uint64_t tileVersion) { return tileVersion > slot.version; };

    for (int top = 0; top < height_; top += tileHeight) {
        const auto first = tileVersions_.begin() + std::ptrdiff_t{top / tileHeight} * tileColumns_;
        const auto last = first + tileColumns_;
        // Neighbouring stale tiles are joined into one run, so that each conversion covers as wide
        // a stretch as possible.
        for (auto run = std::find_if(first, last, isStale); run != last;) {
            const auto runEnd = std::find_if_not(run, last, isStale);
            const PixelArea area{static_cast<int>(run - first) * tileWidth, top,
                                 static_cast<int>(runEnd - first) * tileWidth, top + tileHeight};
            // Tiles at the right and bottom may stick out of the picture: at a height of 1080 the
            // last row spans 1072 to 1088 and is cut to 1080. The cut edges stay even because the
            // picture's size is.
            convertArea({source, luma, luma + stride_ * height_, stride_, area.clippedTo(width_, height_)});
            run = std::find_if(runEnd, last, isStale);
        }
    }
    // Must come last, since isStale reads this version throughout the loop.
    slot.version = version_;
}

PixelBuffer FrameConverter::lend(const std::shared_ptr<Slot>& slot) const {
    slot->held = true;
    const std::uint8_t* planes = slot->planes.data();
    return {.width = width_,
            .height = height_,
            .luma = {planes, stride_},
            .chroma = {planes + stride_ * height_, stride_},
            .tags = sRGBVideoTags,
            .space = ColorSpace::sRGB,
            .storage = {planes, [slot](const void*) { slot->held = false; }}};
}

}  // namespace wendrel::platform
