/*
 * Takes one frame of the main display through the platform's X screen source, lays it out as a
 * decoded picture, and measures how far another picture is from it. The gap functions compare
 * pixel with pixel, the second taking parts away from the result of the first, while the stray
 * count compares each pixel with the range of colours around it on the screen. Picture and screen
 * share one set of pixel coordinates, and their luma planes must be of equal size before pixels
 * are read.
 */
#include "support/screen/screen_picture.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/linux/randr_displays.h"
#include "platform/linux/x_screen_source.h"
#include "support/waiting.h"

namespace wendrel::test {

// Streams only until the first sample arrives, then copies that sample out. Throws when the wait
// ends without one.
Picture screenNow() {
    std::mutex mutex;
    std::optional<platform::ScreenSample> first;
    // Declared after the mutex and the sample so that it is destroyed before them, since its
    // callback refers to both. The lock taken further down is released earlier still.
    const Handle stream = platform::makeXScreenSource()->stream(
        {.display = platform::makeRandrDisplays()->mainDisplay(), .width = 1'920, .height = 1'080, .queueDepth = 5},
        {.sample =
             [&](platform::ScreenSample sample) {
                 const std::lock_guard lock(mutex);
                 // Later samples are dropped, so the picture is the first one that came.
                 if (!first) first = std::move(sample);
             },
         .stopped = [](const Error&) {}});
    const bool came = waitUntil([&] {
        const std::lock_guard lock(mutex);
        return first.has_value();
    });
    if (!came) throw std::runtime_error("The screen sent no picture.");
    const std::lock_guard lock(mutex);
    const platform::PixelBuffer& image = first.value().image;
    Picture screen{.width = image.width, .height = image.height};
    // Copies the visible width row by row, so bytes that may pad the end of a row stay out.
    for (int row = 0; row < image.height; ++row) append(screen.luma, ByteView(image.luma.row(row), image.width));
    // Chroma has half the rows and columns, with Cb and Cr side by side: column 3 is bytes 6 and
    // 7. The picture wants them in two planes.
    for (int row = 0; row < image.height / 2; ++row) {
        for (int column = 0; column < image.width / 2; ++column) {
            screen.cb.push_back(image.chroma.row(row)[2 * column]);
            screen.cr.push_back(image.chroma.row(row)[2 * column + 1]);
        }
    }
    return screen;
}

// Adds up the errors in `mean` and divides at the end. The area is not clipped, so it must lie
// within the picture and hold at least one pixel.
Gap gapBetween(const Picture& picture, const Picture& screen, const platform::Rect& area) {
    Gap gap;
    // Pictures of different sizes are infinitely far apart. Only the mean tells of this; the
    // counts stay at 0.
    if (picture.luma.size() != screen.luma.size()) return {std::numeric_limits<double>::infinity(), 0, 0};
    const auto [left, top, width, height] = area;
    for (auto y = static_cast<int>(top); y < static_cast<int>(top + height); ++y) {
        for (auto x = static_cast<int>(left); x < static_cast<int>(left + width); ++x) {
            const Rgb shown = picture.at(x, y), wanted = screen.at(x, y);
            const int error = std::max({std::abs(shown.red - wanted.red), std::abs(shown.green - wanted.green),
                                        std::abs(shown.blue - wanted.blue)});
            gap.mean += error;
            // Each comparison adds 0 or 1. An error of 24 is not counted, one of 25 counts here,
            // and one of 61 counts in both.
            gap.over24 += error > 24;
            gap.over60 += error > 60;
        }
    }
    gap.mean /= area.width * area.height;
    return gap;
}

// Turns means back into sums so that the parts can be subtracted. An area of 100 pixels with mean
// 3 has the sum 300; leaving out 20 pixels with mean 10 takes away 200, and 100 / 80 gives 1.25.
// The parts must lie inside the area and leave some of it over.
Gap gapBetween(const Picture& picture, const Picture& screen, const platform::Rect& area,
               const std::vector<platform::Rect>& leftOut) {
    Gap gap = gapBetween(picture, screen, area);
    double pixels = area.width * area.height, sum = gap.mean * pixels;
    for (const platform::Rect& part : leftOut) {
        const Gap left = gapBetween(picture, screen, part);
        sum -= left.mean * part.width * part.height;
        pixels -= part.width * part.height;
        gap.over24 -= left.over24;
        gap.over60 -= left.over60;
    }
    gap.mean = sum / pixels;
    return gap;
}

// Different sizes give the largest int, so that a check against an upper limit fails.
int straysBetween(const Picture& picture, const Picture& screen, const platform::Rect& area,
                  const std::vector<platform::Rect>& leftOut) {
    constexpr int reach = Strays::reach;
    if (picture.luma.size() != screen.luma.size()) return std::numeric_limits<int>::max();
    // The window is the area widened by `reach` and clipped to the screen, so that pixels at the
    // area's edge see all their neighbours. With x 100 and width 50 it runs from 98 up to, but not
    // including, 152.
    const int left = std::max(static_cast<int>(area.x) - reach, 0);
    const int top = std::max(static_cast<int>(area.y) - reach, 0);
    const int right = std::min(static_cast<int>(area.x + area.width) + reach, screen.width);
    const int bottom = std::min(static_cast<int>(area.y + area.height) + reach, screen.height);
    const int width = right - left, height = bottom - top;
    if (width <= 0 || height <= 0) return 0;
    // The least and the most of each colour within reach, found across the rows and then down the columns.
    using Levels = std::array<int, 3>;
    std::vector<Levels> colors(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb color = screen.at(left + x, top + y);
            colors[static_cast<std::size_t>(y * width + x)] = {color.red, color.green, color.blue};
        }
    }
    // One pass along a row or a column. Least and most can be taken in two steps, so a pass each
    // way covers the whole 5 by 5 square with 10 looks per pixel instead of 25. The result goes to
    // a new vector, as values already spread would otherwise spread further.
    const auto spread = [&](const std::vector<Levels>& from, int stepX, int stepY, auto pick) {
        std::vector<Levels> to(from.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Levels levels = from[static_cast<std::size_t>(y * width + x)];
                for (int step = -reach; step <= reach; ++step) {
                    const int nearX = x + step * stepX, nearY = y + step * stepY;
                    // Neighbours beyond the window are left out.
                    if (nearX < 0 || nearX >= width || nearY < 0 || nearY >= height) continue;
                    const Levels& near = from[static_cast<std::size_t>(nearY * width + nearX)];
                    for (std::size_t channel = 0; channel < 3; ++channel) {
                        levels[channel] = pick(levels[channel], near[channel]);
                    }
                }
                to[static_cast<std::size_t>(y * width + x)] = levels;
            }
        }
        return to;
    };
    const auto least = [](int a, int b) { return std::min(a, b); };
    const auto most = [](int a, int b) { return std::max(a, b); };
    const std::vector<Levels> lowest = spread(spread(colors, 1, 0, least), 0, 1, least);
    const std::vector<Levels> highest = spread(spread(colors, 1, 0, most), 0, 1, most);

    // The right and bottom edges are outside: x 10 with width 5 covers 10 to 14.
    const auto inside = [](const platform::Rect& rect, int x, int y) {
        return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
    };
    int strays = 0;
    for (auto y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.height); ++y) {
        for (auto x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.width); ++x) {
            if (std::ranges::any_of(leftOut, [&](const platform::Rect& part) { return inside(part, x, y); })) continue;
            const Rgb shown = picture.at(x, y);
            // The levels are stored relative to the window, while x and y are screen coordinates.
            const std::size_t index = static_cast<std::size_t>((y - top) * width + x - left);
            const Levels levels{shown.red, shown.green, shown.blue};
            int outside = 0;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                // The distance to the range, or 0 within it. If the screen nearby has reds from 40
                // to 90, a red of 170 is 80 outside and makes a stray, while 160 is only 70
                // outside and does not.
                outside = std::max(
                    {outside, lowest[index][channel] - levels[channel], levels[channel] - highest[index][channel]});
            }
            strays += outside > Strays::tolerance;
        }
    }
    return strays;
}

}  // namespace wendrel::test
