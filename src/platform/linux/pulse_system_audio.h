#pragma once

#include <memory>

#include "platform/system_audio_source.h"

namespace wendrel::platform {

// Records the monitor of the sound server's default sink.
std::unique_ptr<SystemAudioSource> makePulseSystemAudioSource();

}  // namespace wendrel::platform
