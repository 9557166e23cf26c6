// Our JSON conventions, in one place.
//
// Keys are field names. An absent optional is omitted and `null` reads as absent; every other field is required,
// and unknown keys are ignored. Bytes are base64, UUIDs upper-case text, enumerations case names, dates seconds
// since 2001. Integers are exact and must fit their field. A number that is not finite fails the encode.
//
// Only the JSON library's declarations are included: the whole of it is slow to compile. A type with a shape of
// its own gives `toJson` and `fromJson` overloads in its namespace.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/fields.h"
#include "base/uuid.h"

namespace wendrel {

using Json = nlohmann::json;

struct JsonError : Error {
    explicit JsonError(const std::string& description) : Error("JSON", 1, description) {}
};

// Both throw JsonError. Parsing refuses documents nested absurdly deep.
Json parseJson(std::string_view text);
std::string serializeJson(const Json& json);

namespace detail {

Json& makeObject(Json& json);
Json& makeArray(Json& json);
Json& addMember(Json& object, std::string_view key);
Json& addElement(Json& array);
void writeSigned(Json& json, std::int64_t value);
void writeUnsigned(Json& json, std::uint64_t value);

const Json* findMember(const Json& object, std::string_view key);
void forEachMember(const Json& object, const std::function<void(const std::string&, const Json&)>& visit);
void forEachElement(const Json& array, const std::function<void(const Json&)>& visit);
std::int64_t readSigned(const Json& json, std::int64_t lowest, std::int64_t highest);
std::uint64_t readUnsigned(const Json& json, std::uint64_t highest);

std::string buildDocument(const std::function<void(Json&)>& build);
void readDocument(std::string_view text, const std::function<void(const Json&)>& read);

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

}  // namespace detail

// Each of these throws JsonError for a value that does not fit.
void toJson(Json& json, bool value);
void toJson(Json& json, double value);
void toJson(Json& json, const std::string& value);
void toJson(Json& json, const Bytes& value);
void toJson(Json& json, const Uuid& value);
void toJson(Json& json, Date value);
void fromJson(const Json& json, bool& value);
void fromJson(const Json& json, double& value);
void fromJson(const Json& json, float& value);
void fromJson(const Json& json, std::string& value);
void fromJson(const Json& json, Bytes& value);
void fromJson(const Json& json, Uuid& value);
void fromJson(const Json& json, Date& value);

template <std::integral Integer>
void toJson(Json& json, Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
        detail::writeSigned(json, value);
    } else {
        detail::writeUnsigned(json, value);
    }
}
template <std::integral Integer>
void fromJson(const Json& json, Integer& value) {
    using Limits = std::numeric_limits<Integer>;
    if constexpr (std::is_signed_v<Integer>) {
        value = static_cast<Integer>(detail::readSigned(json, Limits::min(), Limits::max()));
    } else {
        value = static_cast<Integer>(detail::readUnsigned(json, Limits::max()));
    }
}

template <NamedEnum Enum>
void toJson(Json& json, Enum value) {
    toJson(json, std::string(caseName(value)));
}
template <NamedEnum Enum>
void fromJson(const Json& json, Enum& value) {
    std::string name;
    fromJson(json, name);
    const std::optional<Enum> named = caseNamed<Enum>(name);
    if (!named) throw JsonError("A name is not one of the known cases.");
    value = *named;
}

template <Record Message>
void toJson(Json& json, const Message& message);
template <Record Message>
void fromJson(const Json& json, Message& message);

template <class Element>
void toJson(Json& json, const std::vector<Element>& elements) {
    detail::makeArray(json);
    for (const Element& element : elements) toJson(detail::addElement(json), element);
}
template <class Element>
void fromJson(const Json& json, std::vector<Element>& elements) {
    elements.clear();
    detail::forEachElement(json, [&](const Json& element) { fromJson(element, elements.emplace_back()); });
}

template <class Value>
void toJson(Json& json, const std::map<std::string, Value>& members) {
    detail::makeObject(json);
    for (const auto& [key, value] : members) toJson(detail::addMember(json, key), value);
}
template <class Value>
void fromJson(const Json& json, std::map<std::string, Value>& members) {
    members.clear();
    detail::forEachMember(json, [&](const std::string& key, const Json& value) { fromJson(value, members[key]); });
}

template <class Field>
void writeField(Json& object, std::string_view key, const Field& field) {
    if constexpr (!detail::isOptional<Field>) {
        toJson(detail::addMember(object, key), field);
    } else if (field) {
        toJson(detail::addMember(object, key), *field);
    }
}
template <class Field>
void readField(const Json& object, std::string_view key, Field& field) {
    const Json* member = detail::findMember(object, key);
    if constexpr (!detail::isOptional<Field>) {
        if (member == nullptr) throw JsonError("The field \"" + std::string(key) + "\" is missing.");
        fromJson(*member, field);
    } else if (member != nullptr) {
        fromJson(*member, field.emplace());
    } else {
        field.reset();
    }
}

template <Record Message>
void toJson(Json& json, const Message& message) {
    detail::makeObject(json);
    std::string_view names = Message::fieldNames;
    message.visitFields([&](const auto&... fields) { (writeField(json, takeName(names), fields), ...); });
}
template <Record Message>
void fromJson(const Json& json, Message& message) {
    std::string_view names = Message::fieldNames;
    message.visitFields([&](auto&... fields) { (readField(json, takeName(names), fields), ...); });
}

// Keys come out sorted. Throws JsonError.
template <class Value>
std::string encodeJson(const Value& value) {
    return detail::buildDocument([&](Json& json) { toJson(json, value); });
}

// For stored files, where the reason is worth showing. Throws JsonError.
template <class Value>
Value requireJson(std::string_view text) {
    Value value{};
    detail::readDocument(text, [&](const Json& json) { fromJson(json, value); });
    return value;
}

template <class Value>
std::optional<Value> decodeJson(std::string_view text) {
    try {
        return requireJson<Value>(text);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}
template <class Value>
std::optional<Value> decodeJson(ByteView bytes) {
    return decodeJson<Value>(asText(bytes));
}

}  // namespace wendrel
