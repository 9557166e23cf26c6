#pragma once

#include <memory>

#include "platform/screen_source.h"

namespace wendrel::platform {

// Records the X server named by DISPLAY, through shared memory and its damage reports.
std::unique_ptr<ScreenSource> makeXScreenSource();

}  // namespace wendrel::platform
