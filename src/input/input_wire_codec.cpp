#include "input/input_wire_codec.h"

#include <bit>

#include "base/json.h"
#include "base/text.h"

namespace wendrel::input {
namespace {

using wire::RemoteInput;

constexpr std::string_view magic = "WI";
constexpr std::uint8_t version = 1;

enum MessageFlag : std::uint8_t { hasEvent = 1, hasMotion = 2 };
enum EventFlag : std::uint8_t { isDown = 1, hasRelativePointer = 2, isRelativePointer = 4 };

// In the order of their codes, which count from 1.
constexpr RemoteInput::Action actions[] = {
    RemoteInput::Action::move,           RemoteInput::Action::relativeMove, RemoteInput::Action::button,
    RemoteInput::Action::scroll,         RemoteInput::Action::key,          RemoteInput::Action::text,
    RemoteInput::Action::switchLanguage, RemoteInput::Action::paste,
};

std::optional<RemoteInput> readEvent(ByteReader& reader, std::uint64_t sequence) {
    const std::uint8_t code = reader.uint8();
    const std::uint8_t flags = reader.uint8();
    if (code < 1 || code > std::size(actions)) return std::nullopt;
    if (flags > (isDown | hasRelativePointer | isRelativePointer)) return std::nullopt;
    if ((flags & isRelativePointer) && !(flags & hasRelativePointer)) return std::nullopt;

    RemoteInput event;
    event.action = actions[code - 1];
    event.down = flags & isDown;
    if (flags & hasRelativePointer) event.relativePointer = (flags & isRelativePointer) != 0;
    event.x = std::bit_cast<double>(reader.uint64());
    event.y = std::bit_cast<double>(reader.uint64());
    event.button = static_cast<std::int64_t>(reader.uint64());
    event.key = static_cast<std::int64_t>(reader.uint64());
    event.modifiers = reader.uint64();
    event.text = asText(reader.take(reader.uint16()));
    event.sequence = sequence;
    if (!isValidUtf8(event.text)) return std::nullopt;
    return event;
}

std::optional<InputMessage> readMessage(ByteView payload) {
    ByteReader reader(payload);
    if (asText(reader.take(magic.size())) != magic || reader.uint8() != version) return std::nullopt;
    const std::uint8_t flags = reader.uint8();
    if (flags > (hasEvent | hasMotion)) return std::nullopt;

    InputMessage message{.sequence = reader.uint64()};
    if (flags & hasEvent) {
        message.event = readEvent(reader, message.sequence);
        if (!message.event) return std::nullopt;
    }
    if (flags & hasMotion) {
        const std::uint64_t first = reader.uint64();
        const std::uint64_t last = reader.uint64();
        auto event = readEvent(reader, last);
        if (!event) return std::nullopt;
        message.motion = {first, last, std::move(*event)};
    }
    if (!reader.finished()) return std::nullopt;
    return message;
}

}  // namespace

std::optional<InputMessage> InputWireCodec::decode(ByteView payload, bool binary) {
    if (payload.size() > maximumBytes) return std::nullopt;
    auto message = binary ? readMessage(payload) : decodeJson<InputMessage>(payload);
    if (!message || !message->valid()) return std::nullopt;
    return message;
}

}  // namespace wendrel::input
