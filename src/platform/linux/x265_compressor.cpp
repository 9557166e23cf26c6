#include "platform/linux/x265_compressor.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <span>
#include <utility>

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

// Everything that goes into an encoder's parameters.
struct EncoderSettings {
    int width = 0;
    int height = 0;
    int framesPerSecond = 60;
    int keyframeInterval = noKeyframeLimit;
    ColorTags tags;

    bool operator==(const EncoderSettings&) const = default;
};

struct OpenEncoder {
    EncoderSettings settings;
    std::unique_ptr<x265_param, X265Delete> parameters;
    std::unique_ptr<x265_encoder, X265Delete> encoder;
    std::shared_ptr<const CompressedFormat> format;
};

bool fillParameters(x265_param& parameters, const EncoderSettings& settings) {
    if (x265_param_default_preset(&parameters, "ultrafast", "zerolatency") != 0) return false;
    parameters.logLevel = X265_LOG_NONE;
    parameters.sourceWidth = settings.width;
    parameters.sourceHeight = settings.height;
    parameters.internalCsp = X265_CSP_I420;
    parameters.fpsNum = static_cast<std::uint32_t>(settings.framesPerSecond);
    parameters.fpsDenom = 1;
    parameters.keyframeMax = settings.keyframeInterval;
    parameters.bOpenGOP = 0;
    parameters.bAnnexB = 0;
    parameters.bRepeatHeaders = 0;
    parameters.bEmitInfoSEI = 0;
    // The library accepts a new bitrate and then ignores it, so each picture is given its quantiser.
    parameters.rc.rateControlMode = X265_RC_CQP;
    if (settings.tags == sRGBVideoTags) {
        parameters.vui.bEnableVideoSignalTypePresentFlag = 1;
        parameters.vui.bEnableVideoFullRangeFlag = 0;
        parameters.vui.bEnableColorDescriptionPresentFlag = 1;
        parameters.vui.colorPrimaries = bt709Code;
        parameters.vui.transferCharacteristics = sRGBTransferCode;
        parameters.vui.matrixCoeffs = bt709Code;
    }
    return x265_param_apply_profile(&parameters, "main") == 0;
}

CompressionStatus openEncoder(const EncoderSettings& settings, std::optional<OpenEncoder>& opened) {
    OpenEncoder opening{.settings = settings};
    opening.parameters.reset(x265_param_alloc());
    if (!opening.parameters || !fillParameters(*opening.parameters, settings)) return compressionNoEncoder;
    opening.encoder.reset(x265_encoder_open(opening.parameters.get()));
    if (!opening.encoder) return compressionNoEncoder;

    x265_nal* units = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_headers(opening.encoder.get(), &units, &count) < 0) return compressionMalfunction;
    CompressedFormat format{
        .width = settings.width, .height = settings.height, .tags = settings.tags, .nalLengthSize = nalLengthSize};
    for (const x265_nal& unit : std::span(units, count)) {
        if (unit.type < NAL_UNIT_VPS || unit.type > NAL_UNIT_PPS) continue;
        format.parameterSets.emplace_back(unit.payload + nalLengthSize, unit.payload + unit.sizeBytes);
    }
    opening.format = std::make_shared<CompressedFormat>(std::move(format));
    opened = std::move(opening);
    return 0;
}

// libx265 keeps part of each encoder's memory when it is closed, about 0.2 MB at 1920×1080, so a host that opened
// one for every session would grow for as long as it runs. Instead the encoder of the last session stays open for
// the next one with the same settings, which begins with an IDR picture and so refers to nothing before it. Only
// one is kept, since sessions come one at a time and an idle encoder of that size holds some 100 MB, and only for a
// while: a host at rest then holds no more than one that served other codecs, and the library keeps its part once
// per idle spell rather than once per session. Used from any thread.
class EncoderShelf : public std::enable_shared_from_this<EncoderShelf> {
public:
    explicit EncoderShelf(QueuePtr clock) : clock_(std::move(clock)) {}

    // The kept encoder, when it was opened with these settings. One with other settings is closed.
    std::optional<OpenEncoder> take(const EncoderSettings& settings) {
        std::optional<OpenEncoder> kept;
        Timer expiry;
        {
            const std::lock_guard lock(mutex_);
            kept.swap(kept_);
            expiry = std::move(expiry_);
            ++shelving_;
        }
        if (kept && kept->settings == settings) return kept;
        return std::nullopt;
    }

    // Until the next session takes it, or for `keptEncoderLifetime`.
    void keep(OpenEncoder encoder) {
        std::optional<OpenEncoder> closing(std::move(encoder));
        Timer expiry;
        const std::lock_guard lock(mutex_);
        kept_.swap(closing);
        const std::uint64_t shelving = ++shelving_;
        expiry = std::exchange(expiry_, clock_->after(keptEncoderLifetime, [shelf = weak_from_this(), shelving] {
            if (const auto owner = shelf.lock()) owner->expire(shelving);
        }));
    }

private:
    // A timer that is dropped on another thread may be running already, so it closes only the encoder that it was
    // set for, and not one that a session took and put back meanwhile.
    void expire(std::uint64_t shelving) {
        std::optional<OpenEncoder> closing;
        const std::lock_guard lock(mutex_);
        if (shelving == shelving_) closing.swap(kept_);
    }

    QueuePtr clock_;
    // The encoders are closed outside the lock, since that takes a while.
    std::mutex mutex_;
    std::optional<OpenEncoder> kept_;
    std::uint64_t shelving_ = 0;  // counts the takes and the keeps
    Timer expiry_;
};

class X265Session final : public CompressionSession {
public:
    X265Session(int width, int height, std::shared_ptr<EncoderShelf> shelf)
        : settings_{.width = width, .height = height}, shelf_(std::move(shelf)) {}

    // Frames that are still queued are skipped, and the encoder goes back to the shelf once the frame in hand is done.
    ~X265Session() override {
        ended_ = true;
        worker_.reset();
        if (open_ && sound_) shelf_->keep(std::move(*open_));
    }

    CompressionStatus setExpectedFrameRate(int framesPerSecond) override {
        if (open_ || framesPerSecond <= 0) return compressionUnsupportedSetting;
        settings_.framesPerSecond = framesPerSecond;
        return 0;
    }

    CompressionStatus setAverageBitrate(int bitsPerSecond) override {
        if (bitsPerSecond <= 0) return compressionUnsupportedSetting;
        bitrate_ = bitsPerSecond;
        return 0;
    }

    CompressionStatus setColorTags(const ColorTags& tags) override {
        if (open_ || tags != sRGBVideoTags) return compressionUnsupportedSetting;
        settings_.tags = tags;
        return 0;
    }

    CompressionStatus setKeyframeInterval(std::int32_t frames, Seconds duration) override {
        if (open_ || frames <= 0 || duration != 0s) return compressionUnsupportedSetting;
        settings_.keyframeInterval = frames == std::numeric_limits<std::int32_t>::max() ? noKeyframeLimit : frames;
        return 0;
    }

    // Every frame comes out before the next goes in.
    CompressionStatus setMaximumFrameDelay(int frames) override {
        return frames >= 0 ? 0 : compressionUnsupportedSetting;
    }

    CompressionStatus prepare() override {
        if (open_) return compressionInvalidSession;
        open_ = shelf_->take(settings_);
        if (!open_) {
            if (const CompressionStatus status = openEncoder(settings_, open_); status != 0) return status;
        }
        steering_.emplace(settings_.framesPerSecond);
        return 0;
    }

    bool usesHardware() const override { return false; }

    CompressionStatus encode(const PixelBuffer& image, std::int64_t frameNumber, bool forceKeyframe,
                             OutputHandler handler) override {
        if (!steering_) return compressionInvalidSession;
        if (!image.isNv12(settings_.width, settings_.height)) return compressionInvalidArgument;
        worker_->post([this, image, frameNumber, forceKeyframe, handler = std::move(handler)] {
            if (!ended_) handler(compress(image, frameNumber, forceKeyframe));
        });
        return 0;
    }

private:
    x265_picture describe(const PixelBuffer& image) {
        const int chromaWidth = image.width / 2;
        const int chromaHeight = image.height / 2;
        chroma_.resize(std::size_t{2} * chromaWidth * chromaHeight);
        std::uint8_t* u = chroma_.data();
        std::uint8_t* v = u + chroma_.size() / 2;
        libyuv::SplitUVPlane(image.chroma.bytes, static_cast<int>(image.chroma.stride), u, chromaWidth, v, chromaWidth,
                             chromaWidth, chromaHeight);

        x265_picture picture;
        x265_picture_init(open_->parameters.get(), &picture);
        picture.planes[0] = const_cast<std::uint8_t*>(image.luma.bytes);
        picture.planes[1] = u;
        picture.planes[2] = v;
        picture.stride[0] = static_cast<int>(image.luma.stride);
        picture.stride[1] = picture.stride[2] = chromaWidth;
        return picture;
    }

    CompressionOutput compress(const PixelBuffer& image, std::int64_t frameNumber, bool forceKeyframe) {
        // A kept encoder would otherwise predict the first picture from the last session's.
        const bool keyframe = forceKeyframe || !started_;
        started_ = true;
        const int bitrate = bitrate_;
        x265_picture input = describe(image);
        input.pts = frameNumber;
        input.sliceType = keyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        input.forceqp = steering_->choose(image, keyframe, bitrate) + 1;  // 0 would leave it to the library

        x265_picture output;
        x265_picture_init(open_->parameters.get(), &output);
        x265_nal* units = nullptr;
        std::uint32_t count = 0;
        if (x265_encoder_encode(open_->encoder.get(), &units, &count, &input, &output) != 1) {
            sound_ = false;
            return {.status = compressionMalfunction};
        }

        CompressedSample sample{.keyframe = output.sliceType == X265_TYPE_IDR, .format = open_->format};
        for (const x265_nal& unit : std::span(units, count)) {
            if (unit.type < NAL_UNIT_VPS) append(sample.bytes, ByteView(unit.payload, unit.sizeBytes));
        }
        steering_->noteOutput(sample.bytes.size(), sample.keyframe, bitrate);
        return {.sample = std::move(sample)};
    }

    EncoderSettings settings_;
    std::shared_ptr<EncoderShelf> shelf_;
    std::atomic<int> bitrate_ = 15'000'000;
    std::atomic<bool> ended_ = false;

    std::optional<OpenEncoder> open_;  // once prepared
    std::optional<QuantiserSteering> steering_;
    // Only the worker touches these while it runs.
    Bytes chroma_;
    bool started_ = false;
    bool sound_ = true;  // a failed encoder is not kept
    QueuePtr worker_ = makeThreadQueue("app.wendrel.hevc-encode");
};

class X265Compressor final : public HevcCompressor {
public:
    explicit X265Compressor(QueuePtr clock) : shelf_(std::make_shared<EncoderShelf>(std::move(clock))) {}

    Creation createSession(int width, int height, std::optional<std::uint32_t> sourceFormat) override {
        if (!isFrameSide(width) || !isFrameSide(height)) return {.status = compressionInvalidArgument};
        if (sourceFormat && *sourceFormat != nv12VideoRange) return {.status = compressionNoEncoder};
        return {.session = std::make_unique<X265Session>(width, height, shelf_)};
    }

private:
    std::shared_ptr<EncoderShelf> shelf_;
};

}  // namespace

std::unique_ptr<HevcCompressor> makeX265Compressor(QueuePtr clock) {
    return std::make_unique<X265Compressor>(std::move(clock));
}

}  // namespace wendrel::platform
