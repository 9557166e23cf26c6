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

// The pixels of a picture over an area, but for some parts of it, that lie more than `tolerance` in some colour
// outside what the screen shows anywhere within `reach` pixels of them. Softening a picture only mixes pixels that lie
// near one another, so a soft picture has next to none; letters or detail that came from elsewhere on the screen put
// ink where none is near, and their strokes count. A page coded at a coarse index, 2.9 off, had 2 of them, where
// 2,048 of its pixels lay more than 24 outside; a superblock of text taken from two lines below has 461, and one taken
// from a few pixels along 50.
struct Strays {
    static constexpr int reach = 2;
    static constexpr int tolerance = 72;
};
int straysBetween(const Picture& picture, const Picture& screen, const platform::Rect& area,
                  const std::vector<platform::Rect>& leftOut = {});

}  // namespace wendrel::test
