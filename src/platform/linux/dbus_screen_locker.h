#pragma once

#include <memory>

#include "platform/screen_locker.h"

namespace wendrel::platform {

// The desktop's screen saver on the session bus, or else a locker that listens to the login manager.
std::unique_ptr<ScreenLocker> makeDBusScreenLocker();

}  // namespace wendrel::platform
