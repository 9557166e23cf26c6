// Absolute addresses, taken apart strictly: what a browser or another library might read differently is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// The parts stand as they were written, in their own case and with their percent escapes.
struct Url {
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;
    };

    std::string scheme;
    std::optional<std::string> userInfo;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Only addresses of the form "scheme://…".
    static std::optional<Url> parse(std::string_view text);

    std::string text() const;
    // The host, with the port when there is one.
    std::string authority() const;
    // The path and the query, as a request names them.
    std::string target() const;
    // With their escapes decoded.
    std::vector<QueryItem> queryItems() const;
    // With the escapes of host, path and fragment decoded: for comparing, since it may no longer be an address.
    Url decoded() const;
    // With exactly one "/" between the path and `relative`.
    Url appendingPath(std::string_view relative) const;

    bool operator==(const Url&) const = default;
};

}  // namespace wendrel
