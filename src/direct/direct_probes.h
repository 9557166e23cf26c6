// The real probes of the self-check. Each is for one `start`, made at once; a missing socket fails its probe.
#pragma once

#include "direct/direct_connection_check.h"
#include "direct/direct_services.h"

namespace wendrel::direct {

class DirectConnection;
class DirectHostSignal;

namespace DirectProbes {

DirectConnectionCheck::Probe server(DirectConnection* connection);
// Passes when the STUN server tells us a public address.
DirectConnectionCheck::Probe udp(IceServices services);
DirectConnectionCheck::Probe registration(DirectHostSignal* owner);

}  // namespace DirectProbes

}  // namespace wendrel::direct
