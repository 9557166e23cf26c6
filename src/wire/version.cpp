/*
 * Reports the bundle's version and lets two peers talk only if generations match and each revision
 * meets the other's minimum.
 */
#include "wire/version.h"

#include "platform/bundle.h"

namespace wendrel::wire {

std::string AppVersion::current() {
    return platform::Bundle::version();
}

bool WireCompatibility::compatibleWith(const std::optional<WireCompatibility>& peer) const {
    return peer && peer->generation == generation && peer->revision >= minimumPeerRevision &&
           revision >= peer->minimumPeerRevision;
}

}  // namespace wendrel::wire
