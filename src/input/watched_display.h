// One display's bounds and mode, asked of the desktop only after something has changed: they are needed for every
// pointer event. Used on its queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/displays.h"

namespace wendrel::input {

class WatchedDisplay {
public:
    // Starts with the main display. `changed` hears of a new choice and of every change to the desktop's layout.
    WatchedDisplay(QueuePtr queue, platform::Displays& displays, std::function<void()> changed = {});
    WatchedDisplay(const WatchedDisplay&) = delete;
    WatchedDisplay& operator=(const WatchedDisplay&) = delete;

    platform::DisplayID id() const { return id_; }
    void choose(platform::DisplayID id);
    // Null while the display is offline or has no area.
    const platform::DisplayInfo* info();

private:
    void invalidate();

    platform::Displays& displays_;
    std::function<void()> changed_;
    platform::DisplayID id_;
    std::optional<platform::DisplayInfo> info_;
    Handle observer_;
};

}  // namespace wendrel::input
