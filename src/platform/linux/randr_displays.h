#pragma once

#include <memory>

#include "platform/displays.h"

namespace wendrel::platform {

// The displays of the X server named by DISPLAY. Asking costs one round trip while nothing has changed.
std::unique_ptr<Displays> makeRandrDisplays();

}  // namespace wendrel::platform
