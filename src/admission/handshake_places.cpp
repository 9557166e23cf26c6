#include "admission/handshake_places.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace wendrel::admission {
namespace {

using Kind = std::function<bool(const HandshakePlace&)>;

bool isLoopback(std::string_view host) {
    return host.starts_with("127.") || host == "::1";
}

std::optional<std::size_t> oldest(std::span<const HandshakePlace> waiting, const Kind& kind) {
    const auto found = std::ranges::find_if(waiting, kind);
    if (found == waiting.end()) return std::nullopt;
    return static_cast<std::size_t>(found - waiting.begin());
}

// Of the places of that kind, the oldest of the address that holds the most of them, when that is more than a device
// opens at once, and otherwise the oldest. The newcomer counts for its address.
std::optional<std::size_t> oldestOfCrowd(std::span<const HandshakePlace> waiting, const Kind& kind,
                                         std::optional<std::string_view> arriving, std::size_t burst) {
    std::unordered_map<std::string_view, std::size_t> held;
    for (const HandshakePlace& place : waiting) {
        if (kind(place)) ++held[place.address];
    }
    if (arriving) ++held[*arriving];
    std::size_t most = 0;
    for (const auto& [address, count] : held) most = std::max(most, count);
    if (most > burst) {
        const auto crowded = [&](const HandshakePlace& place) { return kind(place) && held[place.address] == most; };
        if (const auto found = oldest(waiting, crowded)) return found;
    }
    return oldest(waiting, kind);
}

}  // namespace

std::optional<std::size_t> giveWay(std::span<const HandshakePlace> waiting, std::string_view arriving,
                                   HandshakePlaces places) {
    const Kind quiet = [](const HandshakePlace& place) { return !place.begun; };
    const Kind begun = &HandshakePlace::begun;
    const Kind own = [arriving](const HandshakePlace& place) { return place.address == arriving; };

    if (!isLoopback(arriving) && static_cast<std::size_t>(std::ranges::count_if(waiting, own)) >= places.perAddress) {
        const auto ownQuiet = oldest(waiting, [&](const HandshakePlace& place) { return own(place) && quiet(place); });
        return ownQuiet ? ownQuiet : oldest(waiting, own);
    }
    if (waiting.size() < places.total) return std::nullopt;
    const auto quietHeld = static_cast<std::size_t>(std::ranges::count_if(waiting, quiet));
    if (quietHeld > 0 && quietHeld >= places.quiet) return oldestOfCrowd(waiting, quiet, arriving, places.burst);
    return oldestOfCrowd(waiting, begun, std::nullopt, places.burst);
}

}  // namespace wendrel::admission
