#include "skeleton/driver.h"

#include <algorithm>
#include <limits>

namespace wendrel::drivers {
namespace {

constexpr double ticksPerSecond = 1e9;

}  // namespace

plugin::StreamFormat streamFormat(double rate) {
    using plugin::StreamFormat;
    constexpr std::uint32_t frameBytes = channelCount * sizeof(float);
    return {.sampleRate = rate,
            .formatID = StreamFormat::linearPCM,
            .flags = StreamFormat::isFloat | StreamFormat::isPacked,
            .bytesPerPacket = frameBytes,
            .framesPerPacket = 1,
            .bytesPerFrame = frameBytes,
            .channels = channelCount,
            .bitsPerChannel = 32};
}

Driver::Driver(Identity identity)
    : identity_(std::move(identity)),
      sampleRate_(identity_.rates.front()),
      notifications_(makeThreadQueue("app.wendrel.driver")) {
    properties_.add(plugin::pluginObject, pluginTable());
    properties_.add(boxObject, boxTable());
    properties_.add(deviceObject, deviceTable());
    properties_.add(streamObject(), streamTable());
}

Status Driver::queryInterface(plugin::InterfaceID interface, plugin::DriverRef* out) {
    if (out == nullptr) return Status::illegalOperation;
    if (interface != plugin::baseInterface && interface != plugin::driverInterface) return Status::noInterface;
    addRef();
    *out = driverReference(&plugin::pluginType);
    return Status::ok;
}

std::uint32_t Driver::addRef() {
    const std::scoped_lock lock(stateLock_);
    if (referenceCount_ < std::numeric_limits<std::uint32_t>::max()) ++referenceCount_;
    return referenceCount_;
}

std::uint32_t Driver::release() {
    const std::scoped_lock lock(stateLock_);
    if (referenceCount_ > 0) --referenceCount_;
    return referenceCount_;
}

Status Driver::initialize(plugin::Host* host) {
    if (host == nullptr) return Status::illegalOperation;
    host_ = host;
    Value* copy = nullptr;
    host->copyFromStorage(acquiredStorageKey, &copy);
    const std::unique_ptr<Value> stored(copy);

    const std::scoped_lock lock(stateLock_);
    if (const auto* flag = std::get_if<bool>(copy)) boxAcquired_ = *flag;
    if (const auto* number = std::get_if<std::int32_t>(copy)) boxAcquired_ = *number != 0;
    boxName_ = identity_.name;
    applyRate(sampleRate_);
    return Status::ok;
}

Status Driver::createDevice(const Value*, ObjectID*) {
    return Status::unsupportedOperation;
}

Status Driver::destroyDevice(ObjectID) {
    return Status::unsupportedOperation;
}

Status Driver::performDeviceConfigurationChange(ObjectID device, std::uint64_t action, void*) {
    if (device != deviceObject || (action != 44'100 && action != 48'000)) return Status::badObject;
    const std::scoped_lock lock(stateLock_);
    applyRate(static_cast<double>(action));
    return Status::ok;
}

// With the state lock held.
void Driver::applyRate(double rate) {
    sampleRate_ = rate;
    const std::scoped_lock lock(clockLock_);
    ticksPerFrame_ = ticksPerSecond / rate;
}

void Driver::requestRate(double rate) {
    notifications_->post([host = host_, rate] {
        if (host != nullptr)
            host->requestDeviceConfigurationChange(deviceObject, static_cast<std::uint64_t>(rate), nullptr);
    });
}

bool Driver::accepts(double rate) const {
    return std::ranges::count(identity_.rates, rate) > 0;
}

double Driver::sampleRate() {
    const std::scoped_lock lock(stateLock_);
    return sampleRate_;
}

bool Driver::boxAcquired() {
    const std::scoped_lock lock(stateLock_);
    return boxAcquired_;
}

void Driver::announce(ObjectID object, const std::vector<Selector>& changed) {
    if (host_ == nullptr || changed.empty()) return;
    std::vector<Address> addresses;
    addresses.reserve(changed.size());
    for (const Selector selector : changed) addresses.push_back({selector});
    host_->propertiesChanged(object, addresses.size(), addresses.data());
}

bool Driver::hasProperty(ObjectID object, const Address* address) {
    return properties_.has(object, address);
}

Status Driver::isPropertySettable(ObjectID object, const Address* address, bool* settable) {
    return properties_.isSettable(object, address, settable);
}

Status Driver::getPropertyDataSize(ObjectID object, const Address* address, std::uint32_t* size) {
    return properties_.size(object, address, size);
}

Status Driver::getPropertyData(ObjectID object, const Address* address, std::uint32_t qualifierSize,
                               const void* qualifier, std::uint32_t room, std::uint32_t* size, void* data) {
    return properties_.get(object, address, {qualifierSize, qualifier}, room, size, data);
}

Status Driver::setPropertyData(ObjectID object, const Address* address, std::uint32_t qualifierSize,
                               const void* qualifier, std::uint32_t size, const void* data) {
    const Outcome outcome = properties_.set(object, address, {qualifierSize, qualifier}, {size, data});
    announce(object, outcome.changed);
    return outcome.status;
}

Status Driver::startIO(ObjectID device, ClientID) {
    if (device != deviceObject) return Status::badObject;
    const std::scoped_lock lock(stateLock_);
    if (ioStarts_ == std::numeric_limits<std::uint64_t>::max()) return Status::illegalOperation;
    if (ioStarts_++ == 0) {
        const std::scoped_lock clockLock(clockLock_);
        elapsedPeriods_ = 0;
        anchorTime_ = plugin::hostTime();
    }
    return Status::ok;
}

Status Driver::stopIO(ObjectID device, ClientID) {
    if (device != deviceObject) return Status::badObject;
    const std::scoped_lock lock(stateLock_);
    if (ioStarts_ == 0) return Status::illegalOperation;
    --ioStarts_;
    return Status::ok;
}

Status Driver::getZeroTimeStamp(ObjectID device, ClientID, double* sampleTime, std::uint64_t* hostTime,
                                std::uint64_t* seed) {
    if (device != deviceObject) return Status::badObject;
    if (sampleTime == nullptr || hostTime == nullptr || seed == nullptr) return Status::illegalOperation;
    const std::scoped_lock lock(clockLock_);
    const auto startOf = [this](std::uint64_t period) {
        return anchorTime_ + static_cast<std::uint64_t>(static_cast<double>(period) * ticksPerFrame_ * periodFrames);
    };
    // One period at a time, so that the server sees every time stamp even after a pause.
    if (plugin::hostTime() >= startOf(elapsedPeriods_ + 1)) ++elapsedPeriods_;
    *sampleTime = static_cast<double>(elapsedPeriods_ * periodFrames);
    *hostTime = startOf(elapsedPeriods_);
    *seed = 1;
    return Status::ok;
}

Status Driver::willDoIOOperation(ObjectID device, ClientID, Operation operation, bool* willDo, bool* inPlace) {
    if (device != deviceObject) return Status::badObject;
    if (willDo != nullptr) *willDo = operation == Operation::readInput || operation == Operation::writeMix;
    if (inPlace != nullptr) *inPlace = true;
    return Status::ok;
}

Status Driver::doIOOperation(ObjectID device, ObjectID stream, ClientID, Operation operation, std::uint32_t frames,
                             const CycleInfo* cycle, void* mainBuffer, void*) {
    if (device != deviceObject || (stream != inputStreamObject && stream != outputStreamObject))
        return Status::badObject;
    // Neither device has any use for what is played to it.
    if (operation != Operation::readInput) return Status::ok;
    if (cycle == nullptr || mainBuffer == nullptr) return Status::illegalOperation;
    readInput(cycle->inputSampleTime, {static_cast<float*>(mainBuffer), std::size_t{frames} * channelCount});
    return Status::ok;
}

}  // namespace wendrel::drivers
