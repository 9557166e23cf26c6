// Where the desktop keeps its picture, and the means to make a small JPEG of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/files.h"

namespace wendrel::platform {

class WallpaperSettings {
public:
    virtual ~WallpaperSettings() = default;

    // The files chosen for one display, or with no connector those for all displays; the likeliest first. They
    // need not exist.
    virtual std::vector<Path> choices(const std::optional<std::string>& connector) = 0;
};

struct RgbImage {
    int width = 0;
    int height = 0;
    Bytes pixels;  // three bytes each, rows without padding
};

// May be used from any thread. Whatever cannot be done gives nothing.
class ImageCodec {
public:
    virtual ~ImageCodec() = default;

    // Both come upright, and scaled down until no side is longer than `longestSide`.
    virtual std::optional<RgbImage> thumbnail(const Path& picture, int longestSide) = 0;
    virtual std::optional<RgbImage> firstFrame(const Path& movie, int longestSide) = 0;
    // `quality` is 0 to 1.
    virtual std::optional<Bytes> encodeJpeg(const RgbImage& image, double quality) = 0;
};

}  // namespace wendrel::platform
