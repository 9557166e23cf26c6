/*
 * Damages a copy of a valid message with one or more random edits. mutate repeats change, which
 * picks a place and a kind of edit, and leaves edits that follow the message's structure to
 * overwriteInteger for binary data and to replaceNumeral or replaceValue for text. All of them
 * draw from the one generator in the object, so a mutant depends on the seed and on every draw
 * before it. Adding, dropping or reordering a draw therefore changes the mutants that follow.
 */
#include "hostile/mutator.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace wendrel::test {
namespace {

using namespace std::string_view_literals;
using Doubles = std::numeric_limits<double>;

constexpr std::string_view numerals[] = {"0",
                                         "1",
                                         "-1",
                                         "2",
                                         "255",
                                         "256",
                                         "8192",
                                         "65535",
                                         "65536",
                                         "2147483647",
                                         "2147483648",
                                         "-2147483648",
                                         "4294967295",
                                         "4294967296",
                                         "0.5",
                                         "1e9",
                                         "1e-320",
                                         "1e39",
                                         "1e308",
                                         "-1e308",
                                         "1e999",
                                         "9223372036854775807",
                                         "-9223372036854775808",
                                         "18446744073709551615",
                                         "18446744073709551616"};
constexpr std::string_view values[] = {"null", "true",  "false",       "[]",          "{}",       "[null]",
                                       "0",    R"("")", R"("\u0000")", R"("\ud800")", R"("../")", R"("{}%n")"};
constexpr std::string_view tokens[] = {
    "\0"sv, "\r\n",     "\n",           " ",        "\"", "\\", "/", "../", "%", "%00", "%2F", "%2e%2e",
    "\xFF", "\xE2\x80", "\xE2\x80\xA8", "\xCC\x81", "[",  "<",  "&", "-",   ",", ":"};
constexpr double doubles[] = {
    Doubles::quiet_NaN(), Doubles::infinity(), Doubles::lowest(), Doubles::denorm_min(), 1e9, 1e19};
constexpr std::size_t repetitions[] = {1, 2, 16, 300};

}  // namespace

Bytes Mutator::mutate(ByteView sample, ByteView other) {
    std::string text(asText(sample));
    do {
        // Another edit follows with a chance of one in three, which makes 1.5 edits on average.
        change(text, asText(other));
    } while (below(3) == 0);
    return toBytes(text);
}

std::string Mutator::pieceOf(std::string_view text) {
    // The piece has 1 to 32 characters, fewer where the text ends sooner. An empty text gives
    // start 0 and an empty piece.
    const std::size_t start = below(text.size());
    return std::string(text.substr(start, 1 + below(32)));
}

void Mutator::change(std::string& text, std::string_view other) {
    const std::size_t at = below(text.size());
    // The edits below need a character at `at`, which an empty text does not have.
    if (text.empty()) return void(text = pieceOf(other));
    // Changes that keep the syntax reach furthest, so they come most often.
    const bool textual = std::ranges::none_of(text, [](char c) { return c >= 0 && c < '\n'; });
    // Half of the twelve draws land in case 6 and the default. Text here means no byte from 0 to
    // 9, so a tab makes a message binary, while bytes above 127 do not.
    switch (below(12)) {
    case 0: text[at] = static_cast<char>(text[at] ^ (1 << below(8))); break;
    case 1: text.resize(at); break;
    case 2: text.erase(at, 1 + below(16)); break;
    case 3: text.insert(at, pieceOf(other)); break;
    case 4: {
        const std::string piece = below(2) == 0 ? pieceOf(text.substr(at)) : std::string(oneOf(tokens));
        // A piece of 32 characters repeated 300 times adds 9'600, enough to test limits on length
        // and nesting.
        for (std::size_t left = oneOf(repetitions); left > 0; --left) text.insert(at, piece);
        break;
    }
    case 5: text.insert(at, oneOf(tokens)); break;
    case 6: textual ? replaceValue(text, at) : overwriteInteger(text, at); break;
    // For binary data, half of these edits are folded into the first 32 bytes, where a header
    // would stand: position 70 becomes 6. The remainder is never larger than `at`, so it stays
    // inside the text.
    default: textual ? replaceNumeral(text, at) : overwriteInteger(text, below(2) == 0 ? at % 32 : at); break;
    }
}

void Mutator::overwriteInteger(std::string& text, std::size_t at) {
    // The width is 1, 2, 4 or 8 bytes. For one byte, sign is 128 and sign - 1 is 127, the two
    // sides of the signed limit.
    const std::size_t width = std::size_t{1} << below(4);
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    // The elements of a braced list are evaluated from left to right, so the three draws in it
    // have a fixed order.
    const std::uint64_t extremes[] = {
        0, 1, sign - 1, sign, ~std::uint64_t{0}, below(1024), random_(), std::bit_cast<std::uint64_t>(oneOf(doubles))};
    const std::uint64_t value = oneOf(extremes);
    const bool bigEndian = below(3) != 0;
    // Bytes are overwritten and never added, so the length stays the same and a value near the end
    // is cut off. Only the low `width` bytes of the value are used.
    for (std::size_t i = 0; i < width && at + i < text.size(); ++i) {
        text[at + i] = static_cast<char>(value >> (8 * (bigEndian ? width - 1 - i : i)));
    }
}

void Mutator::replaceNumeral(std::string& text, std::size_t from) {
    constexpr std::string_view digits = "0123456789";
    const std::size_t digit = text.find_first_of(digits, from);
    if (digit == text.npos) return;
    // Without a character before it, the search gives npos, and one more than that is 0.
    const std::size_t start = text.find_last_not_of(digits, digit) + 1;
    // One time in four the numeral ends at its point: replacing 1.25 by 256 then gives 256.25
    // instead of 256. When it runs to the end of the text, end is npos, and replace limits the
    // count.
    const std::size_t end = text.find_first_not_of(below(4) == 0 ? digits : ".0123456789", digit);
    text.replace(start, end - start, below(4) == 0 ? std::to_string(below(300)) : std::string(oneOf(numerals)));
}

void Mutator::replaceValue(std::string& text, std::size_t from) {
    // Takes the first colon from that place on, and what follows it up to a comma, a brace or a
    // carriage return, which suits JSON and header lines alike: {"a":1,"b":2} can become
    // {"a":null,"b":2}. Without a colon the text stays as it is.
    const std::size_t colon = text.find(':', from);
    if (colon != text.npos) text.replace(colon + 1, text.find_first_of(",}\r", colon) - colon - 1, oneOf(values));
}

}  // namespace wendrel::test
