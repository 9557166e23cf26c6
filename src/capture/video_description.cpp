/*
 * Describes the colour of captured images and compressed formats for the trace, and corrects the
 * tags of one kind of captured image before it is encoded. The functions keep no state.
 */
#include "capture/video_description.h"

#include <cmath>

namespace wendrel::capture::VideoDescription {
namespace {

diagnostics::VideoTraceColor summary(std::uint32_t format, int width, int height, const platform::ColorTags& tags) {
    return {.pixelFormat = format,
            .width = width,
            .height = height,
            .primaries = static_cast<int>(tags.primaries),
            .transfer = static_cast<int>(tags.transfer),
            .matrix = static_cast<int>(tags.matrix)};
}

}  // namespace

diagnostics::VideoTraceColor traceColor(const platform::PixelBuffer& image) {
    diagnostics::VideoTraceColor color = summary(image.pixelFormat, image.width, image.height, image.tags);
    color.space = static_cast<int>(image.space);
    color.icc = image.hasIccProfile;
    // A gamma that is absent, infinite or not a number is traced as 0.
    color.gamma = image.gamma && std::isfinite(*image.gamma) ? *image.gamma : 0;
    return color;
}

diagnostics::VideoTraceColor traceFormat(const platform::CompressedFormat& format) {
    return summary(format.subtype, format.width, format.height, format.tags);
}

platform::PixelBuffer capturedSRGBEncodingImage(platform::PixelBuffer image) {
    constexpr platform::ColorTags allBt709{platform::ColorPrimaries::bt709, platform::TransferFunction::bt709,
                                           platform::YCbCrMatrix::bt709};
    // All conditions must hold: video-range NV12, an sRGB colour space, and BT.709 in all three
    // tags. Only the tags change and the pixels stay as they are; other images pass through
    // untouched.
    if (image.pixelFormat == platform::nv12VideoRange && image.space == platform::ColorSpace::sRGB &&
        image.tags == allBt709) {
        image.tags = platform::sRGBVideoTags;
    }
    return image;
}

}  // namespace wendrel::capture::VideoDescription
