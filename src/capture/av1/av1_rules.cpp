#include "capture/av1/av1_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include <emmintrin.h>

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

namespace {

// Of content coded afresh at a quantiser index: bytes for each unit of it.
struct Cost {
    int index;
    double bytes;
};

// The first index, fine to coarse, at which `units` of content cost no more than `bytes`, or the coarsest index.
int finestIndexAt(std::span<const Cost> costs, std::size_t bytes, std::size_t units) {
    constexpr int coarsest = 255;
    const double affordable =
        units == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(bytes) / static_cast<double>(units);
    const auto fits = std::ranges::find_if(costs, [&](const Cost& cost) { return cost.bytes <= affordable; });
    return fits == costs.end() ? coarsest : fits->index;
}

}  // namespace

int finestIndexWithin(std::size_t bytes, std::size_t pixels) {
    // Of full-screen noise at 1920×1080 held at an index, bytes for each pixel: the larger of a keyframe and a frame
    // that follows flat bars. The coarsest indices pass over most of the noise, which the rest then codes.
    constexpr Cost costs[] = {{4, 1.499},   {60, 0.832},  {100, 0.687}, {120, 0.628},
                              {160, 0.543}, {200, 0.323}, {220, 0.112}, {240, 0.0116}};
    return finestIndexAt(costs, bytes, pixels);
}

std::optional<TextHold> heldTextQuantizer(std::size_t keyframeBytes, std::size_t bytes, bool early) {
    // Of what a keyframe of a full page of text is likely to cost, what a change of it took at each index, fine to
    // coarse: at 1 Mbit/s 126–129 KB at 240 was 1.90–2.15 off 2.5 s after it came, 116–119 KB at 244 2.46–2.88, and
    // 102 KB at 248 3.97–4.19. Coarser than 248 there is only 255, where a page of one-pixel letters was still 1.6 to
    // 2.7 off 2.5 s after it came back at 1 Mbit/s.
    struct Held {
        int quantizer;
        double share;
    };
    constexpr std::array<Held, 5> held{{{200, 0.40}, {224, 0.38}, {240, 0.33}, {244, 0.30}, {248, 0.26}}};
    // The rest's first rung took 199 KB among the first frames after a keyframe, where the library codes an index for
    // about five sixths of what it does later.
    constexpr double firstRungShare = 0.61;
    // There, the same page over bars, whose keyframe was likely to cost 394 KB, took 151.6 KB at 200, 127.0 at 224,
    // 117.2 at 232, 111.1 at 236, 103.4 at 240, 92.8 at 244 and 77.9 at 248, and each figure is a little above that.
    // Held at 244 on a 1 Mbit/s link, it was 1.02 off 4 s after it came, where at the first rung it was 0.35, and at
    // 232, the finest that these figures let into a second, 0.47: the rest mends a coarse page's colour only from
    // index 60, and what the page did not take of the second it took again, and more, of the rest's.
    constexpr std::array<Held, 7> earlyHeld{
        {{200, 0.40}, {224, 0.34}, {232, 0.31}, {236, 0.29}, {240, 0.27}, {244, 0.24}, {248, 0.20}}};
    constexpr double earlyFirstRungShare = 0.52;
    const auto within = [&](double share) {
        return share * static_cast<double>(keyframeBytes) <= static_cast<double>(bytes);
    };
    if (within(early ? earlyFirstRungShare : firstRungShare)) return std::nullopt;
    const std::span<const Held> figures = early ? std::span<const Held>(earlyHeld) : std::span<const Held>(held);
    const auto fits = std::ranges::find_if(figures, [&](const Held& at) { return within(at.share); });
    if (fits == figures.end()) return TextHold{figures.back().quantizer, false};
    return TextHold{fits->quantizer, true};
}

std::optional<std::uint64_t> unmeasuredLinkKilobits(std::uint64_t kilobitsPerSecond, bool early,
                                                    std::size_t codedBytes) {
    // First frames that all fit in what the transport sends before any report, 28 KB, measure nothing of the link,
    // and the bitrate is still the one that the session asked for: such a change is held by a second of the slowest
    // link that the host keeps to. Through a 1 Mbit/s link, a session that asked 20 Mbit/s coded a page after the
    // bars' keyframe and three key presses at index 255 in 71 KB, 16.4 off, and it read only after 4.6–4.9 s of the
    // rest; held, it came at 244 in 119 KB, 6.8 off, and read after 2.5–2.7 s.
    constexpr std::uint64_t slowestKilobits = 1'000;
    constexpr std::size_t unmeasuredBytes = 28 * 1'024;
    // After a first picture that large, the library's level is that picture's, and a scroll of the page at 20 Mbit/s
    // held so took a frame more of the rest each time. Where the session asked for no more than a slow link, the
    // first frames are not held, only kept no finer than a page took there.
    if (!early || codedBytes > unmeasuredBytes || kilobitsPerSecond <= slowestKilobits) return std::nullopt;
    return slowestKilobits;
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

std::size_t RestPace::mostSuperblocks() const {
    const double most = longestMS_ / msPerSuperblock_;
    return static_cast<std::size_t>(std::clamp(most, 1.0, static_cast<double>(superblocks_)));
}

// Only a frame of a quarter of the screen takes every thread to be measured. Giving every thread to the frames of as
// many as may be coded as well made them all take every thread: beside an animation, a build instrumented for threads
// then took over 180 s for what it did in 89.
bool RestPace::takesEveryThread(std::size_t coded) const {
    return coded > 0 && coded >= superblocks_ / timedShare;
}

void RestPace::noteFrame(std::size_t coded, double codecMS) {
    if (coded == 0) return;
    const double each = codecMS / static_cast<double>(coded);
    if (takesEveryThread(coded) || (coded >= mostSuperblocks() && each < msPerSuperblock_)) msPerSuperblock_ = each;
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

// Further apart than the steps of a gradient or of weak grain.
constexpr int sharpStep = 8;

// Of a block: the distances of what is shown from the screen, added up in luma, Cb and Cr, and the largest of any one
// sample.
struct Distances {
    std::array<std::size_t, 3> sums{};
    std::uint8_t farthest = 0;
};

// A block of any size, a sample at a time.
Distances distancesIn(const Nv12Planes& screen, const I420Planes& shown, std::size_t top, std::size_t rows,
                      std::size_t left, std::size_t columns) {
    Distances result;
    const auto note = [&](std::size_t plane, int apart) {
        result.sums.at(plane) += static_cast<std::size_t>(apart);
        result.farthest = static_cast<std::uint8_t>(std::max<int>(result.farthest, apart));
    };
    for (std::size_t y = top; y < top + rows; ++y) {
        for (std::size_t x = left; x < left + columns; ++x) {
            note(0, distance(screen.luma.row(y)[x], shown.luma.row(y)[x]));
        }
    }
    for (std::size_t y = top / 2; y < (top + rows) / 2; ++y) {
        for (std::size_t x = left / 2; x < (left + columns) / 2; ++x) {
            note(1, distance(screen.chroma.row(y)[2 * x], shown.cb.row(y)[x]));
            note(2, distance(screen.chroma.row(y)[2 * x + 1], shown.cr.row(y)[x]));
        }
    }
    return result;
}

// Whole blocks are measured sixteen samples of a row at a time, two side by side, or one whose samples fill the low
// half of each vector: `count` bytes, 16, 8 or 4, into the low end of a vector.
__m128i loadBytes(const std::uint8_t* bytes, std::size_t count) {
    if (count == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    if (count == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    std::int32_t four = 0;
    std::memcpy(&four, bytes, sizeof four);
    return _mm_cvtsi32_si128(four);
}

__m128i absoluteDifference(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// The largest byte of each half.
std::array<std::uint8_t, 2> halfMaxima(__m128i bytes) {
    bytes = _mm_max_epu8(bytes, _mm_srli_epi64(bytes, 32));
    bytes = _mm_max_epu8(bytes, _mm_srli_epi64(bytes, 16));
    bytes = _mm_max_epu8(bytes, _mm_srli_epi64(bytes, 8));
    return {static_cast<std::uint8_t>(_mm_cvtsi128_si32(bytes)),
            static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)))};
}

// The sums in each half, as the sums of absolute differences give them.
std::array<std::size_t, 2> halfSums(__m128i sums) {
    return {static_cast<std::size_t>(_mm_cvtsi128_si32(sums)),
            static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)))};
}

__m128i loadSums(const std::array<std::uint64_t, 2>& sums) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.data()));
}

void addTo(std::array<std::uint64_t, 2>& sums, __m128i more) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data()), _mm_add_epi64(loadSums(sums), more));
}

void raise(std::array<std::uint8_t, 16>& farthest, __m128i apart) {
    auto* bytes = reinterpret_cast<__m128i*>(farthest.data());
    _mm_storeu_si128(bytes, _mm_max_epu8(_mm_loadu_si128(bytes), apart));
}

// A row of the pair, or of the one block whose samples fill the low half.
template <bool pair>
void addLumaRow(const std::uint8_t* screen, const std::uint8_t* shown, BlockPairSums& sums) {
    constexpr std::size_t bytes = pair ? 2 * RestRecord::blockSide : RestRecord::blockSide;
    const __m128i onScreen = loadBytes(screen, bytes), asShown = loadBytes(shown, bytes);
    addTo(sums.luma, _mm_sad_epu8(onScreen, asShown));
    raise(sums.farthest, absoluteDifference(onScreen, asShown));
}

template <bool pair>
void addChromaRow(const std::uint8_t* screen, const std::uint8_t* cb, const std::uint8_t* cr, BlockPairSums& sums) {
    constexpr std::size_t bytes = pair ? 2 * RestRecord::blockSide : RestRecord::blockSide;
    const __m128i zero = _mm_setzero_si128(), cbBytes = _mm_set1_epi16(0x00FF);
    // Cb and Cr alternate on the screen, so the planes shown are interleaved to match.
    const __m128i asShown = _mm_unpacklo_epi8(loadBytes(cb, bytes / 2), loadBytes(cr, bytes / 2));
    const __m128i apart = absoluteDifference(loadBytes(screen, bytes), asShown);
    addTo(sums.cb, _mm_sad_epu8(_mm_and_si128(apart, cbBytes), zero));
    addTo(sums.cr, _mm_sad_epu8(_mm_srli_epi16(apart, 8), zero));
    raise(sums.farthest, apart);
}

std::array<Distances, 2> distancesOf(const BlockPairSums& sums) {
    const auto maxima = halfMaxima(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.farthest.data())));
    std::array<Distances, 2> result;
    for (std::size_t half = 0; half < 2; ++half) {
        result.at(half) = {{sums.luma.at(half), sums.cb.at(half), sums.cr.at(half)}, maxima.at(half)};
    }
    return result;
}

// The mean errors rounded up. A whole block is the common case, whose divisions the compiler makes cheap.
RestRecord::Errors errorsOf(const Distances& distances, std::size_t rows, std::size_t columns) {
    const auto mean = [](std::size_t sum, std::size_t samples) {
        return static_cast<std::uint8_t>(std::min<std::size_t>(samples == 0 ? 0 : (sum + samples - 1) / samples, 255));
    };
    const auto errors = [&](std::size_t lumaSamples, std::size_t chromaSamples) {
        return RestRecord::Errors{.mean = {mean(distances.sums[0], lumaSamples), mean(distances.sums[1], chromaSamples),
                                           mean(distances.sums[2], chromaSamples)},
                                  .farthest = distances.farthest};
    };
    constexpr std::size_t side = RestRecord::blockSide;
    if (rows == side && columns == side) return errors(side * side, side * side / 4);
    return errors(rows * columns, rows / 2 * (columns / 2));
}

// Of a block: the mean distance of the screen from its own mean in each plane, and how many neighbours in its rows of
// luma are a sharp step apart.
struct BlockDetail {
    std::array<std::size_t, 3> planes{};
    std::size_t steps = 0;
};

// Of a whole 8×8 block, eight samples of a row at a time.
BlockDetail wholeDetailAt(const Nv12Planes& screen, std::size_t top, std::size_t left) {
    constexpr std::size_t side = RestRecord::blockSide, lumaSamples = side * side, chromaSamples = lumaSamples / 4;
    const __m128i zero = _mm_setzero_si128(), cbBytes = _mm_set1_epi16(0x00FF);
    const __m128i sharp = _mm_set1_epi8(sharpStep);
    BlockDetail result;
    const auto lumaRow = [&](std::size_t y) { return loadBytes(screen.luma.row(top + y) + left, side); };
    const auto chromaRow = [&](std::size_t y) { return loadBytes(screen.chroma.row(top / 2 + y) + left, side); };
    __m128i lumaSum = zero;
    for (std::size_t y = 0; y < side; ++y) {
        const __m128i row = lumaRow(y);
        lumaSum = _mm_add_epi64(lumaSum, _mm_sad_epu8(row, zero));
        // Each sample beside the next one in its row, of which there are seven.
        const __m128i step = absoluteDifference(row, _mm_srli_epi64(row, 8));
        const auto gentle = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(step, sharp), zero)));
        result.steps += static_cast<std::size_t>(std::popcount(~gentle & 0x7FU));
    }
    const __m128i lumaMean = _mm_set1_epi8(static_cast<char>(halfSums(lumaSum)[0] / lumaSamples));
    __m128i lumaDistances = zero;
    for (std::size_t y = 0; y < side; ++y) {
        lumaDistances = _mm_add_epi64(lumaDistances, _mm_sad_epu8(lumaRow(y), lumaMean));
    }
    result.planes[0] = halfSums(lumaDistances)[0] / lumaSamples;

    __m128i cbSum = zero, crSum = zero;
    for (std::size_t y = 0; y < side / 2; ++y) {
        cbSum = _mm_add_epi64(cbSum, _mm_sad_epu8(_mm_and_si128(chromaRow(y), cbBytes), zero));
        crSum = _mm_add_epi64(crSum, _mm_sad_epu8(_mm_srli_epi16(chromaRow(y), 8), zero));
    }
    const std::size_t cbMean = halfSums(cbSum)[0] / chromaSamples, crMean = halfSums(crSum)[0] / chromaSamples;
    const __m128i chromaMeans = _mm_set1_epi16(static_cast<short>(cbMean | crMean << 8));
    __m128i cbDistances = zero, crDistances = zero;
    for (std::size_t y = 0; y < side / 2; ++y) {
        const __m128i apart = absoluteDifference(chromaRow(y), chromaMeans);
        cbDistances = _mm_add_epi64(cbDistances, _mm_sad_epu8(_mm_and_si128(apart, cbBytes), zero));
        crDistances = _mm_add_epi64(crDistances, _mm_sad_epu8(_mm_srli_epi16(apart, 8), zero));
    }
    result.planes[1] = halfSums(cbDistances)[0] / chromaSamples;
    result.planes[2] = halfSums(crDistances)[0] / chromaSamples;
    return result;
}

BlockDetail detailAt(const Nv12Planes& screen, std::size_t top, std::size_t rows, std::size_t left,
                     std::size_t columns) {
    constexpr std::size_t side = RestRecord::blockSide;
    if (rows == side && columns == side) return wholeDetailAt(screen, top, left);
    BlockDetail detail;
    detail.planes[0] = detailOf<1>(screen.luma, top, rows, left, columns);
    // Cb and Cr alternate in the chroma plane.
    for (std::size_t plane = 1; plane < 3; ++plane) {
        detail.planes.at(plane) = detailOf<2>(screen.chroma, top / 2, rows / 2, left / 2 * 2 + plane - 1, columns / 2);
    }
    for (std::size_t y = top; y < top + rows; ++y) {
        const std::uint8_t* row = screen.luma.row(y) + left;
        for (std::size_t x = 1; x < columns; ++x) detail.steps += distance(row[x], row[x - 1]) > sharpStep ? 1 : 0;
    }
    return detail;
}

}  // namespace

namespace {

// Of a keyframe at a fine quantiser, measured on full pages of text, photos with grain, scraps of colour and flat
// bars: what it takes beside its blocks, and the most that any 8×8 block takes.
constexpr std::size_t keyframeHeaderBytes = 4'000;
constexpr std::size_t mostBytesOfABlock = 30;

}  // namespace

std::size_t BlockErrors::mostKeyframeBytes(std::size_t superblocks) {
    constexpr std::size_t blocks = RestRecord::superblockSide / side * (RestRecord::superblockSide / side);
    return keyframeHeaderBytes + superblocks * blocks * mostBytesOfABlock;
}

std::size_t BlockErrors::likelyKeyframeBytes(const Nv12Planes& screen,
                                             std::optional<std::span<const std::uint32_t>> superblocks) const {
    constexpr std::size_t headerBytes = keyframeHeaderBytes;
    const auto bytesFor = [](std::size_t detail) -> std::size_t {
        if (detail == 0) return 0;
        if (detail <= 2) return 9;
        if (detail <= 8) return 14;
        if (detail <= 32) return 20;
        return mostBytesOfABlock;
    };
    std::size_t bytes = headerBytes;
    const std::size_t across = (width_ + side - 1) / side, down = (height_ + side - 1) / side;
    const auto add = [&](std::size_t block) {
        const auto [top, left, rows, columns] = areaOf(block);
        bytes += bytesFor(std::ranges::max(detailAt(screen, top, rows, left, columns).planes));
    };
    if (!superblocks) {
        for (std::size_t block = 0; block < across * down; ++block) add(block);
        return bytes;
    }
    constexpr std::size_t perSide = RestRecord::superblockSide / side;
    const std::size_t columns = (across + perSide - 1) / perSide;
    for (const std::uint32_t superblock : *superblocks) {
        const std::size_t top = superblock / columns * perSide, left = superblock % columns * perSide;
        for (std::size_t row = top; row < std::min(top + perSide, down); ++row) {
            for (std::size_t column = left; column < std::min(left + perSide, across); ++column)
                add(row * across + column);
        }
    }
    return bytes;
}

std::vector<std::uint32_t> BlockErrors::digests(const Nv12Planes& screen, std::vector<std::uint32_t>* rows) const {
    constexpr std::size_t side = RestRecord::superblockSide;
    constexpr std::uint64_t basis = 14'695'981'039'346'656'037ULL, prime = 1'099'511'628'211ULL;
    const std::size_t columns = (width_ + side - 1) / side;
    std::vector<std::uint32_t> result(columns * ((height_ + side - 1) / side), 2'166'136'261U);
    if (rows) rows->resize(columns * height_);
    const auto fold = [](std::uint64_t digest) { return static_cast<std::uint32_t>(digest ^ (digest >> 32)); };
    // FNV-1a over each row of a superblock taken eight bytes at a time, in luma and in the chroma rows beneath it;
    // a row of luma has a digest of its own, which goes into the superblock's.
    const auto add = [&](platform::Plane plane, std::size_t y, bool luma) {
        const std::uint8_t* bytes = plane.row(y);
        const std::size_t row = (luma ? y : 2 * y) / side;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t left = column * side, end = std::min(left + side, width_);
            std::uint64_t digest = luma ? basis : result[row * columns + column];
            std::size_t x = left;
            for (; x + 8 <= end; x += 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + x, 8);
                digest = (digest ^ word) * prime;
            }
            for (; x < end; ++x) digest = (digest ^ bytes[x]) * prime;
            if (luma) {
                if (rows) (*rows)[y * columns + column] = fold(digest);
                digest = (result[row * columns + column] ^ digest) * prime;
            }
            result[row * columns + column] = fold(digest);
        }
    };
    for (std::size_t y = 0; y < height_; ++y) add(screen.luma, y, true);
    for (std::size_t y = 0; y < height_ / 2; ++y) add(screen.chroma, y, false);
    return result;
}

double shownBefore(std::span<const std::uint32_t> before, std::span<const std::uint32_t> now, std::size_t columns,
                   std::span<const std::uint32_t> superblocks) {
    constexpr std::size_t side = RestRecord::superblockSide;
    // A row that shows what this many rows or more of its column showed before, as the empty space between lines of
    // text does, says nothing of where it came from.
    constexpr std::size_t common = 4;
    // Fewer changed rows than a superblock has say too little.
    constexpr std::size_t fewest = side;
    if (columns == 0 || before.size() != now.size() || now.size() % columns != 0) return 0;
    const std::size_t height = now.size() / columns;
    // What each column showed, its rows sorted, once a superblock of it is read.
    std::vector<std::uint32_t> shown(now.size());
    std::vector<bool> read(columns);
    std::size_t counted = 0, found = 0;
    for (const std::uint32_t superblock : superblocks) {
        const std::size_t column = superblock % columns, top = superblock / columns * side;
        const std::span was(shown.begin() + static_cast<std::ptrdiff_t>(column * height), height);
        if (!read[column]) {
            for (std::size_t y = 0; y < height; ++y) was[y] = before[y * columns + column];
            std::ranges::sort(was);
            read[column] = true;
        }
        for (std::size_t y = top; y < std::min(top + side, height); ++y) {
            const std::uint32_t row = now[y * columns + column];
            if (row == before[y * columns + column]) continue;
            const std::size_t times = std::ranges::equal_range(was, row).size();
            if (times >= common) continue;
            ++counted;
            if (times > 0) ++found;
        }
    }
    return counted < fewest ? 0 : static_cast<double>(found) / static_cast<double>(counted);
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
                const auto [top, left, rows, columns] = areaOf(row * across + column);
                const BlockDetail detail = detailAt(screen, top, rows, left, columns);
                amount += detail.planes[0] + detail.planes[1] + detail.planes[2];
                steps += detail.steps;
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

// Each row of blocks of a run of superblocks side by side, row by row, so that what is measured is read in the order
// in which it lies.
std::span<const RestRecord::Errors> BlockErrors::measureSuperblocks(const Nv12Planes& screen, const I420Planes& shown) {
    constexpr std::size_t superblockSide = RestRecord::superblockSide;
    const std::size_t across = superblocksAcross();
    errors_.resize(((width_ + side - 1) / side) * ((height_ + side - 1) / side));
    for (std::size_t top = 0; top < height_; top += side) {
        const std::size_t row = top / superblockSide * across;
        for (std::size_t first = 0; first < across;) {
            if (!measured_[row + first]) {
                ++first;
                continue;
            }
            std::size_t end = first + 1;
            while (end < across && measured_[row + end]) ++end;
            measureRun(screen, shown, top, first * superblockSide, std::min(end * superblockSide, width_));
            first = end;
        }
    }
    return errors_;
}

// Whole blocks two at a time, and a narrow one at the right edge of the screen a sample at a time.
void BlockErrors::measureRun(const Nv12Planes& screen, const I420Planes& shown, std::size_t top, std::size_t left,
                             std::size_t right) {
    const std::size_t rows = std::min(side, height_ - top);
    const std::size_t wholeBlocks = (right - left) / side, pairs = wholeBlocks / 2;
    const bool single = wholeBlocks % 2 == 1;
    std::vector<BlockPairSums>& sums = pairSums_;
    sums.assign(pairs + (single ? 1 : 0), {});
    for (std::size_t y = top; y < top + rows; ++y) {
        const std::uint8_t *onScreen = screen.luma.row(y) + left, *asShown = shown.luma.row(y) + left;
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            addLumaRow<true>(onScreen + pair * 2 * side, asShown + pair * 2 * side, sums[pair]);
        }
        if (single) addLumaRow<false>(onScreen + pairs * 2 * side, asShown + pairs * 2 * side, sums[pairs]);
    }
    for (std::size_t y = top / 2; y < (top + rows) / 2; ++y) {
        const std::uint8_t* onScreen = screen.chroma.row(y) + left;
        const std::uint8_t *cb = shown.cb.row(y) + left / 2, *cr = shown.cr.row(y) + left / 2;
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            addChromaRow<true>(onScreen + pair * 2 * side, cb + pair * side, cr + pair * side, sums[pair]);
        }
        if (single) addChromaRow<false>(onScreen + pairs * 2 * side, cb + pairs * side, cr + pairs * side, sums[pairs]);
    }

    RestRecord::Errors* blocks = errors_.data() + top / side * ((width_ + side - 1) / side) + left / side;
    for (std::size_t block = 0; block < wholeBlocks; block += 2) {
        const std::array<Distances, 2> distances = distancesOf(sums[block / 2]);
        blocks[block] = errorsOf(distances[0], rows, side);
        if (block + 1 < wholeBlocks) blocks[block + 1] = errorsOf(distances[1], rows, side);
    }
    if (const std::size_t narrow = left + wholeBlocks * side; narrow < right) {
        blocks[wholeBlocks] =
            errorsOf(distancesIn(screen, shown, top, rows, narrow, right - narrow), rows, right - narrow);
    }
}

}  // namespace wendrel::capture
