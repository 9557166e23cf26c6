#include "platform/linux/screen_layout.h"

#include <algorithm>

namespace wendrel::platform {
namespace {

constexpr std::size_t horizontalScale = 0;
constexpr std::size_t verticalScale = 4;

int scaled(int length, std::int64_t scale) {
    return static_cast<int>((length * scale + CrtcLayout::unitScale - 1) / CrtcLayout::unitScale);
}

// Rounded down, because the server rounds the scaled size up.
std::int32_t scaleBetween(int from, int to) {
    return static_cast<std::int32_t>(std::int64_t{to} * CrtcLayout::unitScale / from);
}

}  // namespace

int CrtcLayout::width() const {
    return scaled(modeWidth, transform.at(horizontalScale));
}

int CrtcLayout::height() const {
    return scaled(modeHeight, transform.at(verticalScale));
}

bool CrtcLayout::overlaps(const CrtcLayout& other) const {
    return x < other.x + other.width() && other.x < x + width() && y < other.y + other.height() &&
           other.y < y + height();
}

void CrtcLayout::scaleTo(int areaWidth, int areaHeight) {
    transform = CrtcLayout().transform;
    transform[horizontalScale] = scaleBetween(modeWidth, areaWidth);
    transform[verticalScale] = scaleBetween(modeHeight, areaHeight);
    filter = "bilinear";
}

CrtcLayout* ScreenLayout::showing(std::uint64_t output) {
    const auto found = std::ranges::find_if(
        crtcs, [&](const CrtcLayout& crtc) { return std::ranges::count(crtc.outputs, output) > 0; });
    return found == crtcs.end() ? nullptr : &*found;
}

void ScreenLayout::add(const CrtcLayout& crtc) {
    crtcs.insert(std::ranges::upper_bound(crtcs, crtc.id, {}, &CrtcLayout::id), crtc);
}

void ScreenLayout::moveAside(std::uint64_t output) {
    CrtcLayout* moved = showing(output);
    if (!moved) return;
    bool overlapping = false;
    int rightEdge = 0;
    for (const CrtcLayout& other : crtcs) {
        if (other.id == moved->id) continue;
        overlapping = overlapping || other.overlaps(*moved);
        rightEdge = std::max(rightEdge, other.x + other.width());
    }
    if (overlapping) moved->x = rightEdge;
}

void ScreenLayout::fitScreen() {
    if (crtcs.empty()) return;
    const int left = std::ranges::min(crtcs, {}, &CrtcLayout::x).x;
    const int top = std::ranges::min(crtcs, {}, &CrtcLayout::y).y;
    width = height = 0;
    for (CrtcLayout& crtc : crtcs) {
        crtc.x -= left;
        crtc.y -= top;
        width = std::max(width, crtc.x + crtc.width());
        height = std::max(height, crtc.y + crtc.height());
    }
}

}  // namespace wendrel::platform
