#pragma once

#include <memory>

#include "platform/pasteboard.h"

namespace wendrel::platform {

// The CLIPBOARD selection. Text that we set is served by a thread of its own, for as long as this exists.
std::unique_ptr<Pasteboard> makeXPasteboard();

}  // namespace wendrel::platform
