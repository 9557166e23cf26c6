// The desktop's audio devices, its defaults, and the custom properties of our own drivers. Calls wait for their
// answer, for a short time at most, and may come from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_value.h"

namespace wendrel::platform {

struct AudioDevice {
    // A loopback of an output can be the default input if the user says so, but nothing should choose it for them.
    enum class Kind { output, input, loopback };

    std::string uid;
    Kind kind;
    bool builtIn = false;
};

// The system output plays alerts.
enum class DefaultDevice { output, systemOutput, input };

class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // In the system's order. Empty when it cannot be asked.
    virtual std::vector<AudioDevice> devices() = 0;
    // The UID, which is empty when there is no such default. Nothing when the system cannot be asked.
    virtual std::optional<std::string> defaultDevice(DefaultDevice role) = 0;
    virtual AudioStatus setDefaultDevice(DefaultDevice role, std::string_view uid) = 0;

    virtual std::optional<AudioValue> property(std::string_view uid, AudioSelector selector) = 0;
    virtual AudioStatus setProperty(std::string_view uid, AudioSelector selector, const AudioValue& value) = 0;
};

}  // namespace wendrel::platform
