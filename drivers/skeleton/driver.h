// What both drivers share: a plug-in with one box, one device and one stream, their properties, the count of IO
// starts and a free-running clock. The public functions are the entry points of the driver table.
//
// The state lock comes before the clock lock, and the IO thread takes only the latter.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/queue.h"
#include "skeleton/property_model.h"

namespace wendrel::drivers {

using plugin::ClientID;
using plugin::CycleInfo;
using plugin::Operation;

inline constexpr ObjectID boxObject = 2;
inline constexpr ObjectID deviceObject = 3;
inline constexpr ObjectID inputStreamObject = 4;
inline constexpr ObjectID outputStreamObject = 8;

inline constexpr std::uint32_t channelCount = 2;
inline constexpr std::uint32_t periodFrames = 16'384;

// The values in which the drivers differ.
struct Identity {
    std::string_view module;  // as in the file name
    std::string_view name;    // of the box, its model and the device
    std::string_view boxUID, deviceUID, modelUID, bundleID, streamName;
    plugin::Direction direction;
    std::vector<double> rates;  // ascending; the device starts at the first
};

class Driver {
public:
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Status queryInterface(plugin::InterfaceID interface, plugin::DriverRef* out);
    std::uint32_t addRef();
    std::uint32_t release();
    Status initialize(plugin::Host* host);

    Status createDevice(const Value* description, ObjectID* device);
    Status destroyDevice(ObjectID device);
    Status performDeviceConfigurationChange(ObjectID device, std::uint64_t action, void* info);

    bool hasProperty(ObjectID object, const Address* address);
    Status isPropertySettable(ObjectID object, const Address* address, bool* settable);
    Status getPropertyDataSize(ObjectID object, const Address* address, std::uint32_t* size);
    Status getPropertyData(ObjectID object, const Address* address, std::uint32_t qualifierSize, const void* qualifier,
                           std::uint32_t room, std::uint32_t* size, void* data);
    Status setPropertyData(ObjectID object, const Address* address, std::uint32_t qualifierSize, const void* qualifier,
                           std::uint32_t size, const void* data);

    virtual Status startIO(ObjectID device, ClientID client);
    virtual Status stopIO(ObjectID device, ClientID client);
    Status getZeroTimeStamp(ObjectID device, ClientID client, double* sampleTime, std::uint64_t* hostTime,
                            std::uint64_t* seed);
    Status willDoIOOperation(ObjectID device, ClientID client, Operation operation, bool* willDo, bool* inPlace);
    Status doIOOperation(ObjectID device, ObjectID stream, ClientID client, Operation operation, std::uint32_t frames,
                         const CycleInfo* cycle, void* mainBuffer, void* secondaryBuffer);

protected:
    explicit Driver(Identity identity);
    ~Driver() = default;

    void addDeviceProperties(const PropertyTable& rows) { properties_.add(deviceObject, rows); }

private:
    virtual bool isAlive() const = 0;
    // Fills interleaved stereo frames, on the IO thread.
    virtual void readInput(double sampleTime, std::span<float> samples) = 0;

    // A device with one rate is stricter about rates and formats than one with a choice.
    bool hasFixedRate() const { return identity_.rates.size() == 1; }
    bool accepts(double rate) const;
    double sampleRate();
    bool boxAcquired();
    void applyRate(double rate);
    void requestRate(double rate);
    void announce(ObjectID object, const std::vector<Selector>& changed);

    // In property_tables.cpp.
    PropertyTable pluginTable();
    PropertyTable boxTable();
    PropertyTable deviceTable();
    PropertyTable streamTable();
    ObjectID streamObject() const;
    Answer icon() const;
    template <class Entry>
    Answer forEachRate(Entry (*entry)(double)) const;

    // In property_setters.cpp.
    decltype(Property::set) setter(Outcome (Driver::*method)(Argument));
    Outcome setBoxAcquired(Argument data);
    Outcome setBoxName(Argument data);
    Outcome identify(Argument data);
    Outcome setNominalRate(Argument data);
    Outcome setStreamActive(Argument data);
    Outcome setFormat(Argument data);

    const Identity identity_;
    PropertyModel properties_;
    plugin::Host* host_ = nullptr;

    std::mutex stateLock_;
    std::uint32_t referenceCount_ = 0;
    bool boxAcquired_ = true;
    std::string boxName_;
    double sampleRate_;
    std::uint64_t ioStarts_ = 0;
    bool streamActive_ = true;

    std::mutex clockLock_;
    double ticksPerFrame_ = 0;
    std::uint64_t elapsedPeriods_ = 0;
    std::uint64_t anchorTime_ = 0;

    // For calls to the host that must not happen inside its own call. Last, so that it stops first.
    QueuePtr notifications_;
};

inline constexpr const char* acquiredStorageKey = "box acquired";

plugin::StreamFormat streamFormat(double rate);

// Each module defines this.
Driver& moduleDriver();
// The body of the module's exported factory.
plugin::DriverRef driverReference(const plugin::InterfaceID* type);

}  // namespace wendrel::drivers
