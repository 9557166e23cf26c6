/*
 * Lends the layout's empty key codes to symbols. The list is read from the keyboard map whenever
 * it is empty, and take moves the key it used to the back, so the front is the one unused for
 * longest. availableAt and take both go through choose, so the time given by one is for the key
 * the other would pick.
 */
#include "platform/linux/spare_keys.h"

#include <algorithm>
#include <span>

#include <X11/keysym.h>

namespace wendrel::platform {
namespace {

// Added to code points above 0xff: U+20AC becomes 0x010020ac.
constexpr KeySym unicodeKeysymBase = 0x0100'0000;
// Toolkits subtract 8 from a key code and take the resulting 0 for "no key".
constexpr int lowestUsableCode = 9;

std::vector<KeyCode> emptyKeyCodes(Display* display) {
    int first = 0, last = 0, width = 0;
    XDisplayKeycodes(display, &first, &last);
    first = std::max(first, lowestUsableCode);
    const XOwned<KeySym> symbols(XGetKeyboardMapping(display, first, last - first + 1, &width));
    std::vector<KeyCode> codes;
    for (int code = first; symbols && code <= last; ++code) {
        const std::span<const KeySym> row(symbols.get() + (code - first) * width, width);
        if (std::ranges::count(row, KeySym{NoSymbol}) == width) codes.push_back(code);
    }
    return codes;
}

}  // namespace

KeySym keysymFor(char32_t codePoint) {
    switch (codePoint) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case U'\x1b': return XK_Escape;
    }
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0)) return NoSymbol;
    // Latin-1 characters are their own symbols.
    return codePoint <= 0xff ? codePoint : unicodeKeysymBase + codePoint;
}

Uptime SpareKeys::availableAt(KeySym symbol) {
    const auto key = choose(symbol);
    // A key already bound to the symbol keeps its meaning, so nothing has to wait. With no keys at
    // all the answer is also never, and take then returns 0.
    return key == keys_.end() || key->symbol == symbol ? never : key->lastUse + readingTime;
}

KeyCode SpareKeys::take(KeySym symbol, Uptime now) {
    const auto key = choose(symbol);
    if (key == keys_.end()) return 0;
    // Copied first, since erase invalidates the iterator.
    const KeyCode code = key->code;
    // Asks the server, since a change of layout undoes our bindings.
    if (symbolOn(display_, code) != symbol) held_.bind(code, symbol);
    keys_.erase(key);
    keys_.push_back({code, symbol, now});
    return code;
}

void SpareKeys::giveBack() {
    for (const Key& key : keys_) {
        // Keys that were listed but never taken still have NoSymbol and were not bound.
        if (key.symbol != NoSymbol) held_.unbind(key.code);
    }
    keys_.clear();
}

std::vector<SpareKeys::Key>::iterator SpareKeys::choose(KeySym symbol) {
    if (keys_.empty()) {
        for (const KeyCode code : emptyKeyCodes(display_)) keys_.push_back({code});
    }
    const auto bound = std::ranges::find(keys_, symbol, &Key::symbol);
    return bound != keys_.end() ? bound : keys_.begin();
}

}  // namespace wendrel::platform
