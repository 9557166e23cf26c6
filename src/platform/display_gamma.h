// The lookup tables between a display's picture and its light. They do not affect capture, and they outlive the
// process that wrote them. Used on one queue.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/displays.h"

namespace wendrel::platform {

// Entries run from 0 to 1.
struct GammaTables {
    std::vector<float> red, green, blue;

    bool isBlack() const {
        const auto dark = [](const auto& table) { return std::ranges::all_of(table, [](float v) { return v == 0; }); };
        return dark(red) && dark(green) && dark(blue);
    }
};

class DisplayGamma {
public:
    virtual ~DisplayGamma() = default;

    // False without a desktop, and on one where the tables would only seem to work.
    virtual bool isAvailable() = 0;

    // Reuses the room in `tables`.
    virtual bool read(DisplayID display, GammaTables& tables) = 0;
    // Tables to come back to later: as `read`, but never black ones that somebody left behind.
    virtual bool readOriginal(DisplayID display, GammaTables& tables) = 0;
    virtual bool write(DisplayID display, const GammaTables& tables) = 0;

    // Tables stay with the graphics card when a display is unplugged or moved, and the next display would inherit
    // them. This replaces every black one.
    virtual bool clearLeftoverBlackouts() = 0;
};

}  // namespace wendrel::platform
