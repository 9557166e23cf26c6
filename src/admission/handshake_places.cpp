#include "admission/handshake_places.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace wendrel::admission {
namespace {

using Kind = std::function<bool(const HandshakePlace&)>;

// Where a connection comes from, as far as the crowd rules go.
std::string_view origin(std::string_view host) {
    const bool loopback = host.starts_with("127.") || host == "::1";
    return loopback ? "loopback" : host;
}

std::optional<std::size_t> oldest(std::span<const HandshakePlace> waiting, const Kind& kind) {
    const auto found = std::ranges::find_if(waiting, kind);
    if (found == waiting.end()) return std::nullopt;
    return static_cast<std::size_t>(found - waiting.begin());
}

// A device's hello comes one way over its link, and the answer to ours takes a round trip over it. The link is as
// slow as the hello was late after the kernel made the connection, or as half the round trip of TCP's handshake,
// whichever tells of the slower.
Seconds timeFor(const HandshakePlace& place, HandshakePlaces places) {
    if (!place.begun) return std::max(places.handshakeTime, places.slowestLink + places.leeway);
    const Seconds oneWay = std::max(*place.begun - place.since + place.lateAtAccept, place.roundTrip / 2);
    const Seconds link = std::clamp(oneWay, Seconds(0), places.slowestLink);
    return std::max(places.handshakeTime, 3 * link + places.leeway);
}

// Of the places of that kind, the oldest of the origin that arrived last of those that hold more than a device opens
// at once, when those hold more beyond that between them than a few devices behind one router would, and otherwise
// the oldest. A crowd goes on arriving, while devices open their connections together and then wait; counting
// would not tell them apart, as a crowd that floods up to the bound of its addresses holds as many as those devices.
std::optional<std::size_t> oldestOfCrowd(std::span<const HandshakePlace> waiting, const Kind& kind,
                                         HandshakePlaces places) {
    struct Held {
        std::size_t count = 0;
        std::size_t newest = 0;
    };
    std::unordered_map<std::string_view, Held> held;
    for (std::size_t index = 0; index < waiting.size(); ++index) {
        if (!kind(waiting[index])) continue;
        Held& counted = held[origin(waiting[index].address)];
        ++counted.count;
        counted.newest = index;
    }
    std::size_t beyondBursts = 0;
    const std::pair<const std::string_view, Held>* crowd = nullptr;
    for (const auto& entry : held) {
        const Held& counted = entry.second;
        if (counted.count > places.burst) beyondBursts += counted.count - places.burst;
        if (counted.count > places.burst && (!crowd || counted.newest > crowd->second.newest)) crowd = &entry;
    }
    if (beyondBursts <= places.behindOneRouter) return oldest(waiting, kind);
    return oldest(waiting,
                  [&](const HandshakePlace& place) { return kind(place) && origin(place.address) == crowd->first; });
}

}  // namespace

std::optional<std::size_t> giveWay(std::span<const HandshakePlace> waiting, const HandshakePlace& arriving,
                                   HandshakePlaces places) {
    const Uptime now = arriving.since;
    const Kind quiet = [](const HandshakePlace& place) { return !place.own && !place.begun; };
    const Kind begun = [](const HandshakePlace& place) { return !place.own && place.begun; };
    const Kind neighbour = [&, from = origin(arriving.address)](const HandshakePlace& place) {
        return !arriving.own && !place.own && origin(place.address) == from;
    };

    if (static_cast<std::size_t>(std::ranges::count_if(waiting, neighbour)) >= places.perAddress) {
        const auto quietNeighbour =
            oldest(waiting, [&](const HandshakePlace& place) { return neighbour(place) && quiet(place); });
        return quietNeighbour ? quietNeighbour : oldest(waiting, neighbour);
    }
    if (waiting.size() < places.total) return std::nullopt;
    const auto quietHeld = static_cast<std::size_t>(std::ranges::count_if(waiting, quiet));
    const Kind& kind = quietHeld > 0 && quietHeld >= places.quiet ? quiet : begun;

    // It has been here longer than a device's connection would, so it is the crowd's.
    const auto overdue = [&](const HandshakePlace& place) {
        return kind(place) && now - place.since >= timeFor(place, places);
    };
    if (const auto first = oldest(waiting, overdue)) return first;
    // All are within their time, so the crowd is as fast as a device. The newcomer's own address is no crowd to it.
    const auto others = oldestOfCrowd(
        waiting, [&](const HandshakePlace& place) { return kind(place) && !neighbour(place); }, places);
    return others ? others : oldestOfCrowd(waiting, kind, places);
}

}  // namespace wendrel::admission
