#include "platform/linux/audio_server/hosted_driver.h"

#include <algorithm>

#include "base/clock.h"
#include "platform/linux/xdg.h"

namespace wendrel::platform {
namespace {

using plugin::DriverTable;

constexpr double sessionRate = 48'000;
constexpr Seconds configurationPatience = 5s;
constexpr plugin::ClientID serverClient = 0;

}  // namespace

HostedDriver::HostedDriver(const Path& file, std::function<void()> onChange)
    : storage_(xdgFolders().applicationSupport / "WendrelAudioServer" / file.stem()),
      onChange_(std::move(onChange)),
      module_(file, *this) {
    const auto devices = module_.list<plugin::ObjectID>(plugin::pluginObject, {AudioSelector::deviceList});
    if (devices.empty()) return;
    preferSessionRate(devices.front());
    device_ = describe(devices.front());
}

// At any other rate, sound would be resampled twice on its way to the client.
void HostedDriver::preferSessionRate(plugin::ObjectID device) {
    const plugin::Address rate{AudioSelector::nominalSampleRate};
    if (module_.list<double>(device, rate) == std::vector{sessionRate}) return;
    auto change = configurationChange_.get_future();
    expectsConfigurationChange_ = true;
    if (module_.set(device, rate, sessionRate) != AudioStatus::ok) return;
    if (change.wait_for(configurationPatience) == std::future_status::ready) change.get()();
}

void HostedDriver::requestDeviceConfigurationChange(plugin::ObjectID device, std::uint64_t action, void* info) {
    if (expectsConfigurationChange_.exchange(false)) {
        configurationChange_.set_value(
            [=, this] { module_.call(&DriverTable::performDeviceConfigurationChange, device, action, info); });
    } else {
        // A device keeps the format with which it was published.
        module_.call(&DriverTable::abortDeviceConfigurationChange, device, action, info);
    }
}

DriverDevice HostedDriver::describe(plugin::ObjectID device) const {
    const auto text = [&](AudioSelector selector) {
        return std::get<std::string>(module_.value(device, {selector}).value.value());
    };
    const auto stream = module_.list<plugin::ObjectID>(device, {AudioSelector::streams}).at(0);
    return {.id = device,
            .stream = stream,
            .uid = text(AudioSelector::deviceUID),
            .name = text(AudioSelector::name),
            .direction = module_.list<plugin::Direction>(stream, {AudioSelector::direction}).at(0),
            .format = module_.list<plugin::StreamFormat>(stream, {AudioSelector::virtualFormat}).at(0)};
}

void HostedDriver::copyFromStorage(const char* key, AudioValue** value) {
    auto stored = decodeValue(asBytes(readFile(storage_ / key).value_or("")));
    *value = stored ? new AudioValue(std::move(*stored)) : nullptr;
}

void HostedDriver::writeToStorage(const char* key, const AudioValue* value) {
    replaceFile(storage_ / key, asText(encodeValue(*value)));
}

PropertyReply HostedDriver::answer(const PropertyRequest& request) const {
    using Info = plugin::CustomPropertyInfo;
    const auto custom = module_.list<Info>(device_->id, {AudioSelector::customPropertyInfoList});
    if (std::ranges::count(custom, request.selector, &Info::selector) == 0) return {AudioStatus::unknownProperty};
    if (request.newValue) return {module_.set(device_->id, {request.selector}, &*request.newValue)};
    return module_.value(device_->id, {request.selector});
}

bool HostedDriver::startIO(plugin::ClientID client) const {
    if (module_.call(&DriverTable::addDeviceClient, device_->id, client) != AudioStatus::ok) return false;
    if (module_.call(&DriverTable::startIO, device_->id, client) == AudioStatus::ok) return true;
    module_.call(&DriverTable::removeDeviceClient, device_->id, client);
    return false;
}

void HostedDriver::stopIO(plugin::ClientID client) const {
    module_.call(&DriverTable::stopIO, device_->id, client);
    module_.call(&DriverTable::removeDeviceClient, device_->id, client);
}

double HostedDriver::sampleTime() const {
    double zeroSampleTime = 0;
    std::uint64_t zeroHostTime = 0, seed = 0;
    module_.call(&DriverTable::getZeroTimeStamp, device_->id, serverClient, &zeroSampleTime, &zeroHostTime, &seed);
    const Seconds since = std::chrono::nanoseconds(plugin::hostTime() - zeroHostTime);
    return zeroSampleTime + since.count() * device_->format.sampleRate;
}

void HostedDriver::runCycle(double sampleTime, std::span<float> samples) const {
    const auto operation =
        device_->direction == plugin::Direction::input ? plugin::Operation::readInput : plugin::Operation::writeMix;
    bool willDo = false;
    module_.call(&DriverTable::willDoIOOperation, device_->id, serverClient, operation, &willDo, nullptr);
    if (!willDo) return;

    const plugin::CycleInfo cycle{.inputSampleTime = sampleTime, .outputSampleTime = sampleTime};
    const std::uint32_t frames = samples.size() / device_->format.channels;
    module_.call(&DriverTable::beginIOOperation, device_->id, serverClient, operation, frames, &cycle);
    module_.call(&DriverTable::doIOOperation, device_->id, device_->stream, serverClient, operation, frames, &cycle,
                 samples.data(), nullptr);
    module_.call(&DriverTable::endIOOperation, device_->id, serverClient, operation, frames, &cycle);
}

}  // namespace wendrel::platform
