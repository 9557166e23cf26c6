// A picture in memory. Its pixels never change, so copies share them and may go to any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace wendrel::platform {

constexpr std::uint32_t fourCharacterCode(const char (&text)[5]) {
    return static_cast<std::uint32_t>(text[0] << 24 | text[1] << 16 | text[2] << 8 | text[3]);
}

// 8-bit 4:2:0 in limited range, as a luma plane and a plane of interleaved Cb and Cr.
inline constexpr std::uint32_t nv12VideoRange = fourCharacterCode("420v");

// Video traces record these by number.
enum class ColorPrimaries { unknown, bt709, p3D65, bt2020 };
enum class TransferFunction { unknown, bt709, sRGB, hlg, pq, gamma };
enum class YCbCrMatrix { unknown, bt709, bt601, bt2020 };
enum class ColorSpace { unknown, sRGB, bt709, displayP3, bt2020 };

struct ColorTags {
    ColorPrimaries primaries{};
    TransferFunction transfer{};
    YCbCrMatrix matrix{};

    bool operator==(const ColorTags&) const = default;
};

inline constexpr ColorTags sRGBVideoTags{ColorPrimaries::bt709, TransferFunction::sRGB, YCbCrMatrix::bt709};

struct Plane {
    const std::uint8_t* bytes = nullptr;
    std::size_t stride = 0;

    const std::uint8_t* row(std::size_t index) const { return bytes + index * stride; }
};

struct PixelBuffer {
    std::uint32_t pixelFormat = nv12VideoRange;
    int width = 0;
    int height = 0;
    Plane luma;
    Plane chroma;
    ColorTags tags;
    ColorSpace space{};
    bool hasIccProfile = false;
    std::optional<double> gamma;
    std::shared_ptr<const void> storage;  // keeps the planes alive

    bool isNv12(int wantedWidth, int wantedHeight) const {
        return pixelFormat == nv12VideoRange && width == wantedWidth && height == wantedHeight && luma.bytes &&
               chroma.bytes;
    }
};

}  // namespace wendrel::platform
