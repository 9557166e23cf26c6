/*
 * Builds the client's video control messages as byte strings. Each message opens with a byte for
 * its kind and a second one for a count or a layout, and its fields are then appended in a fixed
 * order. The functions share no state, and they leave the limits on list lengths to the caller.
 */
#include "support/receiver/control_writers.h"

#include <algorithm>

namespace wendrel::test {
namespace {

using transport::VideoPacketReceipt;

// Clamping comes before the cast, because converting a double that 16 bits cannot hold is
// undefined. The fraction is dropped, so 16.7 is written as 16.
void appendMilliseconds(Bytes& message, double value) {
    appendUInt16(message, static_cast<std::uint16_t>(std::clamp(value, 0.0, 2000.0)));
}

}  // namespace

Bytes repairMessage(const std::vector<transport::VideoRepairRequest>& requests) {
    Bytes message{0x02, static_cast<std::uint8_t>(requests.size())};
    for (const auto& [sequence, block, shard] : requests) {
        appendUInt32(message, sequence);
        appendUInt16(message, block);
        appendUInt16(message, shard);
    }
    return message;
}

Bytes feedbackMessage(const transport::VideoControl::Feedback& feedback) {
    // Layout 2 announces three more bytes at the end, the processing time and depth; layout 1 ends
    // after the age.
    Bytes message{0x03, static_cast<std::uint8_t>(feedback.processingMS ? 2 : 1)};
    for (int count : {feedback.frames, feedback.recovered, feedback.losses}) {
        appendUInt32(message, static_cast<std::uint32_t>(std::clamp(count, 0, 1000)));
    }
    appendMilliseconds(message, feedback.rttMS);
    appendMilliseconds(message, feedback.completeAgeMS);
    if (feedback.processingMS) {
        appendMilliseconds(message, *feedback.processingMS);
        message.push_back(static_cast<std::uint8_t>(std::clamp(feedback.processingDepth, 0, 255)));
    }
    return message;
}

Bytes arrivalMessage(const std::vector<VideoPacketReceipt>& receipts) {
    // Receipts may come in any order, but there must be at least one, since the minimum of an
    // empty range is undefined.
    const std::uint64_t first = std::ranges::min(receipts, {}, &VideoPacketReceipt::sequence).sequence;
    const std::uint64_t latestUS = std::ranges::max(receipts, {}, &VideoPacketReceipt::arrivalUS).arrivalUS;
    Bytes message{0x06, 1};
    appendUInt16(message, static_cast<std::uint16_t>(receipts.size()));
    appendUInt64(message, first);
    appendUInt64(message, latestUS);
    for (const auto& [sequence, arrivalUS] : receipts) {
        appendUInt16(message, static_cast<std::uint16_t>(sequence - first));
        // Ages count back from the latest arrival in steps of 100 us, so 12,340 us becomes 123.
        appendUInt16(message, static_cast<std::uint16_t>((latestUS - arrivalUS) / 100));
    }
    return message;
}

}  // namespace wendrel::test
