// Byte strings, and the big-endian numbers that every binary format of ours is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view asText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
Bytes toBytes(ByteView bytes);
Bytes toBytes(std::string_view text);

void append(Bytes& to, ByteView bytes);
void append(Bytes& to, std::string_view text);
void appendUInt16(Bytes& to, std::uint16_t value);
void appendUInt32(Bytes& to, std::uint32_t value);
void appendUInt64(Bytes& to, std::uint64_t value);

// For fixed layouts whose length the caller has checked. Anything else goes through a ByteReader.
template <class Number>
Number readBigEndian(ByteView bytes, std::size_t at) {
    Number value = 0;
    for (std::uint8_t byte : bytes.subspan(at, sizeof(Number))) value = static_cast<Number>(value << 8 | byte);
    return value;
}
inline std::uint16_t readUInt16(ByteView bytes, std::size_t at) {
    return readBigEndian<std::uint16_t>(bytes, at);
}
inline std::uint32_t readUInt32(ByteView bytes, std::size_t at) {
    return readBigEndian<std::uint32_t>(bytes, at);
}
inline std::uint64_t readUInt64(ByteView bytes, std::size_t at) {
    return readBigEndian<std::uint64_t>(bytes, at);
}

template <class Number>
void writeBigEndian(MutableByteView bytes, std::size_t at, Number value) {
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(Number) - 1 - i)));
    }
}

// Walks through bytes from outside. Reading past the end yields zeros and marks the reader as failed, so a
// parser reads all its fields and then asks once whether they were there.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : rest_(bytes) {}

    std::uint8_t uint8() { return number<std::uint8_t>(); }
    std::uint16_t uint16() { return number<std::uint16_t>(); }
    std::uint32_t uint32() { return number<std::uint32_t>(); }
    std::uint64_t uint64() { return number<std::uint64_t>(); }
    ByteView take(std::size_t count);
    ByteView takeRest() { return take(rest_.size()); }

    std::size_t remaining() const { return rest_.size(); }
    bool failed() const { return failed_; }
    // Everything asked for was there, and nothing is left over.
    bool finished() const { return !failed_ && rest_.empty(); }

private:
    template <class Number>
    Number number() {
        const ByteView bytes = take(sizeof(Number));
        return bytes.empty() ? 0 : readBigEndian<Number>(bytes, 0);
    }

    ByteView rest_;
    bool failed_ = false;
};

std::string hex(ByteView bytes);  // lower case
std::optional<Bytes> fromHex(std::string_view text);

// Decoding is strict: no white space, and padding exactly where it belongs.
std::string base64(ByteView bytes);
std::optional<Bytes> fromBase64(std::string_view text);
// The alphabet with "-" and "_", without padding.
std::string base64Url(ByteView bytes);
std::optional<Bytes> fromBase64Url(std::string_view text);

}  // namespace wendrel
