// Words that several views share, and the kinds of client and address that they describe.
#pragma once

#include "platform/network.h"
#include "wire/language.h"
#include "wire/packet.h"

namespace wendrel::wire {

enum class ClientDeviceKind { iPad, mac };

ClientDeviceKind clientDeviceKind(std::string_view model);
std::string symbol(ClientDeviceKind kind);
// Texts are written for an iPad; a Mac gets its own wording.
std::string text(ClientDeviceKind kind, const Translations& translations, std::string_view language);

namespace WendrelLabels {
std::string audioExclusive();
std::string autoVirtual();
std::string microphone(std::string_view language, ClientDeviceKind device);
std::string newCode();
std::string playAudio(std::string_view language);
std::string quit();
std::string quit(std::string_view language);
std::string registeredDevices();
std::string registerIPad();
std::string settings();
std::string virtualSection();
}  // namespace WendrelLabels

enum class DeviceConnectionMethod { automatic, tailscale, portForwarding, direct };

std::string guidance(DeviceConnectionMethod method);

struct RemoteEndpoint {
    std::string host;
    std::uint16_t port = WendrelPorts::control;
};

// One address at which a client can reach this computer.
struct ConnectionAddress {
    // In the order in which they are listed.
    enum class Kind { local, vpn, automatic, other };

    std::string value;
    std::string interface;
    std::string networkName;
    bool tunnel = false;

    // Those of the interfaces that are worth showing, sorted by kind and then as text.
    static std::vector<ConnectionAddress> list(const std::vector<platform::InterfaceAddress>& interfaces);

    std::string id() const { return interface + "/" + value; }
    Kind kind() const;
    std::string title() const;
    std::string detail() const;

    bool operator==(const ConnectionAddress&) const = default;
};

}  // namespace wendrel::wire
