#pragma once

#include "base/queue.h"
#include "platform/desktop.h"

namespace wendrel::platform {

// The X11 desktop that this process runs on. What is missing from it says so when it is used, not here.
// Throws only when the user has no home folder.
Desktop makeLinuxDesktop(const QueuePtr& mainQueue);

}  // namespace wendrel::platform
