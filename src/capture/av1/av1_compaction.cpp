#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "capture/av1/native_av1.h"

namespace wendrel::capture {
namespace {

constexpr std::size_t largestUnit = 8'000'000;
constexpr std::size_t mostElements = 4'096;
constexpr int longestSizeField = 8;

constexpr std::uint8_t forbiddenAndReservedBits = 0x81;
constexpr std::uint8_t hasExtensionBit = 0x04;
constexpr std::uint8_t hasSizeBit = 0x02;
constexpr std::uint8_t extensionReservedBits = 0x07;

enum class ElementType {
    sequenceHeader = 1,
    temporalDelimiter = 2,
    frameHeader = 3,
    frame = 6,
    tileList = 8,
    padding = 15
};

// One open bitstream unit.
struct AV1Element {
    ElementType type;
    ByteView header;  // with its extension byte
    ByteView payload;

    bool isFrame() const { return type == ElementType::frameHeader || type == ElementType::frame; }
    bool isNeeded() const { return type != ElementType::temporalDelimiter && type != ElementType::padding; }
};

std::optional<std::uint64_t> readSize(ByteReader& reader) {
    std::uint64_t size = 0;
    for (int i = 0; i < longestSizeField; ++i) {
        const std::uint64_t byte = reader.uint8();
        size |= (byte & 0x7F) << (7 * i);
        if (byte < 0x80) return size;
    }
    return std::nullopt;
}

std::uint8_t* writeSize(std::uint8_t* to, std::size_t size) {
    for (; size >= 0x80; size >>= 7) *to++ = static_cast<std::uint8_t>(size | 0x80);
    *to++ = static_cast<std::uint8_t>(size);
    return to;
}

// Takes one element off the front of `rest`.
std::optional<AV1Element> nextElement(ByteView& rest) {
    ByteReader reader(rest);
    const std::uint8_t header = reader.uint8();
    const bool extended = (header & hasExtensionBit) != 0;
    const std::uint8_t extension = extended ? reader.uint8() : 0;
    const auto size = readSize(reader);
    if (!size || (header & forbiddenAndReservedBits) || !(header & hasSizeBit) || (extension & extensionReservedBits)) {
        return std::nullopt;
    }
    const ByteView payload = reader.take(*size);
    if (reader.failed()) return std::nullopt;

    const AV1Element element{static_cast<ElementType>(header >> 3), rest.first(extended ? 2 : 1), payload};
    using enum ElementType;
    const bool known = (element.type >= sequenceHeader && element.type <= tileList) || element.type == padding;
    const bool needsPayload = element.type == sequenceHeader || element.isFrame();
    if (!known || (payload.empty() ? needsPayload : element.type == temporalDelimiter)) return std::nullopt;
    rest = reader.takeRest();
    return element;
}

// Empty for a unit that is malformed or holds no frame.
std::vector<AV1Element> neededElements(ByteView unit) {
    std::vector<AV1Element> needed;
    for (std::size_t count = 0; !unit.empty(); ++count) {
        const auto element = nextElement(unit);
        if (!element || count == mostElements) return {};
        if (element->isNeeded()) needed.push_back(*element);
    }
    if (std::ranges::none_of(needed, &AV1Element::isFrame)) return {};
    return needed;
}

}  // namespace

std::int32_t wn_av1_copy_compact(const std::uint8_t* source, std::size_t length, std::uint8_t** output,
                                 std::size_t* outputLength) {
    if (output) *output = nullptr;
    if (outputLength) *outputLength = 0;
    if (!output || !outputLength || !source || length > largestUnit) return av1InvalidArgument;
    const std::vector<AV1Element> elements = neededElements({source, length});
    if (elements.empty()) return av1InvalidArgument;

    // Compacting never makes a unit longer.
    auto* const start = static_cast<std::uint8_t*>(std::malloc(length));
    if (!start) return av1OutOfMemory;
    std::uint8_t* end = start;
    for (const AV1Element& element : elements) {
        end = std::copy(element.header.begin(), element.header.end(), end);
        end = writeSize(end, element.payload.size());
        end = std::copy(element.payload.begin(), element.payload.end(), end);
    }
    *output = start;
    *outputLength = static_cast<std::size_t>(end - start);
    return 0;
}

}  // namespace wendrel::capture
