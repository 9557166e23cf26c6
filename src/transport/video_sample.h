// Checks the framing of an encoded sample, and that it is what its keyframe flag says. A client's decoder is
// started and restarted on that flag, so a frame that lies about it must not leave the host.
#pragma once

#include "base/bytes.h"

namespace wendrel::transport {

// NAL units, each behind a 32-bit length.
bool validHEVCSample(ByteView sample, bool keyframe);
// OBUs, each with its size field.
bool validAV1Sample(ByteView sample, bool keyframe);

}  // namespace wendrel::transport
