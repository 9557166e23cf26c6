#include "platform/linux/x265_compressor.h"

#include <atomic>
#include <limits>
#include <span>

#include <libyuv/planar_functions.h>
#include <x265.h>

#include "base/queue.h"
#include "platform/linux/quantiser_steering.h"

namespace wendrel::platform {
namespace {

constexpr int nalLengthSize = 4;
constexpr int shortestSide = 32;  // one coding tree unit
constexpr int longestSide = 8'192;
constexpr int noKeyframeLimit = -1;

// As numbered in ITU-T H.273.
constexpr int bt709Code = 1;
constexpr int sRGBTransferCode = 13;

struct X265Delete {
    void operator()(x265_param* parameters) const { x265_param_free(parameters); }
    void operator()(x265_encoder* encoder) const { x265_encoder_close(encoder); }
};

bool isFrameSide(int side) {
    return side >= shortestSide && side <= longestSide && side % 2 == 0;
}

class X265Session final : public CompressionSession {
public:
    X265Session(int width, int height) : format_{.width = width, .height = height, .nalLengthSize = nalLengthSize} {}

    // Frames that are still queued are skipped; the worker's end waits for the one in hand.
    ~X265Session() override { ended_ = true; }

    CompressionStatus setExpectedFrameRate(int framesPerSecond) override {
        if (encoder_ || framesPerSecond <= 0) return compressionUnsupportedSetting;
        framesPerSecond_ = framesPerSecond;
        return 0;
    }

    CompressionStatus setAverageBitrate(int bitsPerSecond) override {
        if (bitsPerSecond <= 0) return compressionUnsupportedSetting;
        bitrate_ = bitsPerSecond;
        return 0;
    }

    CompressionStatus setColorTags(const ColorTags& tags) override {
        if (encoder_ || tags != sRGBVideoTags) return compressionUnsupportedSetting;
        format_.tags = tags;
        return 0;
    }

    CompressionStatus setKeyframeInterval(std::int32_t frames, Seconds duration) override {
        if (encoder_ || frames <= 0 || duration != 0s) return compressionUnsupportedSetting;
        keyframeInterval_ = frames == std::numeric_limits<std::int32_t>::max() ? noKeyframeLimit : frames;
        return 0;
    }

    // Every frame comes out before the next goes in.
    CompressionStatus setMaximumFrameDelay(int frames) override {
        return frames >= 0 ? 0 : compressionUnsupportedSetting;
    }

    CompressionStatus prepare() override {
        if (encoder_) return compressionInvalidSession;
        parameters_.reset(x265_param_alloc());
        if (!parameters_ || !fillParameters(*parameters_)) return compressionNoEncoder;
        encoder_.reset(x265_encoder_open(parameters_.get()));
        if (!encoder_) return compressionNoEncoder;

        x265_nal* units = nullptr;
        std::uint32_t count = 0;
        if (x265_encoder_headers(encoder_.get(), &units, &count) < 0) return compressionMalfunction;
        for (const x265_nal& unit : std::span(units, count)) {
            if (unit.type < NAL_UNIT_VPS || unit.type > NAL_UNIT_PPS) continue;
            format_.parameterSets.emplace_back(unit.payload + nalLengthSize, unit.payload + unit.sizeBytes);
        }
        sharedFormat_ = std::make_shared<CompressedFormat>(format_);
        steering_.emplace(framesPerSecond_);
        return 0;
    }

    bool usesHardware() const override { return false; }

    CompressionStatus encode(const PixelBuffer& image, std::int64_t frameNumber, bool forceKeyframe,
                             OutputHandler handler) override {
        if (!steering_) return compressionInvalidSession;
        if (!image.isNv12(format_.width, format_.height)) return compressionInvalidArgument;
        worker_->post([this, image, frameNumber, forceKeyframe, handler = std::move(handler)] {
            if (!ended_) handler(compress(image, frameNumber, forceKeyframe));
        });
        return 0;
    }

private:
    bool fillParameters(x265_param& parameters) const {
        if (x265_param_default_preset(&parameters, "ultrafast", "zerolatency") != 0) return false;
        parameters.logLevel = X265_LOG_NONE;
        parameters.sourceWidth = format_.width;
        parameters.sourceHeight = format_.height;
        parameters.internalCsp = X265_CSP_I420;
        parameters.fpsNum = static_cast<std::uint32_t>(framesPerSecond_);
        parameters.fpsDenom = 1;
        parameters.keyframeMax = keyframeInterval_;
        parameters.bOpenGOP = 0;
        parameters.bAnnexB = 0;
        parameters.bRepeatHeaders = 0;
        parameters.bEmitInfoSEI = 0;
        // The library accepts a new bitrate and then ignores it, so each picture is given its quantiser.
        parameters.rc.rateControlMode = X265_RC_CQP;
        if (format_.tags == sRGBVideoTags) {
            parameters.vui.bEnableVideoSignalTypePresentFlag = 1;
            parameters.vui.bEnableVideoFullRangeFlag = 0;
            parameters.vui.bEnableColorDescriptionPresentFlag = 1;
            parameters.vui.colorPrimaries = bt709Code;
            parameters.vui.transferCharacteristics = sRGBTransferCode;
            parameters.vui.matrixCoeffs = bt709Code;
        }
        return x265_param_apply_profile(&parameters, "main") == 0;
    }

    x265_picture describe(const PixelBuffer& image) {
        const int chromaWidth = image.width / 2;
        const int chromaHeight = image.height / 2;
        chroma_.resize(std::size_t{2} * chromaWidth * chromaHeight);
        std::uint8_t* u = chroma_.data();
        std::uint8_t* v = u + chroma_.size() / 2;
        libyuv::SplitUVPlane(image.chroma.bytes, static_cast<int>(image.chroma.stride), u, chromaWidth, v, chromaWidth,
                             chromaWidth, chromaHeight);

        x265_picture picture;
        x265_picture_init(parameters_.get(), &picture);
        picture.planes[0] = const_cast<std::uint8_t*>(image.luma.bytes);
        picture.planes[1] = u;
        picture.planes[2] = v;
        picture.stride[0] = static_cast<int>(image.luma.stride);
        picture.stride[1] = picture.stride[2] = chromaWidth;
        return picture;
    }

    CompressionOutput compress(const PixelBuffer& image, std::int64_t frameNumber, bool forceKeyframe) {
        const int bitrate = bitrate_;
        x265_picture input = describe(image);
        input.pts = frameNumber;
        input.sliceType = forceKeyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        input.forceqp = steering_->choose(image, forceKeyframe, bitrate) + 1;  // 0 would leave it to the library

        x265_picture output;
        x265_picture_init(parameters_.get(), &output);
        x265_nal* units = nullptr;
        std::uint32_t count = 0;
        if (x265_encoder_encode(encoder_.get(), &units, &count, &input, &output) != 1) {
            return {.status = compressionMalfunction};
        }

        CompressedSample sample{.keyframe = output.sliceType == X265_TYPE_IDR, .format = sharedFormat_};
        for (const x265_nal& unit : std::span(units, count)) {
            if (unit.type < NAL_UNIT_VPS) append(sample.bytes, ByteView(unit.payload, unit.sizeBytes));
        }
        steering_->noteOutput(sample.bytes.size(), sample.keyframe, bitrate);
        return {.sample = std::move(sample)};
    }

    CompressedFormat format_;
    std::shared_ptr<const CompressedFormat> sharedFormat_;
    int framesPerSecond_ = 60;
    int keyframeInterval_ = noKeyframeLimit;
    std::atomic<int> bitrate_ = 15'000'000;
    std::atomic<bool> ended_ = false;

    std::unique_ptr<x265_param, X265Delete> parameters_;
    std::unique_ptr<x265_encoder, X265Delete> encoder_;
    std::optional<QuantiserSteering> steering_;  // once prepared
    Bytes chroma_;
    QueuePtr worker_ = makeThreadQueue("app.wendrel.hevc-encode");
};

class X265Compressor final : public HevcCompressor {
public:
    Creation createSession(int width, int height, std::optional<std::uint32_t> sourceFormat) override {
        if (!isFrameSide(width) || !isFrameSide(height)) return {.status = compressionInvalidArgument};
        if (sourceFormat && *sourceFormat != nv12VideoRange) return {.status = compressionNoEncoder};
        return {.session = std::make_unique<X265Session>(width, height)};
    }
};

}  // namespace

std::unique_ptr<HevcCompressor> makeX265Compressor() {
    return std::make_unique<X265Compressor>();
}

}  // namespace wendrel::platform
