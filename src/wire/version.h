#pragma once

#include <string>

#include "base/fields.h"

namespace wendrel::wire {

namespace AppVersion {
std::string current();
}

// Decides whether two versions may talk. The default value is this version's.
struct WireCompatibility {
    int generation = 1;
    int revision = 1;
    int minimumPeerRevision = 1;
    WENDREL_FIELDS(generation, revision, minimumPeerRevision)

    static WireCompatibility current() { return {}; }
    // A peer that does not say is not compatible.
    bool compatibleWith(const std::optional<WireCompatibility>& peer) const;

    bool operator==(const WireCompatibility&) const = default;
};

}  // namespace wendrel::wire
