// Turns the client's events into input on the desktop, and remembers what it holds down so that it can always let go.
// An event that makes no sense is ignored. Used on the main queue.
#pragma once

#include <set>

#include "input/keyboard.h"
#include "input/pointer_injector.h"

namespace wendrel::input {

class InputController {
public:
    static constexpr double maximumScroll = 2000;  // pixels in one event
    // After such a pause a scroll is a new gesture, and owes nothing to the last one.
    static constexpr Seconds scrollGesturePause = 250ms;

    InputController(QueuePtr queue, platform::EventPoster& poster, platform::SystemCursor& cursor,
                    platform::Displays& displays);
    // The desktop would go on holding our keys after we have gone.
    ~InputController() { releaseAll(); }

    bool isAllowed() const { return poster_.isTrusted(); }
    void requestPermission() { poster_.requestTrust(); }

    // The display that pointer positions are fractions of; at first the main one.
    void setDisplayID(platform::DisplayID id) { pointer_.display().choose(id); }

    // Without permission, releases everything instead. For `paste`, the text must already be on the clipboard.
    void apply(const wire::RemoteInput& input);
    // A legacy client sends `switchLanguage` for its Caps Lock key.
    void applySession(wire::RemoteInput input, CapsLockInputPolicy& capsLockPolicy, bool legacyCapsLanguageEvents);
    void setCapsLockState(bool enabled);
    void releaseAll();

    // Resets the counters. True when cursor packets will acknowledge input.
    bool startCursorTracking() { return pointer_.startTracking(); }
    void stopCursorTracking() { pointer_.stopTracking(); }
    bool observesCursorDelivery() const { return pointer_.observesDelivery(); }
    CursorObservation cursorObservation(platform::Point live, std::optional<bool> hidden = std::nullopt) {
        return pointer_.observation(live, hidden);
    }
    const PointerCounters& counters() const { return pointer_.counters(); }

private:
    struct ScrollGesture {
        platform::Point remainder;
        Modifiers modifiers = 0;
        Uptime lastEvent = never;
    };

    void scroll(const wire::RemoteInput& input);
    void key(const wire::RemoteInput& input);
    void type(std::string_view text);
    void switchLanguage();
    void paste(const wire::RemoteInput& input);
    void postKey(platform::VirtualKey key, bool down, Modifiers modifiers);

    QueuePtr queue_;
    platform::EventPoster& poster_;
    PointerInjector pointer_;
    std::set<platform::VirtualKey> pressedKeys_;
    Modifiers keyboardModifiers_ = 0;  // of the last key event
    ScrollGesture scroll_;
};

}  // namespace wendrel::input
