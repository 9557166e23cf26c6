/*
 * Drives HardwareHEVCEncoder over two compressors. The fixture gives it a fake one that holds back
 * its completion handlers, so a test decides when a frame finishes and with what output. The x265
 * tests give it the real one, session after session, and judge by heap use, decoded pictures and
 * frame sizes whether the encoder kept between sessions is reused, closed in time and started
 * afresh. Either way a frame goes in through encode, and its result reaches a callback once the
 * manual queue has run. The last test stands apart and checks colour tags.
 */
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <malloc.h>

#include "capture/hardware_hevc_encoder.h"
#include "capture/video_description.h"
#include "fakes.h"
#include "platform/linux/x265_compressor.h"
#include "support/decoder/video_decoder.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator has it, though GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace wendrel::capture {
namespace {

using platform::CompressedFormat;
using platform::CompressionOutput;

// The defaults make an output that the encoder accepts: three parameter sets, which come out as
// VPS, SPS and PPS in that order, and four-byte NAL lengths. A test spoils one argument and leaves
// the rest valid.
CompressionOutput keyframeOutput(std::size_t size = 10, std::vector<Bytes> sets = {{1, 1}, {2, 2}, {3, 3}},
                                 int nalLengthSize = 4) {
    const CompressedFormat format{.parameterSets = std::move(sets), .nalLengthSize = nalLengthSize};
    return {.sample = {{Bytes(size), true, std::make_shared<CompressedFormat>(format)}}};
}

// Keeps the result of the latest completion as one string, so that outputs, drops and failures
// compare alike. The frame is not cleared between completions, so it belongs to the latest one
// only where the outcome is "output".
class HEVCEncoder : public testing::Test {
protected:
    // Where the constructor throws, the assignment does not happen: the encoder of an earlier call
    // stays in place and no callbacks are set.
    void open(wire::VideoCodec codec = wire::VideoCodec::hevc) {
        encoder =
            std::make_shared<HardwareHEVCEncoder>(compressor, CaptureVideoEncoder::Settings{64, 64, 60, 1'000'000},
                                                  codec, HardwareHEVCEncoder::Mode::current(), queue);
        encoder->onOutput = [this](transport::VideoFrame output) {
            frame = std::move(output);
            outcome = "output";
        };
        encoder->onDropped = [this] { outcome = "dropped"; };
        // failureOf reads what its argument throws, so the reported error is thrown again here. It
        // then has the same form as one thrown by open or encode, such as "WendrelHardwareHEVC
        // -9".
        encoder->onFailure = [this](const Error& error) { outcome = failureOf([&] { throw error; }); };
    }

    bool encode() { return encoder->encode(makeImage(64, 64), 5, true, 9, std::nullopt); }

    // Finishes the oldest frame in flight. The outcome is reset first, so that "nothing" means
    // that no callback ran. The handler is called in place and must stay in the list until it
    // returns; settle then runs the work that it put on the queue.
    std::string complete(CompressionOutput output) {
        outcome = "nothing";
        compressor.handlers.front()(std::move(output));
        compressor.handlers.pop_front();
        queue->settle();
        return outcome;
    }

    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    FakeCompressor compressor;
    std::shared_ptr<HardwareHEVCEncoder> encoder;
    transport::VideoFrame frame;
    std::string outcome;
};

TEST_F(HEVCEncoder, MakesDoWithALesserSessionButNotABrokenOne) {
    EXPECT_EQ(failureOf([&] { open(wire::VideoCodec::av1); }), "WendrelHardwareHEVC -12908");

    compressor.refusesSourceFormat = true;
    compressor.longestKeyframeInterval = 1'000;
    open();
    EXPECT_EQ(compressor.keyframeInterval, 240);
    EXPECT_TRUE(encoder->hardware());

    compressor.prepareStatus = -77;
    EXPECT_EQ(failureOf([&] { open(); }), "WendrelHardwareHEVC -77");
    // prepareStatus is still -77 here, so getting -12900 shows that the keyframe interval is
    // checked before the session is prepared.
    compressor.longestKeyframeInterval = 10;
    EXPECT_EQ(failureOf([&] { open(); }), "WendrelHardwareHEVC -12900");
}

TEST_F(HEVCEncoder, KeepsTwoFramesInFlightUntilStopped) {
    open();
    // A call that fails must not use up a place: two frames are still taken after it, and the
    // third is turned away with false rather than an error.
    compressor.encodeStatus = -3;
    EXPECT_EQ(failureOf([&] { encode(); }), "WendrelHardwareHEVC -3");
    compressor.encodeStatus = 0;
    EXPECT_TRUE(encode());
    EXPECT_TRUE(encode());
    EXPECT_FALSE(encode());

    // Both frames went in at the same moment of the manual queue, so the first to finish took 4
    // ms, and its place is free again.
    queue->advance(4ms);
    EXPECT_EQ(complete(keyframeOutput()), "output");
    EXPECT_EQ(frame.format, (wire::VideoFormat{.sps = {2, 2}, .pps = {3, 3}, .vps = Bytes{1, 1}}));
    EXPECT_NEAR(frame.encodingMS.value(), 4, 1e-6);
    EXPECT_TRUE(encode());

    // Two frames are still in flight. Finishing one after the stop must reach no callback.
    encoder->stop();
    EXPECT_EQ(complete(keyframeOutput()), "nothing");
    EXPECT_EQ(failureOf([&] { encode(); }), "WendrelHardwareHEVC -12903");
    EXPECT_FALSE(encoder->setAverageBitrate(500'000));
}

// Ten cases share an encoder with two places in flight, so the check on encode also shows that
// each case gives its place back. Some cases fix which fault wins: status -9 goes before the
// dropped flag, and 8,388,600 bytes, though over the frame limit as well, count as a malfunction.
TEST_F(HEVCEncoder, ReportsEachOutputThatCannotBeSentAndCarriesOn) {
    const std::string malfunction = "WendrelHardwareHEVC -12912";
    const struct {
        const char* why;
        CompressionOutput output;
        std::string expected;
    } cases[] = {
        {"dropped", {.dropped = true}, "dropped"},
        {"failed", {.status = -9, .dropped = true}, "WendrelHardwareHEVC -9"},
        {"no sample", {}, malfunction},
        {"no bytes", keyframeOutput(0), malfunction},
        {"two parameter sets", keyframeOutput(10, {{1, 1}, {2, 2}}), malfunction},
        {"an overlong parameter set", keyframeOutput(10, {{1, 1}, Bytes(4'097), {3, 3}}), malfunction},
        {"two-byte lengths", keyframeOutput(10, {{1, 1}, {2, 2}, {3, 3}}, 2), malfunction},
        {"beyond a control frame", keyframeOutput(8'388'600), malfunction},
        {"beyond the frame limit", keyframeOutput(8'000'001), "WendrelVideoFrameLimit 1"},
        {"at the frame limit", keyframeOutput(8'000'000), "output"},
    };
    open();
    for (const auto& [why, output, expected] : cases) {
        ASSERT_TRUE(encode()) << why;
        EXPECT_EQ(complete(output), expected) << why;
    }
}

// What the program has allocated and not freed, whichever allocator it runs with.
std::int64_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    // glibc counts large blocks that it maps on their own in hblkhd and not in uordblks, so the
    // sum takes in big picture buffers too.
    const struct mallinfo2 heap = ::mallinfo2();
    return static_cast<std::int64_t>(heap.uordblks + heap.hblkhd);
#endif
}

// Sessions one after another on one compressor, each as the capture has it: made, fed, stopped and dropped.
class X265Sessions {
public:
    // The clock times the closing of a kept encoder, apart from queue_, on which the sessions
    // deliver their frames. Without a clock passed in, no test can advance it.
    explicit X265Sessions(QueuePtr clock = std::make_shared<test::ManualQueue>())
        : compressor_(platform::makeX265Compressor(std::move(clock))) {}

    // Each frame comes out before the next goes in.
    std::vector<transport::VideoFrame> run(const CaptureVideoEncoder::Settings& settings,
                                           const std::vector<platform::PixelBuffer>& pictures,
                                           bool askForKeyframe = true) {
        const auto encoder = std::make_shared<HardwareHEVCEncoder>(*compressor_, settings, wire::VideoCodec::hevc,
                                                                   HardwareHEVCEncoder::Mode::current(), queue_);
        std::vector<transport::VideoFrame> frames;
        for (const platform::PixelBuffer& picture : pictures) {
            // Both callbacks hold this promise and replace those of the frame before. A failure
            // rejects it, so the wait below does not hang on an output that will not come.
            const Promise<transport::VideoFrame> frame;
            encoder->onOutput = [frame](transport::VideoFrame output) { frame.resolve(std::move(output)); };
            encoder->onFailure = [frame](const Error& error) { frame.reject(error); };
            const std::uint64_t sequence = frames.size() + 1;
            EXPECT_TRUE(encoder->encode(picture, sequence, askForKeyframe && sequence == 1, 0, std::nullopt));
            frames.push_back(test::await(*queue_, frame));
        }
        encoder->stop();
        return frames;
    }

private:
    std::unique_ptr<platform::HevcCompressor> compressor_;
    std::shared_ptr<test::ManualQueue> queue_ = std::make_shared<test::ManualQueue>();
};

// A smooth slope with a bright square that moves along with the frame number.
std::vector<platform::PixelBuffer> movingSquare(int width, int height, int count) {
    std::vector<platform::PixelBuffer> pictures;
    for (int frame = 0; frame < count; ++frame) {
        pictures.push_back(makeImage(width, height, [&](Bytes& planes) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // The square is 32 samples wide and moves 8 to the right with each frame:
                    // columns 16 to 47 in frame 0, 24 to 55 in frame 1. Around it the luma climbs
                    // from 40 to 139 at a width of 640.
                    const bool inSquare = x - 8 * frame >= 16 && x - 8 * frame < 48 && y >= 16 && y < 48;
                    planes[y * width + x] = static_cast<std::uint8_t>(inSquare ? 235 : 40 + x * 100 / width);
                }
            }
        }));
    }
    return pictures;
}

// Of the luma, over the whole picture.
double meanDifference(const test::Picture& decoded, const platform::PixelBuffer& source) {
    double sum = 0;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            sum += std::abs(decoded.luma.at(y * source.width + x) - source.luma.row(y)[x]);
        }
    }
    return sum / (source.width * source.height);
}

TEST(X265Compressor, DoesNotGrowWithSessionsOfOneSize) {
    // libx265 keeps about 34 kB of each encoder of this size that it closes.
    constexpr int sessions = 24;
    // Closing an encoder after each of the 24 sessions would leave about 24 × 34 kB = 816 kB. Even
    // three closed ones come to 102 kB, over this bound.
    constexpr std::int64_t mostGrowthBytes = 100'000;
    const CaptureVideoEncoder::Settings settings{640, 360, 60, 1'000'000};
    const std::vector<platform::PixelBuffer> pictures = movingSquare(640, 360, 3);
    X265Sessions host;
    // Two sessions first, so that what is allocated once and then kept is already part of the
    // starting figure.
    for (int session = 0; session < 2; ++session) host.run(settings, pictures);

    const std::int64_t before = heapInUse();
    for (int session = 0; session < sessions; ++session) host.run(settings, pictures);
    EXPECT_LT(heapInUse() - before, mostGrowthBytes);
}

TEST(X265Compressor, ClosesTheKeptEncoderAfterTwoMinutesWithoutASession) {
    // An idle encoder of this size holds some 50 MB, and libx265 keeps about 0.1 MB of it once it is closed.
    constexpr double mostKeptMegabytes = 1;
    const CaptureVideoEncoder::Settings settings{1280, 720, 60, 1'000'000};
    const std::vector<platform::PixelBuffer> pictures = movingSquare(1280, 720, 2);
    const auto clock = std::make_shared<test::ManualQueue>();
    X265Sessions host(clock);
    // The library sets itself up with its first encoder, for good.
    X265Sessions().run({64, 64, 60, 1'000'000}, movingSquare(64, 64, 1));
    // The host, its clock and the pictures exist by now and do not count as held.
    const std::int64_t before = heapInUse();
    const auto held = [&] { return static_cast<double>(heapInUse() - before) / 1e6; };

    // The encoder makes some of its pictures in its first sessions.
    for (int session = 0; session < 2; ++session) host.run(settings, pictures);
    const double idleEncoder = held();
    // Without this floor the comparisons below would also pass if no encoder were kept at all.
    EXPECT_GT(idleEncoder, 10);
    clock->advance(platform::keptEncoderLifetime - 1s);
    EXPECT_NEAR(held(), idleEncoder, mostKeptMegabytes);
    // One that starts meanwhile takes it, and the spell begins again when that one ends.
    host.run(settings, pictures);
    EXPECT_NEAR(held(), idleEncoder, mostKeptMegabytes);
    // Nearly two lifetimes have now passed since the first sessions, but one second less than a
    // lifetime since the latest. Memory still held shows that the count began again, and the next
    // second completes it.
    clock->advance(platform::keptEncoderLifetime - 1s);
    EXPECT_NEAR(held(), idleEncoder, mostKeptMegabytes);
    clock->advance(1s);
    EXPECT_LT(held(), mostKeptMegabytes);
}

// The clock of the kept encoder runs on a thread of its own, so that it closes the encoder just as sessions start.
TEST(X265Compressor, LetsASessionTakeTheKeptEncoderWhileItIsBeingClosed) {
    constexpr int sessions = 30;
    const auto clock = std::make_shared<test::ManualQueue>();
    X265Sessions host(clock);
    std::atomic<bool> done = false;
    // Each turn advances a whole lifetime, so an encoder left idle is due for closing at once, and
    // that can coincide with the start of the next session.
    std::thread turning([&] {
        while (!done) clock->advance(platform::keptEncoderLifetime);
    });
    const std::vector<platform::PixelBuffer> pictures = movingSquare(128, 64, 2);
    // One decoder takes the frames of all sessions in a row, so each session has to open with a
    // keyframe that leans on nothing before it.
    const auto decoder = test::VideoDecoder::make(wire::VideoCodec::hevc);
    for (int session = 0; session < sessions; ++session) {
        const std::vector<transport::VideoFrame> frames = host.run({128, 64, 60, 1'000'000}, pictures, false);
        ASSERT_EQ(frames.size(), pictures.size());
        EXPECT_TRUE(frames.front().keyframe) << session;
        for (const transport::VideoFrame& frame : frames) {
            EXPECT_TRUE(decoder->decode(frame.bytes, frame.format)) << session;
        }
    }
    done = true;
    turning.join();
}

// The capture asks for a keyframe first, but the encoder does not count on it here.
TEST(X265Compressor, StartsEverySessionAsANewEncoderWould) {
    constexpr int width = 320;
    constexpr int height = 192;
    std::mt19937 random;
    X265Sessions host;
    // Noise at 20 Mbit/s leaves the host an encoder whose history is far from what the cases below
    // ask for. The generator has its default seed, so the noise is the same in every run.
    host.run({width, height, 30, 20'000'000}, std::vector(3, makeImage(width, height, [&](Bytes& planes) {
                                                              std::generate(planes.begin(), planes.end(),
                                                                            [&] { return random() % 256; });
                                                          })));

    const struct {
        const char* why;
        CaptureVideoEncoder::Settings settings;
    } cases[] = {
        {"another bitrate", {width, height, 30, 300'000}},
        {"another frame rate", {width, height, 60, 300'000}},
        {"another size", {256, 128, 60, 1'000'000}},
    };
    // The cases follow one another on the same host, so each starts from what the one before left:
    // the second changes nothing but the frame rate.
    for (const auto& [why, settings] : cases) {
        const std::vector<platform::PixelBuffer> pictures = movingSquare(settings.width, settings.height, 4);
        // A host of its own has no earlier session, so its frames are the measure for those of the
        // used one.
        const std::vector<transport::VideoFrame> expected = X265Sessions().run(settings, pictures, false);
        const std::vector<transport::VideoFrame> frames = host.run(settings, pictures, false);
        ASSERT_EQ(frames.size(), expected.size()) << why;
        const auto decoder = test::VideoDecoder::make(wire::VideoCodec::hevc);
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const transport::VideoFrame& frame = frames[index];
            EXPECT_EQ(frame.keyframe, index == 0) << why << ", frame " << index;
            EXPECT_EQ(frame.format, expected[index].format) << why << ", frame " << index;
            // Rate control that still remembered earlier sessions would be likely to spend other
            // amounts on these frames, which the sizes would show.
            EXPECT_EQ(frame.bytes.size(), expected[index].bytes.size()) << why << ", frame " << index;
            const std::optional<test::Picture> picture = decoder->decode(frame.bytes, frame.format);
            ASSERT_TRUE(picture) << why << ", frame " << index;
            EXPECT_LT(meanDifference(*picture, pictures[index]), 3) << why << ", frame " << index;
        }
    }
}

TEST(X265Compressor, MeetsASceneChangeAfterAQuietSpellWithAFrameThatTheLinkCanCarry) {
    constexpr int bitrate = 1'000'000;
    const auto queue = std::make_shared<test::ManualQueue>();
    const auto encoder = std::make_shared<HardwareHEVCEncoder>(
        *platform::makeX265Compressor(queue), CaptureVideoEncoder::Settings{640, 360, 60, bitrate},
        wire::VideoCodec::hevc, HardwareHEVCEncoder::Mode::current(), queue);
    std::uint64_t sequence = 0;
    // Gives the time that a frame takes on a link of the encoder's bitrate. The limit of 0.5 s
    // below is 62,500 bytes at 1 Mbit/s.
    const auto secondsToSend = [&](const platform::PixelBuffer& image) {
        const Promise<std::size_t> size;
        encoder->onOutput = [size](const transport::VideoFrame& frame) { size.resolve(frame.bytes.size()); };
        ++sequence;
        encoder->encode(image, sequence, sequence == 1, 0, std::nullopt);
        return 8.0 * test::await(*queue, size) / bitrate;
    };

    // Half a second of an unchanging picture costs very little, so the encoder could be tempted to
    // spend all that it saved on the next frame.
    for (int frame = 0; frame < 30; ++frame) secondsToSend(makeImage(640, 360));
    std::mt19937 random;
    const auto grain = [&](Bytes& planes) {
        // Luma values from 96 to 159, drawn anew for each sample, cannot be predicted from the
        // still picture. The chroma behind the first 640 × 360 bytes is left alone.
        std::generate_n(planes.begin(), 640 * 360, [&] { return 96 + random() % 64; });
    };
    EXPECT_LT(secondsToSend(makeImage(640, 360, grain)), 0.5);
}

TEST(VideoDescription, RetagsOnlyAnSRGBCaptureAndSharesItsPixels) {
    platform::PixelBuffer image = makeImage(64, 32);
    image.space = platform::ColorSpace::sRGB;
    image.tags = {platform::ColorPrimaries::bt709, platform::TransferFunction::bt709, platform::YCbCrMatrix::bt709};
    const platform::PixelBuffer retagged = VideoDescription::capturedSRGBEncodingImage(image);
    EXPECT_EQ(retagged.luma.bytes, image.luma.bytes);
    EXPECT_EQ(VideoDescription::traceColor(retagged), (diagnostics::VideoTraceColor{0x34323076, 64, 32, 1, 2, 1, 1}));

    // The transfer tag is still bt709, as it was for the sRGB image. There the fifth value came
    // out as 2 because of the retagging; here it stays 1.
    image.space = platform::ColorSpace::displayP3;
    image.tags.primaries = platform::ColorPrimaries::p3D65;
    EXPECT_EQ(VideoDescription::traceColor(VideoDescription::capturedSRGBEncodingImage(image)),
              (diagnostics::VideoTraceColor{0x34323076, 64, 32, 2, 1, 1, 3}));
}

}  // namespace
}  // namespace wendrel::capture
