// The colour tags of pictures and streams.
#pragma once

#include "diagnostics/video_trace_point.h"
#include "platform/compression_session.h"

namespace wendrel::capture::VideoDescription {

diagnostics::VideoTraceColor traceColor(const platform::PixelBuffer& image);
diagnostics::VideoTraceColor traceFormat(const platform::CompressedFormat& format);

// A source may tag its sRGB pixels with the BT.709 curve, which an encoder set to sRGB would then convert from.
// This gives the same pixels with the curve that they really have; any other image comes back as it is.
platform::PixelBuffer capturedSRGBEncodingImage(platform::PixelBuffer image);

}  // namespace wendrel::capture::VideoDescription
