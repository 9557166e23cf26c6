// What the audio server, its drivers and its clients all speak of: statuses, property selectors and values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "base/bytes.h"

namespace wendrel::platform {

enum class AudioStatus : std::int32_t {
    ok = 0,
    unspecified,
    notRunning,
    badObject,
    unknownProperty,
    badPropertySize,
    illegalOperation,
    unsupportedOperation,
    unsupportedFormat,
    noInterface,
};

// The standard selectors are small numbers, which no four characters spell.
enum class AudioSelector : std::uint32_t {
    // Any object
    baseClass = 1,
    objectClass,
    owner,
    name,
    modelName,
    manufacturer,
    elementName,
    ownedObjects,
    controlList,
    identify,
    serialNumber,
    firmwareVersion,
    customPropertyInfoList,
    // The plug-in
    boxList,
    translateUIDToBox,
    deviceList,
    translateUIDToDevice,
    resourceBundle,
    // A box
    boxUID,
    transportType,
    hasAudio,
    hasVideo,
    hasMIDI,
    isProtected,
    acquired,
    acquisitionFailed,
    // A device
    deviceUID,
    modelUID,
    relatedDevices,
    clockDomain,
    isAlive,
    isRunning,
    canBeDefaultDevice,
    canBeDefaultSystemDevice,
    latency,
    safetyOffset,
    streams,
    nominalSampleRate,
    availableNominalSampleRates,
    icon,
    isHidden,
    preferredChannelsForStereo,
    preferredChannelLayout,
    zeroTimeStampPeriod,
    // A stream
    isActive,
    direction,
    terminalType,
    startingChannel,
    virtualFormat,
    physicalFormat,
    availableVirtualFormats,
    availablePhysicalFormats,
};

constexpr AudioSelector customSelector(const char (&code)[5]) {
    std::uint32_t number = 0;
    for (int i = 0; i < 4; ++i) number = number << 8 | static_cast<std::uint8_t>(code[i]);
    return AudioSelector{number};
}

// The value of a property that is no plain record.
using AudioValue = std::variant<bool, std::int32_t, std::string, Bytes, std::filesystem::path>;

}  // namespace wendrel::platform
