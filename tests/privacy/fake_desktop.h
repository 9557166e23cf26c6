/*
 * Keeps gamma tables and a screen lock in memory, so that tests can set the state of a desktop and
 * look at what the code under test did to it. Nothing happens by itself: the test changes the
 * public fields between steps.
 */
#pragma once

#include <map>
#include <set>

#include "platform/display_gamma.h"
#include "platform/screen_locker.h"
#include "support/listed_displays.h"

namespace wendrel::test {

inline const platform::GammaTables usualTables{{0, 0.1f, 1}, {0, 0.5f, 1}, {0, 0.5f, 0.9f}};

struct FakeGamma final : platform::DisplayGamma {
    bool isAvailable() override { return available; }
    bool read(platform::DisplayID display, platform::GammaTables& into) override {
        // A display seen for the first time gets the usual tables, so even reading leaves an entry
        // in the map.
        into = tables.try_emplace(display, usualTables).first->second;
        return true;
    }
    bool readOriginal(platform::DisplayID display, platform::GammaTables& into) override { return read(display, into); }
    bool write(platform::DisplayID display, const platform::GammaTables& from) override {
        // A deaf display reports success too. The caller can find out only by reading back.
        if (!deaf.contains(display)) tables[display] = from;
        return true;
    }
    // Nobody knows what a black one had, so it gets the usual tables.
    bool clearLeftoverBlackouts() override {
        for (auto& [display, kept] : tables) {
            if (kept.isBlack() && !deaf.contains(display)) kept = usualTables;
        }
        return true;
    }

    bool available = true;
    std::map<platform::DisplayID, platform::GammaTables> tables;
    std::set<platform::DisplayID> deaf;  // these accept new tables and keep the old
};

struct FakeLocker final : platform::ScreenLocker {
    bool isPresent() override { return true; }
    bool isLocked() override { return locked; }
    // Counts and returns true, but locks nothing: the test sets locked when the lock should take
    // hold.
    bool lock() override { return ++requests; }

    bool locked = false;
    int requests = 0;
};

}  // namespace wendrel::test
