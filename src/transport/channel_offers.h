// The offers of a session's audio, microphone and input channels. Each has its own port, and a key of its own that is
// derived from the session's, so that no datagram of one channel opens on another.
#pragma once

#include <optional>

#include "wire/media.h"

namespace wendrel::transport {

// Absent unless the session offers that channel, on a port other than 0.
std::optional<wire::MediaOffer> audioOffer(const wire::MediaOffer& session);
std::optional<wire::MediaOffer> microphoneOffer(const wire::MediaOffer& session);
std::optional<wire::MediaOffer> inputOffer(const wire::MediaOffer& session);

}  // namespace wendrel::transport
