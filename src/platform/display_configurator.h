// Adds a virtual monitor to the desktop and rearranges displays. Nothing is stored as the user's setting.
// Used on one queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/displays.h"

namespace wendrel::platform {

struct VirtualMonitorDescription {
    struct Mode {
        int width = 0;  // points
        int height = 0;
        double refreshRate = 0;

        bool operator==(const Mode&) const = default;
    };

    // CIE x and y.
    struct Chromaticities {
        Point red, green, blue, white;
    };

    std::string name;
    int maxPixelsWide = 0;
    int maxPixelsHigh = 0;
    double widthMillimeters = 0;
    double heightMillimeters = 0;
    Chromaticities chromaticities;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    bool hiDPI = false;       // offer each mode also with two pixels to a point
    std::vector<Mode> modes;  // the monitor starts in the first
};

// The monitor goes away with this object, which must not outlive its configurator.
class VirtualMonitor {
public:
    virtual ~VirtualMonitor() = default;
    virtual DisplayID displayID() const = 0;
};

// What is absent stays as it is.
struct DisplayChange {
    DisplayID display = 0;
    std::optional<DisplayID> mirrors;  // 0 for none
    std::optional<DisplayMode> mode;
    std::optional<Point> origin;

    bool operator==(const DisplayChange&) const = default;
};

class DisplayConfigurator {
public:
    enum class Failure { unavailable, createFailed, settingsFailed };

    struct Creation {
        std::unique_ptr<VirtualMonitor> monitor;
        Failure failure = Failure::unavailable;  // when there is no monitor
    };

    virtual ~DisplayConfigurator() = default;

    virtual Creation createMonitor(const VirtualMonitorDescription& description) = 0;
    // Makes all the changes, in order, or none. Gives 0 or the system's error code.
    virtual int apply(const std::vector<DisplayChange>& changes) = 0;
};

}  // namespace wendrel::platform
