// X can only type what is on a key, so text borrows the key codes that the layout leaves empty. An application looks a
// key up when it gets round to the event, not when the key was struck; a key must keep its meaning until then.
// For this folder only.
#pragma once

#include <vector>

#include "base/clock.h"
#include "platform/linux/held_input.h"

namespace wendrel::platform {

// NoSymbol for a control character that no key stands for.
KeySym keysymFor(char32_t codePoint);

class SpareKeys {
public:
    // What an application is given to read a key before that key means something else.
    static constexpr Seconds readingTime = 150ms;

    SpareKeys(Display* display, HeldInput& held) : display_(display), held_(held) {}

    // When `take` may be called for the symbol; in the past unless every key is fresh from typing something else.
    Uptime availableAt(KeySym symbol);
    // A key that now types the symbol, or 0 when the layout has none to spare.
    KeyCode take(KeySym symbol, Uptime now);
    Uptime lastUse() const { return keys_.empty() ? never : keys_.back().lastUse; }
    // Leaves the keyboard map as it was.
    void giveBack();

private:
    struct Key {
        KeyCode code;
        KeySym symbol = NoSymbol;
        Uptime lastUse = never;
    };

    std::vector<Key>::iterator choose(KeySym symbol);

    Display* display_;
    HeldInput& held_;
    std::vector<Key> keys_;  // least recently used first
};

}  // namespace wendrel::platform
