// One UDP path to a peer, found by ICE (RFC 8445) from one local address, without relays.
//
// A description is the lines "a=ice-ufrag:…", "a=ice-pwd:…", one "a=candidate:…" for each candidate found so far,
// and "a=end-of-candidates" once no more will be.
#pragma once

#include <functional>
#include <memory>

#include "base/bytes.h"

namespace wendrel::platform {

struct IceConfiguration {
    std::string bindAddress;
    // Empty for none.
    std::string stunHost;
    std::uint16_t stunPort = 0;
    // The traffic class byte of every datagram.
    std::uint8_t differentiatedServices = 0;
};

// Used from one queue. Destroying it does not wait, and no event is delivered afterwards.
class IceAgent {
public:
    // These arrive on any thread, one at a time. They only hand their news on: they never wait or call the agent.
    struct Events {
        std::function<void()> onCandidate;
        std::function<void()> onGatheringDone;
        // A pair has been selected. May come again.
        std::function<void()> onConnected;
        // No pair was found in time, or the peer has stopped answering.
        std::function<void()> onFailed;
        std::function<void(ByteView)> onDatagram;
    };
    // As "a=candidate:" lines.
    struct Pair {
        std::string local;
        std::string remote;
    };

    virtual ~IceAgent() = default;

    virtual bool gatherCandidates() = 0;
    virtual std::optional<std::string> localDescription() = 0;

    // False for malformed text. A candidate that is well formed but of no use here is passed over.
    virtual bool setRemoteDescription(std::string_view description) = 0;
    virtual bool addRemoteCandidate(std::string_view line) = 0;
    virtual void setRemoteGatheringDone() = 0;

    virtual std::optional<Pair> selectedCandidates() = 0;
    virtual bool send(ByteView datagram) = 0;
};

class IceAgents {
public:
    virtual ~IceAgents() = default;

    // Null when none can be made. Safe on any thread.
    virtual std::unique_ptr<IceAgent> create(const IceConfiguration& configuration, IceAgent::Events events) = 0;
};

namespace IceDescription {

inline constexpr std::string_view ufrag = "a=ice-ufrag:";
inline constexpr std::string_view password = "a=ice-pwd:";
inline constexpr std::string_view candidate = "a=candidate:";
inline constexpr std::string_view endOfCandidates = "a=end-of-candidates";

// Split at every line break and every white space that Unicode knows. Neither returns empty pieces.
std::vector<std::string> lines(std::string_view description);
std::vector<std::string> words(std::string_view line);

}  // namespace IceDescription

// "a=candidate:" foundation component transport priority address port "typ" type, and perhaps more.
struct IceCandidate {
    std::string foundation;
    std::string component;
    std::string transport;
    std::string priority;
    std::string address;
    std::string port;
    std::string type;

    static std::optional<IceCandidate> parse(std::string_view line);
    bool isUdp() const;
};

}  // namespace wendrel::platform
