// One driver module, loaded and initialised, with typed access to its properties.
#pragma once

#include <memory>
#include <vector>

#include "platform/audio_plugin.h"
#include "platform/linux/audio_server/property_messages.h"

namespace wendrel::platform {

class DriverModule {
public:
    // Throws when the file is no driver. The host outlives this.
    DriverModule(const Path& file, plugin::Host& host);
    ~DriverModule();

    // Calls an entry point of the driver's table.
    template <class Entry, class... Arguments>
    auto call(Entry plugin::DriverTable::*entry, Arguments... arguments) const {
        return ((*driver_)->*entry)(driver_, arguments...);
    }

    // The records that a property consists of. Empty when it cannot be read.
    template <class Record>
    std::vector<Record> list(plugin::ObjectID object, plugin::Address address) const {
        std::uint32_t size = 0;
        if (call(&plugin::DriverTable::getPropertyDataSize, object, &address, &size) != AudioStatus::ok) return {};
        std::vector<Record> records(size / sizeof(Record));
        if (read(object, address, records.size() * sizeof(Record), size, records.data()) != AudioStatus::ok) return {};
        records.resize(size / sizeof(Record));
        return records;
    }

    PropertyReply value(plugin::ObjectID object, plugin::Address address) const;

    template <class Record>
    AudioStatus set(plugin::ObjectID object, plugin::Address address, const Record& record) const {
        return call(&plugin::DriverTable::setPropertyData, object, &address, 0, nullptr, sizeof record, &record);
    }

private:
    AudioStatus read(plugin::ObjectID object, plugin::Address address, std::uint32_t room, std::uint32_t& size,
                     void* data) const;

    std::unique_ptr<void, int (*)(void*)> library_;
    plugin::DriverRef driver_ = nullptr;
};

}  // namespace wendrel::platform
