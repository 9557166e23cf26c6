// The unit of a reliable stream. Unlike our other formats its header is little-endian.
#pragma once

#include "base/bytes.h"

namespace wendrel::direct {

// Sequence numbers and millisecond times wrap, so they are compared by the sign of their difference.
constexpr std::int32_t wrappedDifference(std::uint32_t later, std::uint32_t earlier) {
    return static_cast<std::int32_t>(later - earlier);
}
constexpr bool isBefore(std::uint32_t a, std::uint32_t b) {
    return wrappedDifference(a, b) < 0;
}

struct SegmentHeader {
    enum class Command : std::uint8_t { push = 81, acknowledge = 82, windowAsk = 83, windowTell = 84 };

    static constexpr std::size_t headerBytes = 24;
    static constexpr std::uint32_t ourConversation = 0x574E4331;  // "WNC1"

    std::uint32_t conversation = ourConversation;
    Command command = Command::push;
    // How many segments of the same message follow. We send a stream, so always 0.
    std::uint8_t fragment = 0;
    // The sender's free receive window, in segments.
    std::uint16_t window = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t sequence = 0;
    // Everything before this has reached the sender.
    std::uint32_t unacknowledged = 0;
    std::uint32_t length = 0;

    // `bytes` holds at least a header.
    static SegmentHeader read(ByteView bytes);
    void appendTo(Bytes& datagram) const;
};

}  // namespace wendrel::direct
