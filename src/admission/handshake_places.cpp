#include "admission/handshake_places.h"

#include <algorithm>
#include <map>

namespace wendrel::admission {
namespace {

bool isLoopback(const std::string& host) {
    return host.starts_with("127.") || host == "::1";
}

}  // namespace

std::optional<std::size_t> giveWay(std::span<const std::string> waiting, const std::string& arriving,
                                   HandshakePlaces places) {
    const auto oldestOf = [&](std::string_view address) {
        return static_cast<std::size_t>(std::ranges::find(waiting, address) - waiting.begin());
    };
    const auto own = static_cast<std::size_t>(std::ranges::count(waiting, arriving));
    if (own >= places.perAddress && !isLoopback(arriving)) return oldestOf(arriving);
    if (waiting.size() < places.total) return std::nullopt;

    // The newcomer's own address wins a tie, so that a crowd that has caught up with another gives way first.
    std::map<std::string_view, std::size_t> held;
    for (const std::string& address : waiting) ++held[address];
    std::string_view most = arriving;
    std::size_t mostHeld = own;
    for (const std::string& address : waiting) {
        if (held[address] > mostHeld) {
            most = address;
            mostHeld = held[address];
        }
    }
    if (most != arriving && mostHeld < 2) return waiting.size();
    return oldestOf(most);
}

}  // namespace wendrel::admission
