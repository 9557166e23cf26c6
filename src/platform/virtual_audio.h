// The names by which the host and the restore tools know our two virtual devices.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/audio_value.h"

namespace wendrel::platform::virtualOutput {

inline constexpr std::string_view uid = "app.wendrel.audio.output";

}  // namespace wendrel::platform::virtualOutput

namespace wendrel::platform::virtualMicrophone {

inline constexpr std::string_view uid = "app.wendrel.microphone.input";
inline constexpr int sampleRate = 48'000;

// Set to Bytes: mono floats in this machine's byte order, at most `maximumPushFrames` of them.
inline constexpr AudioSelector push = customSelector("wnpc");
inline constexpr std::size_t maximumPushFrames = 4096;
// A number: how many applications record while the session flag is up.
inline constexpr AudioSelector demand = customSelector("wndm");
// A Boolean: the device is alive only while this is true.
inline constexpr AudioSelector session = customSelector("wnse");

}  // namespace wendrel::platform::virtualMicrophone
