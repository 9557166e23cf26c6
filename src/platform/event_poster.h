// Makes keyboard and pointer input as if somebody sat at the desk. Every event states the modifiers that it is to be
// seen with, whichever modifier keys are down. Used on the queue that it was made with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/geometry.h"

namespace wendrel::platform {

using EventFlags = std::uint64_t;

namespace event_flag {
inline constexpr EventFlags capsLock = 0x10000;
inline constexpr EventFlags shift = 0x20000;
inline constexpr EventFlags control = 0x40000;
inline constexpr EventFlags option = 0x80000;
inline constexpr EventFlags command = 0x100000;
}  // namespace event_flag

// A Mac virtual key code: a place on the keyboard, whatever the layout prints there.
using VirtualKey = std::uint16_t;

namespace virtual_key {
inline constexpr VirtualKey v = 9;
inline constexpr VirtualKey space = 49;
inline constexpr VirtualKey capsLock = 57;
inline constexpr VirtualKey leftControl = 59;
}  // namespace virtual_key

// For Caps Lock, `flags` hold the state to set and `down` means nothing.
struct KeyEvent {
    VirtualKey key;
    bool down;
    EventFlags flags = 0;

    bool operator==(const KeyEvent&) const = default;
};

// One character, pressed and released without modifiers, whether or not the layout has it.
struct TextEvent {
    std::string character;

    bool operator==(const TextEvent&) const = default;
};

enum class PointerAction { move, drag, press, release };

// Buttons are 0 for left, 1 for right and 2 for middle.
struct PointerEvent {
    PointerAction action;
    int button = 0;
    Point location{};
    std::int64_t deltaX = 0;
    std::int64_t deltaY = 0;
    std::int64_t eventNumber = 0;  // shared by a press, its drags and its release
    int clicks = 0;
    double pressure = 0;
    EventFlags flags = 0;
    std::uint64_t tag = 0;  // what a PointerTap reports; 0 for none
};

// In pixels; positive is up and left.
struct ScrollEvent {
    std::int32_t vertical;
    std::int32_t horizontal;
    EventFlags flags = 0;

    bool operator==(const ScrollEvent&) const = default;
};

using InputEvent = std::variant<KeyEvent, TextEvent, PointerEvent, ScrollEvent>;

// What a mouse reports: motion and buttons, but never a position.
struct MouseReport {
    PointerAction action;
    int button = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int16_t eventNumber = 0;
    std::int32_t clicks = 0;
    std::uint8_t pressure = 0;
    EventFlags flags = 0;
};

class MouseDevice {
public:
    virtual ~MouseDevice() = default;
    // 0 when the report was posted, else the system's status.
    virtual int post(const MouseReport& report) = 0;
};

// Reports tagged pointer events once they have taken effect, for as long as it exists.
class PointerTap {
public:
    using Handler = std::function<void(std::uint64_t tag, Point location)>;
    virtual ~PointerTap() = default;
};

class EventPoster {
public:
    virtual ~EventPoster() = default;

    // The accessibility permission: whether posted events reach the desktop's applications.
    virtual bool isTrusted() = 0;
    virtual void requestTrust() = 0;

    // Events take effect in the order of posting, the reports of a mouse among them.
    virtual void post(const InputEvent& event) = 0;

    // Null where the desktop has none. Neither may outlive the poster.
    virtual std::unique_ptr<MouseDevice> openMouse() = 0;
    virtual std::unique_ptr<PointerTap> tapPointer(PointerTap::Handler onDelivery) = 0;
};

}  // namespace wendrel::platform
