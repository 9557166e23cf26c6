// Presses keys through XTEST. X has no modifiers per event, only keys that are down. So an event is preceded by
// `match`, which presses or lifts modifier keys to suit it, and its release is followed by `restore`. For this folder
// only.
#pragma once

#include <map>
#include <optional>
#include <set>

#include "platform/event_poster.h"
#include "platform/linux/held_input.h"

namespace wendrel::platform {

class XTestKeyboard {
public:
    XTestKeyboard(Display* display, HeldInput& held);

    void post(const KeyEvent& event);
    // Presses and releases an X key without any modifier.
    void strike(KeyCode code);

    void match(EventFlags flags);
    // Back to the modifier keys that are really held.
    void restore();

private:
    KeyCode codeOf(VirtualKey key) const;
    std::set<KeyCode> heldModifierCodes() const;
    void setModifierKeys(const std::set<KeyCode>& wanted);
    void matchCapsLock(bool locked);
    void setCapsLock(bool locked);
    void fakeKey(KeyCode code, bool down);

    Display* display_;
    HeldInput& held_;
    std::map<VirtualKey, KeyCode> codes_;
    std::set<VirtualKey> heldModifiers_;  // as the caller sees it: Control and Command are two keys
    std::set<KeyCode> modifierKeysDown_;  // as the server sees it
    std::optional<bool> capsLockToRestore_;
};

}  // namespace wendrel::platform
