#pragma once

#include <memory>

#include "platform/display_gamma.h"

namespace wendrel::platform {

// The ramps of the CRTCs of the X server named by DISPLAY.
std::unique_ptr<DisplayGamma> makeRandrGamma();

}  // namespace wendrel::platform
