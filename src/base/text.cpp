#include "base/text.h"

#include <cstdlib>

#include <utf8proc.h>

namespace wendrel {
namespace {

constexpr utf8proc_int32_t replacementCharacter = 0xFFFD;

struct Scalar {
    utf8proc_int32_t value;
    std::size_t length;
    bool valid;
};

Scalar firstScalar(std::string_view text) {
    utf8proc_int32_t value = 0;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                         static_cast<utf8proc_ssize_t>(text.size()), &value);
    if (length <= 0) return {replacementCharacter, 1, false};
    return {value, static_cast<std::size_t>(length), true};
}

std::size_t firstCharacterLength(std::string_view text) {
    Scalar previous = firstScalar(text);
    std::size_t length = previous.length;
    utf8proc_int32_t state = 0;
    while (length < text.size()) {
        const Scalar next = firstScalar(text.substr(length));
        if (utf8proc_grapheme_break_stateful(previous.value, next.value, &state)) break;
        length += next.length;
        previous = next;
    }
    return length;
}

bool isSpace(utf8proc_int32_t scalar) {
    const utf8proc_category_t category = utf8proc_category(scalar);
    return (scalar >= '\t' && scalar <= '\r') || scalar == 0x85 || category == UTF8PROC_CATEGORY_ZS ||
           category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string shiftLetters(std::string_view text, char from, char to) {
    std::string result(text);
    for (char& letter : result) {
        if (letter >= from && letter < from + 26) letter = static_cast<char>(letter - from + to);
    }
    return result;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const Scalar scalar = firstScalar(text);
        if (!scalar.valid) return false;
        text.remove_prefix(scalar.length);
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    return encodeUtf8(decodeUtf8(text));
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string scalars;
    while (!text.empty()) {
        const Scalar scalar = firstScalar(text);
        scalars += static_cast<char32_t>(scalar.value);
        text.remove_prefix(scalar.length);
    }
    return scalars;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string bytes;
    for (char32_t scalar : text) {
        const auto value = static_cast<utf8proc_int32_t>(scalar);
        utf8proc_uint8_t buffer[4];
        const auto length =
            utf8proc_encode_char(utf8proc_codepoint_valid(value) ? value : replacementCharacter, buffer);
        bytes.append(buffer, buffer + length);
    }
    return bytes;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (; !text.empty(); ++count) text.remove_prefix(firstCharacterLength(text));
    return count;
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t length = 0;
    for (; count > 0 && length < text.size(); --count) length += firstCharacterLength(text.substr(length));
    return text.substr(0, length);
}

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Scalar scalar = firstScalar(text.substr(at));
        if (!isSpace(scalar.value)) {
            if (end == 0) begin = at;
            end = at + scalar.length;
        }
        at += scalar.length;
    }
    return text.substr(begin, end - begin);
}

std::string lowerAscii(std::string_view text) {
    return shiftLetters(text, 'A', 'a');
}

std::string upperAscii(std::string_view text) {
    return shiftLetters(text, 'a', 'A');
}

std::string upperCase(std::string_view text) {
    std::u32string scalars = decodeUtf8(text);
    for (char32_t& scalar : scalars) scalar = utf8proc_toupper(static_cast<utf8proc_int32_t>(scalar));
    return encodeUtf8(scalars);
}

std::string replacing(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    for (std::size_t at = 0; !from.empty() && (at = text.find(from)) != std::string_view::npos;) {
        result.append(text.substr(0, at)).append(to);
        text.remove_prefix(at + from.size());
    }
    return result.append(text);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; (at = text.find(separator)) != std::string_view::npos; text.remove_prefix(at + 1)) {
        pieces.push_back(text.substr(0, at));
    }
    pieces.push_back(text);
    return pieces;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace wendrel
