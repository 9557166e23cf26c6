#include "support/screen/screen_picture.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/linux/randr_displays.h"
#include "platform/linux/x_screen_source.h"
#include "support/waiting.h"

namespace wendrel::test {

Picture screenNow() {
    std::mutex mutex;
    std::optional<platform::ScreenSample> first;
    const Handle stream = platform::makeXScreenSource()->stream(
        {.display = platform::makeRandrDisplays()->mainDisplay(), .width = 1'920, .height = 1'080, .queueDepth = 5},
        {.sample =
             [&](platform::ScreenSample sample) {
                 const std::lock_guard lock(mutex);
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
    for (int row = 0; row < image.height; ++row) append(screen.luma, ByteView(image.luma.row(row), image.width));
    for (int row = 0; row < image.height / 2; ++row) {
        for (int column = 0; column < image.width / 2; ++column) {
            screen.cb.push_back(image.chroma.row(row)[2 * column]);
            screen.cr.push_back(image.chroma.row(row)[2 * column + 1]);
        }
    }
    return screen;
}

Gap gapBetween(const Picture& picture, const Picture& screen, const platform::Rect& area) {
    Gap gap;
    if (picture.luma.size() != screen.luma.size()) return {std::numeric_limits<double>::infinity(), 0, 0};
    const auto [left, top, width, height] = area;
    for (auto y = static_cast<int>(top); y < static_cast<int>(top + height); ++y) {
        for (auto x = static_cast<int>(left); x < static_cast<int>(left + width); ++x) {
            const Rgb shown = picture.at(x, y), wanted = screen.at(x, y);
            const int error = std::max({std::abs(shown.red - wanted.red), std::abs(shown.green - wanted.green),
                                        std::abs(shown.blue - wanted.blue)});
            gap.mean += error;
            gap.over24 += error > 24;
            gap.over60 += error > 60;
        }
    }
    gap.mean /= area.width * area.height;
    return gap;
}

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

}  // namespace wendrel::test
