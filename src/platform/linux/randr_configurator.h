#pragma once

#include <memory>

#include "platform/display_configurator.h"

namespace wendrel::platform {

// A virtual monitor is a spare RandR output with modes of our own. RandR changes outlive the process, so this
// begins by removing a monitor that a killed host left behind.
std::unique_ptr<DisplayConfigurator> makeRandrDisplayConfigurator();

}  // namespace wendrel::platform
