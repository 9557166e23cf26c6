// Where the desktop's cursor is and what it looks like. Used on one queue.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace wendrel::platform {

struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<std::uint32_t> pixels;  // premultiplied ARGB, row by row

    bool operator==(const CursorImage&) const = default;
};

class SystemCursor {
public:
    virtual ~SystemCursor() = default;

    // In desktop coordinates.
    virtual std::optional<Point> location() = 0;
    virtual bool isHidden() = 0;
    // Nothing when the desktop does not tell.
    virtual std::optional<CursorImage> image() = 0;
};

}  // namespace wendrel::platform
