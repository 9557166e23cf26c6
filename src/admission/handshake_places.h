// Which connection still before or in TLS gives way to a new one. Anyone can open those without a key, and a crowd
// that opens them needs to say nothing at all, so a connection that has said nothing yet never takes a place from a
// handshake that is under way. Part of a hello counts as nothing, as it costs no more to send and gets no answer. A
// device says its hello as soon as the link has carried it, and opens up to three connections at once.
//
// When all places are taken, a connection that has said nothing gives way if the newcomer would bring those above their
// share, and a handshake otherwise. A device's connection leaves within `handshakeTime` of its arrival unless its link
// is slow. Its hello comes one way over the link, which may be as slow as the slowest that a device may have, and TLS
// needs a round trip over it after the hello, so a handshake over a slow link has three times as long as the link takes
// one way. Over TCP the link's own round trip is over before the host accepts the connection, and the hello comes with
// its last step, so there the round trip that the kernel measured tells how slow the link is; where the stream is
// delayed only once the kernel has made the connection, as through a relay, a hello that took long to come tells it,
// reckoned from when the kernel made the connection, since a host that falls behind accepts it later. The slower of
// the two counts, never both: a crowd can be slow on purpose either way, and earns no more than a device behind the
// slowest link would.
// Once a connection has been here longer than its time, the oldest of those goes: a crowd that holds the places a while
// loses its own, and a device's connections are not judged before they have had time to speak and to hear back. What a
// connection sends after its hello earns it no time, since a device sends nothing more until TLS ends.
//
// A crowd that is faster than that holds only places as new as a device's, and then the oldest of an address that
// holds more of that kind than a device opens at once goes first, so that a crowd from a few addresses drops only its
// own; below that, only age tells a crowd from a device, and the oldest goes. A few devices behind one router hold
// more than that too, so those addresses count as a crowd only once they hold more beyond it than such devices would:
// beside a crowd from many addresses, which may make its hellos late to seem as slow as a device far away, only age
// tells them apart. Of the addresses that do, the one that arrived last goes, not the one that holds the most: a crowd
// goes on arriving, while devices open their connections together and then wait, and an address of a crowd at its
// bound holds as many as those devices, and a moment later one fewer. The newcomer's own address is no crowd to it
// either, so that devices that open their connections together do not take one another's places. One address holds
// only so many places, enough for those devices, and at its bound drops its own oldest.
//
// Every loopback address is this computer, and they count as one address. A direct link arrives over loopback too,
// but the host opened those connections itself: they never give way, and count for no address.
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
    // What the few devices behind one router hold beyond `burst`.
    std::size_t behindOneRouter;
    // How long a device's connection stays, at the most, from its arrival to the end of TLS, unless its link is slow.
    Seconds handshakeTime;
    // The slowest link that a device may have, one way: a late hello, or a long round trip, earns no more time than it
    // would need.
    Seconds slowestLink;
    // What the host's own delays may add to a round trip.
    Seconds leeway;
};

struct HandshakePlace {
    // As `SocketAddress::host` gives it.
    std::string_view address;
    // When it was accepted.
    Uptime since;
    // When its hello had arrived whole and been answered; nothing before.
    std::optional<Uptime> begun;
    // The host opened it itself.
    bool own = false;
    // The round trip of its TCP handshake, as the kernel measured it; where it could not, that of the answer to its
    // hello, or while that is not yet acknowledged, how long it has waited; zero when none is known.
    Seconds roundTrip = 0s;
    // How long after the kernel made the connection its hello had come when it was accepted, or if it had not come
    // yet, how long it had been waiting for it. A host that falls behind would otherwise find the hello of a slow
    // link already there.
    Seconds lateAtAccept = 0s;
};

// `waiting` has the connections still in TLS, oldest first, and `arriving` the one just accepted, which arrived now
// and always stays. The result is the index of the one that goes, or nothing when there is room.
std::optional<std::size_t> giveWay(std::span<const HandshakePlace> waiting, const HandshakePlace& arriving,
                                   HandshakePlaces places);

}  // namespace wendrel::admission
