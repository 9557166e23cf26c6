#include "platform/linux/audio_server/published_device.h"

#include <algorithm>

#include <fcntl.h>
#include <fmt/format.h>

#include "platform/linux/audio_server/io_cycles.h"

namespace wendrel::platform {

PublishedDevice::PublishedDevice(const HostedDriver& driver, PulseConnection& connection)
    : driver_(driver),
      device_(*driver.device()),
      connection_(connection),
      side_(device_.direction == plugin::Direction::input ? pulse::Side::sources : pulse::Side::sinks),
      pipePath_(audioServerFolder() / device_.uid) {}

bool PublishedDevice::update() {
    const auto devices = pulse::devices(connection_, side_);
    if (!devices) return false;
    const auto published = find(*devices, device_.uid);
    // The sound server announces what we load and unload, which brings us here again.
    if (!published) return publish(*devices);
    // A device that a crashed run left behind is taken over, so that its streams and its place as default survive.
    if (isInput() && !pipe_ && !openPipe()) return pulse::unloadModule(connection_, published->module);

    const auto streams = pulse::runningStreams(connection_, side_, published->index);
    if (streams) follow(*streams);
    return streams.has_value();
}

void PublishedDevice::stop() {
    follow({});
    pipe_.reset();
}

void PublishedDevice::withdraw() {
    stop();
    if (!connection_.connected()) return;
    const auto devices = pulse::devices(connection_, side_);
    if (const auto published = devices ? find(*devices, device_.uid) : std::nullopt) {
        pulse::unloadModule(connection_, published->module);
    }
}

std::optional<pulse::Device> PublishedDevice::find(const std::vector<pulse::Device>& devices,
                                                   const std::string& uid) const {
    const auto found = std::ranges::find(devices, uid, [](const pulse::Device& entry) { return entry.device.uid; });
    return found != devices.end() ? std::optional(*found) : std::nullopt;
}

// The sound server remembers a default that has vanished, and goes back to it when it returns. After a session that
// ended while our device was away, that would silence the desktop with nobody left to switch back.
bool PublishedDevice::publish(const std::vector<pulse::Device>& others) {
    stop();
    const auto previous = find(others, pulse::defaultDevice(connection_, side_).value_or(""));
    if (!loadModule()) return false;
    if (previous && previous->device.kind != AudioDevice::Kind::loopback &&
        pulse::defaultDevice(connection_, side_) == device_.uid) {
        pulse::setDefaultDevice(connection_, side_, previous->device.uid);
    }
    return true;
}

bool PublishedDevice::loadModule() {
    const std::string shared = fmt::format(
        "{0}_name={1} {0}_properties=\"device.description='{2}'\" format=float32le rate={3:.0f} channels={4}",
        isInput() ? "source" : "sink", device_.uid, device_.name, device_.format.sampleRate, device_.format.channels);
    if (!isInput()) return pulse::loadModule(connection_, "module-null-sink", shared + " norewinds=1");
    unlink(pipePath_.c_str());
    return pulse::loadModule(connection_, "module-pipe-source",
                             fmt::format("{} file=\"{}\"", shared, pipePath_.c_str())) &&
           openPipe();
}

// For reading too, so that we can take back what the sound server has not read.
bool PublishedDevice::openPipe() {
    pipe_.reset(open(pipePath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    return static_cast<bool>(pipe_);
}

// Starts come before stops: when one stream takes over from another, the driver's clock must not begin again.
void PublishedDevice::follow(const std::vector<std::uint32_t>& streams) {
    std::set<std::uint32_t> running;
    for (const std::uint32_t stream : streams) {
        if (started_.erase(stream) > 0 || driver_.startIO(stream)) running.insert(stream);
    }
    setFlow(!running.empty() ? Flow::samples : isInput() && !streams.empty() ? Flow::silence : Flow::none);
    for (const std::uint32_t ended : std::exchange(started_, std::move(running))) driver_.stopIO(ended);
}

void PublishedDevice::setFlow(Flow flow) {
    if (std::exchange(flow_, flow) == flow) return;
    cycles_.reset();
    if (flow == Flow::silence) cycles_ = feedSilence(device_, pipe_.get());
    if (flow == Flow::samples) cycles_ = isInput() ? feedPipe(driver_, pipe_.get()) : deliverMix(driver_, connection_);
}

}  // namespace wendrel::platform
