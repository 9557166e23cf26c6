/*
 * Turns property requests and replies into packet bytes and back. Both encoders write their fixed
 * fields first and append the output of encodeValue last, without a length, so an optional value
 * is whatever remains of the packet. The decoders read the same fields in the same order and leave
 * that remainder to `finish`, which also decides whether the packet as a whole is accepted.
 */
#include "platform/linux/audio_server/property_messages.h"

#include "platform/linux/local_socket.h"
#include "platform/linux/xdg.h"

namespace wendrel::platform {
namespace {

// The order must match the alternatives of AudioValue: encodeValue writes index() as the tag, and
// decodeValue compares that byte with these names.
enum Tag : std::uint8_t { booleanTag, numberTag, textTag, bytesTag, pathTag };

// Reads the optional value that ends a message, and says whether the whole message was well formed.
bool finish(ByteReader& reader, std::optional<AudioValue>& value) {
    // With nothing left after the fixed fields, the message is complete and `value` stays empty.
    if (reader.failed() || reader.finished()) return reader.finished();
    value = decodeValue(reader.takeRest());
    return value.has_value();
}

}  // namespace

Path audioServerFolder() {
    return xdgFolders().runtime / "wendrel-audio";
}

sockaddr_un audioServerAddress() {
    return localAddress(audioServerFolder() / "properties");
}

Bytes encodeValue(const AudioValue& value) {
    Bytes encoded{static_cast<std::uint8_t>(value.index())};
    switch (value.index()) {
    case booleanTag: encoded.push_back(std::get<bool>(value)); break;
    case numberTag: appendUInt32(encoded, std::get<std::int32_t>(value)); break;
    case textTag: append(encoded, std::get<std::string>(value)); break;
    case bytesTag: append(encoded, std::get<Bytes>(value)); break;
    case pathTag: append(encoded, std::get<Path>(value).native()); break;
    }
    return encoded;
}

std::optional<AudioValue> decodeValue(ByteView bytes) {
    ByteReader reader(bytes);
    std::optional<AudioValue> value;
    switch (reader.uint8()) {
    case booleanTag: value.emplace(reader.uint8() != 0); break;
    case numberTag: value.emplace(static_cast<std::int32_t>(reader.uint32())); break;
    case textTag: value.emplace(std::string(asText(reader.takeRest()))); break;
    case bytesTag: value.emplace(toBytes(reader.takeRest())); break;
    case pathTag: value.emplace(Path(asText(reader.takeRest()))); break;
    }
    // Text, bytes and paths take all that is left, so this catches surplus after a Boolean or a
    // number: the bytes 0, 1 decode to true, but 0, 1, 9 to nothing.
    if (!reader.finished()) value.reset();
    return value;
}

Bytes PropertyRequest::encode() const {
    Bytes encoded;
    appendUInt32(encoded, static_cast<std::uint32_t>(selector));
    // The length travels in one byte, so only the first 255 bytes of a UID are sent.
    const std::string_view name = std::string_view(uid).substr(0, UINT8_MAX);
    encoded.push_back(static_cast<std::uint8_t>(name.size()));
    append(encoded, name);
    if (newValue) append(encoded, encodeValue(*newValue));
    return encoded;
}

std::optional<PropertyRequest> PropertyRequest::decode(ByteView bytes) {
    ByteReader reader(bytes);
    PropertyRequest request{.selector = AudioSelector{reader.uint32()}};
    request.uid = asText(reader.take(reader.uint8()));
    if (!finish(reader, request.newValue)) return std::nullopt;
    return request;
}

Bytes PropertyReply::encode() const {
    Bytes encoded;
    appendUInt32(encoded, static_cast<std::uint32_t>(status));
    if (value) append(encoded, encodeValue(*value));
    return encoded;
}

std::optional<PropertyReply> PropertyReply::decode(ByteView bytes) {
    ByteReader reader(bytes);
    PropertyReply reply{static_cast<AudioStatus>(reader.uint32())};
    if (!finish(reader, reply.value)) return std::nullopt;
    return reply;
}

}  // namespace wendrel::platform
