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

// What an address may hold of one kind without being taken for a crowd: loopback carries the direct links of a few
// devices, any other address one device's connections.
std::size_t allowance(std::string_view address, HandshakePlaces places) {
    return isLoopback(address) ? places.perAddress : places.burst;
}

// Of the places of that kind, the oldest of the address that holds the most of them, when that is more than its
// allowance, and otherwise the oldest.
std::optional<std::size_t> oldestOfCrowd(std::span<const HandshakePlace> waiting, const Kind& kind,
                                         HandshakePlaces places) {
    std::unordered_map<std::string_view, std::size_t> held;
    for (const HandshakePlace& place : waiting) {
        if (kind(place)) ++held[place.address];
    }
    std::size_t most = 0;
    for (const auto& [address, count] : held) {
        if (count > allowance(address, places)) most = std::max(most, count);
    }
    if (most > 0) {
        const auto crowded = [&](const HandshakePlace& place) {
            return kind(place) && held[place.address] == most && most > allowance(place.address, places);
        };
        if (const auto found = oldest(waiting, crowded)) return found;
    }
    return oldest(waiting, kind);
}

}  // namespace

std::optional<std::size_t> giveWay(std::span<const HandshakePlace> waiting, std::string_view arriving, Uptime now,
                                   HandshakePlaces places) {
    const Kind quiet = [](const HandshakePlace& place) { return !place.begun; };
    const Kind begun = &HandshakePlace::begun;
    const Kind own = [arriving](const HandshakePlace& place) { return place.address == arriving; };

    const auto ownHeld = static_cast<std::size_t>(std::ranges::count_if(waiting, own));
    if (!isLoopback(arriving) && ownHeld >= places.perAddress) {
        const auto ownQuiet = oldest(waiting, [&](const HandshakePlace& place) { return own(place) && quiet(place); });
        return ownQuiet ? ownQuiet : oldest(waiting, own);
    }
    if (waiting.size() < places.total) return std::nullopt;
    const auto quietHeld = static_cast<std::size_t>(std::ranges::count_if(waiting, quiet));
    const Kind& kind = quietHeld > 0 && quietHeld >= places.quiet ? quiet : begun;

    // The oldest has waited longer than a device's connection stays, so it is the crowd's.
    const std::optional<std::size_t> first = oldest(waiting, kind);
    if (first && now - waiting[*first].since >= places.handshakeTime) return first;
    // All are newer, so the crowd is as fast as a device. The newcomer's own address is no crowd to it while it holds
    // no more than a few devices open at once.
    if (ownHeld <= places.perAddress) {
        const auto others = oldestOfCrowd(
            waiting, [&](const HandshakePlace& place) { return kind(place) && !own(place); }, places);
        if (others) return others;
    }
    return oldestOfCrowd(waiting, kind, places);
}

}  // namespace wendrel::admission
