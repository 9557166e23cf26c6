#include "wire/packet.h"

#include <algorithm>
#include <utility>

namespace wendrel::wire {
namespace {

bool isKnownKind(std::uint8_t kind) {
    constexpr std::uint8_t unused = 13;
    return kind >= 1 && kind <= static_cast<std::uint8_t>(PacketKind::clipboard) && kind != unused;
}

// Moves bytes from `source` until `target` has `size` of them. Says whether it has.
bool fill(Bytes& target, std::size_t size, ByteView& source) {
    const std::size_t count = std::min(size - target.size(), source.size());
    append(target, source.first(count));
    source = source.subspan(count);
    return target.size() == size;
}

}  // namespace

Bytes PacketParser::frame(PacketKind kind, ByteView payload) {
    Bytes frame;
    frame.reserve(headerSize + payload.size());
    frame.push_back(static_cast<std::uint8_t>(kind));
    appendUInt32(frame, static_cast<std::uint32_t>(payload.size()));
    append(frame, payload);
    return frame;
}

std::vector<Packet> PacketParser::feed(ByteView bytes) {
    std::vector<Packet> packets;
    while (fill(header_, headerSize, bytes)) {
        const std::size_t length = readUInt32(header_, 1);
        if (!isKnownKind(header_[0]) || length > maximumPayload) throw WireError::malformedPacket();
        if (!fill(payload_, length, bytes)) break;
        packets.push_back({static_cast<PacketKind>(header_[0]), std::exchange(payload_, {})});
        header_.clear();
    }
    return packets;
}

}  // namespace wendrel::wire
