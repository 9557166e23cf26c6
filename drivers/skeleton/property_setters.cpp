/*
 * Carries out writes to the driver's settable properties. Each handler checks the incoming data
 * before it uses it, refuses values the driver cannot take, and answers with a status or with the
 * selectors that changed. Acquisition, box name and stream activity are changed under stateLock_;
 * rate changes are handed to requestRate(), whether they come alone or inside a format.
 */
#include <syslog.h>

#include "skeleton/driver.h"

namespace wendrel::drivers {
namespace {

constexpr Seconds identifyDuration = 2s;

bool hasOurLayout(const plugin::StreamFormat& format) {
    const auto layout = [](const plugin::StreamFormat& of) {
        return std::tie(of.formatID, of.flags, of.bytesPerPacket, of.framesPerPacket, of.bytesPerFrame, of.channels,
                        of.bitsPerChannel);
    };
    // The reference format is built with the asked rate, so a format at 96000 Hz can fail here
    // only for its layout; the rate itself is judged by accepts().
    return layout(format) == layout(streamFormat(format.sampleRate));
}

}  // namespace

// The returned function keeps this driver's pointer, so it must not be called after the driver is
// gone.
decltype(Property::set) Driver::setter(Outcome (Driver::*method)(Argument)) {
    return [this, method](const Query&, Argument data) { return (this->*method)(data); };
}

Outcome Driver::setBoxAcquired(Argument data) {
    if (const Status status = data.check<std::uint32_t>(); status != Status::ok) return status;
    const bool acquired = data.as<std::uint32_t>() != 0;
    const std::scoped_lock lock(stateLock_);
    if (std::exchange(boxAcquired_, acquired) == acquired) return Status::ok;
    const Value stored = acquired;
    if (host_ != nullptr) host_->writeToStorage(acquiredStorageKey, &stored);
    // The returned selectors are the box's, but the plugin object's device list depends on
    // acquisition too, so that object gets its own announcement.
    notifications_->post([this] { announce(plugin::pluginObject, {Selector::deviceList}); });
    return {Selector::acquired, Selector::deviceList};
}

Outcome Driver::setBoxName(Argument data) {
    if (const Status status = data.check<Value*>(); status != Status::ok) return status;
    const Value* value = data.as<const Value*>();
    const auto* text = std::get_if<std::string>(value);
    // A null value is allowed and clears the name; only a non-null value of another type is
    // refused.
    if (value != nullptr && text == nullptr) return Status::illegalOperation;
    const std::scoped_lock lock(stateLock_);
    boxName_ = text != nullptr ? *text : "";
    return {Selector::name};
}

Outcome Driver::identify(Argument data) {
    syslog(LOG_NOTICE, "%s was asked to identify itself.", std::string(identity_.module).c_str());
    if (const Status status = data.check<std::uint32_t>(); status != Status::ok) return status;
    notifications_->after(identifyDuration, [this] { announce(boxObject, {Selector::identify}); }).detach();
    return Status::ok;
}

Outcome Driver::setNominalRate(Argument data) {
    const Status status = data.check<double>(hasFixedRate() ? Status::illegalOperation : Status::badPropertySize);
    if (status != Status::ok) return status;
    const auto rate = data.as<double>();
    if (!accepts(rate)) return Status::illegalOperation;
    if (rate == sampleRate()) return Status::ok;
    requestRate(rate);
    return {Selector::nominalSampleRate};
}

Outcome Driver::setStreamActive(Argument data) {
    if (const Status status = data.check<std::uint32_t>(); status != Status::ok) return status;
    const bool active = data.as<std::uint32_t>() != 0;
    const std::scoped_lock lock(stateLock_);
    if (std::exchange(streamActive_, active) == active) return Status::ok;
    return {Selector::isActive};
}

Outcome Driver::setFormat(Argument data) {
    using plugin::StreamFormat;
    const Status status = data.check<StreamFormat>(hasFixedRate() ? Status::illegalOperation : Status::badPropertySize);
    if (status != Status::ok) return status;
    const auto format = data.as<StreamFormat>();
    // With a fixed rate, a wrong rate is reported ahead of a wrong layout; otherwise the layout
    // comes first and the rate is checked below.
    if (hasFixedRate() && !accepts(format.sampleRate)) return Status::illegalOperation;
    if (!hasOurLayout(format)) return Status::unsupportedFormat;
    if (!accepts(format.sampleRate)) return Status::illegalOperation;
    if (format.sampleRate != sampleRate()) requestRate(format.sampleRate);
    return Status::ok;
}

}  // namespace wendrel::drivers
