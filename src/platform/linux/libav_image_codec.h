#pragma once

#include <memory>

#include "platform/wallpaper.h"

namespace wendrel::platform {

// Decodes with libavformat and encodes with libjpeg.
std::unique_ptr<ImageCodec> makeLibavImageCodec();

}  // namespace wendrel::platform
