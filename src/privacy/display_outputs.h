// Blacks out displays through their gamma tables, and puts them back exactly as they were. Every write is read back,
// since a display that only seems black would show the session to the room.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fields.h"
#include "platform/display_gamma.h"

namespace wendrel::privacy {

struct DisplayOutputSnapshot : platform::GammaTables {
    static constexpr std::size_t minimumEntries = 2;
    static constexpr std::size_t maximumEntries = 4096;

    platform::DisplayID id = 0;
    // Includes who the monitor is, so that another one at the same connector does not get these tables.
    std::string identity;

    bool valid() const;

    WENDREL_FIELDS(id, identity, red, green, blue)
};

using SnapshotsByIdentity = std::map<std::string, DisplayOutputSnapshot>;

class DisplayOutputs {
public:
    static constexpr std::size_t maximumDisplays = 63;
    static constexpr float restoreTolerance = 1e-5f;

    DisplayOutputs(platform::Displays& displays, platform::DisplayGamma& gamma) : displays_(displays), gamma_(gamma) {}

    static std::string identity(const platform::DisplayInfo& display);

    bool isAvailable() const { return gamma_.isAvailable(); }
    // Every display but our virtual one. Nothing when the list cannot be had.
    std::optional<std::vector<platform::DisplayInfo>> physicalDisplays() const;
    bool stillConnected(platform::DisplayID id, const std::string& identity) const;

    // A valid snapshot to come back to, or nothing.
    std::optional<DisplayOutputSnapshot> snapshot(const platform::DisplayInfo& display) const;
    // Nothing when the tables cannot be read.
    std::optional<bool> isBlack(platform::DisplayID id);
    bool blackout(const DisplayOutputSnapshot& saved);
    // True also for a display that has gone.
    bool restore(const DisplayOutputSnapshot& saved);
    // A display that fails does not keep the others black.
    bool restoreAll(const SnapshotsByIdentity& originals);

    // Whether some display shows nothing at all, as a guard that died with its host leaves it. One that is only
    // dark is somebody's choice.
    bool anyLeftBlack();
    // Gives every black table what it had before this process wrote to it, or a plain ramp.
    bool clearLeftoverBlackouts() { return gamma_.clearLeftoverBlackouts(); }

private:
    bool readCurrent(platform::DisplayID id);

    platform::Displays& displays_;
    platform::DisplayGamma& gamma_;
    platform::GammaTables current_;  // kept for its room: every display is read twice a second
};

}  // namespace wendrel::privacy
