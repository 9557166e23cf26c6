#include "support/decoder/video_decoder.h"

#include <cmath>
#include <stdexcept>

#include <dav1d/dav1d.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace wendrel::test {
namespace {

Bytes packRows(const void* plane, std::ptrdiff_t stride, int width, int height) {
    Bytes packed;
    packed.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        append(packed, ByteView(static_cast<const std::uint8_t*>(plane) + row * stride, width));
    }
    return packed;
}

template <class Planes>
void copyPlanes(Picture& picture, const Planes& planes, std::ptrdiff_t lumaStride, std::ptrdiff_t chromaStride) {
    picture.luma = packRows(planes[0], lumaStride, picture.width, picture.height);
    picture.cb = packRows(planes[1], chromaStride, picture.width / 2, picture.height / 2);
    picture.cr = packRows(planes[2], chromaStride, picture.width / 2, picture.height / 2);
}

class AV1Decoder final : public VideoDecoder {
public:
    AV1Decoder() {
        Dav1dSettings settings;
        dav1d_default_settings(&settings);
        settings.n_threads = 1;
        settings.max_frame_delay = 1;
        settings.logger.callback = nullptr;
        if (dav1d_open(&context_, &settings) != 0) throw std::runtime_error("dav1d did not start.");
    }
    ~AV1Decoder() override { dav1d_close(&context_); }

    std::optional<Picture> decode(ByteView frame, const std::optional<wire::VideoFormat>&) override {
        Dav1dData data{};
        std::ranges::copy(frame, dav1d_data_create(&data, frame.size()));
        Dav1dPicture decoded{};
        const bool succeeded = dav1d_send_data(context_, &data) == 0 && dav1d_get_picture(context_, &decoded) == 0;
        dav1d_data_unref(&data);
        if (!succeeded) return std::nullopt;

        const Dav1dSequenceHeader& header = *decoded.seq_hdr;
        const Dav1dFrameHeader& frameHeader = *decoded.frame_hdr;
        Picture picture{
            .width = decoded.p.w,
            .height = decoded.p.h,
            .keyframe = frameHeader.frame_type == DAV1D_FRAME_TYPE_KEY,
            .tags = {header.pri, header.trc, header.mtrx, header.color_range != 0},
            .coding = {.quantizer = frameHeader.quant.yac,
                       .temporalLayer = frameHeader.temporal_id,
                       .deblocked = frameHeader.loopfilter.level_y[0] != 0 || frameHeader.loopfilter.level_y[1] != 0}};
        copyPlanes(picture, decoded.data, decoded.stride[0], decoded.stride[1]);
        dav1d_picture_unref(&decoded);
        return picture;
    }

private:
    Dav1dContext* context_ = nullptr;
};

class HEVCDecoder final : public VideoDecoder {
public:
    HEVCDecoder() {
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM;
        if (avcodec_open2(context_, nullptr, nullptr) != 0) throw std::runtime_error("libavcodec did not start.");
    }

    ~HEVCDecoder() override {
        av_frame_free(&decoded_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    std::optional<Picture> decode(ByteView frame, const std::optional<wire::VideoFormat>& format) override {
        const auto stream = withStartCodes(frame, format);
        av_packet_unref(packet_);
        if (!stream || av_new_packet(packet_, static_cast<int>(stream->size())) != 0) return std::nullopt;
        std::ranges::copy(*stream, packet_->data);
        if (avcodec_send_packet(context_, packet_) != 0 || avcodec_receive_frame(context_, decoded_) != 0 ||
            decoded_->format != AV_PIX_FMT_YUV420P) {
            return std::nullopt;
        }

        Picture picture{.width = decoded_->width,
                        .height = decoded_->height,
                        .keyframe = decoded_->key_frame != 0,
                        .tags = {decoded_->color_primaries, decoded_->color_trc, decoded_->colorspace,
                                 decoded_->color_range != AVCOL_RANGE_MPEG}};
        copyPlanes(picture, decoded_->data, decoded_->linesize[0], decoded_->linesize[1]);
        return picture;
    }

private:
    static std::optional<Bytes> withStartCodes(ByteView frame, const std::optional<wire::VideoFormat>& format) {
        Bytes stream;
        const auto add = [&](ByteView unit) {
            appendUInt32(stream, 1);
            append(stream, unit);
        };
        if (format) {
            for (const Bytes& set : {format->vps.value_or(Bytes()), format->sps, format->pps}) add(set);
        }
        ByteReader reader(frame);
        while (reader.remaining() > 0 && !reader.failed()) add(reader.take(reader.uint32()));
        return reader.finished() ? std::optional(stream) : std::nullopt;
    }

    AVCodecContext* context_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC));
    AVPacket* packet_ = av_packet_alloc();
    AVFrame* decoded_ = av_frame_alloc();
};

}  // namespace

Rgb Picture::at(int x, int y) const {
    const std::size_t chromaIndex = static_cast<std::size_t>(y / 2) * (width / 2) + x / 2;
    const double brightness = (luma.at(static_cast<std::size_t>(y) * width + x) - 16) / 219.0;
    const double blueness = (cb.at(chromaIndex) - 128) / 224.0;
    const double redness = (cr.at(chromaIndex) - 128) / 224.0;
    const auto level = [](double value) { return static_cast<int>(std::lround(255 * std::clamp(value, 0.0, 1.0))); };
    return {level(brightness + 1.5748 * redness), level(brightness - 0.1873 * blueness - 0.4681 * redness),
            level(brightness + 1.8556 * blueness)};
}

std::unique_ptr<VideoDecoder> VideoDecoder::make(wire::VideoCodec codec) {
    if (codec == wire::VideoCodec::av1) return std::make_unique<AV1Decoder>();
    return std::make_unique<HEVCDecoder>();
}

}  // namespace wendrel::test
