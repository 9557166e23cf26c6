// Turns the screen's pixels into NV12 images of one size. Images come from a small pool, and only what has
// changed since an image was last filled is converted again.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "platform/geometry.h"
#include "platform/pixel_buffer.h"

namespace wendrel::platform {

// Four bytes a pixel: blue, green, red, unused.
struct BgrxImage {
    Plane pixels;
    int width = 0;
    int height = 0;
};

struct PixelArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    PixelArea clippedTo(int limitWidth, int limitHeight) const;
};

class FrameConverter {
public:
    struct Frame {
        PixelBuffer image;
        std::vector<Rect> dirtyRects;
    };

    // The width and height are even.
    FrameConverter(int width, int height, int poolSize);

    // False while every image of the pool is held by somebody.
    bool ready() const { return bestFreeSlot() != nullptr; }
    // Only when ready. `changed` is where the source differs from the one before: all of it, the first time and
    // whenever its size is new.
    Frame convert(const BgrxImage& source, const std::vector<PixelArea>& changed);

private:
    struct Slot {
        Bytes planes;
        std::uint64_t version = 0;
        std::atomic<bool> held = false;
    };

    std::shared_ptr<Slot> bestFreeSlot() const;
    PixelArea scale(const BgrxImage& source, const PixelArea& changed);
    void markTiles(const PixelArea& area);
    void bringUpToDate(Slot& slot, Plane source) const;
    PixelBuffer lend(const std::shared_ptr<Slot>& slot) const;

    int width_;
    int height_;
    std::size_t stride_;
    int tileColumns_;
    std::uint64_t version_ = 0;
    std::vector<std::uint64_t> tileVersions_;  // when each tile last changed
    std::vector<std::shared_ptr<Slot>> slots_;
    Bytes scaled_;
};

}  // namespace wendrel::platform
