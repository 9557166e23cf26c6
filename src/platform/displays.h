// The displays that show the desktop. Bounds are in desktop coordinates, the ones that the pointer moves in;
// only a mode knows about points.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/queue.h"
#include "platform/geometry.h"

namespace wendrel::platform {

// Never 0, and the same in every process of one desktop session.
using DisplayID = std::uint32_t;

// The vendor number of every virtual monitor that this program makes.
inline constexpr std::uint32_t virtualDisplayVendor = 0x574E;

struct DisplayMode {
    std::uint32_t id = 0;
    int width = 0;  // points
    int height = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::optional<double> refreshRate;  // Hz

    bool operator==(const DisplayMode&) const = default;
};

struct DisplayInfo {
    DisplayID id = 0;
    std::string name;       // for people
    std::string connector;  // as the desktop's settings know it, such as "HDMI-1"
    Rect bounds;
    DisplayMode mode;
    std::uint32_t vendor = 0;  // these three are 0 when the monitor does not say
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    DisplayID mirrors = 0;  // the display whose picture this one repeats, or 0

    bool operator==(const DisplayInfo&) const = default;
};

// May be used from any thread.
class Displays {
public:
    virtual ~Displays() = default;

    // Every display that is switched on, mirrors included, the main display first. Empty without a desktop.
    virtual std::vector<DisplayInfo> online() = 0;
    // The modes that a display offers, in the system's order. Nothing for a display that is not online.
    virtual std::optional<std::vector<DisplayMode>> modes(DisplayID display) = 0;
    // Calls `changed` on `queue` after displays came, went, moved or changed mode. Drop the handle on that queue.
    virtual Handle observe(QueuePtr queue, std::function<void()> changed) = 0;

    std::optional<DisplayInfo> find(DisplayID display) {
        for (DisplayInfo& candidate : online()) {
            if (candidate.id == display) return std::move(candidate);
        }
        return std::nullopt;
    }

    // 0 when no display is online.
    DisplayID mainDisplay() {
        const std::vector<DisplayInfo> all = online();
        return all.empty() ? 0 : all.front().id;
    }
};

}  // namespace wendrel::platform
