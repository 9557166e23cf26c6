// A driver's device as the sound server shows it: a null sink for output, a pipe source for input. Each running
// stream on it is one IO start. Every call needs the connection's lock held.
#pragma once

#include <set>

#include "base/function.h"
#include "platform/linux/audio_server/hosted_driver.h"
#include "platform/linux/pulse_requests.h"

namespace wendrel::platform {

class PublishedDevice {
public:
    PublishedDevice(const HostedDriver& driver, PulseConnection& connection);

    // Publishes the device if it is not there, and starts and stops IO to match its streams. False when it should
    // be tried again.
    bool update();
    // Stops all IO, when the sound server has gone.
    void stop();
    void withdraw();

private:
    enum class Flow { none, silence, samples };

    bool isInput() const { return side_ == pulse::Side::sources; }
    std::optional<pulse::Device> find(const std::vector<pulse::Device>& devices, const std::string& uid) const;
    bool publish(const std::vector<pulse::Device>& others);
    bool loadModule();
    bool openPipe();
    void follow(const std::vector<std::uint32_t>& streams);
    void setFlow(Flow flow);

    const HostedDriver& driver_;
    const DriverDevice& device_;
    PulseConnection& connection_;
    const pulse::Side side_;
    const Path pipePath_;
    FileDescriptor pipe_;
    std::set<std::uint32_t> started_;
    Flow flow_ = Flow::none;
    Handle cycles_;
};

}  // namespace wendrel::platform
