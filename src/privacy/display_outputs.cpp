/*
 * Copies displays' gamma tables, puts zeros in their place, and later writes the copies back. A
 * snapshot carries an identity string, and blackout and restore write only while the display with
 * that id still yields the same string. Both then read the tables back into current_, which
 * isBlack overwrites too, so its contents hold only until the next read and calls that use it must
 * not overlap.
 */
#include "privacy/display_outputs.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

namespace wendrel::privacy {
namespace {

using platform::DisplayID;
using platform::DisplayInfo;
using Table = std::vector<float>;

// Red sets the length that green and blue must share. A NaN entry fails both comparisons, so it is
// refused just like 1.2 or -0.1.
bool validTables(const platform::GammaTables& tables) {
    const std::size_t count = tables.red.size();
    const auto validTable = [&](const Table& table) {
        return table.size() == count &&
               std::ranges::all_of(table, [](float entry) { return entry >= 0 && entry <= 1; });
    };
    return count >= DisplayOutputSnapshot::minimumEntries && count <= DisplayOutputSnapshot::maximumEntries &&
           validTable(tables.red) && validTable(tables.green) && validTable(tables.blue);
}

// Tables of different lengths are unequal. An entry saved as 0.5 may come back as 0.500004, but
// not as 0.50002.
bool nearlyEqual(const Table& a, const Table& b) {
    return std::ranges::equal(a, b,
                              [](float x, float y) { return std::abs(x - y) < DisplayOutputs::restoreTolerance; });
}

}  // namespace

bool DisplayOutputSnapshot::valid() const {
    return !identity.empty() && validTables(*this);
}

std::string DisplayOutputs::identity(const DisplayInfo& display) {
    return fmt::format("{}:{}:{}:{}", display.id, display.vendor, display.model, display.serial);
}

// The limit counts virtual displays too: 64 online give nothing, even when one of them is virtual.
// An empty list is a real answer and differs from nothing.
std::optional<std::vector<DisplayInfo>> DisplayOutputs::physicalDisplays() const {
    std::vector<DisplayInfo> all = displays_.online();
    if (!isAvailable() || all.size() > maximumDisplays) return std::nullopt;
    std::erase_if(all, [](const DisplayInfo& display) { return display.vendor == platform::virtualDisplayVendor; });
    return all;
}

bool DisplayOutputs::stillConnected(DisplayID id, const std::string& savedIdentity) const {
    const auto display = displays_.find(id);
    return display && identity(*display) == savedIdentity;
}

std::optional<DisplayOutputSnapshot> DisplayOutputs::snapshot(const DisplayInfo& display) const {
    // The empty braces are the GammaTables base, which readOriginal fills in before valid() looks
    // at it.
    DisplayOutputSnapshot saved{{}, display.id, identity(display)};
    if (!gamma_.readOriginal(display.id, saved) || !saved.valid()) return std::nullopt;
    return saved;
}

std::optional<bool> DisplayOutputs::isBlack(DisplayID id) {
    if (!readCurrent(id)) return std::nullopt;
    return current_.isBlack();
}

bool DisplayOutputs::blackout(const DisplayOutputSnapshot& saved) {
    if (!saved.valid() || !stillConnected(saved.id, saved.identity)) return false;
    const Table zeros(saved.red.size());
    // Tables that cannot be read back are not "true" either, so they count as a failed blackout.
    return gamma_.write(saved.id, {zeros, zeros, zeros}) && isBlack(saved.id) == true;
}

// Nothing to write counts as success. Otherwise a monitor unplugged during the session would make
// restoreAll fail on every retry, and the guard would never finish.
bool DisplayOutputs::restore(const DisplayOutputSnapshot& saved) {
    if (!saved.valid() || !stillConnected(saved.id, saved.identity)) return true;
    return gamma_.write(saved.id, saved) && readCurrent(saved.id) && nearlyEqual(saved.red, current_.red) &&
           nearlyEqual(saved.green, current_.green) && nearlyEqual(saved.blue, current_.blue);
}

bool DisplayOutputs::restoreAll(const SnapshotsByIdentity& originals) {
    bool restored = true;
    // No short circuit here: if the second of three fails, the third is still restored. The sweep
    // below stands before the && for the same reason, and the result is still false.
    for (const auto& [_, saved] : originals) restored &= restore(saved);
    return clearLeftoverBlackouts() && restored;
}

// False also when the list or a table cannot be read, so it does not prove that every display
// shows a picture.
bool DisplayOutputs::anyLeftBlack() {
    const auto displays = physicalDisplays();
    return displays &&
           std::ranges::any_of(*displays, [this](const DisplayInfo& display) { return isBlack(display.id) == true; });
}

bool DisplayOutputs::readCurrent(DisplayID id) {
    return gamma_.read(id, current_) && validTables(current_);
}

}  // namespace wendrel::privacy
