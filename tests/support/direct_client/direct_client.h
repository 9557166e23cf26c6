// The client's end of one direct link. It offers the link as ports on 127.0.0.1, so that an ordinary test client
// runs over it unchanged:
//
//     DirectClient link(credential, internet.clientOptions(accessToken));
//     link.awaitReady(loop);
//     ControlClient control(loop, link.endpoint(), deviceKey(credential));
//     … and send the media to link.localOffer(offer), at 127.0.0.1.
//
// It runs on threads of its own, and may be used from any other.
#pragma once

#include "base/event_loop.h"
#include "base/files.h"
#include "identity/direct_identity.h"
#include "wire/labels.h"

namespace wendrel::test {

struct DirectClientOptions {
    std::string serviceUrl;
    Path authorityFile;
    std::optional<std::string> accessToken;
    // The address from which it looks for a path. Not a loopback address.
    std::string address;
    // Empty for none.
    std::string stunHost;
    // Runs the work in the network namespace of that address. The local ports are opened outside it.
    std::function<void(const Work&)> onItsNetwork = [](const Work& work) { work(); };
};

class DirectClient {
public:
    // As a registered device, or as one that has a pairing code. Starts at once; the host may come later.
    DirectClient(const identity::DeviceCredential& credential, DirectClientOptions options);
    DirectClient(std::string_view code, std::string_view password, DirectClientOptions options);
    // Says goodbye.
    ~DirectClient();

    // Turns the loop until the link is up. Throws when it has ended instead.
    void awaitReady(EventLoop& loop) const;
    // Why it has ended: "goodbye", "ice", "stream", "signaling", or "refused" and an HTTP status.
    std::optional<std::string> ending() const;
    std::string route() const;

    // Each stream carries one connection in its life: 0 the first, 1 a media connection, 2 the files.
    // When the one on stream 0 or 1 closes, the link ends.
    wire::RemoteEndpoint endpoint(std::uint8_t stream = 0) const;
    // The host's offer, with the ports of this end of the link.
    wire::MediaOffer localOffer(wire::MediaOffer offer) const;

private:
    class Link;
    std::unique_ptr<Link> link_;
};

}  // namespace wendrel::test
