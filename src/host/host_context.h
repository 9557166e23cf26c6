#pragma once

#include "base/queue.h"
#include "host/host_state.h"
#include "platform/desktop.h"
#include "platform/user_defaults.h"

namespace wendrel::host {

// What every part of the host works with. The model owns it all and outlives the parts.
struct HostContext {
    QueuePtr queue;
    const platform::Desktop& desktop;
    platform::UserDefaults& defaults;
    HostState& state;
};

}  // namespace wendrel::host
