#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/av1/av1_rules.h"
#include "capture/av1/rest_record.h"
#include "capture/rest_budget.h"
#include "capture/software_av1_encoder.h"
#include "fakes.h"
#include "support/decoder/video_decoder.h"
#include "support/literals.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::capture {
namespace {

using NativeEncoder = std::unique_ptr<WNAV1Encoder, decltype(&wn_av1_encoder_destroy)>;

// The number of frames after which the speed goes up, or 0.
int framesUntilFaster(const std::vector<double>& pattern, bool keyframes = false) {
    WNAV1Effort effort(10);
    for (std::size_t frame = 0; frame < 100; ++frame) {
        if (effort.observe(pattern[frame % pattern.size()], keyframes) == WNAV1Effort::fastSpeed) {
            EXPECT_EQ(effort.observe(1, false), WNAV1Effort::fastSpeed);
            return static_cast<int>(frame) + 1;
        }
    }
    return 0;
}

TEST(AV1Rules, SpeedsUpOnlyWhenEncodingKeepsFallingBehind) {
    EXPECT_EQ(framesUntilFaster({21}), 2) << "twice over double the budget";
    EXPECT_EQ(framesUntilFaster({11, 1}), 15) << "half the frames late";
    EXPECT_EQ(framesUntilFaster({9.8}), 16) << "always just within the budget";
    EXPECT_EQ(framesUntilFaster({1, 1, 500}), 0) << "a spike now and then";
    EXPECT_EQ(framesUntilFaster({500}, true), 0) << "keyframes";
}

TEST(AV1Rules, StopsSearchingThePictureOnlyWhenShortOfTimeAndRichInBits) {
    constexpr std::uint64_t fullHD = 1'920 * 1'080;
    EXPECT_FALSE(intraSearchWanted(true, 12, 60, 25'000, fullHD));
    EXPECT_TRUE(intraSearchWanted(false, 10, 60, 25'000, fullHD));
    EXPECT_TRUE(intraSearchWanted(false, 12, 29, 25'000, fullHD));
    EXPECT_TRUE(intraSearchWanted(false, 12, 60, 20'000, fullHD));
    EXPECT_TRUE(intraSearchWanted(false, 12, 240, 24'000, fullHD));
    for (const bool current : {false, true}) {
        EXPECT_EQ(intraSearchWanted(current, 12, 60, 24'999, fullHD), current);
        EXPECT_EQ(intraSearchWanted(current, 12, 240, 26'000, fullHD), current);
    }
}

// Text is held at the finest index that what it may take pays for, by what a page took, among the first frames after a
// keyframe by what it took there; where that pays for the rest's first rung the rate control chooses, and where nothing
// fits, it is held no finer than the coarsest figure.
TEST(AV1Rules, HoldsTextAtTheFinestIndexThatWhatItMayTakePaysFor) {
    constexpr std::size_t page = 394'000;
    constexpr std::size_t second = 125'000;  // at 1 Mbit/s
    const struct {
        const char* why;
        std::size_t keyframeBytes, bytes;
        bool early;
        std::optional<TextHold> held;
    } cases[] = {
        {"a page at 1 Mbit/s", page, second, false, TextHold{244, true}},
        {"the same at 1.25 Mbit/s", page, second * 5 / 4, false, TextHold{224, true}},
        {"the same at 3 Mbit/s, which pays for the first rung", page, 3 * second, false, std::nullopt},
        {"just what the coarsest figure costs", page, 102'440, false, TextHold{248, true}},
        {"a byte less", page, 102'439, false, TextHold{248, false}},
        {"the same at 0.5 Mbit/s", page, second / 2, false, TextHold{248, false}},
        {"nothing to code", 0, 1, false, std::nullopt},
        {"a page at 1 Mbit/s among the first frames", page, second, true, TextHold{232, true}},
        {"the same at 1.7 Mbit/s, which pays for the first rung there", page, second * 17 / 10, true, std::nullopt},
        {"the same at 0.5 Mbit/s", page, second / 2, true, TextHold{248, false}},
    };
    for (const auto& [why, keyframeBytes, bytes, early, held] : cases) {
        EXPECT_EQ(heldTextQuantizer(keyframeBytes, bytes, early), held) << why;
    }
}

// First frames too small to measure the link hold a change of most of the screen by a second of a slow link, where the
// session asked for more; past them, or where the session asked for no more, nothing does.
TEST(AV1Rules, HoldsABroadChangeAmongSmallFirstFramesByASecondOfASlowLink) {
    constexpr std::size_t small = 4'000, page = 300'000;
    const struct {
        const char* why;
        std::uint64_t kilobits;
        bool early;
        std::size_t codedBytes;
        std::optional<std::uint64_t> held;
    } cases[] = {
        {"20 Mbit/s asked, after small first frames", 20'000, true, small, 1'000},
        {"the same after first frames of just what the transport sends before a report", 20'000, true, 28 * 1'024,
         1'000},
        {"the same after a first picture of a page", 20'000, true, page, std::nullopt},
        {"1 Mbit/s asked, after small first frames", 1'000, true, small, std::nullopt},
        {"20 Mbit/s, past the first frames", 20'000, false, small, std::nullopt},
    };
    for (const auto& [why, kilobits, early, codedBytes, held] : cases) {
        EXPECT_EQ(unmeasuredLinkKilobits(kilobits, early, codedBytes), held) << why;
    }
}

TEST(AV1Rules, ComparesFramesOnlyWhileWholeOnesAreLargeAndFast) {
    ChangeDetectionPolicy policy(2'000'000, 40);
    const auto goodFramesUntilWanted = [&] {
        int frames = 0;
        for (; !policy.wanted() && frames < 99; ++frames) policy.noteWholeFrame(1'001, 19.9);
        return frames;
    };
    EXPECT_EQ(goodFramesUntilWanted(), 6);
    policy.noteWholeFrame(1'000, 1);
    EXPECT_EQ(goodFramesUntilWanted(), 6) << "after a small frame";
    policy.noteWholeFrame(5'000, 20);
    EXPECT_EQ(goodFramesUntilWanted(), 6) << "after a slow frame";
    policy.forgetFrames();
    EXPECT_EQ(goodFramesUntilWanted(), 6);

    int run = 0;
    for (; policy.wanted() && run < 99; ++run) policy.noteFrameStarted(true);
    EXPECT_EQ(run, 40);
    policy.noteFrameStarted(false);
    EXPECT_TRUE(policy.wanted());
}

// A frame of the rest codes no more superblocks than the encoder codes in the time allowed, by what frames of a quarter
// of the screen took. One slow frame lowers the count at once, and frames of as many as it then allows, on however
// many threads, bring it back up when they are quick, and leave it when they are not.
TEST(AV1Rules, PacesFramesOfTheRestByWhatTheyTookAndComesBackFromASlowOne) {
    // A screen of 1920×1080, whose quarter is 127 superblocks, and 30 ms for a frame.
    constexpr std::size_t screen = 510;
    RestPace pace(screen, 30);
    EXPECT_EQ(pace.mostSuperblocks(), screen);
    const struct {
        const char* why;
        std::size_t coded;
        double ms;
        std::size_t most;
        bool everyThread;
    } frames[] = {
        {"a slow frame of the whole screen, while another program took the cores", screen, 150, 102, true},
        {"a caret, which says nothing of what a superblock takes", 2, 10, 102, false},
        {"a frame of fewer than may be coded", 101, 1, 102, false},
        {"as many as may be, slowly", 102, 40, 102, false},
        {"as many as may be, quickly", 102, 10, 306, false},
        {"a quarter of the screen, slowly", 306, 90, 102, true},
        {"as many as may be, quickly, once more", 102, 5, screen, false},
        {"a quarter of the screen", 127, 12.7, 300, true},
    };
    for (const auto& [why, coded, ms, most, everyThread] : frames) {
        EXPECT_EQ(pace.takesEveryThread(coded), everyThread) << why;
        pace.noteFrame(coded, ms);
        EXPECT_EQ(pace.mostSuperblocks(), most) << why;
    }
    EXPECT_FALSE(pace.takesEveryThread(0));
    pace.noteFrame(0, 10);
    EXPECT_EQ(pace.mostSuperblocks(), 300U);
}

TEST(AV1Rules, KeepsAFrameOfAChangeWithinWhatItMayTakeHoweverDetailedItIs) {
    constexpr std::size_t fullHD = 1'920 * 1'080, superblock = 64 * 64;
    const struct {
        const char* why;
        std::size_t bytes, pixels;
        int index;
    } cases[] = {
        {"half a second of 1 Mbit/s over the screen", 62'500, fullHD, 240},
        {"half a second of 5 Mbit/s", 312'500, fullHD, 220},
        {"half a second of 20 Mbit/s", 1'250'000, fullHD, 160},
        {"just what an index costs", 232'244, fullHD, 220},
        {"a byte less", 232'243, fullHD, 240},
        {"a caret's superblock at 1 Mbit/s", 62'500, superblock, 4},
        {"less than the coarsest index takes", 1'000, fullHD, 255},
        {"no pixels", 1, 0, 4},
    };
    for (const auto& [why, bytes, pixels, index] : cases) EXPECT_EQ(finestIndexWithin(bytes, pixels), index) << why;
}

TEST(AV1Rules, MapsChangedBlocksUpToAQuarter) {
    constexpr std::size_t width = 56;
    constexpr std::size_t height = 24;
    ActiveMap map(width, height);
    const platform::PixelBuffer before = makeImage(width, height);
    const auto compareAfterChanging = [&](const std::vector<std::size_t>& bytes) {
        const platform::PixelBuffer after = makeImage(width, height, [&](Bytes& planes) {
            for (std::size_t index : bytes) ++planes[index];
        });
        return map.compare({after.luma, after.chroma}, {before.luma, before.chroma});
    };
    constexpr std::size_t lumaOfSecondBlock = 15 * width + 16;
    constexpr std::size_t lastChromaByte = width * height * 3 / 2 - 1;

    EXPECT_EQ(compareAfterChanging({lumaOfSecondBlock, lastChromaByte}), 2U);
    EXPECT_EQ(toBytes(map.blocks()), "0001000000000001"_hex);
    EXPECT_EQ(compareAfterChanging({0, lumaOfSecondBlock, lastChromaByte}), std::nullopt);
    EXPECT_EQ(compareAfterChanging({}), 0U);
    EXPECT_EQ(toBytes(map.blocks()), Bytes(8));
}

TEST(AV1Rules, MeasuresEachBlockAndTheScreenOfEachSuperblock) {
    // A superblock and a little more across, so that the last column of superblocks has a whole block and a narrow
    // one; whole blocks are measured two at a time.
    constexpr int width = 76, height = 16;
    const platform::PixelBuffer screen = makeImage(width, height);
    BlockErrors blocks(width, height);
    // What is shown, as luma and then the Cb and Cr planes.
    const auto errorsOf = [&](const std::function<void(Bytes&)>& spoil,
                              std::optional<std::vector<std::uint32_t>> superblocks = std::nullopt) {
        Bytes shown(width * height * 3 / 2, 128);
        spoil(shown);
        const std::uint8_t* luma = shown.data();
        const std::uint8_t* cb = luma + width * height;
        const std::uint8_t* cr = cb + width * height / 4;
        const I420Planes planes{{luma, width}, {cb, width / 2}, {cr, width / 2}};
        const auto errors = superblocks ? blocks.measure({screen.luma, screen.chroma}, planes, *superblocks)
                                        : blocks.measure({screen.luma, screen.chroma}, planes);
        return std::vector<RestRecord::Errors>(errors.begin(), errors.end());
    };
    const auto chromaOf = [](std::size_t plane, int column, int shift) {
        return [=](Bytes& shown) {
            for (int row = 0; row < 4; ++row)
                shown[width * height * (4 + plane) / 4 + row * width / 2 + column] += shift;
        };
    };
    const struct {
        const char* why;
        std::function<void(Bytes&)> spoil;
        std::size_t block;
        RestRecord::Errors errors;
    } cases[] = {
        {"the same", [](Bytes&) {}, 0, {}},
        {"one pixel of a block, rounded up", [](Bytes& shown) { shown[9] += 90; }, 1, {{2, 0, 0}, 90}},
        {"a dimmer block",
         [](Bytes& shown) {
             for (int row = 8; row < 16; ++row) std::fill_n(&shown[row * width], 8, 100);
         },
         10,
         {{28, 0, 0}, 28}},
        {"Cb in the last whole block", chromaOf(0, 33, 40), 8, {{0, 10, 0}, 40}},
        {"Cb in the narrow last column", chromaOf(0, 37, 40), 9, {{0, 20, 0}, 40}},
        {"Cr beneath the second block", chromaOf(1, 5, -40), 1, {{0, 0, 10}, 40}},
    };
    for (const auto& [why, spoil, block, errors] : cases) {
        const auto measured = errorsOf(spoil);
        ASSERT_EQ(measured.size(), 20U) << why;
        EXPECT_EQ(measured[block], errors) << why;
        for (std::size_t other = 0; other < measured.size(); ++other) {
            if (other != block) {
                EXPECT_EQ(measured[other], RestRecord::Errors{}) << why << " " << other;
            }
        }
    }

    // Of the superblocks given alone, every block and every plane is measured; the others stay as they were.
    errorsOf([](Bytes&) {});
    const auto inBoth = [&](Bytes& shown) {
        shown[9] += 90;
        chromaOf(0, 37, 40)(shown);
        chromaOf(1, 37, -40)(shown);
    };
    const auto second = errorsOf(inBoth, std::vector<std::uint32_t>{1});
    EXPECT_EQ(second[1], RestRecord::Errors{});
    EXPECT_EQ(second[9], (RestRecord::Errors{{0, 20, 20}, 40}));
    const auto first = errorsOf(inBoth, std::vector<std::uint32_t>{0});
    EXPECT_EQ(first[1], (RestRecord::Errors{{2, 0, 0}, 90}));
    EXPECT_EQ(first[9], second[9]);

    // The digest of a superblock changes where its screen does, and only there; its detail is what its blocks have.
    const platform::PixelBuffer changed = makeImage(width, height, [](Bytes& image) { image[66] = 129; });
    const auto before = blocks.digests({screen.luma, screen.chroma}),
               after = blocks.digests({changed.luma, changed.chroma});
    ASSERT_EQ(before.size(), 2U);
    EXPECT_EQ(before[0], after[0]);
    EXPECT_NE(before[1], after[1]);
    // Stripes a sharp step apart, in luma across `columns`, down `rows`.
    const auto stripesIn = [&](int columns, int rows) {
        return makeImage(width, height, [=](Bytes& planes) {
            for (int row = 0; row < rows; ++row) {
                for (int x = 0; x < columns; ++x) planes[row * width + x] = x % 2 == 0 ? 88 : 168;
            }
        });
    };
    using enum RestRecord::Texture;
    const struct {
        const char* why;
        platform::PixelBuffer screen;
        std::vector<RestRecord::Detail> details;
    } textures[] = {
        {"flat", makeImage(width, height), {{0, smooth}, {0, smooth}}},
        {"a dot", stripesIn(2, 1), {{1, edges}, {0, smooth}}},
        {"a gradient",
         makeImage(width, height,
                   [](Bytes& planes) {
                       for (int row = 0; row < height; ++row) {
                           for (int x = 0; x < width; ++x) planes[row * width + x] = static_cast<std::uint8_t>(3 * x);
                       }
                   }),
         {{96, smooth}, {18, smooth}}},
        {"stripes in one block", stripesIn(8, 8), {{40, edges}, {0, smooth}}},
        {"stripes everywhere", stripesIn(width, height), {{640, grain}, {160, grain}}},
    };
    for (const auto& [why, image, details] : textures) {
        EXPECT_EQ(blocks.details({image.luma, image.chroma}), details) << why;
    }
    const platform::PixelBuffer stripes = stripesIn(8, 8);
    // A keyframe of a flat screen costs little, and one with a detailed block more.
    EXPECT_LT(blocks.likelyKeyframeBytes({screen.luma, screen.chroma}) + 20,
              blocks.likelyKeyframeBytes({stripes.luma, stripes.chroma}));
}

std::optional<Bytes> compacted(const Bytes& unit) {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (wn_av1_copy_compact(unit.data(), unit.size(), &bytes, &size) == av1InvalidArgument) return std::nullopt;
    const Bytes copy(bytes, bytes + size);
    std::free(bytes);
    return copy;
}

TEST(AV1Compaction, DropsDelimitersAndPaddingAndShortensSizes) {
    EXPECT_EQ(compacted("12000a818000aa7a02ffff36088200bbcc"_hex), "0a01aa360802bbcc"_hex);

    Bytes longFrame = "328001"_hex;
    longFrame.resize(3 + 128);
    EXPECT_EQ(compacted(longFrame), longFrame);
}

TEST(AV1Compaction, RefusesMalformedUnits) {
    Bytes crowded = "3201aa"_hex;
    for (int i = 0; i < 4'096; ++i) append(crowded, "7a00"_hex);
    const struct {
        const char* why;
        Bytes unit;
    } cases[] = {
        {"no frame", "12000a01aa"_hex},
        {"forbidden bit", "b201aa"_hex},
        {"no size field", "3001aa"_hex},
        {"reserved type", "4a003201aa"_hex},
        {"reserved extension bits", "360101aa"_hex},
        {"payload beyond the end", "3202aa"_hex},
        {"size cut short", "3201aa7a80"_hex},
        {"size of nine bytes", "32818080808080808000aa"_hex},
        {"delimiter with a payload", "1201003201aa"_hex},
        {"empty frame", "3200"_hex},
        {"too many elements", crowded},
    };
    for (const auto& [why, unit] : cases) EXPECT_EQ(compacted(unit), std::nullopt) << why;
}

TEST(NativeAV1, RefusesSettingsOutOfRange) {
    EXPECT_FALSE(wn_av1_encoder_create(1'921, 1'080, 60, 1'000'000, 1, 0, 0));
    EXPECT_FALSE(wn_av1_encoder_create(8'194, 64, 60, 1'000'000, 1, 0, 0));
    EXPECT_FALSE(wn_av1_encoder_create(8'192, 4'098, 60, 1'000'000, 1, 0, 0));
    EXPECT_FALSE(wn_av1_encoder_create(64, 64, 241, 1'000'000, 1, 0, 0));
    EXPECT_FALSE(wn_av1_encoder_create(64, 64, 60, 99'999, 1, 0, 0));
    EXPECT_FALSE(wn_av1_encoder_create(64, 64, 60, 1'000'000, 33, 0, 0));
}

// Two frames a second leave so much time that a busy machine does not switch the comparison off.
TEST(NativeAV1, SetsAndClearsTheActiveMapWithoutSpoilingThePicture) {
    constexpr int side = 128;
    const NativeEncoder encoder(wn_av1_encoder_create(side, side, 2, 1'000'000, 1, 0, 0), wn_av1_encoder_destroy);
    const auto decoder = test::VideoDecoder::make(wire::VideoCodec::av1);
    platform::PixelBuffer previous;
    std::int64_t time = 0;
    const auto changedBlocksWithMark = [&](std::uint8_t shade, bool keyframe = false) {
        const platform::PixelBuffer image = makeImage(side, side, [&](Bytes& planes) {
            for (int row = 0; row < 16; ++row) std::fill_n(&planes[row * side], 16, shade);
        });
        WNAV1Output output;
        EXPECT_EQ(wn_av1_encoder_encode_nv12_changed(encoder.get(), image.luma.bytes, side, image.chroma.bytes, side,
                                                     previous.luma.bytes, side, previous.chroma.bytes, side, ++time,
                                                     keyframe, nullptr, &output),
                  0);
        EXPECT_NEAR(decoder->decode({output.payload, output.size}, {}).value().luma[8 * side + 8], shade, 4);
        previous = image;
        return output.changedBlocks;
    };

    std::uint8_t shade = 0;
    while (!wn_av1_encoder_wants_previous(encoder.get()) && time < 200)
        ASSERT_EQ(changedBlocksWithMark(shade += 37), 64);
    EXPECT_GE(time, 7);
    EXPECT_EQ(changedBlocksWithMark(30), 1);
    EXPECT_EQ(changedBlocksWithMark(220, true), 64);
    EXPECT_FALSE(wn_av1_encoder_wants_previous(encoder.get()));
}

// Lines of bitmap letters of one-pixel strokes, black on white, which differ from letter to letter and from one
// `text` to another; the row `typed.first` holds only the first `typed.second` of its letters.
constexpr int letterCell = 8, letterLine = 12;
platform::PixelBuffer letterPage(int width, int height, int text, std::pair<int, int> typed = {-1, 0}) {
    return makeImage(width, height, [&](Bytes& planes) {
        std::fill_n(planes.begin(), width * height, 235);
        for (int row = 0; row < height / letterLine; ++row) {
            const int count = row == typed.first ? typed.second : width / letterCell - 4;
            for (int letter = 0; letter < count; ++letter) {
                const auto bits = static_cast<std::uint32_t>((row * 131 + letter * 71 + text * 7'919) * 2'654'435'761U);
                for (int y = 0; y < letterLine - 4; ++y) {
                    for (int x = 0; x < letterCell - 2; ++x) {
                        if (bits >> ((y * 3 + x) % 32) & 1)
                            planes[(row * letterLine + y + 2) * width + letter * letterCell + x] = 16;
                    }
                }
            }
        }
    });
}

// The top `height` rows of a page taller than the screen, moved up by `rows` in the columns from `left` to `right`, as
// a scroll shows it.
platform::PixelBuffer scrolled(const platform::PixelBuffer& tall, int height, int rows, int left = 0, int right = -1) {
    const int width = tall.width, end = right < 0 ? width : right;
    return makeImage(width, height, [&](Bytes& planes) {
        for (int y = 0; y < height; ++y) {
            std::copy_n(tall.luma.row(y), width, planes.begin() + y * width);
            std::copy(tall.luma.row(y + rows) + left, tall.luma.row(y + rows) + end, planes.begin() + y * width + left);
        }
    });
}

// A change that shows what the screen showed before, a few rows up or down, is told from one that shows something new.
TEST(AV1Rules, TellsAChangeThatMovedWhatWasThereFromOneThatShowsSomethingNew) {
    constexpr int width = 640, height = 360;
    constexpr std::size_t columns = width / RestRecord::superblockSide;
    const platform::PixelBuffer tall = letterPage(width, height + 64, 1);
    const platform::PixelBuffer page = scrolled(tall, height, 0), other = letterPage(width, height, 2);
    const platform::PixelBuffer bars = makeImage(width, height, [&](Bytes& planes) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) planes[y * width + x] = static_cast<std::uint8_t>(40 + x / 80 * 25);
        }
    });
    const platform::PixelBuffer window = makeImage(width, height, [&](Bytes& planes) {
        std::fill_n(planes.begin(), width * height, 60);
        for (int y = 100; y < 300; ++y) std::copy_n(page.luma.row(y - 100), 320, planes.begin() + y * width + 128);
    });
    const platform::PixelBuffer windowDown = makeImage(width, height, [&](Bytes& planes) {
        std::fill_n(planes.begin(), width * height, 60);
        for (int y = 140; y < 340; ++y) std::copy_n(page.luma.row(y - 140), 320, planes.begin() + y * width + 128);
    });
    const struct {
        const char* why;
        const platform::PixelBuffer& before;
        platform::PixelBuffer now;
        double least, most;  // of the share shown before
    } cases[] = {
        {"a page scrolled by a line and a bit", page, scrolled(tall, height, 15), 0.9, 1},
        {"a page scrolled by three lines", page, scrolled(tall, height, 45), 0.8, 1},
        {"a page scrolled in the left half, the right half as it stood", page, scrolled(tall, height, 30, 0, 320), 0.8,
         1},
        {"a window moved down", window, windowDown, 0.9, 1},
        {"another page where one stood", page, other, 0, 0.1},
        {"a page over bars", bars, page, 0, 0.1},
        {"the screen as it stood", page, page, 0, 0},
    };
    const BlockErrors blocks(width, height);
    std::vector<std::uint32_t> every(columns *
                                     ((height + RestRecord::superblockSide - 1) / RestRecord::superblockSide));
    std::iota(every.begin(), every.end(), 0U);
    for (const auto& [why, before, now, least, most] : cases) {
        std::vector<std::uint32_t> rowsBefore, rowsNow;
        blocks.digests({before.luma, before.chroma}, &rowsBefore);
        blocks.digests({now.luma, now.chroma}, &rowsNow);
        const double share = shownBefore(rowsBefore, rowsNow, columns, every);
        EXPECT_GE(share, least) << why;
        EXPECT_LE(share, most) << why;
    }
}

// Letters typed one by one into a page of them, each followed by frames of the page as it stands, as a rest or
// a clock elsewhere brings them. Cheap frames make the quantiser ever finer, and every letter must still show.
TEST(NativeAV1, EveryTypedLetterShowsHoweverFineCheapFramesHaveMadeTheQuantiser) {
    constexpr int width = 640, height = 360;
    constexpr int typedRow = 26, letters = 40;
    const auto page = [&](int typed) { return letterPage(width, height, 0, {typedRow, typed}); };
    const NativeEncoder encoder(wn_av1_encoder_create(width, height, 60, 20'000'000, 4, 1, 0), wn_av1_encoder_destroy);
    const auto decoder = test::VideoDecoder::make(wire::VideoCodec::av1);
    std::int64_t time = 0;
    std::optional<test::Picture> shown;
    const auto encode = [&](const platform::PixelBuffer& image, bool keyframe) {
        WNAV1Output output;
        EXPECT_EQ(wn_av1_encoder_encode_nv12_changed(encoder.get(), image.luma.bytes, width, image.chroma.bytes, width,
                                                     nullptr, 0, nullptr, 0, ++time, keyframe, nullptr, &output),
                  0);
        shown = decoder->decode({output.payload, output.size}, {});
    };
    const auto typedLineError = [&](const platform::PixelBuffer& image) {
        double sum = 0;
        for (int y = typedRow * letterLine; y < (typedRow + 1) * letterLine; ++y) {
            for (int x = 0; x < width; ++x) sum += std::abs(shown.value().luma[y * width + x] - image.luma.row(y)[x]);
        }
        return sum / (width * letterLine);
    };

    encode(page(0), true);
    for (int typed = 0; typed <= letters; ++typed) {
        const platform::PixelBuffer image = page(typed);
        for (int frame = 0; frame < 8; ++frame) encode(image, false);
        ASSERT_LT(typedLineError(image), 1.5) << typed << " letters";
    }
}

// A box that moves over bars in frames finer than any rung of the rest: the library passes over a part of what one
// of them changed, and leaves its colour a few samples far off in blocks that are about right on the whole. Once the
// screen is still, the rest codes it again.
TEST(NativeAV1, WhatAFineChangeLeftBehindComesRightOnceTheScreenIsStill) {
    constexpr int width = 1'920, height = 1'080, side = 120;
    // Bars of eight colours and an orange box, in BT.709 of limited range.
    constexpr std::array<std::array<std::uint8_t, 3>, 8> bars{{{218, 128, 128},
                                                               {177, 53, 135},
                                                               {157, 145, 53},
                                                               {146, 70, 60},
                                                               {83, 186, 196},
                                                               {73, 111, 203},
                                                               {52, 203, 121},
                                                               {42, 128, 128}}};
    constexpr std::array<std::uint8_t, 3> box{142, 63, 186};
    const auto screen = [&](int left, int top) {
        return makeImage(width, height, [&](Bytes& planes) {
            const auto paint = [&](int x, int y, int columns, int rows, const std::array<std::uint8_t, 3>& colour) {
                for (int row = y; row < y + rows; ++row) std::fill_n(&planes[row * width + x], columns, colour[0]);
                // The colour of each pair of samples is that of the first.
                for (int row = (y + 1) / 2; row < (y + rows + 1) / 2; ++row) {
                    for (int column = (x + 1) / 2; column < (x + columns + 1) / 2; ++column) {
                        planes[(height + row) * width + 2 * column] = colour[1];
                        planes[(height + row) * width + 2 * column + 1] = colour[2];
                    }
                }
            };
            for (int bar = 0; bar < 8; ++bar) paint(bar * width / 8, 0, width / 8, height, bars.at(bar));
            paint(left, top, side, side, box);
        });
    };
    const NativeEncoder encoder(wn_av1_encoder_create(width, height, 60, 20'000'000, 10, 2, 2), wn_av1_encoder_destroy);
    const auto decoder = test::VideoDecoder::make(wire::VideoCodec::av1);
    std::int64_t time = 0;
    std::optional<test::Picture> shown;
    // With the frame before, as the capture gives it.
    platform::PixelBuffer previous = makeImage(width, height);
    const auto encode = [&](const platform::PixelBuffer& image, const WNAV1RestAllowance* allowance) {
        WNAV1Output output;
        EXPECT_EQ(wn_av1_encoder_encode_nv12_changed(encoder.get(), image.luma.bytes, width, image.chroma.bytes, width,
                                                     previous.luma.bytes, width, previous.chroma.bytes, width, time,
                                                     time == 0, allowance, &output),
                  0);
        previous = image;
        ++time;
        if (output.payload) shown = decoder->decode({output.payload, output.size}, {});
        return output;
    };

    // Small changes first, which bring the quantiser to its finest.
    encode(screen(0, 0), nullptr);
    for (int frame = 0; frame < 60; ++frame) encode(screen(frame % 2 * 200, 0), nullptr);
    // Where it stops, the library passes over a part of what its last move changed.
    constexpr int step = 13, last = 22 * step, top = 760;
    for (int left = 0; left <= last; left += step) encode(screen(left, top), nullptr);
    const platform::PixelBuffer still = screen(last, top);
    // A quarter second of the link.
    constexpr WNAV1RestAllowance allowance{625'000, 625'000, 625'000, 0};
    for (int rest = 0; rest < 20 && encode(still, &allowance).owes; ++rest) {
    }
    ASSERT_TRUE(shown);
    int off = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t chroma = y / 2 * width / 2 + x / 2;
            const int apart = std::max({std::abs(shown->luma[y * width + x] - still.luma.row(y)[x]),
                                        std::abs(shown->cb[chroma] - still.chroma.row(y / 2)[x / 2 * 2]),
                                        std::abs(shown->cr[chroma] - still.chroma.row(y / 2)[x / 2 * 2 + 1])});
            off += apart > RestRecord::strayError;
        }
    }
    EXPECT_EQ(off, 0);
}

// A screen of 10 by 6 superblocks, coded as the capture codes it, and what the client shows of it.
struct RestScene {
    static constexpr int width = 640, height = 384;
    // The superblocks of the first four columns of the first two rows, where a page changes.
    static constexpr int pageWidth = 256, pageHeight = 128;

    NativeEncoder encoder;
    std::unique_ptr<test::VideoDecoder> decoder = test::VideoDecoder::make(wire::VideoCodec::av1);
    std::optional<test::Picture> shown;
    std::int64_t time = 0;

    explicit RestScene(std::uint32_t bitrate)
        : encoder(wn_av1_encoder_create(width, height, 60, bitrate, 4, 1, 0), wn_av1_encoder_destroy) {}

    WNAV1Output encode(const platform::PixelBuffer& image, const WNAV1RestAllowance* allowance, bool keyframe = false) {
        WNAV1Output output;
        EXPECT_EQ(wn_av1_encoder_encode_nv12_changed(encoder.get(), image.luma.bytes, width, image.chroma.bytes, width,
                                                     nullptr, 0, nullptr, 0, ++time, keyframe, allowance, &output),
                  0);
        if (output.payload) shown = decoder->decode({output.payload, output.size}, {});
        return output;
    }

    // A soft gradient in brightness and colour, and a page of dotted letters in blue where `page` is given, which
    // differs from page to page.
    static platform::PixelBuffer screen(std::optional<std::uint32_t> page) {
        return makeImage(width, height, [&](Bytes& planes) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) planes[y * width + x] = static_cast<std::uint8_t>(60 + (x + y) / 8);
            }
            for (int y = 0; y < height / 2; ++y) {
                for (int x = 0; x < width; ++x) {
                    planes[(height + y) * width + x] =
                        static_cast<std::uint8_t>(x % 2 == 0 ? 150 - x / 16 : 100 + y / 4);
                }
            }
            if (!page) return;
            for (int y = 0; y < pageHeight; ++y) {
                for (int x = 0; x < pageWidth; ++x) {
                    const auto bits = static_cast<std::uint32_t>((y / 12 * 131 + x / 8 * 71 + *page) * 2'654'435'761U);
                    if (y % 12 >= 8 || x % 8 >= 6 || (bits >> ((y % 12 * 3 + x % 8) % 32) & 1) == 0) continue;
                    planes[y * width + x] = 16;
                    planes[(height + y / 2) * width + x / 2 * 2] = 200;
                }
            }
        });
    }

    // Samples of the picture beyond the page that differ from those of `before`.
    int differencesBesideThePage(const test::Picture& before) const {
        int differences = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (x < pageWidth && y < pageHeight) continue;
                const std::size_t chroma = y / 2 * width / 2 + x / 2;
                differences += shown->luma[y * width + x] != before.luma[y * width + x] ||
                               shown->cb[chroma] != before.cb[chroma] || shown->cr[chroma] != before.cr[chroma];
            }
        }
        return differences;
    }

    // The largest mean error of any 8×8 block of brightness.
    double worstBlock(const platform::PixelBuffer& screen) const {
        double worst = 0;
        for (int top = 0; top < height; top += 8) {
            for (int left = 0; left < width; left += 8) {
                int sum = 0;
                for (int y = top; y < top + 8; ++y) {
                    for (int x = left; x < left + 8; ++x)
                        sum += std::abs(shown->luma[y * width + x] - screen.luma.row(y)[x]);
                }
                worst = std::max(worst, sum / 64.0);
            }
        }
        return worst;
    }
};

// Pages that follow one another at 1 Mbit/s, each coded coarsely as it comes and then refined by frames of the rest.
// Each of those is held at the index of a rung, in a layer of its own that leaves the rate control of the changes as
// it was, at a speed at which the library does not pass over what it is to refine, and it changes nothing beside what
// it codes: it is not deblocked, which would change the picture at the edges of blocks all over the screen. Once the
// rest ends, the page is right.
TEST(NativeAV1, FramesOfTheRestAreHeldAtARungInALayerOfTheirOwnAndChangeNothingBesideWhatTheyCode) {
    RestScene scene(1'000'000);
    constexpr WNAV1RestAllowance ample{1'000'000, 1'000'000, 1'000'000, 0};
    constexpr int slowestRestSpeed = 8;
    scene.encode(RestScene::screen(std::nullopt), nullptr, true);
    int rested = 0;
    for (std::uint32_t page = 1; page <= 12; ++page) {
        SCOPED_TRACE(page);
        const platform::PixelBuffer screen = RestScene::screen(page);
        scene.encode(screen, nullptr);
        ASSERT_TRUE(scene.shown);
        EXPECT_EQ(scene.shown->coding.temporalLayer, 0) << "a change";
        for (int frame = 0; frame < 10; ++frame) {
            const test::Picture before = *scene.shown;
            const WNAV1Output rest = scene.encode(screen, &ample);
            if (!rest.payload) break;
            ++rested;
            ASSERT_TRUE(scene.shown) << frame;
            const test::Picture::Coding coding = scene.shown->coding;
            EXPECT_FALSE(rest.keyframe) << frame;
            EXPECT_EQ(coding.temporalLayer, 1) << frame;
            EXPECT_TRUE(std::ranges::count(RestRecord::rungs, coding.quantizer)) << coding.quantizer << " at " << frame;
            EXPECT_FALSE(coding.deblocked) << frame;
            EXPECT_LE(rest.speed, slowestRestSpeed) << frame;
            EXPECT_EQ(scene.differencesBesideThePage(before), 0) << frame;
        }
        EXPECT_LE(scene.worstBlock(screen), RestRecord::visibleError);
    }
    EXPECT_GE(rested, 12) << "frames of the rest in all";
}

// A frame of the rest that the budget cannot pay for yet waits for it, and says what it needs; a full budget pays for
// it, within the most that any frame of the rest may cost.
TEST(NativeAV1, AFrameOfTheRestWaitsForTheBudgetThatPaysForIt) {
    RestScene scene(1'000'000);
    scene.encode(RestScene::screen(std::nullopt), nullptr, true);
    const platform::PixelBuffer screen = RestScene::screen(1);
    scene.encode(screen, nullptr);
    // A quarter second of the link.
    constexpr std::size_t burst = 31'250;
    const struct {
        const char* why;
        std::size_t bytes;
        bool waits;
    } cases[] = {
        {"next to nothing", 300, true},
        {"a tenth", burst / 10, true},
        {"a full budget", burst, false},
    };
    for (const auto& [why, bytes, waits] : cases) {
        const WNAV1RestAllowance allowance{bytes, bytes, burst, 0};
        const WNAV1Output output = scene.encode(screen, &allowance);
        EXPECT_EQ(output.payload == nullptr, waits) << why;
        if (waits) {
            EXPECT_TRUE(output.rested) << why;
            EXPECT_TRUE(output.owes) << why;
            EXPECT_GT(output.neededBytes, bytes) << why;
        } else {
            EXPECT_LE(output.size, burst) << why;
        }
    }
}

// Changes of a part of the screen leave a rest that is owed elsewhere most of the link, and take it back once nothing
// is owed: grain that moves in one superblock, as a small video does, beside a page whose rest has not yet gone, and
// the same once the rest has made the page right.
TEST(NativeAV1, ChangesBesideAnOwedRestLeaveItMostOfTheLink) {
    // A while after the page came, so that the rest may code it beside the changes: the encoder's own clock says when.
    constexpr auto quiet = 300ms;
    constexpr int frames = 120;
    constexpr WNAV1RestAllowance ample{1'000'000, 1'000'000, 1'000'000, 0};
    const platform::PixelBuffer page = RestScene::screen(1);
    // The last superblock, away from the page, and new grain in it at each frame.
    constexpr int width = RestScene::width, height = RestScene::height;
    const auto moved = [&](std::uint32_t frame) {
        return makeImage(width, height, [&](Bytes& planes) {
            std::copy_n(page.luma.bytes, width * height, planes.begin());
            std::copy_n(page.chroma.bytes, width * height / 2, planes.begin() + width * height);
            std::uint32_t bits = frame * 2'654'435'761U;
            for (int y = height - 64; y < height; ++y) {
                for (int x = width - 64; x < width; ++x) {
                    bits = bits * 1'664'525 + 1'013'904'223;
                    planes[y * width + x] = static_cast<std::uint8_t>(64 + (bits >> 25));
                }
            }
        });
    };
    const auto bytesOfTheChanges = [&](bool restFirst) {
        RestScene scene(1'000'000);
        scene.encode(RestScene::screen(std::nullopt), nullptr, true);
        WNAV1Output change = scene.encode(page, nullptr);
        std::this_thread::sleep_for(quiet);
        for (int frame = 0; restFirst && frame < 20; ++frame) {
            if (!scene.encode(page, &ample).payload) break;
        }
        std::size_t bytes = 0;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            change = scene.encode(moved(frame), nullptr);
            bytes += change.size;
            EXPECT_EQ(change.owes != 0, !restFirst) << frame;
        }
        return bytes;
    };
    const std::size_t besideTheRest = bytesOfTheChanges(false), alone = bytesOfTheChanges(true);
    RecordProperty("bytes of the changes beside the rest", static_cast<int>(besideTheRest));
    RecordProperty("bytes of the changes alone", static_cast<int>(alone));
    EXPECT_LE(besideTheRest * 2, alone) << besideTheRest << " bytes beside the rest";
}

// The mean distance of a picture from the screen over all three planes.
double meanError(const test::Picture& picture, const platform::PixelBuffer& screen) {
    double sum = 0;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            sum += std::abs(picture.luma[y * screen.width + x] - screen.luma.row(y)[x]);
            if (x % 2 == 0 && y % 2 == 0) {
                const std::size_t chroma = y / 2 * screen.width / 2 + x / 2;
                sum += std::abs(picture.cb[chroma] - screen.chroma.row(y / 2)[x]);
                sum += std::abs(picture.cr[chroma] - screen.chroma.row(y / 2)[x + 1]);
            }
        }
    }
    return sum / (screen.width * screen.height * 1.5);
}

// Pages shown in turn every 2 s on a 1 Mbit/s link that carries every frame, with the frames of the rest that its
// budget affords in between, as the capture gives them. A page that comes back a few seconds after it was shown is
// drawn from a picture that the encoder still holds, for a small part of what showing it first cost, and the rest
// goes on from where it was; so once the switching stops, the page soon comes right. Every frame is decoded, so a
// reference that the client does not hold fails too.
TEST(NativeAV1, APageShownAMomentAgoComesBackForAFractionOfItsFirstCost) {
    constexpr int width = 1'920, height = 1'080, fps = 60, bitrate = 1'000'000;
    constexpr Seconds shownFor = 2s, judgedAfter = 2'500ms, frameTime{1.0 / fps};
    const struct {
        const char* why;
        int texts;
        int switches;
        bool flash = false;  // of an empty screen, for a frame, before each page
    } cases[] = {
        {"two pages, each back after 2 s", 2, 6},
        {"three pages, each back after 4 s", 3, 8},
        {"two pages, each after a flash", 2, 6, true},
    };
    for (const auto& [why, texts, switches, flash] : cases) {
        SCOPED_TRACE(why);
        std::vector<platform::PixelBuffer> pages;
        for (int text = 1; text <= texts; ++text) pages.push_back(letterPage(width, height, text));
        const NativeEncoder encoder(wn_av1_encoder_create(width, height, fps, bitrate, 4, 1, 0),
                                    wn_av1_encoder_destroy);
        const auto decoder = test::VideoDecoder::make(wire::VideoCodec::av1);
        Uptime now{};
        RestBudget budget(bitrate, now);
        std::int64_t time = 0;
        std::optional<test::Picture> shown;
        const auto encode = [&](const platform::PixelBuffer& image, bool keyframe, bool resting) {
            const RestAllowance given = budget.allowance(now);
            const WNAV1RestAllowance allowance{given.bytes, given.refreshBytes, given.mostBytes, 0};
            WNAV1Output output;
            EXPECT_EQ(wn_av1_encoder_encode_nv12_changed(encoder.get(), image.luma.bytes, width, image.chroma.bytes,
                                                         width, nullptr, 0, nullptr, 0, ++time, keyframe,
                                                         resting ? &allowance : nullptr, &output),
                      0);
            if (output.payload) {
                shown = decoder->decode({output.payload, output.size}, {});
                EXPECT_TRUE(shown) << "frame " << time;
                budget.spend(output.size, resting && output.keyframe, now);
            }
            return output;
        };

        const platform::PixelBuffer empty = makeImage(width, height);
        encode(empty, true, false);
        std::vector<std::size_t> costs;
        for (int page = 0; page < switches; ++page) {
            const platform::PixelBuffer& screen = pages[page % texts];
            if (flash && page > 0) {
                encode(empty, false, false);
                now += frameTime;
            }
            costs.push_back(encode(screen, false, false).size);
            const Uptime next = now + (page + 1 < switches ? shownFor : judgedAfter);
            // The screen stays, and the rest begins with the next frame.
            now += frameTime;
            for (WNAV1Output last = encode(screen, false, true); now < next; now += frameTime) {
                if (last.owes && budget.wait(last.neededBytes, now) == 0s) last = encode(screen, false, true);
            }
        }
        for (int page = texts; page < switches; ++page) {
            EXPECT_LE(costs[page] * 10, costs[page % texts])
                << "page " << page << " came back for " << costs[page] << " bytes, and was first shown for "
                << costs[page % texts];
        }
        ASSERT_TRUE(shown);
        EXPECT_LE(meanError(*shown, pages[(switches - 1) % texts]), 1.0);
    }
}

// A box that turns about in one superblock, over what else stands, as a small animation draws it.
platform::PixelBuffer withTurningBox(const platform::PixelBuffer& under, int frame) {
    const int width = under.width, height = under.height;
    return makeImage(width, height, [&](Bytes& planes) {
        std::copy_n(under.luma.bytes, width * height, planes.begin());
        std::copy_n(under.chroma.bytes, width * height / 2, planes.begin() + width * height);
        const int left = 1'600 + frame % 4 * 8, top = 800;
        for (int y = top; y < top + 24; ++y) std::fill_n(planes.begin() + y * width + left, 24, 40);
    });
}

// An encoder of the whole screen and a client that decodes every frame that it makes, the first a keyframe.
class EncoderAndClient {
public:
    EncoderAndClient(int width, int height, int fps, std::uint32_t bitrate)
        : width_(width),
          encoder_(wn_av1_encoder_create(width, height, fps, bitrate, 4, 1, 0), wn_av1_encoder_destroy) {}

    WNAV1Output encode(const platform::PixelBuffer& image) {
        WNAV1Output output;
        const bool first = time_ == 0;
        EXPECT_EQ(wn_av1_encoder_encode_nv12_changed(encoder_.get(), image.luma.bytes, width_, image.chroma.bytes,
                                                     width_, nullptr, 0, nullptr, 0, ++time_, first, nullptr, &output),
                  0);
        shown = decoder_->decode({output.payload, output.size}, {});
        return output;
    }

    std::optional<test::Picture> shown;  // after the last frame

private:
    int width_;
    NativeEncoder encoder_;
    std::unique_ptr<test::VideoDecoder> decoder_ = test::VideoDecoder::make(wire::VideoCodec::av1);
    std::int64_t time_ = 0;
};

// A page that appears on a 1 Mbit/s link comes in one frame, coarse but reading as itself, within a second of the
// link, and the rest refines it from there: after the cheap frames of a small animation have made the quantiser of
// the changes fine, and among the session's first frames, which no report has measured the link for, at the 20 Mbit/s
// that the session asked.
TEST(NativeAV1, APageComesAsItselfWithinASecondOfASlowLink) {
    constexpr int width = 1'920, height = 1'080, fps = 30;
    constexpr std::size_t secondOfTheLink = 1'000'000 / 8;
    constexpr double readable = 4;
    const struct {
        const char* why;
        std::uint32_t bitrate;
        int framesBefore;  // of the animation alone
    } cases[] = {
        {"beside a small animation", 1'000'000, 2 * fps},
        {"after a few key presses, at the bitrate asked", 20'000'000, 4},
    };
    // Lines of letters with two lines of space between them, which cost about what a page of text does.
    const platform::PixelBuffer letters = letterPage(width, height, 1);
    const auto spaced = [&](Bytes& planes) {
        std::copy_n(letters.luma.bytes, width * height, planes.begin());
        for (int y = 0; y < height; ++y) {
            if (y / letterLine % 3 != 0) std::fill_n(planes.begin() + y * width, width, 235);
        }
    };
    const platform::PixelBuffer empty = makeImage(width, height), page = makeImage(width, height, spaced);
    for (const auto& [why, bitrate, framesBefore] : cases) {
        SCOPED_TRACE(why);
        EncoderAndClient session(width, height, fps, bitrate);
        session.encode(empty);
        for (int frame = 0; frame < framesBefore; ++frame) session.encode(withTurningBox(empty, frame));
        const WNAV1Output change = session.encode(withTurningBox(page, framesBefore));
        const auto& shown = session.shown;
        ASSERT_TRUE(shown);
        const double error = meanError(*shown, withTurningBox(page, framesBefore));
        RecordProperty(std::string("bytes of the page ") + why, static_cast<int>(change.size));
        EXPECT_LE(change.size, secondOfTheLink) << "at index " << shown->coding.quantizer;
        EXPECT_LE(error, readable) << change.size << " bytes at index " << shown->coding.quantizer;
    }
}

// A page scrolled on a 1 Mbit/s link is drawn from the frame before for a small part of what showing the page took,
// so it comes as sharp as the library makes such a frame, not held as coarse as a page that appears must be to keep
// within a second of the link: the lines that come in from below read at once, and the rest has little to do. Among
// the first frames after the keyframe, and after a small animation.
TEST(NativeAV1, AScrolledPageComesAtOnceAsSharpAsTheLinkLets) {
    constexpr int width = 1'920, height = 1'080, fps = 30, bitrate = 1'000'000, steps = 3, step = 15;
    constexpr std::size_t secondOfTheLink = bitrate / 8;
    const struct {
        const char* why;
        int framesBefore;  // of a box that turns about in a corner
    } cases[] = {
        {"among the first frames after the keyframe", 0},
        {"after a small animation", 2 * fps},
    };
    const platform::PixelBuffer tall = letterPage(width, height + steps * step, 1), page = scrolled(tall, height, 0);
    for (const auto& [why, framesBefore] : cases) {
        SCOPED_TRACE(why);
        EncoderAndClient session(width, height, fps, bitrate);
        session.encode(page);
        for (int frame = 0; frame < framesBefore; ++frame) session.encode(withTurningBox(page, frame));
        std::size_t bytes = 0;
        int coarsest = 0;
        const auto& shown = session.shown;
        for (int scroll = 1; scroll <= steps; ++scroll) {
            const WNAV1Output frame = session.encode(scrolled(tall, height, scroll * step));
            ASSERT_TRUE(shown);
            EXPECT_LE(frame.size, secondOfTheLink) << "scroll " << scroll;
            bytes += frame.size;
            coarsest = std::max(coarsest, shown->coding.quantizer);
        }
        // How far the lines that came in are from the screen, in luma.
        const platform::PixelBuffer screen = scrolled(tall, height, steps * step);
        double off = 0;
        for (int y = height - steps * step; y < height; ++y) {
            for (int x = 0; x < width; ++x) off += std::abs(shown->luma[y * width + x] - screen.luma.row(y)[x]);
        }
        off /= steps * step * width;
        RecordProperty(
            std::string("scroll ") + why,
            fmt::format("{} bytes, index {} at most, the lines that came in {:.2f} off", bytes, coarsest, off));
        EXPECT_LE(off, 4) << bytes << " bytes, index " << coarsest << " at most";
    }
}

// A client that lost a frame decodes nothing more until a keyframe, and then only what follows it. So every
// picture that a frame after a keyframe draws from must be one that the keyframe or a frame after it filled: a
// client that starts at the keyframe shows what one that saw every frame shows, page for page.
TEST(NativeAV1, AClientThatStartsAtAKeyframeHoldsEveryPictureThatTheFramesAfterItDrawFrom) {
    constexpr int width = 640, height = 360;
    const platform::PixelBuffer pages[] = {letterPage(width, height, 1), letterPage(width, height, 2)};
    const NativeEncoder encoder(wn_av1_encoder_create(width, height, 60, 1'000'000, 2, 0, 0), wn_av1_encoder_destroy);
    const auto everyFrame = test::VideoDecoder::make(wire::VideoCodec::av1);
    std::unique_ptr<test::VideoDecoder> sinceKeyframe;
    constexpr WNAV1RestAllowance allowance{31'250, 31'250, 31'250, 0};
    std::int64_t time = 0;
    // A change to the page, and the rest of it.
    const auto show = [&](const platform::PixelBuffer& page, bool keyframe) {
        for (int frame = 0; frame < 20; ++frame) {
            WNAV1Output output;
            ASSERT_EQ(wn_av1_encoder_encode_nv12_changed(encoder.get(), page.luma.bytes, width, page.chroma.bytes,
                                                         width, nullptr, 0, nullptr, 0, ++time, keyframe && frame == 0,
                                                         frame > 0 ? &allowance : nullptr, &output),
                      0);
            if (!output.payload) continue;
            if (output.keyframe) sinceKeyframe = test::VideoDecoder::make(wire::VideoCodec::av1);
            const auto all = everyFrame->decode({output.payload, output.size}, {});
            ASSERT_TRUE(all) << "frame " << time;
            if (!sinceKeyframe) continue;
            const auto since = sinceKeyframe->decode({output.payload, output.size}, {});
            ASSERT_TRUE(since) << "frame " << time;
            EXPECT_EQ(since->luma, all->luma) << "frame " << time;
        }
    };

    show(makeImage(width, height), true);
    for (int page = 0; page < 4; ++page) show(pages[page % 2], false);
    show(pages[1], true);
    ASSERT_TRUE(sinceKeyframe);
    for (int page = 0; page < 4; ++page) show(pages[page % 2], false);
}

// In every sample of luma and chroma, a level drawn from `spread` around the middle.
platform::PixelBuffer grain(int width, int height, int spread) {
    return makeImage(width, height, [=](Bytes& planes) {
        std::mt19937 random(1);
        for (std::uint8_t& sample : planes) sample = static_cast<std::uint8_t>(128 - spread / 2 + random() % spread);
    });
}

// Soft clouds of brightness and colour with a fine grain in them, much as a photo is.
platform::PixelBuffer photo(int width, int height) {
    return makeImage(width, height, [=](Bytes& planes) {
        std::mt19937 random(7);
        const auto grainOf = [&](int levels) { return static_cast<int>(random() % levels) - levels / 2; };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double cloud = 60 * std::sin(x / 90.0) * std::cos(y / 70.0) + 25 * std::sin(x / 17.0 + y / 23.0);
                planes[y * width + x] = static_cast<std::uint8_t>(std::clamp(128 + cloud + grainOf(24), 16.0, 235.0));
            }
        }
        for (std::size_t index = width * height; index < planes.size(); ++index) {
            planes[index] = static_cast<std::uint8_t>(128 + 30 * std::sin(index / 300.0) + grainOf(10));
        }
    });
}

// The session's first picture is flat bars and comes at the finest index, and the rate control takes its index for
// what frames that follow it cost. A change to a screen far dearer, and a keyframe that the client asks for after its
// rest, must each still take no more than a second of the link, and no frame of the rest that refines them more than
// a quarter second: the change comes coarse, and the rest refines it.
TEST(NativeAV1, NoFrameAfterTheFirstPictureTakesMoreThanASecondOfTheLink) {
    constexpr int width = 1'920, height = 1'080;
    const platform::PixelBuffer bars = makeImage(width, height, [](Bytes& planes) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) planes[y * width + x] = static_cast<std::uint8_t>(42 + x * 8 / width * 25);
        }
    });
    const platform::PixelBuffer noise = grain(width, height, 128), weakGrain = grain(width, height, 16),
                                aPhoto = photo(width, height), page = letterPage(width, height, 3);
    // How the encoder learns of the link: made at its bitrate; made at 20 Mbit/s and then told it, as a session is;
    // or given six times its bitrate, as where the link carries a sixth of the screen's frames, and told the link's.
    enum Told { made, lowered, fewerFrames };
    const struct {
        const char* why;
        const platform::PixelBuffer& screen;
        int bitrate;
        Told told = made;
    } cases[] = {
        {"noise at 1 Mbit/s", noise, 1'000'000},
        {"noise at 3 Mbit/s", noise, 3'000'000},
        {"noise at 20 Mbit/s", noise, 20'000'000},
        {"noise on a link lowered to 1 Mbit/s", noise, 1'000'000, lowered},
        {"noise on a link of 2 Mbit/s and 10 frames a second", noise, 2'000'000, fewerFrames},
        {"weak grain at 1 Mbit/s", weakGrain, 1'000'000},
        {"weak grain at 3 Mbit/s", weakGrain, 3'000'000},
        {"weak grain at 20 Mbit/s", weakGrain, 20'000'000},
        {"a photo at 1 Mbit/s", aPhoto, 1'000'000},
        {"a photo at 3 Mbit/s", aPhoto, 3'000'000},
        {"a photo at 20 Mbit/s", aPhoto, 20'000'000},
        {"a photo on a link of 2 Mbit/s and 10 frames a second", aPhoto, 2'000'000, fewerFrames},
        {"a page at 3 Mbit/s", page, 3'000'000},
        {"a page at 20 Mbit/s", page, 20'000'000},
    };
    const AV1Parallelism shares = AV1Parallelism::choose(width, height, 4);
    for (const auto& [why, screen, bitrate, told] : cases) {
        SCOPED_TRACE(why);
        const int codecBitrate = told == made ? bitrate : told == lowered ? 20'000'000 : 6 * bitrate;
        const NativeEncoder encoder(
            wn_av1_encoder_create(width, height, 60, codecBitrate, shares.threads, shares.tileColumns, shares.tileRows),
            wn_av1_encoder_destroy);
        Uptime now;
        RestBudget budget(RestBudget::bitrateFor(bitrate, told == made ? bitrate : 20'000'000), now);
        std::int64_t time = 0;
        const auto encode = [&](const platform::PixelBuffer& image, bool keyframe, bool rest) {
            const RestAllowance allowed = budget.allowance(now);
            const WNAV1RestAllowance allowance{allowed.bytes, allowed.refreshBytes, allowed.mostBytes, 0};
            WNAV1Output output;
            EXPECT_EQ(wn_av1_encoder_encode_nv12_changed(encoder.get(), image.luma.bytes, width, image.chroma.bytes,
                                                         width, nullptr, 0, nullptr, 0, ++time, keyframe,
                                                         rest ? &allowance : nullptr, &output),
                      0);
            if (output.rested) --time;
            budget.spend(output.size, rest && output.keyframe, now);
            return output;
        };
        const std::size_t second = bitrate / 8;
        // Frames of the rest at the link's pace, until nothing is owed.
        const auto restOn = [&](const platform::PixelBuffer& image, const char* after) {
            std::size_t largest = 0;
            for (int frame = 0; frame < 120; ++frame) {
                now += Seconds(1.0 / 60);
                const WNAV1Output output = encode(image, false, true);
                largest = std::max(largest, output.size);
                if (!output.owes) break;
                now += budget.wait(output.neededBytes, now);
            }
            EXPECT_LE(largest, second / 4) << "the largest frame of the rest after " << after;
        };
        encode(bars, true, false);
        if (told == lowered) {
            ASSERT_EQ(wn_av1_encoder_bitrate(encoder.get(), bitrate), 0);
        }
        if (told != made) {
            ASSERT_EQ(wn_av1_encoder_link_bitrate(encoder.get(), bitrate), 0);
        }
        restOn(bars, "the first picture");

        now += 1s;
        EXPECT_LE(encode(screen, false, false).size, second) << "the change";
        restOn(screen, "the change");
        now += 1s;
        const WNAV1Output keyframe = encode(screen, true, false);
        EXPECT_TRUE(keyframe.keyframe);
        EXPECT_LE(keyframe.size, second) << "the keyframe";
        restOn(screen, "the keyframe");
    }
}

TEST(SoftwareAV1Encoder, SharesTheFrameAmongTheCores) {
    EXPECT_EQ(AV1Parallelism::choose(2'560, 1'440, 12), (AV1Parallelism{10, 2, 2}));
    EXPECT_EQ(AV1Parallelism::choose(1'000, 1'000, 8), (AV1Parallelism{8, 1, 0}));
    EXPECT_EQ(AV1Parallelism::choose(1'920, 1'080, 2), (AV1Parallelism{2, 1, 0}));
    EXPECT_EQ(AV1Parallelism::choose(1'920, 1'080, 0), (AV1Parallelism{1, 0, 0}));
}

TEST(SoftwareAV1Encoder, TakesOneFrameAtATimeAndFallsSilentWhenStopped) {
    const auto queue = std::make_shared<test::ManualQueue>();
    EXPECT_EQ(failureOf([&] { SoftwareAV1Encoder({62, 64, 60, 1'000'000}, queue); }), "WendrelAV1 1");

    const auto encoder =
        std::make_shared<SoftwareAV1Encoder>(CaptureVideoEncoder::Settings{64, 64, 60, 1'000'000}, queue);
    std::vector<transport::VideoFrame> frames;
    std::vector<bool> timed;
    encoder->onOutput = [&](transport::VideoFrame frame) { frames.push_back(std::move(frame)); };
    encoder->onPulse = [&](const auto& pulse) { timed.push_back(pulse.encoderTiming.has_value()); };
    const platform::PixelBuffer image = makeImage(64, 64);
    EXPECT_EQ(failureOf([&] { encoder->encode(makeImage(66, 64), 1, true, 0, std::nullopt); }), "WendrelAV1 2");
    EXPECT_EQ(failureOf([&] { encoder->encode(image, 0, true, 0, std::nullopt); }), "WendrelAV1 2");
    EXPECT_EQ(failureOf([&] { encoder->encode(image, 1ULL << 32, true, 0, std::nullopt); }), "WendrelAV1 2");
    EXPECT_FALSE(encoder->setAverageBitrate(99'999));

    for (std::uint64_t sequence : {58, 59, 60}) {
        EXPECT_TRUE(encoder->encode(image, sequence, sequence == 58, 7, std::nullopt));
        EXPECT_FALSE(encoder->encode(image, sequence + 1, false, 8, std::nullopt));
        ASSERT_TRUE(test::runUntil(*queue, [&] { return !frames.empty() && frames.back().sequence == sequence; }));
    }
    EXPECT_EQ(timed, (std::vector{true, false, true}));
    EXPECT_EQ(frames[0].captureID, 7U);
    EXPECT_EQ(frames[0].timestamp, 90'000 * seconds(queue->now()));

    EXPECT_TRUE(encoder->encode(image, 61, false, 9, std::nullopt));
    encoder->stop();
    EXPECT_FALSE(encoder->setAverageBitrate(500'000));
    test::runFor(*queue, 100ms);
    EXPECT_FALSE(encoder->encode(image, 62, false, 9, std::nullopt));
    EXPECT_EQ(frames.size(), 3U);
}

constexpr RestAllowance plenty{1'000'000, 1'000'000, 1'000'000};

// A frame of the rest compares the screen with the picture before it, so it belongs to one frame: a frame that the
// encoder refuses takes it along, and the next, which shows the screen moving on, is encoded as usual.
TEST(SoftwareAV1Encoder, RestsOnlyOnTheFrameThatWasToRest) {
    const auto queue = std::make_shared<test::ManualQueue>();
    const auto encoder =
        std::make_shared<SoftwareAV1Encoder>(CaptureVideoEncoder::Settings{128, 128, 60, 1'000'000}, queue);
    std::vector<transport::VideoFrame> frames;
    encoder->onOutput = [&](transport::VideoFrame frame) { frames.push_back(std::move(frame)); };
    const auto finished = [&](std::size_t count) {
        return test::runUntil(*queue, [&] { return frames.size() == count; });
    };
    const platform::PixelBuffer still = makeImage(128, 128);
    // Far from the picture of the frame before.
    const platform::PixelBuffer moved =
        makeImage(128, 128, [](Bytes& planes) { std::fill_n(planes.begin(), 4'096, 20); });

    ASSERT_TRUE(encoder->encode(still, 1, true, 1, std::nullopt));
    EXPECT_FALSE(encoder->encode(still, 2, false, 2, plenty));
    ASSERT_TRUE(finished(1));
    ASSERT_TRUE(encoder->encode(moved, 2, false, 3, std::nullopt));
    ASSERT_TRUE(finished(2));
    EXPECT_FALSE(frames[1].keyframe);
    EXPECT_EQ(encoder->restNeeds(), std::nullopt);
    // The same frame again as a frame of the rest: it is not the screen that the encoder was last given, so it is a
    // frame of that change.
    ASSERT_TRUE(encoder->encode(still, 3, false, 4, plenty));
    ASSERT_TRUE(finished(3));
    EXPECT_FALSE(frames[2].keyframe);
}

TEST(EncodeDurations, GivesThe95thPercentileOfTheLast120) {
    EncodeDurations durations;
    EXPECT_EQ(durations.percentile95(), 0);
    for (double duration : {3, 1, 2}) durations.record(duration);
    EXPECT_EQ(durations.percentile95(), 3);
    EXPECT_EQ(durations.latest(), 2);
    for (int duration = 200; duration >= 1; --duration) durations.record(duration);
    EXPECT_EQ(durations.percentile95(), 114);
}

}  // namespace
}  // namespace wendrel::capture
