/*
 * Decodes three client messages: repair requests, stream feedback and packet arrivals. Each parser
 * matches the leading code, reads the fields in wire order and checks their ranges, then asks
 * whether the reader has finished before it returns anything. A message that breaks one rule is
 * refused whole, so callers never see part of a list.
 */
#include "transport/video_control.h"

#include <limits>

#include "transport/packetizer.h"

namespace wendrel::transport {
namespace {

constexpr std::uint8_t repairsCode = 0x02;
constexpr std::uint8_t feedbackCode = 0x03;
constexpr std::uint8_t arrivalsCode = 0x06;

constexpr std::size_t maximumRepairs = 64;
constexpr std::uint16_t wildcardShard = 0xFFFF;
constexpr std::uint32_t maximumFrames = 1000;
constexpr std::uint32_t maximumRecovered = 10'000;
constexpr double maximumMS = 2000;
constexpr std::size_t maximumReceipts = 256;
constexpr std::uint64_t arrivalUnitUS = 100;

}  // namespace

std::optional<std::vector<VideoRepairRequest>> VideoControl::repairs(ByteView message) {
    ByteReader reader(message);
    if (reader.uint8() != repairsCode) return std::nullopt;
    const std::size_t count = reader.uint8();
    // Checked before the vector is made, so a message cannot ask for more than 64 entries.
    if (count == 0 || count > maximumRepairs) return std::nullopt;

    std::vector<VideoRepairRequest> requests(count);
    for (VideoRepairRequest& request : requests) {
        // Braces evaluate from left to right, which keeps the reads in wire order: sequence,
        // block, shard.
        request = {reader.uint32(), reader.uint16(), reader.uint16()};
        if (request.sequence == 0) return std::nullopt;
        // The wildcard block goes only with the wildcard shard. A definite block may have either
        // kind of shard.
        if (request.block == WNVideoWildcardBlock && request.shard != wildcardShard) return std::nullopt;
    }
    if (!reader.finished()) return std::nullopt;
    return requests;
}

std::optional<VideoControl::Feedback> VideoControl::Feedback::parse(ByteView message) {
    ByteReader reader(message);
    if (reader.uint8() != feedbackCode) return std::nullopt;
    const int version = reader.uint8();
    if (version != 1 && version != 2) return std::nullopt;

    const std::uint32_t frames = reader.uint32();
    const std::uint32_t recovered = reader.uint32();
    const std::uint32_t losses = reader.uint32();
    // Compared while still unsigned: after the casts below, 4,294,967,295 would be -1 and pass an
    // upper limit.
    if (frames > maximumFrames || recovered > maximumRecovered || losses > maximumFrames) return std::nullopt;

    Feedback feedback{static_cast<int>(frames), static_cast<int>(recovered), static_cast<int>(losses)};
    feedback.rttMS = reader.uint16();
    feedback.completeAgeMS = reader.uint16();
    // Version 1 ends before these fields, and leaves processingMS empty and the depth 0.
    if (version == 2) {
        feedback.processingMS = reader.uint16();
        feedback.processingDepth = reader.uint8();
    }
    // An empty processingMS is not greater than any number, so version 1 passes. Exactly 2000 is
    // still accepted.
    if (feedback.rttMS > maximumMS || feedback.completeAgeMS > maximumMS || feedback.processingMS > maximumMS)
        return std::nullopt;
    if (!reader.finished()) return std::nullopt;
    return feedback;
}

std::optional<VideoPacketFeedback> VideoPacketFeedback::parse(ByteView message) {
    ByteReader reader(message);
    if (reader.uint8() != arrivalsCode || reader.uint8() != 1) return std::nullopt;
    const std::size_t count = reader.uint16();
    const std::uint64_t baseSequence = reader.uint64();
    const std::uint64_t baseTimeUS = reader.uint64();
    if (count == 0 || count > maximumReceipts || baseSequence == 0) return std::nullopt;

    std::vector<VideoPacketReceipt> receipts(count);
    for (VideoPacketReceipt& receipt : receipts) {
        const std::uint64_t offset = reader.uint16();
        // Sequences count up from the base, times count back from it in steps of 100 µs: with a
        // base of 5,000,000, a field of 30 gives 4,997,000. The field reaches back 6.5535 s at
        // most.
        const std::uint64_t earlierUS = arrivalUnitUS * reader.uint16();
        // Tested by subtraction, because the sum itself could wrap, as could the difference of the
        // times.
        if (offset > std::numeric_limits<std::uint64_t>::max() - baseSequence || earlierUS > baseTimeUS)
            return std::nullopt;
        receipt = {baseSequence + offset, baseTimeUS - earlierUS};
    }
    if (!reader.finished()) return std::nullopt;
    return VideoPacketFeedback{std::move(receipts)};
}

}  // namespace wendrel::transport
