#include <cmath>

#include <gtest/gtest.h>

#include "capture/av1/av1_rules.h"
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

TEST(AV1Rules, FindsBlocksLeftBehindByTheScreenButNotTheErrorOfCoding) {
    // Not a whole number of blocks wide, so that the last column is a narrow one.
    constexpr int width = 36;
    constexpr int height = 16;
    const platform::PixelBuffer screen = makeImage(width, height);
    StaleBlocks blocks(width, height);
    // What is shown, as luma and then the Cb and Cr planes.
    const auto planes = [&](const Bytes& shown) {
        const std::uint8_t* luma = shown.data();
        const std::uint8_t* cb = luma + width * height;
        const std::uint8_t* cr = cb + width * height / 4;
        return I420Planes{{luma, width}, {cb, width / 2}, {cr, width / 2}};
    };
    const auto spoilt = [&](const std::function<void(Bytes&)>& spoil) {
        Bytes shown(width * height * 3 / 2, 128);
        spoil(shown);
        return shown;
    };
    const auto isStale = [&](const std::function<void(Bytes&)>& spoil, int quantizer) {
        const Bytes shown = spoilt(spoil);
        return blocks.found({screen.luma, screen.chroma}, planes(shown), quantizer).stale;
    };
    const auto inChroma = [](std::size_t plane, int column, int shift) {
        return [=](Bytes& shown) {
            for (int row = 0; row < 4; ++row) {
                for (int x = column; x < column + 2; ++x)
                    shown[width * height * (4 + plane) / 4 + row * width / 2 + x] += shift;
            }
        };
    };
    const auto lumaOff = [](int shift, int fromRow = 8) {
        return [=](Bytes& shown) {
            for (int row = fromRow; row < 16; ++row) std::fill_n(&shown[row * width], 8, 128 + shift);
        };
    };
    const auto everywhereOff = [](int shift) {
        return [=](Bytes& shown) { std::ranges::fill(std::span(shown).first(width * height), 128 + shift); };
    };
    const struct {
        const char* why;
        std::function<void(Bytes&)> spoil;
        int quantizer;
        bool stale;
    } cases[] = {
        {"the same", [](Bytes&) {}, 0, false},
        {"ringing at an edge", [](Bytes& shown) { shown[3 * width + 9] += 90; }, 0, false},
        {"a dimmer block", lumaOff(-28), 0, true},
        {"the old colour of a block as bright", inChroma(0, 4, 100), 0, true},
        {"the old colour in the narrow last column", inChroma(1, 16, -100), 0, true},
        {"half a block a little off", inChroma(1, 6, 20), 0, false},
        {"a block off by what a coarse quantiser leaves", lumaOff(20), 240, false},
        {"the same block with a fine one", lumaOff(20), 60, true},
        {"the old colour with the coarsest quantiser", inChroma(0, 4, 100), 255, true},
    };
    for (const auto& [why, spoil, quantizer, stale] : cases) EXPECT_EQ(isStale(spoil, quantizer), stale) << why;

    // Fine stripes in the first block, which a coarse quantiser may smooth away.
    const platform::PixelBuffer stripes = makeImage(width, height, [](Bytes& planes) {
        for (int row = 0; row < 8; ++row) {
            for (int x = 0; x < 8; ++x) planes[row * width + x] = x % 2 == 0 ? 88 : 168;
        }
    });
    const Bytes smoothed = spoilt([](Bytes&) {});
    EXPECT_FALSE(blocks.found({stripes.luma, stripes.chroma}, planes(smoothed), 240).stale)
        << "detail lost to coarse coding";
    EXPECT_TRUE(blocks.found({stripes.luma, stripes.chroma}, planes(smoothed), 30).stale)
        << "detail lost to fine coding";
    // A keyframe of a flat screen costs little, and one with a detailed block more.
    EXPECT_LT(blocks.likelyKeyframeBytes({screen.luma, screen.chroma}) + 20,
              blocks.likelyKeyframeBytes({stripes.luma, stripes.chroma}));

    // A refresh that the bitrate kept coarse left every block 20 off in brightness.
    blocks.noteRefresh({screen.luma, screen.chroma}, planes(spoilt(everywhereOff(20))));
    EXPECT_FALSE(isStale(everywhereOff(20), 0)) << "the picture that the refresh coded";
    EXPECT_FALSE(isStale(everywhereOff(-24), 0)) << "a little further off";
    EXPECT_TRUE(isStale(lumaOff(-30, 0), 0)) << "a block left further behind after it";
    EXPECT_TRUE(isStale(inChroma(0, 4, 100), 0)) << "an old colour after it";
    const auto both = [](auto first, auto second) {
        return [=](Bytes& shown) {
            first(shown);
            second(shown);
        };
    };
    EXPECT_TRUE(isStale(both(everywhereOff(20), inChroma(0, 0, 28)), 0)) << "a colour astray beside it";
    // What the refresh left in the first block says nothing once the screen has changed there.
    const platform::PixelBuffer changed = makeImage(width, height, [](Bytes& image) { image[0] = 129; });
    EXPECT_TRUE(blocks.found({changed.luma, changed.chroma}, planes(spoilt(everywhereOff(20))), 0).stale)
        << "a change beneath it";
    blocks.forgetRefresh();
    EXPECT_TRUE(isStale(everywhereOff(20), 0)) << "after another keyframe";

    // A block that a rest left a little off is off again only when it is further off, or the screen changed there.
    const auto offBlocks = [&](const platform::PixelBuffer& image, const std::function<void(Bytes&)>& spoil) {
        return blocks.found({image.luma, image.chroma}, planes(spoilt(spoil)), 0).offBlocks;
    };
    EXPECT_EQ(offBlocks(screen, lumaOff(-6)), 1U);
    blocks.noteSettled({screen.luma, screen.chroma});
    EXPECT_EQ(offBlocks(screen, lumaOff(-6)), 0U) << "as the rest left it";
    EXPECT_EQ(offBlocks(screen, both(lumaOff(-6), inChroma(0, 8, 5))), 1U) << "another block";
    blocks.noteSettled({screen.luma, screen.chroma});
    EXPECT_EQ(offBlocks(screen, lumaOff(-9)), 1U) << "further off";
    const platform::PixelBuffer moved = makeImage(width, height, [](Bytes& image) { image[8 * width] = 129; });
    blocks.noteSettled({screen.luma, screen.chroma});
    EXPECT_EQ(offBlocks(moved, lumaOff(-6)), 1U) << "a change beneath it";
}

TEST(AV1Rules, SettlesOnlyWhileBlocksThatAreOffComeCloserAndRefreshesWithinWhatItMaySpend) {
    using Step = SettlingPolicy::Step;
    // The blocks that are off, and their errors.
    const auto off = [](std::size_t blocks, std::uint64_t error, bool stale = false) {
        return StaleBlocks::Findings{stale, blocks, error};
    };
    SettlingPolicy policy;
    const auto framesUntilRest = [&](const std::function<StaleBlocks::Findings(int)>& look) {
        int frames = 0;
        while (policy.next(look(frames), 0, 0, 1'000'000) == Step::refine && frames < 999) ++frames;
        return frames;
    };
    const struct {
        const char* why;
        std::function<StaleBlocks::Findings(int)> look;
        int frames;
    } rests[] = {
        {"right at the first look", [&](int) { return off(0, 0); }, 0},
        {"a letter that comes no closer", [&](int) { return off(2, 60); }, int{SettlingPolicy::patience}},
        {"a letter that comes closer, then stays", [&](int frame) { return off(2, 60 - 10 * std::min(frame, 3)); },
         3 + int{SettlingPolicy::patience}},
        {"a letter that comes right", [&](int frame) { return frame < 2 ? off(2, 60 - 20 * frame) : off(0, 0); }, 2},
        {"a picture that comes closer for too long",
         [&](int frame) { return off(9'000, static_cast<std::uint64_t>(1e6 * std::pow(0.97, frame))); },
         int{SettlingPolicy::mostFrames} - 1},
    };
    for (const auto& [why, look, frames] : rests) {
        policy.noteChange();
        EXPECT_EQ(framesUntilRest(look), frames) << why;
    }

    // While the quantiser gets finer a coarse picture may take many frames to come closer, and a fine one may come
    // closer a little at a time; but a fine one that a finer index leaves as it was is as close as it comes.
    const auto framesWhileFiner = [&](int from, std::uint64_t errorStep) {
        policy.noteChange();
        policy.noteCoded(from, 5'000, false);
        int frames = 0;
        for (int quantizer = from - 1; quantizer > from - 20; --quantizer) {
            const std::uint64_t error = 60'000 - errorStep * static_cast<std::uint64_t>(frames);
            if (policy.next(off(2'000, error), 0, 0, 1'000'000) != Step::refine) break;
            policy.noteCoded(quantizer, 100, true);
            ++frames;
        }
        return frames;
    };
    EXPECT_EQ(framesWhileFiner(200, 0), 19) << "a coarse picture that comes no closer yet";
    EXPECT_EQ(policy.quantizer(), 181);
    EXPECT_EQ(framesWhileFiner(30, 10), 19) << "closer by less than a share that counts, each frame";
    EXPECT_EQ(framesWhileFiner(30, 0), int{SettlingPolicy::patience}) << "a fine picture that comes no closer";

    // A stale picture takes a keyframe only where one fits, and what follows refines that.
    policy.noteChange();
    EXPECT_EQ(policy.next(off(9'000, 90'000, true), 120'001, 120'000, 1'000'000), Step::refine);
    EXPECT_EQ(policy.next(off(9'000, 90'000, true), 120'000, 120'000, 1'000'000), Step::refresh);
    policy.noteRefresh();
    EXPECT_EQ(policy.next(off(9'000, 95'000), 0, 0, 1'000'000), Step::refine);

    // While the rate control codes coarser frames to fill its buffer again, the picture is not given up.
    policy.noteChange();
    policy.noteCoded(150, 5'000, false);
    std::vector<int> quantizers(10, 190);
    quantizers.resize(18, 150);
    int frames = 0;
    for (const int quantizer : quantizers) {
        if (policy.next(off(2, 60), 0, 0, 1'000'000) != Step::refine) break;
        policy.noteCoded(quantizer, 100, true);
        ++frames;
    }
    EXPECT_EQ(frames, 11 + int{SettlingPolicy::patience});
    policy.noteCoded(190, 100, true);
    EXPECT_EQ(policy.nextFrameBytes(), 1'000'000U) << "one frame after a pause as long as a frame may pay for";

    // A step that would cost more than a frame of a rest may is taken a band of the screen at a time, each band as
    // fine, and one that even the narrowest band could not pay for is as close as the bitrate affords.
    SettlingPolicy banded(17);
    banded.noteCoded(211, 30'000, false);
    EXPECT_EQ(banded.next(off(9'000, 90'000), 0, 0, 31'250), Step::refine);
    EXPECT_EQ(banded.part(), (SettlingPolicy::Part{0, 1})) << "while no step has shown what one costs";
    banded.noteCoded(207, 40'000, true);
    EXPECT_EQ(banded.stepBytes(), 40'000U);
    EXPECT_EQ(banded.nextFrameBytes(), 80'000U / 3) << "a band's share of a step that may cost twice as much";
    std::vector<std::uint32_t> bands;
    for (const auto& [quantizer, bytes] :
         {std::pair(204, 30'000U), {210, 20'000U}, {205, 3'000U}, {204, 300U}, {204, 9'000U}}) {
        ASSERT_EQ(banded.next(off(9'000, 85'000), 0, 0, 31'250), Step::refine);
        EXPECT_EQ(banded.part().count, 3U);
        EXPECT_EQ(banded.leastQuantizer(31'250), 204) << "one step that the library holds";
        bands.push_back(banded.part().index);
        banded.noteCoded(quantizer, bytes, true);
        if (quantizer == 210) {
            EXPECT_EQ(banded.nextFrameBytes(), 31'250U) << "a band kept coarse waits for the rate control to refill";
        }
    }
    EXPECT_EQ(bands, (std::vector<std::uint32_t>{0, 1, 1, 1, 2}))
        << "a band that the rate control kept coarser than the step, even by one index, again";
    EXPECT_EQ(banded.quantizer(), 204);
    EXPECT_EQ(banded.stepBytes(), 120'000U)
        << "three bands as dear as the dearest, though one cost next to nothing, for the 3 indices of the step";
    ASSERT_EQ(banded.next(off(9'000, 80'000), 0, 0, 31'250), Step::refine);
    EXPECT_EQ(banded.part(), (SettlingPolicy::Part{0, 8}));
    for (int band = 0; band < 8; ++band) {
        if (band > 0) {
            ASSERT_EQ(banded.next(off(9'000, 80'000 - band), 0, 0, 31'250), Step::refine);
        }
        banded.noteCoded(200, 60'000, true);
    }
    EXPECT_EQ(banded.stepBytes(), 480'000U);
    EXPECT_EQ(banded.next(off(9'000, 70'000), 0, 0, 31'250), Step::rest) << "more than 17 bands would pay for";

    // Grain at a low bitrate takes every step in several bands, and goes on past as many frames as a rest may have.
    banded.noteChange();
    banded.noteCoded(250, 3'000, false);
    frames = 0;
    for (std::uint64_t error = 2'000'000; banded.next(off(9'000, error), 0, 0, 31'250) == Step::refine && frames < 999;
         error -= 1'000) {
        banded.noteCoded(banded.leastQuantizer(31'250), 100'000 / banded.part().count, true);
        ++frames;
    }
    EXPECT_GT(frames, int{SettlingPolicy::mostFrames});
    EXPECT_EQ(banded.quantizer(), SettlingPolicy::finestQuantizer);

    // A frame that went many steps at once may cost more than one would, and the next step still fit in one frame.
    banded.noteChange();
    banded.noteCoded(75, 3'000, false);
    EXPECT_EQ(banded.next(off(9'000, 90'000), 0, 0, 31'250), Step::refine);
    banded.noteCoded(52, 46'000, true);
    EXPECT_EQ(banded.stepBytes(), 8'000U);
    EXPECT_EQ(banded.next(off(1'000, 7'000), 0, 0, 31'250), Step::refine);
    EXPECT_EQ(banded.part().count, 1U);
    banded.noteCoded(50, 20'000, true);
    EXPECT_EQ(banded.stepBytes(), 40'000U) << "a frame that went less than a step that the library holds";
    EXPECT_EQ(banded.next(off(900, 6'000), 0, 0, 31'250), Step::refine);
    EXPECT_EQ(banded.part().count, 3U);
    for (std::uint32_t band = 0; band < 3; ++band) {
        if (band > 0) {
            ASSERT_EQ(banded.next(off(900, 6'000 - band), 0, 0, 31'250), Step::refine);
        }
        banded.noteCoded(48, 1'000, true);
    }
    EXPECT_EQ(banded.stepBytes(), 40'000U) << "bands that came out cheaper than the step before them";

    // Below the finest index so far the quantiser comes down as far as half a frame's bytes pay for, at twice what a
    // step is believed to cost: at first a quarter of the frame that coded the picture, and then what the last step
    // cost.
    policy.noteChange();
    policy.noteCoded(250, 32'000, false);
    policy.next(off(9'000, 90'000), 0, 0, 1'000'000);
    EXPECT_EQ(policy.leastQuantizer(320'000), 240);
    EXPECT_EQ(policy.nextFrameBytes(), 32'000U) << "the rest waits until it can pay for a step that the library holds";
    EXPECT_EQ(policy.leastQuantizer(1'000), 248) << "the next index that the library can hold it to";
    policy.noteCoded(240, 100'000, true);
    EXPECT_EQ(policy.leastQuantizer(320'000), 232) << "after a step that cost 10,000 bytes";
    policy.noteCoded(244, 100, true);
    EXPECT_EQ(policy.leastQuantizer(320'000), 232) << "a cheap frame that the rate control kept coarse says nothing";
    policy.noteCoded(236, 800, true);
    EXPECT_EQ(policy.leastQuantizer(320'000), 220) << "a cheap step halves what a step is believed to cost";
    EXPECT_EQ(policy.leastQuantizer(10'000'000), 236 - 32) << "however cheap the steps";
    policy.noteCoded(10, 1'000, true);
    EXPECT_EQ(policy.leastQuantizer(1'000'000), SettlingPolicy::finestQuantizer) << "never without loss";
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

// Letters typed one by one into a page of them, each followed by frames of the page as it stands, as a rest or
// a clock elsewhere brings them. Cheap frames make the quantiser ever finer, and every letter must still show.
TEST(NativeAV1, EveryTypedLetterShowsHoweverFineCheapFramesHaveMadeTheQuantiser) {
    constexpr int width = 640, height = 360;
    constexpr int cell = 8, line = 12, typedRow = 26, letters = 40;
    // A bitmap letter of one-pixel strokes, black on white, which differs from letter to letter.
    const auto page = [&](int typed) {
        return makeImage(width, height, [&](Bytes& planes) {
            std::fill_n(planes.begin(), width * height, 235);
            for (int row = 0; row < height / line; ++row) {
                const int count = row == typedRow ? typed : width / cell - 4;
                for (int letter = 0; letter < count; ++letter) {
                    const auto bits = static_cast<std::uint32_t>((row * 131 + letter * 71) * 2'654'435'761U);
                    for (int y = 0; y < line - 4; ++y) {
                        for (int x = 0; x < cell - 2; ++x) {
                            if (bits >> ((y * 3 + x) % 32) & 1)
                                planes[(row * line + y + 2) * width + letter * cell + x] = 16;
                        }
                    }
                }
            }
        });
    };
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
        for (int y = typedRow * line; y < (typedRow + 1) * line; ++y) {
            for (int x = 0; x < width; ++x) sum += std::abs(shown.value().luma[y * width + x] - image.luma.row(y)[x]);
        }
        return sum / (width * line);
    };

    encode(page(0), true);
    for (int typed = 0; typed <= letters; ++typed) {
        const platform::PixelBuffer image = page(typed);
        for (int frame = 0; frame < 8; ++frame) encode(image, false);
        ASSERT_LT(typedLineError(image), 1.5) << typed << " letters";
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

constexpr SettlingBudget plenty{1'000'000, 1'000'000, 1'000'000};

// Settling compares the frame with the picture before it, so it belongs to one frame: a frame that the encoder
// refuses takes it along, and the next, which shows the screen moving on, is encoded as usual.
TEST(SoftwareAV1Encoder, SettlesOnlyTheFrameThatWasToSettle) {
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
    // The same frame again to settle: what the last frame shows is far from it, and it takes a keyframe.
    ASSERT_TRUE(encoder->encode(still, 3, false, 4, plenty));
    ASSERT_TRUE(finished(3));
    EXPECT_TRUE(frames[2].keyframe);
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
