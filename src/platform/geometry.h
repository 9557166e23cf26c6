// Positions and sizes on the desktop or in a picture. The origin is at the top left.
#pragma once

namespace wendrel::platform {

struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Point origin() const { return {x, y}; }
    bool operator==(const Rect&) const = default;
};

}  // namespace wendrel::platform
