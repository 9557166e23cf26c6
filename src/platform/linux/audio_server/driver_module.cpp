#include "platform/linux/audio_server/driver_module.h"

#include <dlfcn.h>

#include "base/error.h"

namespace wendrel::platform {

using plugin::DriverTable;

DriverModule::DriverModule(const Path& file, plugin::Host& host)
    : library_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL), dlclose) {
    if (!library_) throw Error("AudioServer", 1, dlerror());
    const std::string factoryName = file.stem().string() + "_Create";
    const auto factory = reinterpret_cast<plugin::Factory>(dlsym(library_.get(), factoryName.c_str()));
    driver_ = factory != nullptr ? factory(&plugin::pluginType) : nullptr;
    if (driver_ == nullptr ||
        call(&DriverTable::queryInterface, plugin::driverInterface, &driver_) != AudioStatus::ok ||
        call(&DriverTable::initialize, &host) != AudioStatus::ok) {
        throw Error("AudioServer", 2, file.string() + " is not an audio driver");
    }
}

DriverModule::~DriverModule() {
    call(&DriverTable::release);
}

PropertyReply DriverModule::value(plugin::ObjectID object, plugin::Address address) const {
    AudioValue* answered = nullptr;
    std::uint32_t size = 0;
    PropertyReply reply{read(object, address, sizeof answered, size, &answered)};
    if (const std::unique_ptr<AudioValue> owned{answered}) reply.value = std::move(*owned);
    return reply;
}

AudioStatus DriverModule::read(plugin::ObjectID object, plugin::Address address, std::uint32_t room,
                               std::uint32_t& size, void* data) const {
    return call(&DriverTable::getPropertyData, object, &address, 0, nullptr, room, &size, data);
}

}  // namespace wendrel::platform
