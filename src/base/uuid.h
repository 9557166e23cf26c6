#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrel {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();
    // The 36-character form, in either case.
    static std::optional<Uuid> parse(std::string_view text);
    // Upper case, as proofs, identities and file names need it.
    std::string text() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace wendrel
