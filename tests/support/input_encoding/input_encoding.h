// The client's side of input messages. The host only reads them.
#pragma once

#include "input/input_message.h"

namespace wendrel::test {

// Writes whatever it is given, valid or not.
Bytes encodeInput(const input::InputMessage& message, bool binary);

// A message whose event carries its sequence, as it must.
input::InputMessage inputMessage(std::uint64_t sequence, wire::RemoteInput event);
// `event` is the state of the run at `last`.
input::InputMotionSnapshot motionRun(std::uint64_t first, std::uint64_t last, wire::RemoteInput event);

inline wire::RemoteInput moveTo(double x, double y) {
    return {.action = wire::InputAction::move, .x = x, .y = y};
}
inline wire::RemoteInput moveBy(double x, double y) {
    return {.action = wire::InputAction::relativeMove, .x = x, .y = y};
}
inline wire::RemoteInput scrollBy(double x, double y, std::uint64_t modifiers = 0) {
    return {.action = wire::InputAction::scroll, .x = x, .y = y, .modifiers = modifiers};
}
inline wire::RemoteInput buttonInput(std::int64_t button, bool down, std::uint64_t modifiers = 0) {
    return {.action = wire::InputAction::button, .button = button, .down = down, .modifiers = modifiers};
}
inline wire::RemoteInput keyInput(std::int64_t usage, bool down, std::uint64_t modifiers = 0) {
    return {.action = wire::InputAction::key, .down = down, .key = usage, .modifiers = modifiers};
}
inline wire::RemoteInput textInput(std::string text) {
    return {.action = wire::InputAction::text, .text = std::move(text)};
}
inline wire::RemoteInput pasteInput(std::string text) {
    return {.action = wire::InputAction::paste, .text = std::move(text)};
}

}  // namespace wendrel::test
