#include "support/desktop/x_application.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/core.h>

#include "base/text.h"

namespace wendrel::test {
namespace {

constexpr unsigned largerThanAnyDesktop = 8192;

std::string stateWords(unsigned state) {
    constexpr std::pair<unsigned, const char*> words[] = {
        {ShiftMask, " shift"},     {LockMask, " caps"},       {ControlMask, " control"}, {Mod1Mask, " alt"},
        {Button1Mask, " button1"}, {Button2Mask, " button2"}, {Button3Mask, " button3"}};
    std::string text;
    for (const auto& [mask, word] : words) {
        if (state & mask) text += word;
    }
    return text;
}

std::string textOf(XKeyEvent& key) {
    KeySym symbol = NoSymbol;
    XLookupString(&key, nullptr, 0, &symbol, nullptr);
    if (symbol == XK_Return) return "\n";
    const bool isCharacter = (symbol != NoSymbol && symbol <= 0xff) || symbol >> 24 == 1;
    return isCharacter ? encodeUtf8(std::u32string(1, symbol & 0xffffff)) : "";
}

}  // namespace

struct XApplication::State {
    struct Pointer {
        int x = 0, y = 0;
        unsigned state = 0;
    };

    Pointer pointer() const {
        Pointer pointer;
        Window root = None, child = None;
        int x = 0, y = 0;
        XQueryPointer(display, window, &root, &child, &pointer.x, &pointer.y, &x, &y, &pointer.state);
        return pointer;
    }

    void receive() {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            note(event);
        }
    }

    void note(XEvent& event) {
        const char sign = event.type == KeyPress || event.type == ButtonPress ? '+' : '-';
        if (event.type == KeyPress || event.type == KeyRelease) {
            const KeySym symbol = XkbKeycodeToKeysym(display, event.xkey.keycode, 0, 0);
            // Xlib leaks the names that it makes up for Unicode symbols.
            const char* name = symbol <= 0xffff ? XKeysymToString(symbol) : nullptr;
            events.push_back(fmt::format("{}{}{}", sign, name ? name : "?", stateWords(event.xkey.state)));
            if (event.type == KeyPress) text += textOf(event.xkey);
        } else if (event.type == ButtonPress || event.type == ButtonRelease) {
            const XButtonEvent& button = event.xbutton;
            events.push_back(fmt::format("{}button{} {},{}{}", sign, button.button, button.x_root, button.y_root,
                                         stateWords(button.state & ~(Button1Mask << (button.button - 1)))));
        } else if (event.type == MotionNotify) {
            const XMotionEvent& motion = event.xmotion;
            events.push_back(fmt::format("move {},{}{}", motion.x_root, motion.y_root, stateWords(motion.state)));
        } else if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == SelectionRequest) {
            asked = true;
        }
    }

    void show(Cursor cursor) const {
        XDefineCursor(display, window, cursor);
        XSync(display, False);
    }

    Display* display = XOpenDisplay(nullptr);
    Window window = None;
    std::vector<std::string> events;
    std::string text;
    bool asked = false;
};

XApplication::XApplication() : state_(std::make_unique<State>()) {
    Display* display = state_->display;
    if (!display) throw std::runtime_error("There is no X server.");
    XSetWindowAttributes attributes{
        .event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
        .override_redirect = True};
    state_->window =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, largerThanAnyDesktop, largerThanAnyDesktop, 0, 0,
                      InputOnly, nullptr, CWEventMask | CWOverrideRedirect, &attributes);
    XMapRaised(display, state_->window);
    XSetInputFocus(display, state_->window, RevertToPointerRoot, CurrentTime);
    // The window manager may still be handing the focus to a window that opened just before, so the keyboard is
    // held as well.
    if (XGrabKeyboard(display, state_->window, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
        throw std::runtime_error("Another program holds the keyboard.");
    }
    // A test that is held up with a key down must not see it repeat.
    XAutoRepeatOff(display);
    XkbKeycodeToKeysym(display, 0, 0, 0);  // loads the keyboard map, and subscribes to its changes
    takeEvents();
}

XApplication::~XApplication() {
    XCloseDisplay(state_->display);
}

std::vector<std::string> XApplication::takeEvents() {
    state_->receive();
    return std::exchange(state_->events, {});
}

std::string XApplication::typedText() {
    state_->receive();
    return state_->text;
}

platform::Point XApplication::pointer() const {
    const State::Pointer pointer = state_->pointer();
    return platform::Point(pointer.x, pointer.y);
}

bool XApplication::anythingHeld() const {
    char keys[32];
    XQueryKeymap(state_->display, keys);
    return (state_->pointer().state & ~(LockMask | Mod2Mask)) != 0 || std::ranges::count(keys, 0) != std::ssize(keys);
}

std::vector<std::string> XApplication::heldKeys() const {
    char keys[32];
    XQueryKeymap(state_->display, keys);
    std::vector<std::string> names;
    for (int code = 0; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << code % 8))) continue;
        const char* name = XKeysymToString(XkbKeycodeToKeysym(state_->display, code, 0, 0));
        names.emplace_back(name ? name : std::to_string(code));
    }
    return names;
}

bool XApplication::capsLocked() const {
    return state_->pointer().state & LockMask;
}

void XApplication::setCursor(unsigned glyph) {
    state_->show(XCreateFontCursor(state_->display, glyph));
}

void XApplication::setBlankCursor() {
    const char nothing = 0;
    XColor black{};
    const Pixmap mask = XCreateBitmapFromData(state_->display, DefaultRootWindow(state_->display), &nothing, 1, 1);
    state_->show(XCreatePixmapCursor(state_->display, mask, mask, &black, &black, 0, 0));
}

void XApplication::seizeClipboard() {
    XSetSelectionOwner(state_->display, XInternAtom(state_->display, "CLIPBOARD", False), state_->window, CurrentTime);
    state_->receive();
}

bool XApplication::wasAskedForClipboard() {
    state_->receive();
    return state_->asked;
}

}  // namespace wendrel::test
