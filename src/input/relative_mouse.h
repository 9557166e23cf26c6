// Pointer input as a real mouse makes it, without positions. Games and 3-D applications need that raw motion, and it
// does not pin the cursor inside one display.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/event_poster.h"

namespace wendrel::input {

inline constexpr int buttonCount = 3;

// A press counts as a single, double or triple click.
int clampClicks(std::int64_t clicks);

class RelativeMousePosting {
public:
    virtual ~RelativeMousePosting() = default;

    // Both answer whether the event was posted.
    virtual bool move(std::int64_t dx, std::int64_t dy, const std::set<int>& buttons, platform::EventFlags flags) = 0;
    virtual bool button(int button, bool down, int clicks, platform::EventFlags flags) = 0;
};

class NativeRelativeMouse final : public RelativeMousePosting {
public:
    // Null when the desktop offers no mouse.
    static std::shared_ptr<NativeRelativeMouse> open(platform::EventPoster& poster);
    explicit NativeRelativeMouse(std::unique_ptr<platform::MouseDevice> device) : device_(std::move(device)) {}

    bool move(std::int64_t dx, std::int64_t dy, const std::set<int>& buttons, platform::EventFlags flags) override;
    bool button(int button, bool down, int clicks, platform::EventFlags flags) override;

private:
    struct Press {
        std::int16_t number;
        int clicks;
    };

    bool post(const platform::MouseReport& report);

    std::unique_ptr<platform::MouseDevice> device_;
    std::int16_t nextButtonEvent_ = 0;
    std::map<int, Press> buttonEvents_;
};

}  // namespace wendrel::input
