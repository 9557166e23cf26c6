// The screen of the desktop as the capture reads it, and how far a decoded picture is from it.
#pragma once

#include <vector>

#include "platform/geometry.h"
#include "support/decoder/video_decoder.h"

namespace wendrel::test {

// Of the main display, in the form of a decoded picture.
Picture screenNow();

// How far a picture is from the screen over an area, by the largest of red, green and blue at each pixel.
struct Gap {
    double mean = 0;
    int over24 = 0;
    int over60 = 0;
};

Gap gapBetween(const Picture& picture, const Picture& screen, const platform::Rect& area);
// The same but for some parts of the area, which do not overlap: where something moves, say.
Gap gapBetween(const Picture& picture, const Picture& screen, const platform::Rect& area,
               const std::vector<platform::Rect>& leftOut);

}  // namespace wendrel::test
