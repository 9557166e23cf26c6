// What a capture of the private desktop runs on, as the host gives it.
#pragma once

#include "capture/screen_capture.h"

namespace wendrel::bench {

capture::CapturePlatform desktopPlatform();

}  // namespace wendrel::bench
