#pragma once

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace wendrel::test {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;

    // The default allows for lossy coding of a flat area, but not for a wrong colour matrix or range.
    bool isNear(const Rgb& other, int tolerance = 8) const {
        return std::max({std::abs(red - other.red), std::abs(green - other.green), std::abs(blue - other.blue)}) <=
               tolerance;
    }

    friend std::ostream& operator<<(std::ostream& stream, const Rgb& color) {
        return stream << "(" << color.red << ", " << color.green << ", " << color.blue << ")";
    }
};

}  // namespace wendrel::test
