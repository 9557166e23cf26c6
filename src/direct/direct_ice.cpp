#include "direct/direct_ice.h"

#include <algorithm>

#include "direct/link_datagram.h"
#include "platform/network.h"
#include "wire/packet.h"

namespace wendrel::direct {
namespace {

namespace Description = platform::IceDescription;
using platform::IceCandidate;
using platform::InterfaceAddress;
using platform::InterfaceKind;
using wire::WireError;

constexpr std::uint8_t interactiveVideo = 0x80;

bool namesRelay(std::string_view text) {
    return text.find(" typ relay") != std::string_view::npos;
}

bool isRoutable(const InterfaceAddress& one) {
    return one.running && !one.address.starts_with("169.254.") && !one.address.starts_with("127.") &&
           one.address != "0.0.0.0";
}

bool isPhysical(InterfaceKind kind) {
    return kind == InterfaceKind::ethernet || kind == InterfaceKind::wiFi;
}

std::string pathKind(InterfaceKind kind) {
    if (isPhysical(kind)) return "physical";
    if (kind == InterfaceKind::vpn) return "vpn";
    return kind == InterfaceKind::loopback ? "loopback" : "other";
}

void requireOfAgent(bool succeeded) {
    if (!succeeded) throw UrlError(UrlError::Code::cannotConnectToHost);
}

}  // namespace

void DirectICE::start(bool stun) {
    queue_->perform([&] {
        if (stopped_ || agent_) throw WireError::malformedPacket();
        platform::IceConfiguration configuration{.bindAddress = chooseBindAddress(),
                                                 .differentiatedServices = interactiveVideo};
        if (stun) {
            configuration.stunHost = services_.stunHost;
            configuration.stunPort = services_.stunPort;
        }
        agent_ = services_.agents.create(configuration, agentEvents());
        requireOfAgent(agent_ && agent_->gatherCandidates());
        publish();
    });
}

std::string DirectICE::chooseBindAddress() const {
    std::optional<std::string> cellular;
    for (const InterfaceAddress& one : services_.network.addresses()) {
        if (!isRoutable(one)) continue;
        if (isPhysical(one.kind)) return one.address;
        if (one.kind == InterfaceKind::cellular && !cellular) cellular = one.address;
    }
    if (!cellular) throw UrlError(UrlError::Code::notConnectedToInternet);
    return *cellular;
}

platform::IceAgent::Events DirectICE::agentEvents() {
    const auto onQueue = [this](auto function) { return postingTo(queue_, lifetime_.guard(function)); };
    const auto deliver = onQueue([this](const Bytes& datagram) {
        --pendingReceives_;
        notify(onPacket, datagram);
    });
    return {.onCandidate = onQueue([this] { publishSoon(); }),
            .onGatheringDone = onQueue([this] { publish(); }),
            .onConnected = onQueue([this] { connected(); }),
            .onFailed = onQueue([this] { notify(onFailure); }),
            .onDatagram = [this, deliver](ByteView datagram) {
                if (datagram.size() < smallestDatagram || datagram.size() > largestDatagram) return;
                if (pendingReceives_ >= maximumPendingReceives) return;
                ++pendingReceives_;
                deliver(toBytes(datagram));
            }};
}

void DirectICE::publishSoon() {
    if (descriptionWork_) return;
    descriptionWork_ = queue_->after(candidateDelay, [this] {
        descriptionWork_.reset();
        publish();
    });
}

void DirectICE::publish() {
    const std::optional<std::string> description = agent_->localDescription();
    if (!description) return notify(onFailure);
    if (std::exchange(lastDescription_, *description) != *description) notify(onDescription, *description);
}

void DirectICE::connected() {
    if (announced_) return;
    const std::optional<platform::IceAgent::Pair> pair = agent_->selectedCandidates();
    if (!pair || namesRelay(pair->local) || namesRelay(pair->remote)) return notify(onFailure);
    selectedRoute_ = routeLabel(*pair);
    announced_ = true;
    notify(onReady);
}

std::string DirectICE::routeLabel(const platform::IceAgent::Pair& pair) const {
    const IceCandidate unknown{.type = "unknown"};
    const IceCandidate local = IceCandidate::parse(pair.local).value_or(unknown);
    const IceCandidate remote = IceCandidate::parse(pair.remote).value_or(unknown);
    const std::vector<InterfaceAddress> addresses = services_.network.addresses();
    const auto own = std::ranges::find(addresses, local.address, &InterfaceAddress::address);
    return local.type + "-to-" + remote.type + "/" + (own != addresses.end() ? pathKind(own->kind) : "physical");
}

std::string DirectICE::selectedRoute() const {
    return queue_->perform([this] { return selectedRoute_; });
}

void DirectICE::setRemote(std::string_view description) {
    if (description.size() > maximumDescriptionSize || namesRelay(description) ||
        !description.starts_with(Description::ufrag)) {
        throw WireError::malformedPacket();
    }
    queue_->perform([&] { applyRemote(description); });
}

void DirectICE::applyRemote(std::string_view description) {
    const std::vector<std::string> lines = Description::lines(description);
    std::string attributes;
    for (const std::string& line : lines) {
        if (line.starts_with(Description::ufrag) || line.starts_with(Description::password)) attributes += line + "\n";
    }
    // Other credentials would be a restart of ICE, for which a new link is made instead.
    if (!agent_ || remoteAttributes_.value_or(attributes) != attributes) throw WireError::malformedPacket();

    const bool first = !remoteAttributes_;
    if (first) requireOfAgent(agent_->setRemoteDescription(description));
    remoteAttributes_ = attributes;
    for (const std::string& line : lines) {
        if (!line.starts_with(Description::candidate) || remoteCandidates_.contains(line)) continue;
        if (!first) requireOfAgent(agent_->addRemoteCandidate(line));
        remoteCandidates_.insert(line);
    }
    if (std::ranges::count(lines, Description::endOfCandidates) > 0) agent_->setRemoteGatheringDone();
}

bool DirectICE::send(ByteView datagram) {
    if (datagram.size() < smallestDatagram || datagram.size() > largestDatagram) return false;
    return queue_->perform([&] { return agent_ && announced_ && agent_->send(datagram); });
}

bool DirectICE::sendMedia(std::uint8_t channel, ByteView payload) {
    const LinkDatagram datagram{LinkDatagram::Kind::media, channel, payload};
    return datagram.valid() && send(datagram.encode());
}

void DirectICE::stop() {
    queue_->perform([this] {
        stopped_ = true;
        agent_.reset();
        descriptionWork_.reset();
        lifetime_.renew();
        onDescription = nullptr;
        onReady = nullptr;
        onPacket = nullptr;
        onFailure = nullptr;
    });
}

}  // namespace wendrel::direct
