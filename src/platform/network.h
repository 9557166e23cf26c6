// This computer on the network: its addresses, and how clients nearby find it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/function.h"

namespace wendrel::platform {

enum class InterfaceKind { loopback, ethernet, wiFi, vpn, cellular, other };

// One IPv4 address of an interface that is up.
struct InterfaceAddress {
    std::string interface;
    InterfaceKind kind = InterfaceKind::other;
    std::string address;
    // The link has a carrier.
    bool running = true;
};

struct AdvertisedService {
    std::string name;
    std::string type;
    std::string domain;
    std::uint16_t port = 0;
    std::map<std::string, std::string> text;
};

class Network {
public:
    virtual ~Network() = default;

    // In the system's order; empty when it cannot be asked. Safe on any thread.
    virtual std::vector<InterfaceAddress> addresses() const = 0;
    // Announces the service until the handle is dropped, whenever the system is able to.
    virtual Handle advertise(const AdvertisedService& service) = 0;
};

}  // namespace wendrel::platform
