#include "platform/linux/held_input.h"

#include <limits>
#include <vector>

#include "base/json.h"
#include "platform/linux/x_property.h"

// After our own headers, which its macros would disturb.
#include <X11/extensions/XTest.h>

namespace wendrel::platform {
namespace {

constexpr const char* recordName = "WENDREL_HELD_INPUT";
// The only ones that the pointer's state shows.
constexpr unsigned buttonsInState = 5;

void setLevels(Display* display, KeyCode code, KeySym symbol) {
    KeySym levels[] = {symbol, symbol};
    XChangeKeyboardMapping(display, code, std::size(levels), levels, 1);
}

struct Binding {
    unsigned code = 0;
    KeySym symbol = NoSymbol;
    WENDREL_FIELDS(code, symbol)
};

bool fitsKeyCode(unsigned code) {
    return code <= std::numeric_limits<KeyCode>::max();
}

}  // namespace

struct HeldInput::Record {
    std::vector<unsigned> keys;
    std::vector<unsigned> buttons;
    std::vector<Binding> bindings;
    WENDREL_FIELDS(keys, buttons, bindings)
};

KeySym symbolOn(Display* display, KeyCode code) {
    int width = 0;
    const XOwned<KeySym> symbols(XGetKeyboardMapping(display, code, 1, &width));
    return symbols && width > 0 ? *symbols : NoSymbol;
}

HeldInput::HeldInput(Display* display) : display_(display), name_(XInternAtom(display, recordName, False)) {
    // A window manager may hold the whole server until the button that we pressed comes up.
    XTestGrabControl(display_, True);
    if (XGetSelectionOwner(display_, name_) != None) return;
    const Window root = DefaultRootWindow(display_);
    XSetSelectionOwner(display_, name_, root, CurrentTime);
    undoLeftovers();

    window_ = XCreateWindow(display_, root, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
    store();
    writeTextProperty(display_, root, name_, encodeJson(std::uint64_t{window_}));
    XSetCloseDownMode(display_, RetainTemporary);
    XSync(display_, False);
}

HeldInput::~HeldInput() {
    if (window_ == None) return;
    settle();
    if (held_ == Held{}) {
        XSetCloseDownMode(display_, DestroyAll);
        XDestroyWindow(display_, window_);
        XDeleteProperty(display_, DefaultRootWindow(display_), name_);
    }
    XSetSelectionOwner(display_, name_, None, CurrentTime);
}

void HeldInput::key(KeyCode code, bool down) {
    if (down && held_.keys.insert(code).second && !recorded_.keys.contains(code)) store();
    XTestFakeKeyEvent(display_, code, down, CurrentTime);
    if (!down) held_.keys.erase(code);
}

void HeldInput::button(unsigned button, bool down) {
    if (down && held_.buttons.insert(button).second && !recorded_.buttons.contains(button)) store();
    XTestFakeButtonEvent(display_, button, down, CurrentTime);
    if (!down) held_.buttons.erase(button);
}

void HeldInput::bind(KeyCode code, KeySym symbol) {
    held_.bindings[code] = symbol;
    if (recorded_.bindings != held_.bindings) store();
    setLevels(display_, code, symbol);
}

void HeldInput::unbind(KeyCode code) {
    const auto bound = held_.bindings.find(code);
    if (bound == held_.bindings.end()) return;
    if (symbolOn(display_, code) == bound->second) setLevels(display_, code, NoSymbol);
    held_.bindings.erase(bound);
}

void HeldInput::settle() {
    if (recorded_ != held_) store();
}

// Only a window that carries a record is taken for one: the server may have given a window that is gone a new owner.
void HeldInput::undoLeftovers() {
    const Window root = DefaultRootWindow(display_);
    const auto place = readTextProperty(display_, root, name_);
    const auto window = place ? decodeJson<std::uint64_t>(*place) : std::nullopt;
    const auto text = window ? readTextProperty(display_, *window, name_) : std::nullopt;
    if (text) {
        if (const auto leftovers = decodeJson<Record>(*text)) undo(*leftovers);
        // Which frees the window that the dead process left.
        XKillClient(display_, *window);
    }
    XDeleteProperty(display_, root, name_);
}

// Lifts only what is still down: the server has forgotten who pressed it, and another program may have lifted it
// and pressed it again since. Then the keys, which may have been bound, come up before their codes are emptied.
void HeldInput::undo(const Record& leftovers) {
    Window root = None, child = None;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned state = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &state);
    for (const unsigned button : leftovers.buttons) {
        const bool down = button > buttonsInState || (button >= 1 && state & (Button1Mask << (button - 1)));
        if (down) XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }

    char keymap[32] = {};
    XQueryKeymap(display_, keymap);
    for (const unsigned code : leftovers.keys) {
        if (fitsKeyCode(code) && keymap[code / 8] & (1 << code % 8)) {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
        }
    }
    for (const Binding& binding : leftovers.bindings) {
        if (fitsKeyCode(binding.code) && symbolOn(display_, binding.code) == binding.symbol) {
            setLevels(display_, binding.code, NoSymbol);
        }
    }
}

void HeldInput::store() {
    recorded_ = held_;
    if (window_ == None) return;
    Record record{{held_.keys.begin(), held_.keys.end()}, {held_.buttons.begin(), held_.buttons.end()}, {}};
    for (const auto& [code, symbol] : held_.bindings) record.bindings.push_back({code, symbol});
    writeTextProperty(display_, window_, name_, encodeJson(record));
}

}  // namespace wendrel::platform
