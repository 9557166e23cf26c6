#pragma once

#include "platform/ice_agent.h"

namespace wendrel::platform {

// The agents share one thread, on which their sockets are made and read.
std::unique_ptr<IceAgents> makeNiceIceAgents();

}  // namespace wendrel::platform
