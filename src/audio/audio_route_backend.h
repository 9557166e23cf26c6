// The rules for moving a default device to one of our virtual devices and back, which the route, the microphone and
// the restore tools share. Devices go by their UID.
#pragma once

#include "platform/audio_system.h"

namespace wendrel::audio {

using platform::DefaultDevice;

inline constexpr const char* audioErrorDomain = "WendrelAudio";

// What may take the place of a device that is gone.
enum class Fallback { none, firstDevice, builtInFirst };

class AudioRouteBackend {
public:
    explicit AudioRouteBackend(platform::AudioSystem& system) : system_(system) {}

    static std::string_view virtualDevice(DefaultDevice role);

    bool exists(std::string_view uid) const;
    // Nothing when there is no such default, or it cannot be read.
    std::optional<std::string> current(DefaultDevice role) const;
    // Throws unless the device is the default afterwards.
    void set(DefaultDevice role, std::string_view uid) const;
    // Never the virtual device.
    std::optional<std::string> fallback(DefaultDevice role, Fallback rule) const;

    // Puts the device back if the virtual one is still the default: another one is the user's choice. True only when
    // the virtual device is known not to be the default any more.
    bool restore(DefaultDevice role, const std::optional<std::string>& uid, Fallback rule) const;

private:
    platform::AudioSystem& system_;
};

}  // namespace wendrel::audio
