// Which connection still before or in TLS gives way to a new one. Anyone can open those without a key, so one
// address may hold only a few places, and when all of them are taken the address that holds the most gives up its
// oldest: a crowd from one address drops only its own connections, and never the only one of another address.
//
// Every direct link arrives from loopback, a device's link with up to three connections, so several links that
// start together would drop one another's handshakes under the bound of one address. Only the whole pool bounds
// loopback, which no one on the network can reach.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace wendrel::admission {

struct HandshakePlaces {
    std::size_t total;
    std::size_t perAddress;
};

// `waiting` has the peer addresses of the connections still in TLS, oldest first, as `SocketAddress::host` gives
// them. The result is the index of the one that goes, `waiting.size()` when it is the newcomer, or nothing when
// there is room.
std::optional<std::size_t> giveWay(std::span<const std::string> waiting, const std::string& arriving,
                                   HandshakePlaces places);

}  // namespace wendrel::admission
