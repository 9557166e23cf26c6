// A driver as the audio server runs it: its module, the services that it calls back, and the one device it has.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <span>

#include "base/function.h"
#include "platform/linux/audio_server/driver_module.h"

namespace wendrel::platform {

struct DriverDevice {
    plugin::ObjectID id;
    plugin::ObjectID stream;
    std::string uid;
    std::string name;
    plugin::Direction direction;
    plugin::StreamFormat format;
};

class HostedDriver final : private plugin::Host {
public:
    // `onChange` is called, on any thread, when the driver announces a change.
    HostedDriver(const Path& file, std::function<void()> onChange);

    // Absent while the driver's box is not acquired.
    const std::optional<DriverDevice>& device() const { return device_; }

    // Only the device's custom properties are open to clients.
    PropertyReply answer(const PropertyRequest& request) const;

    bool startIO(plugin::ClientID client) const;
    void stopIO(plugin::ClientID client) const;
    // Where the device's clock stands, while IO runs.
    double sampleTime() const;
    // One IO cycle: fills the samples of an input device, or hands over those of an output device.
    void runCycle(double sampleTime, std::span<float> samples) const;

private:
    void propertiesChanged(plugin::ObjectID, std::uint32_t, const plugin::Address*) override { onChange_(); }
    void copyFromStorage(const char* key, AudioValue** value) override;
    void writeToStorage(const char* key, const AudioValue* value) override;
    void requestDeviceConfigurationChange(plugin::ObjectID device, std::uint64_t action, void* info) override;

    void preferSessionRate(plugin::ObjectID device);
    DriverDevice describe(plugin::ObjectID device) const;

    const Path storage_;
    const std::function<void()> onChange_;
    std::promise<Work> configurationChange_;
    std::atomic<bool> expectsConfigurationChange_ = false;
    DriverModule module_;
    std::optional<DriverDevice> device_;
};

}  // namespace wendrel::platform
