// How the X screen is divided among its CRTCs, as a plain value that can be changed, compared and stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fields.h"

namespace wendrel::platform {

struct CrtcLayout {
    static constexpr std::int32_t unitScale = 1 << 16;

    std::uint64_t id = 0;
    std::vector<std::uint64_t> outputs;
    std::uint64_t mode = 0;
    int modeWidth = 0;  // after rotation
    int modeHeight = 0;
    int rotation = 1;
    // A 3×3 matrix in 16.16 fixed point, from the mode's pixels to the screen's.
    std::vector<std::int32_t> transform{unitScale, 0, 0, 0, unitScale, 0, 0, 0, unitScale};
    std::string filter;
    int x = 0;
    int y = 0;
    WENDREL_FIELDS(id, outputs, mode, modeWidth, modeHeight, rotation, transform, filter, x, y)

    // The area of the screen that it shows.
    int width() const;
    int height() const;
    bool overlaps(const CrtcLayout& other) const;
    // Stretches its picture so that it shows an area of this size.
    void scaleTo(int areaWidth, int areaHeight);

    bool operator==(const CrtcLayout&) const = default;
};

struct ScreenLayout {
    int width = 0;
    int height = 0;
    std::uint64_t primary = 0;
    std::vector<CrtcLayout> crtcs;  // those that are on, by id
    WENDREL_FIELDS(width, height, primary, crtcs)

    CrtcLayout* showing(std::uint64_t output);
    void add(const CrtcLayout& crtc);
    // Moves that output's CRTC to the right of all others, if it overlaps any.
    void moveAside(std::uint64_t output);
    // Makes the screen just hold its CRTCs.
    void fitScreen();

    bool operator==(const ScreenLayout&) const = default;
};

}  // namespace wendrel::platform
