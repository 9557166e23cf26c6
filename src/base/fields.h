// Lets a record list its fields, and an enumeration its cases, once. json.h reads and writes both by name.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace wendrel {

// Takes the first name off a list like "a, b, c".
constexpr std::string_view takeName(std::string_view& list) {
    const std::string_view name = list.substr(0, list.find(','));
    list.remove_prefix(name.size());
    while (list.starts_with(',') || list.starts_with(' ')) list.remove_prefix(1);
    return name;
}

// Inside a struct, after its fields: WENDREL_FIELDS(width, height)
#define WENDREL_FIELDS(...)                                      \
    static constexpr std::string_view fieldNames = #__VA_ARGS__; \
    template <class Visitor>                                     \
    void visitFields(Visitor&& visitor) {                        \
        visitor(__VA_ARGS__);                                    \
    }                                                            \
    template <class Visitor>                                     \
    void visitFields(Visitor&& visitor) const {                  \
        visitor(__VA_ARGS__);                                    \
    }

// In a namespace: WENDREL_NAMED_ENUM(VideoCodec, hevc, av1);
#define WENDREL_NAMED_ENUM(Name, ...)            \
    enum class Name;                             \
    constexpr std::string_view caseNames(Name) { \
        return #__VA_ARGS__;                     \
    }                                            \
    enum class Name { __VA_ARGS__ }

template <class T>
concept Record = requires {
    T::fieldNames;
};

template <class T>
concept NamedEnum = requires(T value) {
    caseNames(value);
};

template <NamedEnum Enum>
constexpr std::string_view caseName(Enum value) {
    std::string_view list = caseNames(value);
    for (int skipped = 0; skipped < static_cast<int>(value); ++skipped) takeName(list);
    return takeName(list);
}

template <NamedEnum Enum>
constexpr std::optional<Enum> caseNamed(std::string_view name) {
    std::string_view list = caseNames(Enum{});
    for (int index = 0; !list.empty(); ++index) {
        if (takeName(list) == name) return static_cast<Enum>(index);
    }
    return std::nullopt;
}

template <NamedEnum Enum>
std::vector<Enum> allCases() {
    std::vector<Enum> cases;
    for (std::string_view list = caseNames(Enum{}); !list.empty(); takeName(list)) {
        cases.push_back(static_cast<Enum>(cases.size()));
    }
    return cases;
}

}  // namespace wendrel
