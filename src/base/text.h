// Text is UTF-8 in std::string. A "character" is what a reader would call one: a grapheme cluster.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

bool isValidUtf8(std::string_view text);
// Bytes that are no UTF-8 become U+FFFD, here and wherever text is taken apart below.
std::string repairUtf8(std::string_view text);
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

std::size_t characterCount(std::string_view text);
std::string_view firstCharacters(std::string_view text, std::size_t count);

// Without the white space and line breaks at both ends, Unicode's included.
std::string_view trimmed(std::string_view text);
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);
// Letter by letter, in any script.
std::string upperCase(std::string_view text);
std::string replacing(std::string_view text, std::string_view from, std::string_view to);
// Keeps empty pieces: "a,,b" has three.
std::vector<std::string_view> split(std::string_view text, char separator);

// The whole text as one number that fits the type.
template <class Integer>
std::optional<Integer> parseInteger(std::string_view text, int base = 10) {
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty when the variable is not set.
std::string environmentValue(const char* name);

}  // namespace wendrel
