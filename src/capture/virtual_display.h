// Owns at most one virtual monitor, and can make the physical displays mirror it and put them back as they were.
// Failures throw an Error whose text exists in Korean only. Used on the main queue.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/display_configurator.h"

namespace wendrel::capture {

class WNVirtualDisplay {
public:
    // Both outlive this object.
    WNVirtualDisplay(platform::Displays& displays, platform::DisplayConfigurator& configurator)
        : displays_(displays), configurator_(configurator) {}
    WNVirtualDisplay(const WNVirtualDisplay&) = delete;
    WNVirtualDisplay& operator=(const WNVirtualDisplay&) = delete;
    ~WNVirtualDisplay() { destroy(); }

    // Taken when a monitor is made.
    bool wideColor = false;
    bool usesHiDPI = true;
    double refreshRate = 0;  // Hz; 0 is unset

    // 0 without a monitor.
    platform::DisplayID displayID() const { return monitor_ ? monitor_->displayID() : 0; }

    // Replaces any monitor by one whose base mode has this size in points.
    void createWithWidth(int width, int height);
    // Without a rate, `refreshRate` or else 60 Hz.
    void selectWidth(int width, int height, int pixelWidth, int pixelHeight, std::optional<double> rate = std::nullopt);
    // False, and nothing done, without a monitor or while the displays already mirror it.
    [[nodiscard]] bool mirrorHardware();
    // These two never fail.
    void restoreHardware();
    void destroy();

private:
    platform::VirtualMonitorDescription describeMonitor(int width, int height) const;

    platform::Displays& displays_;
    platform::DisplayConfigurator& configurator_;
    std::unique_ptr<platform::VirtualMonitor> monitor_;
    std::optional<std::vector<platform::DisplayInfo>> originals_;  // while mirrored
};

}  // namespace wendrel::capture
