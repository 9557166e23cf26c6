/*
 * Checks that a converter which is told only the changed area of a BGRX screen ends up with the
 * same NV12 image as a new converter given the whole screen. Random rectangles are redrawn at
 * several output sizes, and each result is held next to its expected bytes. All held images are
 * compared again after every step, which shows whether a later conversion wrote into one still in
 * use.
 */
#include "platform/linux/frame_converter.h"

#include <algorithm>
#include <deque>
#include <random>

#include <gtest/gtest.h>

namespace wendrel::platform {
namespace {

// Copies row by row, so that padding between rows never enters the comparison. Chroma has half the
// rows, but interleaved pairs make each as wide as a luma row.
Bytes contentsOf(const PixelBuffer& image) {
    Bytes contents;
    for (int row = 0; row < image.height; ++row) append(contents, ByteView(image.luma.row(row), image.width));
    for (int row = 0; row < image.height / 2; ++row) append(contents, ByteView(image.chroma.row(row), image.width));
    return contents;
}

// The scaler's vector and plain code round differently, and where one hands over depends on the area.
bool nearlyEqual(const Bytes& a, const Bytes& b) {
    return std::ranges::equal(a, b, [](int x, int y) { return std::abs(x - y) <= 1; });
}

TEST(FrameConverter, PiecemealUpdatesEqualAFreshConversionAndSpareHeldImages) {
    constexpr int width = 332;
    constexpr int height = 204;
    constexpr PixelArea whole{0, 0, width, height};
    for (const auto& [outputWidth, outputHeight] :
         {std::pair(width, height), std::pair(250, 154), std::pair(166, 102), std::pair(70, 42), std::pair(400, 300)}) {
        // Default seed, so every size and every run draws the same sequence.
        std::mt19937 random;
        const auto below = [&](int limit) { return static_cast<int>(random() % limit); };
        Bytes screen(width * height * 4);
        const BgrxImage source{{screen.data(), width * 4}, width, height};
        FrameConverter converter(outputWidth, outputHeight, 5);
        // A first full conversion gives the later partial ones a picture to build on.
        converter.convert(source, {whole});

        std::deque<std::pair<PixelBuffer, Bytes>> held;
        for (int step = 0; step < 60; ++step) {
            const int left = below(width);
            const int top = below(height);
            const PixelArea area =
                PixelArea{left, top, left + 1 + below(90), top + 1 + below(90)}.clippedTo(width, height);
            for (int y = area.top; y < area.bottom; ++y) {
                // Without std::ref the generator would be copied, and each row would repeat the
                // same bytes.
                std::generate_n(&screen[(y * width + left) * 4], area.width() * 4, std::ref(random));
            }
            const Bytes expected =
                contentsOf(FrameConverter(outputWidth, outputHeight, 1).convert(source, {whole}).image);
            held.emplace_back(converter.convert(source, {area}).image, expected);
            for (const auto& [image, contents] : held)
                ASSERT_TRUE(nearlyEqual(contentsOf(image), contents)) << outputWidth << " " << step;

            EXPECT_EQ(converter.ready(), held.size() < 5);
            // Exactly five are held here, so dropping the oldest one to five stays in range.
            if (!converter.ready()) held.erase(held.begin(), held.begin() + 1 + below(5));
        }
    }
}

}  // namespace
}  // namespace wendrel::platform
