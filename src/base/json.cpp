/*
 * Holds the part of the JSON conversion that needs the full library, so that the templates in the
 * header can work from declarations. Encoding starts from a null value in `buildDocument`, lets
 * the overloads fill it, and prints it; decoding checks and parses the text in `readDocument`,
 * then hands the tree to the overloads. Each reader checks the kind of a value before taking it,
 * so a mismatch surfaces as a JsonError rather than as the library's own exception.
 */
#include "base/json.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace wendrel {
namespace {

constexpr int maximumDepth = 64;
// Beyond this a number written with a point or an exponent may already have been rounded.
constexpr double largestExactInteger = 9'007'199'254'740'991;

void expect(bool satisfied, const char* what) {
    if (!satisfied) throw JsonError(std::string("Expected ") + what + ".");
}

// Copying and printing a document recurse, and every level costs far more memory than its one byte.
bool nestsTooDeep(std::string_view text) {
    // Brackets inside strings do not count. The 64th open level passes and the 65th is refused.
    int depth = 0;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char character = text[at];
        if (character == '"') {
            quoted = !quoted;
        } else if (quoted) {
            // Skips the escaped character, so that \" does not end the string.
            if (character == '\\') ++at;
        } else if (character == '[' || character == '{') {
            if (++depth > maximumDepth) return true;
        } else if (character == ']' || character == '}') {
            // A stray closing bracket can take this below zero; the parser refuses such text
            // afterwards.
            --depth;
        }
    }
    return false;
}

// Accepts 3.0 and 1e3 but not 3.5. Callers deal with unsigned values first, since one above the
// signed maximum would come out negative here.
std::int64_t wholeNumber(const Json& json) {
    expect(json.is_number(), "an integer");
    if (json.is_number_integer()) return json.get<std::int64_t>();
    const auto value = json.get<double>();
    // The range is tested before the cast, which is undefined for a double that does not fit.
    expect(std::abs(value) <= largestExactInteger && value == std::trunc(value), "an integer");
    return static_cast<std::int64_t>(value);
}

// The reference points into `json` and lasts no longer than it does.
const std::string& text(const Json& json) {
    expect(json.is_string(), "text");
    return json.get_ref<const std::string&>();
}

}  // namespace

Json parseJson(std::string_view text) {
    // The parser would take a NUL for the end of the text.
    expect(text.find('\0') == std::string_view::npos && !nestsTooDeep(text), "well-formed JSON");
    // With exceptions turned off, the parser reports bad text by a discarded value.
    Json json = Json::parse(text, nullptr, false);
    expect(!json.is_discarded(), "well-formed JSON");
    return json;
}

std::string serializeJson(const Json& json) {
    // Prints on one line. Invalid UTF-8 is replaced by U+FFFD instead of making the library throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json& detail::makeObject(Json& json) {
    return json = Json::object();
}

Json& detail::makeArray(Json& json) {
    return json = Json::array();
}

Json& detail::addMember(Json& object, std::string_view key) {
    return object[std::string(key)];
}

// The reference holds until the next element is added, which may move the array, so each element
// is filled before another is begun.
Json& detail::addElement(Json& array) {
    return array.emplace_back();
}

void detail::writeSigned(Json& json, std::int64_t value) {
    json = value;
}

void detail::writeUnsigned(Json& json, std::uint64_t value) {
    json = value;
}

const Json* detail::findMember(const Json& object, std::string_view key) {
    expect(object.is_object(), "an object");
    const auto member = object.find(key);
    // Null and missing look the same to `readField`, which decides whether absence is allowed.
    return member == object.end() || member->is_null() ? nullptr : &*member;
}

void detail::forEachMember(const Json& object, const std::function<void(const std::string&, const Json&)>& visit) {
    expect(object.is_object(), "an object");
    for (const auto& [key, value] : object.get_ref<const Json::object_t&>()) visit(key, value);
}

void detail::forEachElement(const Json& array, const std::function<void(const Json&)>& visit) {
    expect(array.is_array(), "an array");
    for (const Json& element : array) visit(element);
}

std::int64_t detail::readSigned(const Json& json, std::int64_t lowest, std::int64_t highest) {
    // The parser stores integers without a minus sign as unsigned, so this is the usual path for
    // them. For an 8-bit signed field 200 exceeds 127 and is refused; `lowest` needs no test, as
    // the value cannot be negative.
    if (json.is_number_unsigned()) return static_cast<std::int64_t>(readUnsigned(json, highest));
    const std::int64_t value = wholeNumber(json);
    expect(value >= lowest && value <= highest, "an integer in range");
    return value;
}

std::uint64_t detail::readUnsigned(const Json& json, std::uint64_t highest) {
    // Refuses -1 before the conversion below could wrap it to a huge number. A value written as
    // 2.0 passes through `wholeNumber` and reads as 2.
    expect(json.is_number_unsigned() || wholeNumber(json) >= 0, "an integer in range");
    const auto value = json.get<std::uint64_t>();
    expect(value <= highest, "an integer in range");
    return value;
}

std::string detail::buildDocument(const std::function<void(Json&)>& build) {
    Json json;
    build(json);
    return serializeJson(json);
}

void detail::readDocument(std::string_view text, const std::function<void(const Json&)>& read) {
    // The parsed tree lives only for this call, so `read` must copy what it keeps.
    read(parseJson(text));
}

void toJson(Json& json, bool value) {
    json = value;
}

void toJson(Json& json, double value) {
    // The library would print NaN or infinity as null, which reads back as an absent field.
    expect(std::isfinite(value), "a finite number");
    json = value;
}

void toJson(Json& json, const std::string& value) {
    json = value;
}

void toJson(Json& json, const Bytes& value) {
    json = base64(value);
}

void toJson(Json& json, const Uuid& value) {
    json = value.text();
}

void toJson(Json& json, Date value) {
    toJson(json, (value - referenceDate).count());
}

void fromJson(const Json& json, bool& value) {
    expect(json.is_boolean(), "true or false");
    value = json.get<bool>();
}

// Integers are accepted as well: 5 reads as 5.0.
void fromJson(const Json& json, double& value) {
    expect(json.is_number(), "a number");
    value = json.get<double>();
}

void fromJson(const Json& json, float& value) {
    double wide = 0;
    fromJson(json, wide);
    // 1e39 is refused because it is beyond the largest float. Lost precision is accepted, so 0.1
    // becomes the nearest float.
    expect(std::abs(wide) <= std::numeric_limits<float>::max(), "a number in range");
    value = static_cast<float>(wide);
}

void fromJson(const Json& json, std::string& value) {
    value = text(json);
}

void fromJson(const Json& json, Bytes& value) {
    // Decoded into a local first, so `value` keeps its old contents if the text is refused.
    std::optional<Bytes> bytes = fromBase64(text(json));
    if (!bytes) throw JsonError("Expected base64.");
    value = std::move(*bytes);
}

void fromJson(const Json& json, Uuid& value) {
    const std::optional<Uuid> id = Uuid::parse(text(json));
    if (!id) throw JsonError("Expected a UUID.");
    value = *id;
}

void fromJson(const Json& json, Date& value) {
    double sinceReference = 0;
    fromJson(json, sinceReference);
    // A stored 60 reads as one minute after `referenceDate`, and a negative number as a time
    // before it.
    value = referenceDate + Seconds(sinceReference);
}

}  // namespace wendrel
