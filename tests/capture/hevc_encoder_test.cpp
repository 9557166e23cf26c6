#include <random>

#include <gtest/gtest.h>

#include "capture/hardware_hevc_encoder.h"
#include "capture/video_description.h"
#include "fakes.h"
#include "platform/linux/x265_compressor.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel::capture {
namespace {

using platform::CompressedFormat;
using platform::CompressionOutput;

CompressionOutput keyframeOutput(std::size_t size = 10, std::vector<Bytes> sets = {{1, 1}, {2, 2}, {3, 3}},
                                 int nalLengthSize = 4) {
    const CompressedFormat format{.parameterSets = std::move(sets), .nalLengthSize = nalLengthSize};
    return {.sample = {{Bytes(size), true, std::make_shared<CompressedFormat>(format)}}};
}

class HEVCEncoder : public testing::Test {
protected:
    void open(wire::VideoCodec codec = wire::VideoCodec::hevc) {
        encoder =
            std::make_shared<HardwareHEVCEncoder>(compressor, CaptureVideoEncoder::Settings{64, 64, 60, 1'000'000},
                                                  codec, HardwareHEVCEncoder::Mode::current(), queue);
        encoder->onOutput = [this](transport::VideoFrame output) {
            frame = std::move(output);
            outcome = "output";
        };
        encoder->onDropped = [this] { outcome = "dropped"; };
        encoder->onFailure = [this](const Error& error) { outcome = failureOf([&] { throw error; }); };
    }

    bool encode() { return encoder->encode(makeImage(64, 64), 5, true, 9); }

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
    compressor.longestKeyframeInterval = 10;
    EXPECT_EQ(failureOf([&] { open(); }), "WendrelHardwareHEVC -12900");
}

TEST_F(HEVCEncoder, KeepsTwoFramesInFlightUntilStopped) {
    open();
    compressor.encodeStatus = -3;
    EXPECT_EQ(failureOf([&] { encode(); }), "WendrelHardwareHEVC -3");
    compressor.encodeStatus = 0;
    EXPECT_TRUE(encode());
    EXPECT_TRUE(encode());
    EXPECT_FALSE(encode());

    queue->advance(4ms);
    EXPECT_EQ(complete(keyframeOutput()), "output");
    EXPECT_EQ(frame.format, (wire::VideoFormat{.sps = {2, 2}, .pps = {3, 3}, .vps = Bytes{1, 1}}));
    EXPECT_NEAR(frame.encodingMS.value(), 4, 1e-6);
    EXPECT_TRUE(encode());

    encoder->stop();
    EXPECT_EQ(complete(keyframeOutput()), "nothing");
    EXPECT_EQ(failureOf([&] { encode(); }), "WendrelHardwareHEVC -12903");
    EXPECT_FALSE(encoder->setAverageBitrate(500'000));
}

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

TEST(X265Compressor, MeetsASceneChangeAfterAQuietSpellWithAFrameThatTheLinkCanCarry) {
    constexpr int bitrate = 1'000'000;
    const auto queue = std::make_shared<test::ManualQueue>();
    const auto encoder = std::make_shared<HardwareHEVCEncoder>(
        *platform::makeX265Compressor(), CaptureVideoEncoder::Settings{640, 360, 60, bitrate}, wire::VideoCodec::hevc,
        HardwareHEVCEncoder::Mode::current(), queue);
    std::uint64_t sequence = 0;
    const auto secondsToSend = [&](const platform::PixelBuffer& image) {
        const Promise<std::size_t> size;
        encoder->onOutput = [size](const transport::VideoFrame& frame) { size.resolve(frame.bytes.size()); };
        ++sequence;
        encoder->encode(image, sequence, sequence == 1, 0);
        return 8.0 * test::await(*queue, size) / bitrate;
    };

    for (int frame = 0; frame < 30; ++frame) secondsToSend(makeImage(640, 360));
    std::mt19937 random;
    const auto grain = [&](Bytes& planes) {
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

    image.space = platform::ColorSpace::displayP3;
    image.tags.primaries = platform::ColorPrimaries::p3D65;
    EXPECT_EQ(VideoDescription::traceColor(VideoDescription::capturedSRGBEncodingImage(image)),
              (diagnostics::VideoTraceColor{0x34323076, 64, 32, 2, 1, 1, 3}));
}

}  // namespace
}  // namespace wendrel::capture
