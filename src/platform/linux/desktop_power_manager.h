#pragma once

#include <memory>

#include "platform/power_manager.h"

namespace wendrel::platform {

// Holds off the login manager's sleep, the desktop's screen saver, and the X server's blanking and power saving.
std::unique_ptr<PowerManager> makeDesktopPowerManager();

}  // namespace wendrel::platform
