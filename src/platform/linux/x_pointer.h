// For source files of this folder only.
#pragma once

#include <optional>

#include "platform/geometry.h"
#include "platform/linux/x_connection.h"

namespace wendrel::platform {

// Nothing when the pointer is on another X screen, or the server has gone.
inline std::optional<Point> pointerLocation(const XConnection& connection) {
    Window root = None, child = None;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned state = 0;
    if (!XQueryPointer(connection.display(), connection.root(), &root, &child, &x, &y, &windowX, &windowY, &state)) {
        return std::nullopt;
    }
    return Point(x, y);
}

}  // namespace wendrel::platform
