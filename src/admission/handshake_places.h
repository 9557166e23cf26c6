// Which connection still before or in TLS gives way to a new one. Anyone can open those without a key, and a crowd
// that opens them needs to say nothing at all, so a connection that has said nothing yet never takes a place from a
// handshake that is under way. Part of a hello counts as nothing, as it costs no more to send and gets no answer. A
// device says its hello as soon as the link has carried it, and opens up to three connections at once.
//
// When all places are taken, a connection that has said nothing gives way if the newcomer would bring those above
// their share, and a handshake otherwise. A device's connection leaves within `handshakeTime` of its arrival, so the
// oldest of that kind goes once it has been here that long: a crowd that holds the places a while loses its own, and
// a device's connections, which have just arrived, are not judged before they have had time to speak.
//
// A crowd that is faster than that holds only places as new as a device's, and then the oldest of the address that
// holds more of that kind than a device opens at once goes first, so that a crowd from a few addresses drops only its
// own; below that, only age tells a crowd from a device, and the oldest goes. The newcomer's own address is no crowd
// to it: the few devices behind one router that open their connections together do not take one another's places.
// One address holds only so many places, enough for those devices, and at its bound drops its own oldest.
//
// Every direct link arrives from loopback, a device's link with up to three connections, so loopback counts as a
// crowd only once it holds more than an address may, and only the whole pool bounds it, which no one on the network
// can reach.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/clock.h"

namespace wendrel::admission {

struct HandshakePlaces {
    std::size_t total;
    // Connections that have said nothing give way to one another once they would hold more than these.
    std::size_t quiet;
    std::size_t perAddress;
    // What one device opens at once.
    std::size_t burst;
    // How long a device's connection stays, at the most, from its arrival to the end of TLS.
    Seconds handshakeTime;
};

struct HandshakePlace {
    // As `SocketAddress::host` gives it.
    std::string_view address;
    // Its hello has arrived and been answered.
    bool begun = false;
    // When it was accepted.
    Uptime since;
};

// `waiting` has the connections still in TLS, oldest first. The result is the index of the one that goes, or nothing
// when there is room: the newcomer itself always stays.
std::optional<std::size_t> giveWay(std::span<const HandshakePlace> waiting, std::string_view arriving, Uptime now,
                                   HandshakePlaces places);

}  // namespace wendrel::admission
