#include "capture/av1/native_av1.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <aom/aom.h>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <libyuv/planar_functions.h>

#include "base/clock.h"
#include "capture/av1/av1_rules.h"

namespace wendrel::capture {
namespace {

constexpr std::uint32_t shortestSide = 64;
constexpr std::uint32_t longestSide = 8'192;
constexpr std::uint32_t mostPixels = 33'554'432;
constexpr std::uint32_t mostTilesLog2 = 4;
constexpr std::uint32_t mostThreads = 32;
constexpr std::uint32_t highestFPS = 240;
// Of the bitrate, what the rate control gives a keyframe. One that would take up to half as much again at a fine
// quantiser comes out a little coarser, which still leaves text sharp and beats blocks left behind.
constexpr double keyframeSeconds = 0.125 * 1.5;
// The library's blocks on a screen, and so the rows of them that a band of a rest takes.
constexpr std::uint32_t superblockSide = 64;
constexpr int finestSetting = 1;
constexpr int coarsestSetting = 63;

// The library takes its least quantiser in steps of 4 of the index.
unsigned quantizerSetting(int index) {
    return static_cast<unsigned>(std::clamp((index + 3) / 4, finestSetting, coarsestSetting));
}

std::uint32_t superblockRows(std::uint32_t height) {
    return (height + superblockSide - 1) / superblockSide;
}

bool isFrameSide(std::uint32_t side) {
    return side >= shortestSide && side <= longestSide && side % 2 == 0;
}

unsigned kilobits(std::uint32_t bits) {
    return (bits + 999) / 1'000;
}

double millisecondsSince(Uptime start) {
    return milliseconds(systemUptime() - start);
}

}  // namespace

struct WNAV1Encoder {
public:
    WNAV1Encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps)
        : width_(width),
          height_(height),
          fps_(fps),
          chroma_(pixels() / 2),
          activeMap_(width, height),
          staleBlocks_(width, height),
          settlingPolicy_(superblockRows(height)),
          detection_(pixels(), fps),
          effort_(1'000.0 / fps) {}
    WNAV1Encoder(const WNAV1Encoder&) = delete;
    WNAV1Encoder& operator=(const WNAV1Encoder&) = delete;

    ~WNAV1Encoder() {
        if (initialised_) aom_codec_destroy(&codec_);
    }

    bool open(std::uint32_t bitrate, std::uint32_t threads, int tileColumns, int tileRows) {
        if (aom_codec_enc_config_default(aom_codec_av1_cx(), &configuration_, AOM_USAGE_REALTIME) != AOM_CODEC_OK) {
            return false;
        }
        configuration_.g_w = width_;
        configuration_.g_h = height_;
        configuration_.g_threads = threads;
        configuration_.g_timebase = {1, static_cast<int>(fps_)};
        configuration_.g_lag_in_frames = 0;
        configuration_.g_error_resilient = 0;
        configuration_.rc_dropframe_thresh = 0;
        configuration_.rc_target_bitrate = kilobits(bitrate);
        configuration_.rc_end_usage = AOM_CBR;
        configuration_.kf_mode = AOM_KF_DISABLED;
        configuration_.rc_min_quantizer = quantizerSetting(SettlingPolicy::finestQuantizer);
        initialised_ = aom_codec_enc_init(&codec_, aom_codec_av1_cx(), &configuration_, 0) == AOM_CODEC_OK;

        return initialised_ && control(AOME_SET_CPUUSED, speed_) &&
               control(AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN) && control(AV1E_SET_ROW_MT, 1) &&
               control(AV1E_SET_TILE_COLUMNS, tileColumns) && control(AV1E_SET_TILE_ROWS, tileRows) &&
               control(AV1E_SET_ENABLE_TPL_MODEL, 0) && control(AV1E_SET_ENABLE_WARPED_MOTION, 0) &&
               control(AV1E_SET_COLOR_PRIMARIES, AOM_CICP_CP_BT_709) &&
               control(AV1E_SET_TRANSFER_CHARACTERISTICS, AOM_CICP_TC_SRGB) &&
               control(AV1E_SET_MATRIX_COEFFICIENTS, AOM_CICP_MC_BT_709) &&
               control(AV1E_SET_COLOR_RANGE, AOM_CR_STUDIO_RANGE);
    }

    std::int32_t encode(const Nv12Planes& frame, const Nv12Planes& previous, std::int64_t time, bool forceKeyframe,
                        const WNAV1Settling* settling, WNAV1Output& output) {
        if (!isPlane(frame.luma) || !isPlane(frame.chroma) || time < 0) return av1InvalidArgument;

        using Step = SettlingPolicy::Step;
        const Step step = settling && !forceKeyframe ? settle(frame, *settling) : Step::rest;
        if (settling && !forceKeyframe && step == Step::rest) {
            output.rested = 1;
            return 0;
        }
        const bool refresh = step == Step::refresh;
        if (!settling) settlingPolicy_.noteChange();
        forceKeyframe = forceKeyframe || refresh;
        // A still screen equals the frame before it, so comparing the two would pass over every block.
        const bool comparable = !forceKeyframe && !settling && isOtherPlane(previous.luma, frame.luma) &&
                                isOtherPlane(previous.chroma, frame.chroma);
        if (!chooseBlocks(frame, comparable ? &previous : nullptr, output)) return av1Refused;
        const bool refine = step == Step::refine;
        if (!limitQuantizer(refine ? settlingPolicy_.leastQuantizer(settling->bytes)
                                   : SettlingPolicy::finestQuantizer)) {
            return av1Refused;
        }

        aom_image_t image = describe(frame, output);
        const bool band = refine && settlingPolicy_.part().count > 1;
        if (band) showOutside(settlingPolicy_.part(), image);
        output.speed = speed_;
        output.intraSearch = intraSearch_;
        // The rate control fills its buffer by the frame, so a frame of a rest, which comes after a pause, stands for
        // the frame times of that pause, and at least for those that the last frame of the rest took of the link,
        // which the rest has paid for: otherwise the rate control codes coarse frames that refine nothing until its
        // buffer is full again. Later frames keep their times after it.
        const unsigned duration = settling ? std::max({settling->frameTimes, 1U, restFrameTimes_}) : 1;
        if (const std::int32_t status = runCodec(image, time + timeShift_, duration, forceKeyframe, output);
            status != 0) {
            return status;
        }
        timeShift_ += duration - 1;
        restFrameTimes_ = settling ? frameTimesOf(output.size) : 0;

        if (refresh) {
            if (const auto shown = lastPicture()) staleBlocks_.noteRefresh(frame, *shown);
            settlingPolicy_.noteRefresh();
        } else if (output.keyframe) {
            staleBlocks_.forgetRefresh();
        }
        settlingPolicy_.noteCoded(lastQuantizer(), output.size, refine);
        output.settling = step != Step::rest;
        output.settlingBytes = settlingPolicy_.nextFrameBytes();
        learnFrom(output, band);
        return 0;
    }

    std::int32_t setBitrate(std::uint32_t bitrate) {
        aom_codec_enc_cfg_t changed = configuration_;
        changed.rc_target_bitrate = kilobits(bitrate);
        if (aom_codec_enc_config_set(&codec_, &changed) != AOM_CODEC_OK) return av1Refused;
        configuration_ = changed;
        updateIntraSearch();
        detection_.forgetFrames();
        return 0;
    }

    bool wantsPrevious() const { return detection_.wanted(); }
    std::uint32_t lastFlags() const { return lastFlags_; }

private:
    std::size_t pixels() const { return std::size_t{width_} * height_; }

    bool isPlane(platform::Plane plane) const {
        return plane.bytes && plane.stride >= width_ && std::in_range<std::int32_t>(plane.stride);
    }

    bool isOtherPlane(platform::Plane plane, platform::Plane current) const {
        return isPlane(plane) && plane.bytes != current.bytes;
    }

    // What the last frame decodes to.
    std::optional<I420Planes> lastPicture() {
        aom_image_t shown{};
        if (aom_codec_control(&codec_, AV1_GET_NEW_FRAME_IMAGE, &shown) != AOM_CODEC_OK || !shown.planes[0]) {
            return std::nullopt;
        }
        // The library keeps 8-bit pictures, as it was given no others.
        const auto plane = [&](int index) {
            return platform::Plane{shown.planes[index], static_cast<std::size_t>(shown.stride[index])};
        };
        return I420Planes{plane(AOM_PLANE_Y), plane(AOM_PLANE_U), plane(AOM_PLANE_V)};
    }

    // What to do with a frame of the still screen.
    SettlingPolicy::Step settle(const Nv12Planes& frame, const WNAV1Settling& settling) {
        const auto shown = lastPicture();
        if (!shown) return SettlingPolicy::Step::rest;
        const StaleBlocks::Findings findings = staleBlocks_.found(frame, *shown, settlingPolicy_.quantizer());
        const std::size_t keyframeBytes = findings.stale ? staleBlocks_.likelyKeyframeBytes(frame) : 0;
        // A keyframe that needs much more than the rate control gives it comes out coarser than the picture that it
        // would replace.
        const auto keyframeShare = static_cast<std::size_t>(configuredBitrate() * 1'000.0 / 8 * keyframeSeconds);
        const SettlingPolicy::Step step =
            settlingPolicy_.next(findings, keyframeBytes,
                                 std::min({settling.refreshBytes, settling.bytes, keyframeShare}), settling.mostBytes);
        if (step == SettlingPolicy::Step::rest) staleBlocks_.noteSettled(frame);
        return step;
    }

    // Outside the band that a frame of a rest refines, the picture as the last frame left it, which the library then
    // passes over as unchanged.
    void showOutside(SettlingPolicy::Part band, aom_image_t& image) {
        const auto shown = lastPicture();
        if (!shown) return;
        const std::size_t rows = superblockRows(height_);
        const auto edge = [&](std::size_t part) {
            return std::min<std::size_t>(part * rows / band.count * superblockSide, height_);
        };
        const std::size_t top = edge(band.index), bottom = edge(band.index + 1);
        luma_.resize(pixels());
        for (std::size_t y = 0; y < height_; ++y) {
            const std::uint8_t* source =
                y >= top && y < bottom ? image.planes[AOM_PLANE_Y] + y * image.stride[0] : shown->luma.row(y);
            std::copy_n(source, width_, luma_.data() + y * width_);
        }
        const std::size_t chromaWidth = width_ / 2;
        for (std::size_t y = 0; y < height_ / 2; ++y) {
            if (y >= top / 2 && y < bottom / 2) continue;
            std::copy_n(shown->cb.row(y), chromaWidth, image.planes[AOM_PLANE_U] + y * chromaWidth);
            std::copy_n(shown->cr.row(y), chromaWidth, image.planes[AOM_PLANE_V] + y * chromaWidth);
        }
        image.planes[AOM_PLANE_Y] = luma_.data();
        image.stride[AOM_PLANE_Y] = static_cast<int>(width_);
    }

    // Frames of a rest take the index no finer than the policy says, and others no finer than any frame may.
    bool limitQuantizer(int index) {
        const unsigned least = quantizerSetting(index);
        if (least == configuration_.rc_min_quantizer) return true;
        aom_codec_enc_cfg_t changed = configuration_;
        changed.rc_min_quantizer = least;
        if (aom_codec_enc_config_set(&codec_, &changed) != AOM_CODEC_OK) return false;
        configuration_ = changed;
        return true;
    }

    int lastQuantizer() {
        int quantizer = 0;
        return aom_codec_control(&codec_, AOME_GET_LAST_QUANTIZER, &quantizer) == AOM_CODEC_OK ? quantizer : 0;
    }

    unsigned configuredBitrate() const { return configuration_.rc_target_bitrate; }

    // How many frame times of the bitrate a frame of this size takes, up to a second.
    unsigned frameTimesOf(std::size_t bytes) const {
        const double bytesPerFrame = configuredBitrate() * 1'000.0 / 8 / fps_;
        return static_cast<unsigned>(
            std::clamp(std::ceil(static_cast<double>(bytes) / bytesPerFrame), 1.0, static_cast<double>(fps_)));
    }

    bool control(int name, int value) { return aom_codec_control(&codec_, name, value) == AOM_CODEC_OK; }

    bool chooseBlocks(const Nv12Planes& frame, const Nv12Planes* previous, WNAV1Output& output) {
        const Uptime start = systemUptime();
        const auto changed = previous && detection_.wanted() ? activeMap_.compare(frame, *previous) : std::nullopt;
        if (changed || activeMapSet_) {
            // The library checks the block counts even when the map is being cleared.
            aom_active_map_t map{changed ? activeMap_.blocks().data() : nullptr,
                                 static_cast<unsigned>(activeMap_.rows()), static_cast<unsigned>(activeMap_.columns())};
            if (aom_codec_control(&codec_, AOME_SET_ACTIVEMAP, &map) != AOM_CODEC_OK) return false;
        }
        activeMapSet_ = changed.has_value();
        detection_.noteFrameStarted(activeMapSet_);

        output.totalBlocks = static_cast<std::int32_t>(activeMap_.blocks().size());
        output.changedBlocks = changed ? static_cast<std::int32_t>(*changed) : output.totalBlocks;
        output.damageMS = millisecondsSince(start);
        return true;
    }

    // Luma is read where it lies; only chroma needs splitting into two planes.
    aom_image_t describe(const Nv12Planes& frame, WNAV1Output& output) {
        const Uptime start = systemUptime();
        const int chromaWidth = static_cast<int>(width_ / 2);
        std::uint8_t* u = chroma_.data();
        std::uint8_t* v = u + pixels() / 4;
        libyuv::SplitUVPlane(frame.chroma.bytes, static_cast<int>(frame.chroma.stride), u, chromaWidth, v, chromaWidth,
                             chromaWidth, static_cast<int>(height_ / 2));
        output.chromaMS = millisecondsSince(start);

        return {.fmt = AOM_IMG_FMT_I420,
                .cp = AOM_CICP_CP_BT_709,
                .tc = AOM_CICP_TC_SRGB,
                .mc = AOM_CICP_MC_BT_709,
                .range = AOM_CR_STUDIO_RANGE,
                .w = width_,
                .h = height_,
                .bit_depth = 8,
                .d_w = width_,
                .d_h = height_,
                .x_chroma_shift = 1,
                .y_chroma_shift = 1,
                .planes = {const_cast<std::uint8_t*>(frame.luma.bytes), u, v},
                .stride = {static_cast<int>(frame.luma.stride), chromaWidth, chromaWidth}};
    }

    std::int32_t runCodec(const aom_image_t& image, std::int64_t time, unsigned duration, bool forceKeyframe,
                          WNAV1Output& output) {
        const Uptime start = systemUptime();
        if (aom_codec_encode(&codec_, &image, time, duration, forceKeyframe ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK) {
            return av1Refused;
        }
        aom_codec_iter_t position = nullptr;
        while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec_, &position)) {
            if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
            if (output.payload) return av1Refused;
            output.payload = static_cast<const std::uint8_t*>(packet->data.frame.buf);
            output.size = packet->data.frame.sz;
            lastFlags_ = packet->data.frame.flags;
            output.keyframe = (lastFlags_ & AOM_FRAME_IS_KEY) != 0;
        }
        output.codecMS = millisecondsSince(start);
        return output.payload ? 0 : av1NoFrame;
    }

    // A band of a rest, which leaves the rest of the screen as it was, says nothing of what whole frames cost.
    void learnFrom(const WNAV1Output& output, bool band) {
        // Some versions of the library have no faster speed, and refuse.
        const int speed = effort_.observe(output.codecMS, output.keyframe);
        if (speed != speed_ && control(AOME_SET_CPUUSED, speed)) {
            speed_ = speed;
            updateIntraSearch();
        }

        if (output.keyframe) {
            detection_.forgetFrames();
        } else if (!activeMapSet_ && !band) {
            detection_.noteWholeFrame(output.size, output.chromaMS + output.codecMS);
        }
    }

    void updateIntraSearch() {
        const bool wanted = intraSearchWanted(intraSearch_, speed_, fps_, configuration_.rc_target_bitrate, pixels());
        if (wanted != intraSearch_ && control(AV1E_SET_ENABLE_INTRABC, wanted)) intraSearch_ = wanted;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t fps_;
    aom_codec_ctx_t codec_{};
    aom_codec_enc_cfg_t configuration_{};
    bool initialised_ = false;
    Bytes chroma_;
    Bytes luma_;  // the source of a frame that refines a band
    ActiveMap activeMap_;
    bool activeMapSet_ = false;
    StaleBlocks staleBlocks_;
    SettlingPolicy settlingPolicy_;
    ChangeDetectionPolicy detection_;
    WNAV1Effort effort_;
    int speed_ = WNAV1Effort::normalSpeed;
    bool intraSearch_ = true;
    std::uint32_t lastFlags_ = 0;
    std::int64_t timeShift_ = 0;   // what frames of rests added to the times of the frames
    unsigned restFrameTimes_ = 0;  // what the last frame took of the link, when it was one of a rest
};

WNAV1Encoder* wn_av1_encoder_create(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                    std::uint32_t threads, std::uint32_t tileColumns, std::uint32_t tileRows) {
    const bool valid = isFrameSide(width) && isFrameSide(height) && width * height <= mostPixels &&
                       tileColumns <= mostTilesLog2 && tileRows <= mostTilesLog2 && threads >= 1 &&
                       threads <= mostThreads && av1TakesBitrate(bitrate) && fps >= 1 && fps <= highestFPS;
    if (!valid) return nullptr;
    try {
        auto encoder = std::make_unique<WNAV1Encoder>(width, height, fps);
        const bool opened = encoder->open(bitrate, threads, static_cast<int>(tileColumns), static_cast<int>(tileRows));
        return opened ? encoder.release() : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void wn_av1_encoder_destroy(WNAV1Encoder* encoder) {
    delete encoder;
}

std::int32_t wn_av1_encoder_encode_nv12_changed(WNAV1Encoder* encoder, const std::uint8_t* y, std::size_t yStride,
                                                const std::uint8_t* uv, std::size_t uvStride,
                                                const std::uint8_t* previousY, std::size_t previousYStride,
                                                const std::uint8_t* previousUV, std::size_t previousUVStride,
                                                std::int64_t presentationTime, std::int32_t forceKeyframe,
                                                const WNAV1Settling* settling, WNAV1Output* output) {
    if (!output) return av1InvalidArgument;
    *output = {};
    if (!encoder || !std::in_range<std::int32_t>(previousYStride) || !std::in_range<std::int32_t>(previousUVStride)) {
        return av1InvalidArgument;
    }
    return encoder->encode({{y, yStride}, {uv, uvStride}},
                           {{previousY, previousYStride}, {previousUV, previousUVStride}}, presentationTime,
                           forceKeyframe != 0, settling, *output);
}

std::int32_t wn_av1_encoder_bitrate(WNAV1Encoder* encoder, std::uint32_t bitrate) {
    return encoder && av1TakesBitrate(bitrate) ? encoder->setBitrate(bitrate) : av1InvalidArgument;
}

std::int32_t wn_av1_encoder_wants_previous(const WNAV1Encoder* encoder) {
    return encoder && encoder->wantsPrevious();
}

std::uint32_t wn_av1_encoder_flags(const WNAV1Encoder* encoder) {
    return encoder ? encoder->lastFlags() : 0;
}

}  // namespace wendrel::capture
