// Sizes, modes and frame rates of screens, as the client describes them and as the host remembers them.
#pragma once

#include <string>
#include <vector>

#include "base/fields.h"

namespace wendrel::platform {
class UserDefaults;
}

namespace wendrel::wire {

struct ScreenStreamSize {
    int width = 0;
    int height = 0;
    WENDREL_FIELDS(width, height)

    // The size to encode a source at: never enlarged, always even, and at least 2 × 2.
    static ScreenStreamSize capture(int sourceWidth, int sourceHeight, int maximumWidth,
                                    const std::optional<ScreenStreamSize>& displayLimit);

    bool operator==(const ScreenStreamSize&) const = default;
};

struct DisplayModeSnapshot {
    // In points.
    int width = 0;
    int height = 0;
    int pixelsWide = 0;
    int pixelsHigh = 0;
    std::optional<double> refreshRate;
    WENDREL_FIELDS(width, height, pixelsWide, pixelsHigh, refreshRate)

    bool valid() const;
    bool operator==(const DisplayModeSnapshot&) const = default;
};

struct ClientDisplayProfile {
    std::string id;
    std::string name;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 1;
    std::optional<double> refreshRate;
    WENDREL_FIELDS(id, name, pixelWidth, pixelHeight, scale, refreshRate)

    bool valid() const;
    int nativeFrameRate() const;
    DisplayModeSnapshot initialVirtualMode() const;
};

namespace DisplayFrameRate {
// The rate to capture at, from the client's wish, its screen's rate and the captured display's.
int target(std::optional<int> requested, int native, std::optional<double> selected);
}  // namespace DisplayFrameRate

// The mode that a client last used, for one size of its screen.
struct RememberedMode {
    int pixelWidth = 0;
    int pixelHeight = 0;
    DisplayModeSnapshot mode;
    WENDREL_FIELDS(pixelWidth, pixelHeight, mode)
};

namespace RememberedDisplayStore {
std::string key(const std::string& id, int width, int height);
std::optional<DisplayModeSnapshot> mode(const platform::UserDefaults& defaults, const std::string& key);
void save(const DisplayModeSnapshot& snapshot, platform::UserDefaults& defaults, const std::string& key);
// Everything remembered under one id.
std::vector<RememberedMode> modes(const platform::UserDefaults& defaults, const std::string& id);
}  // namespace RememberedDisplayStore

}  // namespace wendrel::wire
