// The function table that the audio server calls, leading to the module's one Driver.
#include <type_traits>

#include "skeleton/driver.h"

namespace wendrel::drivers {
namespace {

extern const plugin::DriverTable* const driverTablePointer;

template <auto method>
struct Entry;

template <class Result, class... Arguments, Result (Driver::*method)(Arguments...)>
struct Entry<method> {
    static Result call(plugin::DriverRef driver, Arguments... arguments) {
        if (driver == &driverTablePointer) return (moduleDriver().*method)(arguments...);
        if constexpr (std::is_same_v<Result, Status>) return Status::badObject;
        return {};
    }
};

// For the calls that tell us of something which we need not know.
template <class... Ignored>
Status acknowledge(plugin::DriverRef driver, ObjectID device, Ignored...) {
    return driver == &driverTablePointer && device == deviceObject ? Status::ok : Status::badObject;
}

constexpr plugin::DriverTable driverTable = {
    .reserved = nullptr,
    .queryInterface = Entry<&Driver::queryInterface>::call,
    .addRef = Entry<&Driver::addRef>::call,
    .release = Entry<&Driver::release>::call,
    .initialize = Entry<&Driver::initialize>::call,
    .createDevice = Entry<&Driver::createDevice>::call,
    .destroyDevice = Entry<&Driver::destroyDevice>::call,
    .addDeviceClient = acknowledge,
    .removeDeviceClient = acknowledge,
    .performDeviceConfigurationChange = Entry<&Driver::performDeviceConfigurationChange>::call,
    .abortDeviceConfigurationChange = acknowledge,
    .hasProperty = Entry<&Driver::hasProperty>::call,
    .isPropertySettable = Entry<&Driver::isPropertySettable>::call,
    .getPropertyDataSize = Entry<&Driver::getPropertyDataSize>::call,
    .getPropertyData = Entry<&Driver::getPropertyData>::call,
    .setPropertyData = Entry<&Driver::setPropertyData>::call,
    .startIO = Entry<&Driver::startIO>::call,
    .stopIO = Entry<&Driver::stopIO>::call,
    .getZeroTimeStamp = Entry<&Driver::getZeroTimeStamp>::call,
    .willDoIOOperation = Entry<&Driver::willDoIOOperation>::call,
    .beginIOOperation = acknowledge,
    .doIOOperation = Entry<&Driver::doIOOperation>::call,
    .endIOOperation = acknowledge,
};

const plugin::DriverTable* const driverTablePointer = &driverTable;

}  // namespace

plugin::DriverRef driverReference(const plugin::InterfaceID* type) {
    return type != nullptr && *type == plugin::pluginType ? &driverTablePointer : nullptr;
}

}  // namespace wendrel::drivers
