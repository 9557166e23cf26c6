#pragma once

#include <memory>

#include "platform/compression_session.h"

namespace wendrel::platform {

// Encodes in software, with libx265.
std::unique_ptr<HevcCompressor> makeX265Compressor();

}  // namespace wendrel::platform
