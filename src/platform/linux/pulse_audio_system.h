#pragma once

#include <memory>

#include "platform/audio_system.h"

namespace wendrel::platform {

// Devices and defaults come from the sound server, whose default sink is also the system output; custom properties
// come from wendrel-audio-server. Either may come and go.
std::unique_ptr<AudioSystem> makePulseAudioSystem();

}  // namespace wendrel::platform
