/*
 * Converts byte strings to and from big-endian numbers, hex and base64. Both base64 forms share
 * one unpadded encoder and decoder and differ in alphabet and in the padding that is added or
 * removed around them. Decoders return nothing for malformed text, while ByteReader notes a
 * failure and lets its caller go on.
 */
#include "base/bytes.h"

#include <charconv>

namespace wendrel {
namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

template <class Number>
void appendBigEndian(Bytes& to, Number value) {
    to.resize(to.size() + sizeof(Number));
    writeBigEndian(to, to.size() - sizeof(Number), value);
}

// Collects bits in pending and emits a digit for every six. The byte 0x4D gives 010011, which is
// "T", and the left-over 01 is filled up to 010000, which is "Q". Older bits shifted out at the
// top have been written already.
std::string encodeUnpadded(ByteView bytes, std::string_view alphabet) {
    std::string text;
    text.reserve(bytes.size() / 3 * 4 + 4);
    unsigned pending = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        pending = pending << 8 | byte;
        for (bits += 8; bits >= 6; bits -= 6) text += alphabet[pending >> (bits - 6) & 63];
    }
    if (bits > 0) text += alphabet[pending << (6 - bits) & 63];
    return text;
}

std::optional<Bytes> decodeUnpadded(std::string_view text, std::string_view alphabet) {
    // A single left-over digit carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    unsigned pending = 0;
    int bits = 0;
    for (char character : text) {
        const std::size_t digit = alphabet.find(character);
        if (digit == std::string_view::npos) return std::nullopt;
        pending = pending << 6 | static_cast<unsigned>(digit);
        bits += 6;
        // "TQ" is 19 and 16, so pending is 1232 with 12 bits; shifting by 4 gives 77, or 0x4D.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(pending >> bits));
        }
    }
    return bytes;
}

}  // namespace

Bytes toBytes(ByteView bytes) {
    return {bytes.begin(), bytes.end()};
}

Bytes toBytes(std::string_view text) {
    return toBytes(asBytes(text));
}

void append(Bytes& to, ByteView bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

void append(Bytes& to, std::string_view text) {
    append(to, asBytes(text));
}

void appendUInt16(Bytes& to, std::uint16_t value) {
    appendBigEndian(to, value);
}

void appendUInt32(Bytes& to, std::uint32_t value) {
    appendBigEndian(to, value);
}

void appendUInt64(Bytes& to, std::uint64_t value) {
    appendBigEndian(to, value);
}

ByteView ByteReader::take(std::size_t count) {
    if (count > rest_.size()) {
        failed_ = true;
        // Emptying the rest makes later reads of one byte or more fail too, so a short field
        // cannot be followed by a misplaced one.
        rest_ = {};
        return {};
    }
    const ByteView taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
}

std::string hex(ByteView bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::optional<Bytes> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char* pair = text.data() + 2 * i;
        // Both characters must be used up: "4g" stops after the "4" and is refused. Upper case is
        // accepted.
        if (std::from_chars(pair, pair + 2, bytes[i], 16).ptr != pair + 2) return std::nullopt;
    }
    return bytes;
}

std::string base64(ByteView bytes) {
    std::string text = encodeUnpadded(bytes, standardAlphabet);
    // Two digits in the last group get "==", three get "=", and a full group gets none.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

std::optional<Bytes> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Removes at most two. A third "=" stays in the text and is refused, as it is not in the
    // alphabet.
    for (int padding = 0; padding < 2 && text.ends_with('='); ++padding) text.remove_suffix(1);
    return decodeUnpadded(text, standardAlphabet);
}

std::string base64Url(ByteView bytes) {
    return encodeUnpadded(bytes, urlAlphabet);
}

std::optional<Bytes> fromBase64Url(std::string_view text) {
    return decodeUnpadded(text, urlAlphabet);
}

}  // namespace wendrel
