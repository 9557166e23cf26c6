// What direct connectivity is given to work with. Everything named here outlives whatever is made with it.
#pragma once

#include <functional>

#include "base/queue.h"
#include "base/url.h"
#include "platform/bundle.h"

namespace wendrel::platform {
class HttpClient;
class IceAgents;
class Network;
class WebSocketClient;
}  // namespace wendrel::platform

namespace wendrel::account {
class AccountSession;
}

namespace wendrel::direct {

class DirectSessionRegistry;

struct IceServices {
    platform::IceAgents& agents;
    platform::Network& network;
    std::string stunHost;
    std::uint16_t stunPort = 3478;
    // Each link runs on a queue of its own.
    std::function<QueuePtr()> makeQueue = [] { return makeThreadQueue("app.wendrel.direct-ice"); };
};

struct DirectServices {
    // The main queue, where the account session lives. Signaling is a few short messages, so it lives there too.
    QueuePtr queue;
    account::AccountSession& account;
    platform::HttpClient& http;
    platform::WebSocketClient& webSockets;
    DirectSessionRegistry& registry;
    IceServices ice;
};

namespace DirectConfiguration {

// The address of the connection service; nothing when direct connectivity is unavailable.
std::optional<Url> endpoint(const platform::Bundle& bundle, const platform::ServiceAddresses& addresses);

}  // namespace DirectConfiguration

}  // namespace wendrel::direct
