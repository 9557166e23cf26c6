// The messages of keyboard, pointer, cursor and clipboard.
#pragma once

#include "base/bytes.h"
#include "base/fields.h"

namespace wendrel::wire {

WENDREL_NAMED_ENUM(InputAction, move, relativeMove, button, scroll, key, text, switchLanguage, paste);

struct RemoteInput {
    using Action = InputAction;

    Action action = Action::move;
    double x = 0;
    double y = 0;
    std::int64_t button = 0;
    bool down = false;
    // A HID keyboard usage; for a button, the click count.
    std::int64_t key = 0;
    // 1 Shift, 2 Control, 4 Option, 8 Command, 16 Caps Lock.
    std::uint64_t modifiers = 0;
    std::string text;
    std::optional<std::uint64_t> sequence;
    std::optional<bool> relativePointer;
    WENDREL_FIELDS(action, x, y, button, down, key, modifiers, text, sequence, relativePointer)

    bool operator==(const RemoteInput&) const = default;
};

struct CursorPacket {
    std::uint64_t sequence = 0;
    std::uint64_t acknowledgedInput = 0;
    double x = 0;
    double y = 0;
    bool visible = false;
    std::int64_t shapeID = 0;
    // Only the first time that a shape is sent.
    std::optional<Bytes> png;
    double width = 0;
    double height = 0;
    double hotX = 0;
    double hotY = 0;
    std::optional<bool> systemHidden;
    WENDREL_FIELDS(sequence, acknowledgedInput, x, y, visible, shapeID, png, width, height, hotX, hotY, systemHidden)

    bool operator==(const CursorPacket&) const = default;
};

namespace ClipboardText {
inline constexpr std::size_t maximumBytes = 65'536;
// The longest text with every byte escaped, and room for the message around it.
inline constexpr std::size_t maximumWireBytes = 6 * maximumBytes + 1024;

inline bool valid(std::string_view text) {
    return text.size() <= maximumBytes;
}
}  // namespace ClipboardText

struct ClipboardTextPacket {
    std::string text;
    WENDREL_FIELDS(text)
};

}  // namespace wendrel::wire
