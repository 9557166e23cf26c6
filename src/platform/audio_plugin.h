// The interface between the audio server and the driver modules that it loads.
//
// Property data is a plain record, a list of them, or one `AudioValue*`. A value that a driver answers belongs to
// the caller, who deletes it; one that a driver is given is only lent. Host times are nanoseconds of the steady clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/audio_value.h"

namespace wendrel::platform::plugin {

using Status = AudioStatus;
using Selector = AudioSelector;
using Value = AudioValue;
using ObjectID = std::uint32_t;
using ClientID = std::uint32_t;
using InterfaceID = std::array<std::uint8_t, 16>;

inline constexpr InterfaceID pluginType = {0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A,
                                           0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB};
inline constexpr InterfaceID driverInterface = {0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1,
                                                0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17};
// Every driver answers to this, whatever else it implements.
inline constexpr InterfaceID baseInterface = {};

inline constexpr ObjectID unknownObject = 0;
inline constexpr ObjectID pluginObject = 1;

enum class ObjectClass : std::uint32_t { object = 1, plugin, box, device, stream };
enum class Scope : std::uint32_t { global, input, output };
enum class Transport : std::uint32_t { virtualDevice = 1 };
enum class Direction : std::uint32_t { output, input };
enum class Terminal : std::uint32_t { microphone = 1, speaker };
enum class Operation : std::uint32_t { readInput = 1, processInput, processOutput, writeMix };

struct Address {
    Selector selector;
    Scope scope = Scope::global;
    std::uint32_t element = 0;  // 0 is the whole; channels count from 1
};

struct CustomPropertyInfo {
    enum class Type : std::uint32_t { none, text, anyValue };
    Selector selector;
    Type dataType;
    Type qualifierType;
};

struct RateRange {
    double minimum;
    double maximum;
};

struct StreamFormat {
    static constexpr std::uint32_t linearPCM = 1;
    static constexpr std::uint32_t isFloat = 1, isPacked = 8;

    double sampleRate;
    std::uint32_t formatID, flags, bytesPerPacket, framesPerPacket, bytesPerFrame, channels, bitsPerChannel, reserved;
};

struct RangedFormat {
    StreamFormat format;
    RateRange rates;
};

struct StereoLayout {
    static constexpr std::uint32_t useDescriptions = 0;
    enum class Label : std::uint32_t { left = 1, right };
    struct Description {
        Label label;
        std::uint32_t flags;
        float coordinates[3];
    };

    std::uint32_t tag, bitmap, count;
    Description descriptions[2];
};

// Where the first frame of one IO cycle lies on the device's clock.
struct CycleInfo {
    double inputSampleTime;
    double outputSampleTime;
};

inline std::uint64_t hostTime() {
    return std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The audio server, as a driver sees it. A driver calls it from any thread.
class Host {
public:
    virtual void propertiesChanged(ObjectID object, std::uint32_t count, const Address* addresses) = 0;
    // Gives null for a key that was never written.
    virtual void copyFromStorage(const char* key, Value** value) = 0;
    virtual void writeToStorage(const char* key, const Value* value) = 0;
    // Answered, when it suits the server, with `performDeviceConfigurationChange` or its abort.
    virtual void requestDeviceConfigurationChange(ObjectID device, std::uint64_t action, void* info) = 0;

protected:
    ~Host() = default;
};

struct DriverTable;
using DriverRef = const DriverTable* const*;

// The last five are called on the server's IO thread and must not allocate or wait.
struct DriverTable {
    void* reserved;
    Status (*queryInterface)(DriverRef, InterfaceID, DriverRef* out);
    std::uint32_t (*addRef)(DriverRef);
    std::uint32_t (*release)(DriverRef);
    Status (*initialize)(DriverRef, Host*);
    Status (*createDevice)(DriverRef, const Value* description, ObjectID* device);
    Status (*destroyDevice)(DriverRef, ObjectID device);
    Status (*addDeviceClient)(DriverRef, ObjectID device, ClientID);
    Status (*removeDeviceClient)(DriverRef, ObjectID device, ClientID);
    Status (*performDeviceConfigurationChange)(DriverRef, ObjectID device, std::uint64_t action, void* info);
    Status (*abortDeviceConfigurationChange)(DriverRef, ObjectID device, std::uint64_t action, void* info);
    bool (*hasProperty)(DriverRef, ObjectID, const Address*);
    Status (*isPropertySettable)(DriverRef, ObjectID, const Address*, bool* settable);
    Status (*getPropertyDataSize)(DriverRef, ObjectID, const Address*, std::uint32_t* size);
    Status (*getPropertyData)(DriverRef, ObjectID, const Address*, std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t room, std::uint32_t* size, void* data);
    Status (*setPropertyData)(DriverRef, ObjectID, const Address*, std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t size, const void* data);
    Status (*startIO)(DriverRef, ObjectID device, ClientID);
    Status (*stopIO)(DriverRef, ObjectID device, ClientID);
    Status (*getZeroTimeStamp)(DriverRef, ObjectID device, ClientID, double* sampleTime, std::uint64_t* hostTime,
                               std::uint64_t* seed);
    Status (*willDoIOOperation)(DriverRef, ObjectID device, ClientID, Operation, bool* willDo, bool* inPlace);
    Status (*beginIOOperation)(DriverRef, ObjectID device, ClientID, Operation, std::uint32_t frames, const CycleInfo*);
    Status (*doIOOperation)(DriverRef, ObjectID device, ObjectID stream, ClientID, Operation, std::uint32_t frames,
                            const CycleInfo*, void* mainBuffer, void* secondaryBuffer);
    Status (*endIOOperation)(DriverRef, ObjectID device, ClientID, Operation, std::uint32_t frames, const CycleInfo*);
};

// The module NAME.so exports one of these as NAME_Create. It gives null for any type but `pluginType`.
using Factory = DriverRef (*)(const InterfaceID* type);

}  // namespace wendrel::platform::plugin
