#include "direct/direct_probes.h"

#include "direct/direct_connection.h"
#include "direct/direct_host_signal.h"
#include "direct/direct_ice.h"

namespace wendrel::direct {
namespace {

using Probe = DirectConnectionCheck::Probe;
using Verdict = DirectConnectionCheck::Verdict;

Handle failAtOnce(const Verdict& verdict) {
    verdict(false);
    return {};
}

}  // namespace

Probe DirectProbes::server(DirectConnection* connection) {
    if (connection == nullptr) return failAtOnce;
    return [connection](Verdict verdict) {
        connection->checkConnection(std::move(verdict));
        return Handle();
    };
}

Probe DirectProbes::udp(IceServices services) {
    return [services = std::move(services)](const Verdict& verdict) {
        auto ice = std::make_unique<DirectICE>(services);
        ice->onDescription = [verdict](const std::string& description) {
            if (DirectConnectionCheck::hasPublicCandidate(description)) verdict(true);
        };
        ice->onFailure = [verdict] { verdict(false); };
        try {
            ice->start(true);
        } catch (const Error&) {
            return failAtOnce(verdict);
        }
        return Handle([ice = std::move(ice)] { ice->stop(); });
    };
}

Probe DirectProbes::registration(DirectHostSignal* owner) {
    if (owner == nullptr) return failAtOnce;
    return [owner](Verdict verdict) { return owner->checkConnection(std::move(verdict)); };
}

}  // namespace wendrel::direct
