#include "platform/linux/libav_image_codec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace wendrel::platform {
namespace {

// The file may come from anywhere, so only these few of the library's readers get to see it.
constexpr const char* pictureFormats =
    "image2,jpeg_pipe,png_pipe,webp_pipe,bmp_pipe,tiff_pipe,svg_pipe,jpegxl_pipe,gif";
constexpr const char* movieFormats = "mov";
constexpr std::int64_t mostPixels = 200'000'000;
constexpr int mostPacketsBeforeAFrame = 1'000;
constexpr std::size_t bytesPerPixel = 3;

struct AvDelete {
    void operator()(AVFormatContext* file) const { avformat_close_input(&file); }
    void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
template <class Type>
using AvPtr = std::unique_ptr<Type, AvDelete>;

// One of the eight ways to turn and flip a picture: where a pixel of the upright picture comes from.
struct Orientation {
    bool transposed = false;
    bool fromRight = false;
    bool fromBottom = false;

    // A display matrix takes the stored (x, y) to (a·x + c·y, b·x + d·y).
    static Orientation of(const std::uint8_t* displayMatrix) {
        if (!displayMatrix) return {};
        struct {
            std::int32_t a, b, unused, c, d;
        } m;
        std::memcpy(&m, displayMatrix, sizeof m);
        const bool transposed = std::llabs(m.b) > std::llabs(m.a);
        return {transposed, (transposed ? m.b : m.a) < 0, (transposed ? m.c : m.d) < 0};
    }
};

AvPtr<AVFormatContext> openFile(const Path& path, const char* formats) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formats, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "pattern_type", "none", 0);  // "%d" in a name is no sequence of files
    AVFormatContext* file = nullptr;
    avformat_open_input(&file, ("file:" + path.string()).c_str(), nullptr, &options);
    av_dict_free(&options);
    return AvPtr<AVFormatContext>(file);
}

AvPtr<AVFrame> decodeFirstFrame(AVFormatContext& file, const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    const AvPtr<AVCodecContext> decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return nullptr;
    decoder->max_pixels = mostPixels;
    const AvPtr<AVPacket> packet(av_packet_alloc());
    AvPtr<AVFrame> frame(av_frame_alloc());
    if (!packet || !frame || avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;

    for (int count = 0; count < mostPacketsBeforeAFrame; ++count) {
        av_packet_unref(packet.get());
        const bool atEnd = av_read_frame(&file, packet.get()) < 0;
        if (!atEnd && packet->stream_index != stream.index) continue;
        if (avcodec_send_packet(decoder.get(), atEnd ? nullptr : packet.get()) < 0) break;
        const int result = avcodec_receive_frame(decoder.get(), frame.get());
        if (result == 0) return frame;
        if (result != AVERROR(EAGAIN)) break;
    }
    return nullptr;
}

AvPtr<AVFrame> scaleToRgb(const AVFrame& frame, int longestSide) {
    const double scale = std::min(1.0, static_cast<double>(longestSide) / std::max(frame.width, frame.height));
    AvPtr<AVFrame> rgb(av_frame_alloc());
    if (!rgb) return nullptr;
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = std::max(static_cast<int>(std::lround(frame.width * scale)), 1);
    rgb->height = std::max(static_cast<int>(std::lround(frame.height * scale)), 1);
    const AvPtr<SwsContext> scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                                  rgb->width, rgb->height, AV_PIX_FMT_RGB24,
                                                  SWS_AREA | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!scaler || av_frame_get_buffer(rgb.get(), 0) < 0) return nullptr;

    constexpr int unchanged = 1 << 16;
    const int* matrix = sws_getCoefficients(frame.colorspace);
    sws_setColorspaceDetails(scaler.get(), matrix, frame.color_range == AVCOL_RANGE_JPEG, matrix, 1, 0, unchanged,
                             unchanged);
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, rgb->data, rgb->linesize) <= 0) {
        return nullptr;
    }
    return rgb;
}

RgbImage turnUpright(const AVFrame& stored, Orientation orientation) {
    RgbImage image{stored.width, stored.height};
    if (orientation.transposed) std::swap(image.width, image.height);
    image.pixels.reserve(bytesPerPixel * image.width * image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::ptrdiff_t column = orientation.transposed ? y : x;
            std::ptrdiff_t row = orientation.transposed ? x : y;
            if (orientation.fromRight) column = stored.width - 1 - column;
            if (orientation.fromBottom) row = stored.height - 1 - row;
            append(image.pixels, {stored.data[0] + row * stored.linesize[0] + column * bytesPerPixel, bytesPerPixel});
        }
    }
    return image;
}

std::optional<RgbImage> loadImage(const Path& path, const char* formats, int longestSide) {
    const AvPtr<AVFormatContext> file = openFile(path, formats);
    const int index = file ? av_find_best_stream(file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (index < 0) return std::nullopt;
    const AVStream& stream = *file->streams[index];
    const AvPtr<AVFrame> frame = decodeFirstFrame(*file, stream);
    const AvPtr<AVFrame> rgb = frame ? scaleToRgb(*frame, longestSide) : nullptr;
    if (!rgb) return std::nullopt;

    // A photo carries its orientation in the picture, a movie in its track.
    const AVFrameSideData* own = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_DISPLAYMATRIX);
    return turnUpright(
        *rgb, Orientation::of(own ? own->data : av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
}

// libjpeg leaves a failing call by a long jump, so everything that needs cleaning up lives outside that call.
class JpegWriter {
public:
    JpegWriter() = default;
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    ~JpegWriter() {
        jpeg_destroy_compress(&compressor_);
        std::free(bytes_);
    }

    std::optional<Bytes> write(const RgbImage& image, int quality) {
        compressor_.err = jpeg_std_error(&errors_);
        compressor_.client_data = this;
        errors_.error_exit = [](j_common_ptr failed) {
            std::longjmp(static_cast<JpegWriter*>(failed->client_data)->failure_, 1);
        };
        if (setjmp(failure_) != 0) return std::nullopt;
        compress(image, quality);
        return Bytes(bytes_, bytes_ + size_);
    }

private:
    void compress(const RgbImage& image, int quality) {
        jpeg_create_compress(&compressor_);
        jpeg_mem_dest(&compressor_, &bytes_, &size_);
        compressor_.image_width = image.width;
        compressor_.image_height = image.height;
        compressor_.input_components = bytesPerPixel;
        compressor_.in_color_space = JCS_RGB;
        jpeg_set_defaults(&compressor_);
        jpeg_set_quality(&compressor_, quality, TRUE);
        jpeg_start_compress(&compressor_, TRUE);
        while (compressor_.next_scanline < compressor_.image_height) {
            auto* row = const_cast<JSAMPLE*>(&image.pixels[bytesPerPixel * compressor_.next_scanline * image.width]);
            jpeg_write_scanlines(&compressor_, &row, 1);
        }
        jpeg_finish_compress(&compressor_);
    }

    jpeg_compress_struct compressor_{};
    jpeg_error_mgr errors_{};
    std::jmp_buf failure_{};
    unsigned char* bytes_ = nullptr;
    unsigned long size_ = 0;
};

class LibavImageCodec final : public ImageCodec {
public:
    LibavImageCodec() { av_log_set_level(AV_LOG_QUIET); }

    std::optional<RgbImage> thumbnail(const Path& picture, int longestSide) override {
        return loadImage(picture, pictureFormats, longestSide);
    }

    std::optional<RgbImage> firstFrame(const Path& movie, int longestSide) override {
        return loadImage(movie, movieFormats, longestSide);
    }

    std::optional<Bytes> encodeJpeg(const RgbImage& image, double quality) override {
        return JpegWriter().write(image, static_cast<int>(std::lround(quality * 100)));
    }
};

}  // namespace

std::unique_ptr<ImageCodec> makeLibavImageCodec() {
    return std::make_unique<LibavImageCodec>();
}

}  // namespace wendrel::platform
