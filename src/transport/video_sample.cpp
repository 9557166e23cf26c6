/*
 * Walks an encoded HEVC or AV1 sample unit by unit and decides whether the unit types found agree
 * with the keyframe flag. Each validator hands its own reader function to unitTypes(), which
 * collects the types in a 64-bit mask that the validator then tests. A malformed or empty sample
 * gives an empty mask, which both validators refuse.
 */
#include "transport/video_sample.h"

namespace wendrel::transport {
namespace {

constexpr int maximumUnits = 4096;

constexpr int firstIRAPType = 16;
constexpr int lastIRAPType = 23;
constexpr int firstNonSliceType = 32;

constexpr int obuSequenceHeader = 1;
constexpr int obuFrameHeader = 3;
constexpr int obuFrame = 6;
constexpr int obuTileList = 8;
constexpr int obuPadding = 15;

// Each of these two steps over one unit and returns its type, or nothing when it is malformed.

std::optional<int> readNALUnit(ByteReader& reader) {
    const ByteView unit = reader.take(reader.uint32());
    // The two header bytes must be there before unit[0] and unit[1] are read.
    if (reader.failed() || unit.size() < 2) return std::nullopt;
    const bool forbiddenBit = unit[0] & 0x80;
    const int temporalIDPlusOne = unit[1] & 0x07;
    if (forbiddenBit || temporalIDPlusOne == 0) return std::nullopt;
    return unit[0] >> 1;
}

// Seven bits a byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. A value that has not ended
// after eight bytes is refused.
std::optional<std::uint64_t> readLEB128(ByteReader& reader) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t byte = reader.uint8();
        value |= (byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

std::optional<int> readOBU(ByteReader& reader) {
    constexpr int forbiddenBits = 0x81, hasSize = 0x02, hasExtension = 0x04, reservedExtensionBits = 0x07;
    const int header = reader.uint8();
    const int type = header >> 3;
    // A header of 0x0A passes as type 1 with a size field; without that field the next unit could
    // not be found.
    if (header & forbiddenBits || !(header & hasSize)) return std::nullopt;
    if (type == 0 || (type > obuTileList && type != obuPadding)) return std::nullopt;
    if (header & hasExtension && reader.uint8() & reservedExtensionBits) return std::nullopt;

    const auto size = readLEB128(reader);
    if (!size || reader.failed() || *size > reader.remaining()) return std::nullopt;
    if (*size == 0 && (type == obuSequenceHeader || type == obuFrameHeader || type == obuFrame)) return std::nullopt;
    reader.take(*size);
    return type;
}

// Sets the bits from first to last: typeBits(16, 23) is 2^24 - 2^16. For last = 63, the highest
// NAL type, the shift leaves 0 and the unsigned subtraction wraps to the right mask.
constexpr std::uint64_t typeBits(int first, int last) {
    return (std::uint64_t{2} << last) - (std::uint64_t{1} << first);
}
constexpr std::uint64_t typeBit(int type) {
    return typeBits(type, type);
}

// A bit for each type of unit in the sample; none when it is malformed.
std::uint64_t unitTypes(ByteView sample, std::optional<int> (*readUnit)(ByteReader&)) {
    ByteReader reader(sample);
    std::uint64_t types = 0;
    for (int units = 0; reader.remaining() > 0; ++units) {
        const auto type = readUnit(reader);
        // 4096 units still pass; one more makes the whole sample count as malformed.
        if (!type || units == maximumUnits) return 0;
        types |= typeBit(*type);
    }
    return types;
}

}  // namespace

bool validHEVCSample(ByteView sample, bool keyframe) {
    const std::uint64_t types = unitTypes(sample, readNALUnit);
    const bool hasSlice = types & typeBits(0, firstNonSliceType - 1);
    const bool hasIRAP = types & typeBits(firstIRAPType, lastIRAPType);
    // The flag must hold both ways: a delta frame with an IRAP unit is refused, as is a keyframe
    // without one.
    return hasSlice && hasIRAP == keyframe;
}

bool validAV1Sample(ByteView sample, bool keyframe) {
    const std::uint64_t types = unitTypes(sample, readOBU);
    const bool hasFrame = types & (typeBit(obuFrameHeader) | typeBit(obuFrame));
    const bool hasSequenceHeader = types & typeBit(obuSequenceHeader);
    // Stricter one way only: a keyframe needs a sequence header, but a delta frame may carry one
    // too.
    return hasFrame && (hasSequenceHeader || !keyframe);
}

}  // namespace wendrel::transport
