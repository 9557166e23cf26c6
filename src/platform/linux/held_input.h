// Presses keys and buttons through XTEST, and binds empty key codes to symbols, keeping a record of what is held and
// bound. All of that belongs to the X server, which does not undo it when the process dies. So the record grows before
// each press and binding, and shrinks after a batch of releases, and the next start lifts and empties what a dead
// process left: what the server still shows as down, or as bound to the symbol that we gave. What another program
// pressed or bound meanwhile stays.
//
// The record is a property of a window of ours that the server keeps after the process, and that the root window
// names. A change to it wakes nobody, as one on the root window would wake every program that watches the desktop's
// settings; so it costs a press no more than the bytes of one request. A selection says whether the process that
// keeps the record still lives, since the server takes it away with its owner's connection. The server keeps every
// resource of that connection, so the window must be its only one. For this folder only; one thread at a time.
#pragma once

#include <map>
#include <set>

#include "platform/linux/x_connection.h"

namespace wendrel::platform {

// What the first level of the key code types.
KeySym symbolOn(Display* display, KeyCode code);

class HeldInput {
public:
    // Undoes what a dead process left, unless the process that recorded it still lives: then this one keeps no record.
    explicit HeldInput(Display* display);
    // Leaves no record once nothing is held or bound.
    ~HeldInput();

    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    void key(KeyCode code, bool down);
    void button(unsigned button, bool down);
    // On both levels, or the server would make a capital letter the shifted form of its small one.
    void bind(KeyCode code, KeySym symbol);
    // Empties the key code, unless another program has bound it to something else since.
    void unbind(KeyCode code);
    // Drops from the record what has been lifted or emptied since. Once for a batch of events: a scroll's clicks,
    // or a character struck with its modifiers, then cost one write and not one for each step.
    void settle();

private:
    struct Held {
        std::set<KeyCode> keys;
        std::set<unsigned> buttons;
        std::map<KeyCode, KeySym> bindings;

        bool operator==(const Held&) const = default;
    };
    struct Record;

    void undoLeftovers();
    void undo(const Record& leftovers);
    void store();

    Display* display_;
    Atom name_;
    Window window_ = None;  // of the record, when this process keeps one
    Held held_;
    Held recorded_;  // as much as held, or more until `settle`
};

}  // namespace wendrel::platform
