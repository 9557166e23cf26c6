/*
 * Turns input messages into the bytes that a client sends, as JSON or in a binary layout, and
 * builds messages whose inner sequence agrees with the outer one.
 */
#include "support/input_encoding/input_encoding.h"

#include <bit>

#include "base/json.h"

namespace wendrel::test {
namespace {

void appendEvent(Bytes& bytes, const wire::RemoteInput& event) {
    bytes.push_back(static_cast<std::uint8_t>(event.action) + 1);
    // One bit says that `relativePointer` is set and the next that it is true, so unset, false and
    // true add 0, 2 and 6.
    bytes.push_back((event.down ? 1 : 0) | (event.relativePointer ? 2 : 0) | (event.relativePointer == true ? 4 : 0));
    appendUInt64(bytes, std::bit_cast<std::uint64_t>(event.x));
    appendUInt64(bytes, std::bit_cast<std::uint64_t>(event.y));
    appendUInt64(bytes, event.button);
    appendUInt64(bytes, event.key);
    appendUInt64(bytes, event.modifiers);
    appendUInt16(bytes, event.text.size());
    append(bytes, event.text);
}

}  // namespace

Bytes encodeInput(const input::InputMessage& message, bool binary) {
    if (!binary) return toBytes(encodeJson(message));
    // The fourth byte says what follows the sequence: 1 for an event, 2 for a motion, 3 for the
    // event and then the motion.
    Bytes bytes{'W', 'I', 1, static_cast<std::uint8_t>((message.event ? 1 : 0) | (message.motion ? 2 : 0))};
    appendUInt64(bytes, message.sequence);
    if (message.event) appendEvent(bytes, *message.event);
    if (message.motion) {
        appendUInt64(bytes, message.motion->first);
        appendUInt64(bytes, message.motion->last);
        appendEvent(bytes, message.motion->event);
    }
    return bytes;
}

input::InputMessage inputMessage(std::uint64_t sequence, wire::RemoteInput event) {
    event.sequence = sequence;
    return {sequence, std::move(event)};
}

input::InputMotionSnapshot motionRun(std::uint64_t first, std::uint64_t last, wire::RemoteInput event) {
    event.sequence = last;
    return {first, last, std::move(event)};
}

}  // namespace wendrel::test
