// The sound server's requests as plain calls. Each needs the connection made and its lock held, and gives nothing
// or false when it fails. For source files of this folder only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_system.h"
#include "platform/linux/pulse_connection.h"

namespace wendrel::platform::pulse {

enum class Side { sinks, sources };

struct Device {
    AudioDevice device;
    std::uint32_t index;
    std::uint32_t module;
};

std::optional<std::vector<Device>> devices(PulseConnection& connection, Side side);
// The streams that play to or record from a device, and are not paused.
std::optional<std::vector<std::uint32_t>> runningStreams(PulseConnection& connection, Side side, std::uint32_t device);

std::optional<std::string> defaultDevice(PulseConnection& connection, Side side);
bool setDefaultDevice(PulseConnection& connection, Side side, const std::string& name);

bool loadModule(PulseConnection& connection, const char* name, const std::string& arguments);
bool unloadModule(PulseConnection& connection, std::uint32_t module);
bool subscribe(PulseConnection& connection, pa_subscription_mask_t events);

}  // namespace wendrel::platform::pulse
