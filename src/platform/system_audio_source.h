// What the computer is playing, whichever output it goes to.
#pragma once

#include <functional>

#include "base/function.h"
#include "platform/audio_buffer.h"

namespace wendrel::platform {

class SystemAudioSource {
public:
    virtual ~SystemAudioSource() = default;

    // Never fails: while there is nothing to listen to, nothing is delivered. `deliver` runs on the stream's own
    // thread and must not block; it does not run once the handle has been dropped.
    virtual Handle stream(int sampleRate, int channels, std::function<void(AudioBuffer)> deliver) = 0;
};

}  // namespace wendrel::platform
