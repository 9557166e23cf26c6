#include "input/cursor_raster_encoder.h"

#include <algorithm>

#include <png.h>

namespace wendrel::input {
namespace {

using platform::CursorImage;

std::size_t sourceBytes(const CursorImage& image) {
    return image.pixels.size() * sizeof(std::uint32_t);
}

// PNG colours are not multiplied by their alpha.
Bytes straightRgba(const CursorImage& image) {
    Bytes rgba;
    rgba.reserve(sourceBytes(image));
    for (const std::uint32_t pixel : image.pixels) {
        const std::uint32_t alpha = pixel >> 24;
        for (const int shift : {16, 8, 0}) {
            const std::uint32_t colour = (pixel >> shift) & 0xff;
            rgba.push_back(alpha == 0 ? 0 : std::min(255u, (colour * 255 + alpha / 2) / alpha));
        }
        rgba.push_back(alpha);
    }
    return rgba;
}

std::optional<Bytes> encodePng(const CursorImage& image, std::size_t maximumBytes) {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    if (std::ssize(image.pixels) != std::int64_t{image.width} * image.height) return std::nullopt;
    png_image description{.version = PNG_IMAGE_VERSION,
                          .width = static_cast<png_uint_32>(image.width),
                          .height = static_cast<png_uint_32>(image.height),
                          .format = PNG_FORMAT_RGBA};
    Bytes png(maximumBytes);
    png_alloc_size_t size = png.size();
    if (!png_image_write_to_memory(&description, png.data(), &size, 0, straightRgba(image).data(), 0, nullptr)) {
        return std::nullopt;
    }
    return toBytes(ByteView(png).first(size));
}

}  // namespace

std::optional<CursorRasterEncoder::Shape> CursorRasterEncoder::shape(const CursorImage& image, double pointsPerPixel) {
    const auto known = std::ranges::find_if(
        entries_, [&](const Entry& entry) { return entry.pointsPerPixel == pointsPerPixel && entry.image == image; });
    if (known != entries_.end()) {
        entries_.splice(entries_.end(), entries_, known);
        return known->shape;
    }
    auto png = encodePng(image, maximumPngBytes);
    if (!png) return std::nullopt;
    Shape shape{++nextID_,
                std::move(*png),
                image.width * pointsPerPixel,
                image.height * pointsPerPixel,
                image.hotX * pointsPerPixel,
                image.hotY * pointsPerPixel};
    if (sourceBytes(image) <= maximumCachedSourceBytes) remember({image, pointsPerPixel, shape});
    return shape;
}

std::set<std::int64_t> CursorRasterEncoder::cachedIDs() const {
    std::set<std::int64_t> ids;
    for (const Entry& entry : entries_) ids.insert(entry.shape.id);
    return ids;
}

bool CursorRasterEncoder::Shape::looksLike(const Shape& other) const {
    return png == other.png && width == other.width && height == other.height && hotX == other.hotX &&
           hotY == other.hotY;
}

std::size_t CursorRasterEncoder::Entry::cost() const {
    return sourceBytes(image) + shape.png.size();
}

void CursorRasterEncoder::remember(Entry entry) {
    bytes_ += entry.cost();
    while (!entries_.empty() && (entries_.size() >= maximumEntries || bytes_ > maximumCacheBytes)) {
        bytes_ -= entries_.front().cost();
        entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
}

}  // namespace wendrel::input
