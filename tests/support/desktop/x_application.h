// Another X program, as far as the server can tell: one window that covers the desktop, has the focus, holds the
// keyboard and notes what it is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace wendrel::test {

class XApplication {
public:
    XApplication();
    ~XApplication();

    // What has arrived since the last call, such as "+Shift_L", "+a shift", "-a shift", "+button1 10,20 control" and
    // "move 10,20 button1". Keys are named by their unshifted symbol, and followed by the state before the event.
    std::vector<std::string> takeEvents();
    // Everything typed so far, as a text field would have it.
    std::string typedText();

    platform::Point pointer() const;
    // Keys, buttons and modifiers that the server holds down, Caps Lock aside.
    bool anythingHeld() const;
    // The keys down, by their unshifted symbol, whoever pressed them.
    std::vector<std::string> heldKeys() const;
    bool capsLocked() const;

    // A glyph of the standard cursor font.
    void setCursor(unsigned glyph);
    void setBlankCursor();
    // Takes the clipboard and then never answers for it.
    void seizeClipboard();
    // Whether somebody has asked it for the clipboard.
    bool wasAskedForClipboard();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace wendrel::test
