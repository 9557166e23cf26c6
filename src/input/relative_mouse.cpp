#include "input/relative_mouse.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace wendrel::input {
namespace {

using platform::PointerAction;

constexpr std::uint8_t fullPressure = 255;

std::int32_t clampDelta(std::int64_t delta) {
    using Limits = std::numeric_limits<std::int32_t>;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(delta, Limits::min(), Limits::max()));
}

}  // namespace

int clampClicks(std::int64_t clicks) {
    return static_cast<int>(std::clamp<std::int64_t>(clicks, 1, 3));
}

std::shared_ptr<NativeRelativeMouse> NativeRelativeMouse::open(platform::EventPoster& poster) {
    auto device = poster.openMouse();
    return device ? std::make_shared<NativeRelativeMouse>(std::move(device)) : nullptr;
}

bool NativeRelativeMouse::move(std::int64_t dx, std::int64_t dy, const std::set<int>& buttons,
                               platform::EventFlags flags) {
    return post({.action = buttons.empty() ? PointerAction::move : PointerAction::drag,
                 .button = buttons.empty() ? 0 : *buttons.begin(),
                 .dx = clampDelta(dx),
                 .dy = clampDelta(dy),
                 .flags = flags});
}

bool NativeRelativeMouse::button(int button, bool down, int clicks, platform::EventFlags flags) {
    if (button < 0 || button >= buttonCount) return false;
    if (down) {
        if (nextButtonEvent_ == std::numeric_limits<std::int16_t>::max()) nextButtonEvent_ = 0;
        ++nextButtonEvent_;
    }
    Press press{nextButtonEvent_, clampClicks(clicks)};
    if (down) {
        buttonEvents_[button] = press;
    } else if (const auto held = buttonEvents_.extract(button)) {
        press = held.mapped();
    }
    return post({.action = down ? PointerAction::press : PointerAction::release,
                 .button = button,
                 .eventNumber = press.number,
                 .clicks = press.clicks,
                 .pressure = down ? fullPressure : std::uint8_t{0},
                 .flags = flags});
}

bool NativeRelativeMouse::post(const platform::MouseReport& report) {
    const int status = device_->post(report);
    if (status != 0) std::printf("NATIVE_RELATIVE_FAILED status=%d\n", status);
    return status == 0;
}

}  // namespace wendrel::input
