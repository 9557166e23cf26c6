#pragma once

#include <memory>

#include "base/queue.h"
#include "platform/compression_session.h"

namespace wendrel::platform {

// How long the last session's encoder waits for the next session before it is closed.
inline constexpr Seconds keptEncoderLifetime = 120s;

// Encodes in software, with libx265. The `clock` times the encoder that waits for the next session, and closes it.
std::unique_ptr<HevcCompressor> makeX265Compressor(QueuePtr clock);

}  // namespace wendrel::platform
