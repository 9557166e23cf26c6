// Which connection still before or in TLS gives way to a new one. Anyone can open those without a key, and a crowd
// that opens them needs to say nothing at all, so a connection that has said nothing yet never takes a place from a
// handshake that is under way. Part of a hello counts as nothing, as it costs no more to send and gets no answer. A
// device says its hello as soon as the link has carried it, and opens up to three connections at once.
//
// When all places are taken, a connection that has said nothing gives way if the newcomer would bring those above
// their share, and a handshake otherwise. Of that kind, the oldest of an address that holds more of it than a device
// opens at once goes first, so that a crowd from a few addresses drops only its own; below that, only age tells a
// crowd from a device, which has just arrived, and the oldest goes. One address holds only so many places, enough for
// a few devices behind one router, and at its bound drops its own oldest.
//
// Every direct link arrives from loopback, a device's link with up to three connections, so several links that
// start together would drop one another's handshakes under the bound of one address. Only the whole pool bounds
// loopback, which no one on the network can reach.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace wendrel::admission {

struct HandshakePlaces {
    std::size_t total;
    // Connections that have said nothing give way to one another once they would hold more than these.
    std::size_t quiet;
    std::size_t perAddress;
    // What one device opens at once.
    std::size_t burst;
};

struct HandshakePlace {
    // As `SocketAddress::host` gives it.
    std::string_view address;
    // Its hello has arrived and been answered.
    bool begun = false;
};

// `waiting` has the connections still in TLS, oldest first. The result is the index of the one that goes, or nothing
// when there is room: the newcomer itself always stays.
std::optional<std::size_t> giveWay(std::span<const HandshakePlace> waiting, std::string_view arriving,
                                   HandshakePlaces places);

}  // namespace wendrel::admission
