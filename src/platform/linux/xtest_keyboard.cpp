#include "platform/linux/xtest_keyboard.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include <X11/XKBlib.h>

namespace wendrel::platform {
namespace {

// XKB names places on the keyboard, as virtual keys do. Its key codes differ from one driver to the next.
// clang-format off
constexpr std::pair<VirtualKey, std::string_view> keyNames[] = {
    {53, "ESC"}, {122, "FK01"}, {120, "FK02"}, {99, "FK03"}, {118, "FK04"}, {96, "FK05"}, {97, "FK06"},
    {98, "FK07"}, {100, "FK08"}, {101, "FK09"}, {109, "FK10"}, {103, "FK11"}, {111, "FK12"},

    {50, "TLDE"}, {18, "AE01"}, {19, "AE02"}, {20, "AE03"}, {21, "AE04"}, {23, "AE05"}, {22, "AE06"},
    {26, "AE07"}, {28, "AE08"}, {25, "AE09"}, {29, "AE10"}, {27, "AE11"}, {24, "AE12"}, {51, "BKSP"},

    {48, "TAB"}, {12, "AD01"}, {13, "AD02"}, {14, "AD03"}, {15, "AD04"}, {17, "AD05"}, {16, "AD06"},
    {32, "AD07"}, {34, "AD08"}, {31, "AD09"}, {35, "AD10"}, {33, "AD11"}, {30, "AD12"}, {42, "BKSL"},

    // The key left of an ISO keyboard's Return has the backslash key's name.
    {0, "AC01"}, {1, "AC02"}, {2, "AC03"}, {3, "AC04"}, {5, "AC05"}, {4, "AC06"}, {38, "AC07"},
    {40, "AC08"}, {37, "AC09"}, {41, "AC10"}, {39, "AC11"}, {10, "BKSL"}, {36, "RTRN"},

    {56, "LFSH"}, {6, "AB01"}, {7, "AB02"}, {8, "AB03"}, {9, "AB04"}, {11, "AB05"}, {45, "AB06"},
    {46, "AB07"}, {43, "AB08"}, {47, "AB09"}, {44, "AB10"}, {60, "RTSH"},

    {59, "LCTL"}, {58, "LALT"}, {55, "LCTL"}, {49, "SPCE"}, {54, "RCTL"}, {61, "RALT"}, {62, "RCTL"},

    {114, "INS"}, {115, "HOME"}, {116, "PGUP"}, {117, "DELE"}, {119, "END"}, {121, "PGDN"},
    {126, "UP"}, {123, "LEFT"}, {125, "DOWN"}, {124, "RGHT"},

    {71, "NMLK"}, {75, "KPDV"}, {67, "KPMU"}, {78, "KPSU"}, {69, "KPAD"}, {76, "KPEN"}, {65, "KPDL"},
    {82, "KP0"}, {83, "KP1"}, {84, "KP2"}, {85, "KP3"}, {86, "KP4"}, {87, "KP5"}, {88, "KP6"},
    {89, "KP7"}, {91, "KP8"}, {92, "KP9"},
};
// clang-format on

struct Modifier {
    EventFlags flags;
    VirtualKey left, right;
};

constexpr Modifier modifiers[] = {
    {event_flag::shift, 56, 60},
    {event_flag::control | event_flag::command, 59, 62},
    {event_flag::option, 58, 61},
};

bool isModifier(VirtualKey key) {
    constexpr VirtualKey rightCommand = 54, rightControl = 62;
    return key >= rightCommand && key <= rightControl;
}

void freeKeyboard(XkbDescPtr keyboard) {
    XkbFreeKeyboard(keyboard, 0, True);
}

std::map<VirtualKey, KeyCode> readKeyCodes(Display* display) {
    std::map<VirtualKey, KeyCode> codes;
    const XOwned<XkbDescRec, freeKeyboard> keyboard(XkbGetMap(display, 0, XkbUseCoreKbd));
    if (!keyboard || XkbGetNames(display, XkbKeyNamesMask, keyboard.get()) != Success) return codes;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        const char* letters = keyboard->names->keys[code].name;
        const std::string_view name(letters, strnlen(letters, XkbKeyNameLength));
        for (const auto& [key, keyName] : keyNames) {
            if (keyName == name) codes.emplace(key, code);
        }
    }
    return codes;
}

}  // namespace

XTestKeyboard::XTestKeyboard(Display* display, HeldInput& held)
    : display_(display), held_(held), codes_(readKeyCodes(display)) {}

void XTestKeyboard::post(const KeyEvent& event) {
    if (event.key == virtual_key::capsLock) {
        capsLockToRestore_.reset();
        setCapsLock(event.flags & event_flag::capsLock);
    } else if (isModifier(event.key)) {
        if (event.down) {
            heldModifiers_.insert(event.key);
        } else {
            heldModifiers_.erase(event.key);
        }
        setModifierKeys(heldModifierCodes());
    } else if (event.down) {
        matchCapsLock(event.flags & event_flag::capsLock);
        match(event.flags);
        fakeKey(codeOf(event.key), true);
    } else {
        fakeKey(codeOf(event.key), false);
        restore();
    }
}

void XTestKeyboard::strike(KeyCode code) {
    matchCapsLock(false);
    match(0);
    fakeKey(code, true);
    fakeKey(code, false);
    restore();
}

void XTestKeyboard::match(EventFlags flags) {
    std::set<KeyCode> wanted = heldModifierCodes();
    for (const Modifier& modifier : modifiers) {
        const KeyCode left = codeOf(modifier.left), right = codeOf(modifier.right);
        if (!(flags & modifier.flags)) {
            wanted.erase(left);
            wanted.erase(right);
        } else if (!wanted.contains(right)) {
            wanted.insert(left);
        }
    }
    setModifierKeys(wanted);
}

void XTestKeyboard::restore() {
    setModifierKeys(heldModifierCodes());
    if (const auto locked = std::exchange(capsLockToRestore_, std::nullopt)) setCapsLock(*locked);
}

KeyCode XTestKeyboard::codeOf(VirtualKey key) const {
    const auto found = codes_.find(key);
    return found == codes_.end() ? 0 : found->second;
}

std::set<KeyCode> XTestKeyboard::heldModifierCodes() const {
    std::set<KeyCode> codes;
    for (const VirtualKey key : heldModifiers_) codes.insert(codeOf(key));
    return codes;
}

void XTestKeyboard::setModifierKeys(const std::set<KeyCode>& wanted) {
    for (const KeyCode code : modifierKeysDown_) {
        if (!wanted.contains(code)) fakeKey(code, false);
    }
    for (const KeyCode code : wanted) {
        if (!modifierKeysDown_.contains(code)) fakeKey(code, true);
    }
    modifierKeysDown_ = wanted;
}

// Asks the server every time: somebody at the desk has a Caps Lock key too.
void XTestKeyboard::matchCapsLock(bool locked) {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
    const bool wasLocked = state.locked_mods & LockMask;
    if (wasLocked == locked) return;
    if (!capsLockToRestore_) capsLockToRestore_ = wasLocked;
    setCapsLock(locked);
}

void XTestKeyboard::fakeKey(KeyCode code, bool down) {
    if (code != 0) held_.key(code, down);
}

void XTestKeyboard::setCapsLock(bool locked) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, locked ? LockMask : 0);
}

}  // namespace wendrel::platform
