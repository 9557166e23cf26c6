#pragma once

#include <mutex>

#include <gmock/gmock.h>

#include "platform/linux/audio_server/driver_module.h"
#include "support/sound.h"

namespace wendrel::test {

namespace plugin = platform::plugin;
using plugin::DriverTable;
using plugin::ObjectID;
using plugin::Selector;
using plugin::Status;
using plugin::Value;

inline constexpr ObjectID pluginID = 1, boxID = 2, deviceID = 3, inputStreamID = 4, outputStreamID = 8;

inline Path moduleFile(const std::string& name) {
    return programFolder() / "../lib/wendrel" / (name + ".so");
}

class RecordingHost final : public plugin::Host {
public:
    using Change = std::pair<ObjectID, Selector>;

    std::vector<Change> changes() {
        const std::scoped_lock lock(mutex_);
        return changes_;
    }

    void propertiesChanged(ObjectID object, std::uint32_t count, const plugin::Address* addresses) override {
        const std::scoped_lock lock(mutex_);
        for (const auto& address : std::span(addresses, count)) changes_.emplace_back(object, address.selector);
    }
    void copyFromStorage(const char* key, Value** value) override {
        *value = storage.contains(key) ? new Value(storage[key]) : nullptr;
    }
    void writeToStorage(const char* key, const Value* value) override { storage[key] = *value; }
    void requestDeviceConfigurationChange(ObjectID, std::uint64_t action, void*) override { requestedRate = action; }

    std::map<std::string, Value> storage;
    std::atomic<std::uint64_t> requestedRate = 0;

private:
    std::mutex mutex_;
    std::vector<Change> changes_;
};

// The real module, loaded afresh.
struct LoadedDriver : platform::DriverModule {
    LoadedDriver(const std::string& name, RecordingHost& host) : DriverModule(moduleFile(name), host) {}

    std::uint32_t number(ObjectID object, plugin::Address address) const {
        return list<std::uint32_t>(object, address).at(0);
    }
    Status setValue(ObjectID object, Selector selector, const Value& value) const {
        return set(object, {selector}, &value);
    }
    Status start() const { return call(&DriverTable::startIO, deviceID, 0); }
    Status stop() const { return call(&DriverTable::stopIO, deviceID, 0); }

    Status readInto(double sampleTime, std::span<float> stereo) const {
        const plugin::CycleInfo cycle{.inputSampleTime = sampleTime};
        return call(&DriverTable::doIOOperation, deviceID, inputStreamID, 0, plugin::Operation::readInput,
                    stereo.size() / 2, &cycle, stereo.data(), nullptr);
    }
    Samples read(double sampleTime, std::size_t frames) const {
        Samples stereo(frames * 2, 9.0f);
        EXPECT_EQ(readInto(sampleTime, stereo), Status::ok);
        const Samples left = firstChannel(stereo, 2);
        EXPECT_EQ(left, firstChannel(std::span(stereo).subspan(1), 2));
        return left;
    }
};

}  // namespace wendrel::test
